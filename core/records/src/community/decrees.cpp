/*
 * Encodes, signs, checks and applies single changes to a charter. sign_decree fills in the fields,
 * hashes them together with the community id and signs that digest; the reader takes the same
 * fields back in the same order. apply_decree is the full path: it checks revision, signature and
 * permission, then lets the overload of apply for the action edit a copy, and keeps the copy only
 * if validate_charter finds no error. The overloads judge just their own action, so calling
 * apply_decree_action directly skips all those checks.
 */
#include "community/decrees.h"

#include <algorithm>

#include "contexts/contexts.h"
#include "crypto/blake3_modes.h"
#include "result/overloaded.h"
#include "text/text_rules.h"

namespace tolvenar::community {

namespace {

using codec::CompactReader;
using codec::CompactWriter;

// Refuses id 0, a full list and an id already in use, but repairs the rest: kind 7 becomes 0 and a
// retention of 48 becomes RETENTION_LIVE. A name that is blank after cleaning is still added here
// and is left for validate_charter to refuse.
bool apply(const decree::AddChannel& add, Charter& charter, const CommunityId&) {
    if (add.id == 0 || charter.channels.size() >= MAX_CHANNELS || charter.channel(add.id)) return false;
    Channel channel;
    channel.id = add.id;
    channel.name = clean_short_text(add.name, CHANNEL_NAME_CHARS);
    channel.kind = add.kind == 1 || add.kind == 2 ? add.kind : 0;
    channel.retention = is_allowed_retention(add.retention) ? add.retention : RETENTION_LIVE;
    charter.channels.push_back(std::move(channel));
    return true;
}

bool apply(const decree::EditChannel& edit, Charter& charter, const CommunityId&) {
    for (Channel& channel : charter.channels) {
        if (channel.id != edit.id) continue;
        channel.name = clean_short_text(edit.name, CHANNEL_NAME_CHARS);
        // A retention outside the allowed set leaves the present one in place, while the new name
        // still counts and the edit succeeds. With 48 hours on a channel kept for 168, it stays at
        // 168.
        if (is_allowed_retention(edit.retention)) channel.retention = edit.retention;
        return true;
    }
    return false;
}

bool apply(const decree::DeleteChannel& del, Charter& charter, const CommunityId&) {
    // Deleting the last channel succeeds at this level; the empty list is refused later by
    // validate_charter.
    return std::erase_if(charter.channels, [&](const Channel& c) { return c.id == del.id; }) > 0;
}

bool apply(const decree::RemoveMember& remove, Charter& charter, const CommunityId& community) {
    // The decree carries a mark and not a key, so role holders, the owner and earlier removals are
    // all recognised by comparing marks. Anyone with a role assignment cannot be removed this way.
    const bool holds_role = std::any_of(charter.assignments.begin(), charter.assignments.end(),
                                        [&](const roles::RoleAssignment& a) { return a.mark == remove.mark; });
    const bool already = std::find(charter.removed.begin(), charter.removed.end(), remove.mark) != charter.removed.end();
    if (holds_role || remove.mark == member_mark(community) || already || charter.removed.size() >= MAX_REMOVED)
        return false;
    charter.removed.push_back(remove.mark);
    return true;
}

bool apply(const decree::ForgiveMember& forgive, Charter& charter, const CommunityId&) {
    // Erases each copy of the mark, so a list that holds it twice is cleared in one go.
    return std::erase(charter.removed, forgive.mark) > 0;
}

bool apply(const decree::SetBoard& board, Charter& charter, const CommunityId&) {
    // Counted before clean-up, so a long text is refused rather than cut.
    if (text::count_chars(board.text) > BOARD_CHARS) return false;
    charter.board = clean_board_text(board.text);
    return true;
}

codec::CompactResult<DecreeAction> read_action(CompactReader& r) {
    // The number of alternatives is the bound, so a tag of 6 or more fails here and the default
    // branch below is reached only by tag 5. A new alternative needs its own case, or it would be
    // read as a board text.
    const std::uint32_t tag = TRY(r.read_variant_index(std::variant_size_v<DecreeAction>));
    switch (tag) {
    case 0: {
        // The fields are read one statement at a time, in the order in which write_decree_body
        // writes them; both must change together.
        decree::AddChannel a;
        a.id = TRY(r.read_u16());
        a.name = TRY(r.read_text());
        a.kind = TRY(r.read_u8());
        a.retention = TRY(r.read_u32());
        return DecreeAction(std::move(a));
    }
    case 1: {
        decree::EditChannel e;
        e.id = TRY(r.read_u16());
        e.name = TRY(r.read_text());
        e.retention = TRY(r.read_u32());
        return DecreeAction(std::move(e));
    }
    case 2: return DecreeAction(decree::DeleteChannel{TRY(r.read_u16())});
    case 3: return DecreeAction(decree::RemoveMember{TRY(r.read_array<8>())});
    case 4: return DecreeAction(decree::ForgiveMember{TRY(r.read_array<8>())});
    default: return DecreeAction(decree::SetBoard{TRY(r.read_text())});
    }
}

}  // namespace

bool is_allowed_retention(std::uint32_t hours) {
    return hours == 0 || hours == 1 || hours == 24 || hours == 168 || hours == 720 || hours == RETENTION_ALWAYS;
}

// The variant index is cast straight to the enum, so the order of DecreeKind must match that of
// DecreeAction, or a decree would be checked against the wrong permission.
roles::DecreeKind decree_kind(const DecreeAction& action) { return static_cast<roles::DecreeKind>(action.index()); }

// Writes everything except the signature, and decree_digest hashes exactly these bytes. Changing a
// field's order or width here makes existing signatures fail as well as breaking the reader.
void write_decree_body(CompactWriter& w, const SignedDecree& d) {
    w.write_raw(d.author);
    w.write_u64(d.base_revision);
    w.write_u64(d.time);
    w.write_variant_index(static_cast<std::uint32_t>(d.action.index()));
    std::visit(Overloaded{
                   [&](const decree::AddChannel& a) {
                       w.write_u16(a.id);
                       w.write_text(a.name);
                       w.write_u8(a.kind);
                       w.write_u32(a.retention);
                   },
                   [&](const decree::EditChannel& e) {
                       w.write_u16(e.id);
                       w.write_text(e.name);
                       w.write_u32(e.retention);
                   },
                   [&](const decree::DeleteChannel& del) { w.write_u16(del.id); },
                   [&](const decree::RemoveMember& m) { w.write_raw(m.mark); },
                   [&](const decree::ForgiveMember& m) { w.write_raw(m.mark); },
                   [&](const decree::SetBoard& b) { w.write_text(b.text); },
               },
               d.action);
}

std::vector<std::uint8_t> encode_decree_body(const SignedDecree& decree) {
    CompactWriter w;
    write_decree_body(w, decree);
    return w.take();
}

void write_signed_decree(CompactWriter& w, const SignedDecree& decree) {
    write_decree_body(w, decree);
    // Written with a length in front, so a signature of another size can still be read back;
    // verify_decree is what insists on 64 bytes.
    w.write_bytes(decree.signature);
}

std::vector<std::uint8_t> encode_signed_decree(const SignedDecree& decree) {
    CompactWriter w;
    write_signed_decree(w, decree);
    return w.take();
}

codec::CompactResult<SignedDecree> decode_signed_decree(CompactReader& r) {
    SignedDecree d;
    d.author = TRY(r.read_array32());
    d.base_revision = TRY(r.read_u64());
    d.time = TRY(r.read_u64());
    d.action = TRY(read_action(r));
    d.signature = TRY(r.read_byte_vec());
    return d;
}

std::array<std::uint8_t, 32> decree_digest(const CommunityId& community, const SignedDecree& decree) {
    auto hasher = crypto::Blake3Hasher::derive_key(contexts::DECREE_DIGEST_CONTEXT);
    // The community id is hashed but is not part of the encoded decree. The verifier supplies it,
    // so a decree signed for one community does not verify in another.
    hasher.update(community).update(encode_decree_body(decree));
    return hasher.finalize();
}

bool verify_decree(const SignedDecree& decree, const CommunityId& community, std::uint64_t now_ms) {
    // Stops at the largest value instead of wrapping round to a small bound. For a clock at
    // 1,000,000 the bound is 1,600,000.
    const std::uint64_t bound = now_ms > UINT64_MAX - DECREE_CLOCK_SKEW_MS ? UINT64_MAX : now_ms + DECREE_CLOCK_SKEW_MS;
    // The larger of the two is tested, so neither may lie past the bound. There is no lower limit:
    // an old decree still verifies.
    if (std::max(decree.base_revision, decree.time) > bound) return false;
    // Must come before the span of fixed size below, which would reach past the end of a shorter
    // vector.
    if (decree.signature.size() != crypto::ED25519_SIGNATURE_LEN) return false;
    // The strict verification refuses a key that does not decode, so the
    // key is not decoded a second time before it: that was a sixth of a
    // derivation's time.
    return crypto::ed25519_verify(decree.author, decree_digest(community, decree),
                                  std::span<const std::uint8_t, crypto::ED25519_SIGNATURE_LEN>(
                                      decree.signature.data(), crypto::ED25519_SIGNATURE_LEN));
}

DecreeNumber decree_number(const SignedDecree& decree) {
    // Derived from the signature alone, keeping the first 16 of 32 bytes, so decrees with equal
    // signatures have equal numbers.
    const SecretArray<32> derived = crypto::blake3_derive_key(contexts::DECREE_NUMBER_CONTEXT, decree.signature);
    DecreeNumber number;
    std::copy_n(derived.bytes().begin(), number.size(), number.begin());
    return number;
}

bool apply_decree_action(const DecreeAction& action, Charter& charter, const CommunityId& community) {
    // Picks the overload by the type held; an alternative without one does not compile.
    return std::visit([&](const auto& a) { return apply(a, charter, community); }, action);
}

Charter apply_decree(const Charter& charter, const CommunityId& community, const SignedDecree& decree,
                     std::uint64_t now_ms) {
    // A decree made on exactly this revision passes; one made on an older revision is dropped
    // before the costlier signature check.
    if (decree.base_revision < charter.revision) return charter;
    if (!verify_decree(decree, community, now_ms)) return charter;
    const std::uint32_t bit = roles::decree_permission(decree_kind(decree.action));
    if ((charter_permissions_of(charter, community, decree.author) & bit) == 0) return charter;
    // The edit works on a copy, so a change that validation refuses leaves nothing behind in the
    // result.
    Charter changed = charter;
    // validate_charter returns an error when there is one, so a true value here means that the
    // changed charter is invalid.
    if (!apply_decree_action(decree.action, changed, community) || validate_charter(changed)) return charter;
    return changed;
}

SignedDecree sign_decree(const crypto::Ed25519KeyPair& author, const CommunityId& community,
                         std::uint64_t base_revision, std::uint64_t time, DecreeAction action) {
    SignedDecree decree;
    decree.author = author.public_key();
    decree.base_revision = base_revision;
    decree.time = time;
    decree.action = std::move(action);
    // The fields above must be set before this point, since the digest covers all of them. Neither
    // permission nor time is checked when signing.
    const auto signature = author.sign(decree_digest(community, decree));
    decree.signature.assign(signature.begin(), signature.end());
    return decree;
}

}  // namespace tolvenar::community
