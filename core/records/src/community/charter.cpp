/*
 * Turns a charter into signed bytes and back, and answers what a member may do under it. Sealing
 * cleans the texts, checks the limits, sets the revision, encodes the body and signs its digest;
 * opening verifies the signature over the received body, then decodes, cleans and checks it by the
 * same two functions. The encoder and the two part readers must agree on the field order, since
 * nothing in the body names its fields. The member functions at the end find people by the mark
 * made from their key, and the editing one relies on the next seal to check its result.
 */
#include "community/charter.h"

#include <algorithm>

#include "codec/compact.h"
#include "contexts/contexts.h"
#include "crypto/blake3_modes.h"
#include "text/text_rules.h"

namespace tolvenar::community {

namespace {

using codec::CompactReader;
using codec::CompactWriter;

std::size_t chars(std::string_view text) { return text::count_chars(text); }

bool blank(std::string_view text) { return text::trim_white_space(text).empty(); }

void write_channel(CompactWriter& w, const Channel& channel) {
    w.write_u16(channel.id);
    w.write_text(channel.name);
    w.write_u8(channel.kind);
    w.write_u32(channel.retention);
}

// Reads the fields from the name to the picture, in the order encode_charter_body writes them. The
// first failed read returns at once and leaves c partly filled, so the caller must drop it on
// failure.
codec::CompactResult<void> read_main_part(CompactReader& r, Charter& c) {
    c.name = TRY(r.read_text());
    c.icon = TRY(r.read_u8());
    c.colour = TRY(r.read_u8());
    c.board = TRY(r.read_text());
    // The count comes from the sender, so no memory is reserved for it. A count larger than the
    // data ends at the first read past the end.
    const std::uint64_t channels = TRY(r.read_seq_len());
    for (std::uint64_t i = 0; i < channels; ++i) {
        Channel channel;
        channel.id = TRY(r.read_u16());
        channel.name = TRY(r.read_text());
        channel.kind = TRY(r.read_u8());
        channel.retention = TRY(r.read_u32());
        c.channels.push_back(std::move(channel));
    }
    const std::uint64_t removed = TRY(r.read_seq_len());
    for (std::uint64_t i = 0; i < removed; ++i) c.removed.push_back(TRY(r.read_array<8>()));
    c.revision = TRY(r.read_u64());
    c.dissolved = TRY(r.read_bool());
    if (TRY(r.read_option_tag())) {
        CharterPicture picture;
        picture.id = TRY(r.read_array32());
        picture.chunks = TRY(r.read_u8());
        c.picture = picture;
    }
    return {};
}

// Appends to c as it goes, so a failure midway leaves some roles behind; open_signed_charter
// therefore hands it a copy. Bytes after the last assignment are not looked at.
codec::CompactResult<void> read_roles_part(CompactReader& r, Charter& c) {
    const std::uint64_t roles = TRY(r.read_seq_len());
    for (std::uint64_t i = 0; i < roles; ++i) {
        roles::Role role;
        role.id = TRY(r.read_u8());
        role.name = TRY(r.read_text());
        role.colour = TRY(r.read_u8());
        role.permissions = TRY(r.read_u32());
        role.icon = TRY(r.read_u8());
        c.roles.push_back(std::move(role));
    }
    const std::uint64_t assignments = TRY(r.read_seq_len());
    for (std::uint64_t i = 0; i < assignments; ++i) {
        roles::RoleAssignment assignment;
        assignment.mark = TRY(r.read_array<8>());
        assignment.role = TRY(r.read_u8());
        c.assignments.push_back(assignment);
    }
    return {};
}

}  // namespace

// The pointer leads into the channels vector and holds only until that vector changes; null means
// no channel has the id.
const Channel* Charter::channel(std::uint16_t id) const {
    for (const Channel& c : channels)
        if (c.id == id) return &c;
    return nullptr;
}

// The switch has no default, so a compiler can warn about an error without a text; the last return
// serves values outside the enum. The limits are spelled out in the texts and must be changed by
// hand along with constants such as MAX_CHANNELS.
const char* charter_error_text(CharterError error) {
    switch (error) {
    case CharterError::NeedsName: return "the community needs a name";
    case CharterError::BoardTooLong: return "the board text is too long";
    case CharterError::ChannelCount: return "a community has between 1 and 12 channels";
    case CharterError::SameChannel: return "two channels are the same";
    case CharterError::ChannelName: return "every channel needs a name";
    case CharterError::TooManyRemoved: return "too many people are banned";
    case CharterError::PictureTooBig: return "the community picture is too big";
    case CharterError::TooManyRoles: return "too many roles";
    case CharterError::TooManyAssignments: return "too many people have a role";
    case CharterError::SameRole: return "two roles are the same";
    case CharterError::RoleName: return "every role needs a name";
    case CharterError::RoleGivenBadly: return "a role was given badly";
    case CharterError::DoesNotFit: return "that doesn't fit in the community: shorten the board or the names";
    case CharterError::NotOpened:
        return "that community is from another version of Tolvenar or was tampered with";
    }
    return "that community is from another version of Tolvenar or was tampered with";
}

// The cut is made on decoded characters, not bytes, so it cannot split a UTF-8 sequence.
std::string clean_short_text(std::string_view text, std::size_t n) {
    const std::u32string cleaned =
        text::decode_chars(text::clean_user_text(text, text::LineBreaks::Remove));
    const std::u32string collapsed = text::fold_white_space(cleaned);
    return text::encode_chars(std::u32string_view(collapsed).substr(0, n));
}

std::string clean_board_text(std::string_view text) {
    std::string tabs(text);
    // Done before the cleaning, so that a tab between two words reaches it as a plain space.
    std::replace(tabs.begin(), tabs.end(), '\t', ' ');
    const std::u32string cleaned = text::decode_chars(text::clean_user_text(tabs, text::LineBreaks::Keep));
    std::u32string joined;
    std::size_t lines = 0;
    std::size_t start = 0;
    // Empty lines do not count towards BOARD_LINES. For "a\n\nb" the starts are 0, 2 and 3: "a" is
    // taken, the empty line is skipped, "b" is joined, and the next start, 5, lies past the size
    // of 4 and ends the loop. The comparison is <= because a start equal to the size still means a
    // last, empty line.
    while (start <= cleaned.size() && lines < BOARD_LINES) {
        std::size_t end = cleaned.find(U'\n', start);
        if (end == std::u32string::npos) end = cleaned.size();
        const std::u32string line = text::fold_white_space(std::u32string_view(cleaned).substr(start, end - start));
        if (!line.empty()) {
            if (lines > 0) joined.push_back(U'\n');
            joined += line;
            ++lines;
        }
        start = end + 1;
    }
    // The line breaks put in between lines count towards the 160 characters.
    return text::encode_chars(std::u32string_view(joined).substr(0, BOARD_CHARS));
}

// Runs on both sealing and opening, so owner and receivers hold the same cleaned texts. Permission
// bits outside ALL_PERMISSIONS are cleared rather than refused; ids, kinds and retention pass
// unchanged.
Charter normalize_charter(Charter charter) {
    charter.name = clean_short_text(charter.name, NAME_CHARS);
    charter.board = clean_board_text(charter.board);
    for (Channel& channel : charter.channels) channel.name = clean_short_text(channel.name, CHANNEL_NAME_CHARS);
    for (roles::Role& role : charter.roles) {
        role.name = clean_short_text(role.name, ROLE_NAME_CHARS);
        role.permissions &= roles::ALL_PERMISSIONS;
    }
    return charter;
}

// Returns the first broken rule, or nothing when the charter is good. Each list's size is checked
// before the loops over it, which keeps the pairwise comparisons small: 12 channels make at most
// 66 pairs.
std::optional<CharterError> validate_charter(const Charter& c) {
    // A dissolved charter skips every check, so it may come without a name or channels.
    if (c.dissolved) return std::nullopt;
    if (blank(c.name) || chars(c.name) > NAME_CHARS) return CharterError::NeedsName;
    if (chars(c.board) > BOARD_CHARS) return CharterError::BoardTooLong;
    if (c.channels.empty() || c.channels.size() > MAX_CHANNELS) return CharterError::ChannelCount;
    for (std::size_t i = 0; i < c.channels.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j)
            if (c.channels[j].id == c.channels[i].id) return CharterError::SameChannel;
        if (blank(c.channels[i].name) || chars(c.channels[i].name) > CHANNEL_NAME_CHARS)
            return CharterError::ChannelName;
    }
    if (c.removed.size() > MAX_REMOVED) return CharterError::TooManyRemoved;
    // A picture that is present but has no chunks is refused under the same error as one with more
    // than 6.
    if (c.picture && (c.picture->chunks == 0 || c.picture->chunks > MAX_PICTURE_CHUNKS))
        return CharterError::PictureTooBig;
    if (c.roles.size() > MAX_ROLES) return CharterError::TooManyRoles;
    if (c.assignments.size() > MAX_ASSIGNMENTS) return CharterError::TooManyAssignments;
    for (std::size_t i = 0; i < c.roles.size(); ++i) {
        // Role id 0 may not be used and shares the error for repeated ids.
        if (c.roles[i].id == 0) return CharterError::SameRole;
        for (std::size_t j = 0; j < i; ++j)
            if (c.roles[j].id == c.roles[i].id) return CharterError::SameRole;
        if (blank(c.roles[i].name) || chars(c.roles[i].name) > ROLE_NAME_CHARS) return CharterError::RoleName;
    }
    for (std::size_t i = 0; i < c.assignments.size(); ++i) {
        const auto& a = c.assignments[i];
        // An assignment must name a role in this charter: with roles 1 and 2, an assignment to 3
        // is refused. Removing a role therefore means removing its assignments as well.
        if (std::none_of(c.roles.begin(), c.roles.end(), [&](const roles::Role& r) { return r.id == a.role; }))
            return CharterError::RoleGivenBadly;
        // A mark may appear once, so a member has at most one role.
        for (std::size_t j = 0; j < i; ++j)
            if (c.assignments[j].mark == a.mark) return CharterError::RoleGivenBadly;
    }
    return std::nullopt;
}

// The order and widths here are the format itself. A change must be matched in read_main_part and
// read_roles_part, and it also alters the digest and the hash that charter_order compares. Both
// role lists are written even when empty.
std::vector<std::uint8_t> encode_charter_body(const Charter& c) {
    CompactWriter w;
    w.write_text(c.name);
    w.write_u8(c.icon);
    w.write_u8(c.colour);
    w.write_text(c.board);
    w.write_seq_len(c.channels.size());
    for (const Channel& channel : c.channels) write_channel(w, channel);
    w.write_seq_len(c.removed.size());
    for (const MemberMark& mark : c.removed) w.write_raw(mark);
    w.write_u64(c.revision);
    w.write_bool(c.dissolved);
    w.write_option_tag(c.picture.has_value());
    if (c.picture) {
        w.write_array32(c.picture->id);
        w.write_u8(c.picture->chunks);
    }
    w.write_seq_len(c.roles.size());
    for (const roles::Role& role : c.roles) {
        w.write_u8(role.id);
        w.write_text(role.name);
        w.write_u8(role.colour);
        w.write_u32(role.permissions);
        w.write_u8(role.icon);
    }
    w.write_seq_len(c.assignments.size());
    for (const roles::RoleAssignment& a : c.assignments) {
        w.write_raw(a.mark);
        w.write_u8(a.role);
    }
    return w.take();
}

// The community id goes in ahead of the body, so the same body gives a different digest in each
// community and a signature cannot be carried over from one to another.
std::array<std::uint8_t, 32> charter_digest(const CommunityId& community, std::span<const std::uint8_t> body) {
    auto hasher = crypto::Blake3Hasher::derive_key(contexts::CHARTER_DIGEST_CONTEXT);
    hasher.update(community).update(body);
    return hasher.finalize();
}

std::vector<std::uint8_t> encode_signed_charter(const SignedCharter& charter) {
    CompactWriter w;
    w.write_bytes(charter.body);
    w.write_bytes(charter.signature);
    return w.take();
}

Result<SignedCharter, CharterError> seal_charter(const crypto::Ed25519KeyPair& owner, Charter charter,
                                                 const SignedCharter* previous, std::uint64_t now_ms) {
    charter = normalize_charter(std::move(charter));
    if (auto refusal = validate_charter(charter)) return fail(*refusal);
    // The revision is the clock unless the previous charter is level or ahead. With previous at
    // 5000, a clock of 9000 gives 9000, but a clock of 1000 gives 5001. At UINT64_MAX the number
    // stays as it is instead of wrapping to 0.
    std::uint64_t revision = now_ms;
    if (previous) {
        const std::uint64_t prior = previous->charter.revision;
        const std::uint64_t next = prior == UINT64_MAX ? prior : prior + 1;
        revision = std::max(revision, next);
    }
    charter.revision = revision;
    SignedCharter sealed;
    // The revision has to be set before this, because the signature covers the encoded body.
    sealed.body = encode_charter_body(charter);
    sealed.signature = owner.sign(charter_digest(owner.public_key(), sealed.body));
    sealed.charter = std::move(charter);
    // The limits on single fields do not bound the whole: 16 removed marks and 24 assignments
    // alone take 128 + 216 = 344 bytes of the 588, and one character may take several bytes. So
    // the finished encoding is measured, signature included.
    if (encode_signed_charter(sealed).size() > MAX_SIGNED_CHARTER) return fail(CharterError::DoesNotFit);
    return sealed;
}

Result<SignedCharter, CharterError> open_signed_charter(const CommunityId& community,
                                                        std::span<const std::uint8_t> bytes) {
    const auto refused = [] { return fail(CharterError::NotOpened); };
    if (bytes.size() > MAX_OPENED_CHARTER) return refused();
    CompactReader outer(bytes);
    auto body = outer.read_bytes_view();
    if (!body) return refused();
    auto signature = outer.read_bytes_view();
    if (!signature || signature->size() != crypto::ED25519_SIGNATURE_LEN) return refused();
    // The digest is taken over the body as received, and no charter field is decoded until the
    // signature holds. The community id serves as the owner's public key.
    const auto digest = charter_digest(community, *body);
    if (!crypto::ed25519_verify(community, digest, signature->first<crypto::ED25519_SIGNATURE_LEN>()))
        return refused();

    Charter charter;
    CompactReader r(*body);
    if (!read_main_part(r, charter)) return refused();
    // A body may end after the picture; it then opens with no roles.
    if (r.remaining() > 0) {
        Charter with_roles = charter;
        // A roles part this version cannot read leaves the charter without roles.
        if (read_roles_part(r, with_roles)) charter = std::move(with_roles);
    }
    // Signed texts are cleaned as well, so the opened charter can differ from what its body says.
    charter = normalize_charter(std::move(charter));
    if (validate_charter(charter)) return refused();
    SignedCharter opened;
    // The received bytes are copied rather than encoded anew: after cleaning, or with an unread
    // roles part, a new encoding could differ from what was signed. The copy also outlives the
    // caller's buffer, which body only views.
    opened.body.assign(body->begin(), body->end());
    std::copy(signature->begin(), signature->end(), opened.signature.begin());
    opened.charter = std::move(charter);
    return opened;
}

bool charter_order(const SignedCharter& a, const SignedCharter& b) {
    if (a.charter.revision != b.charter.revision) return a.charter.revision > b.charter.revision;
    // On equal revisions the hash makes every receiver pick the same charter, whichever arrived
    // first. Equal bodies give false both ways, as a sort comparison requires.
    return crypto::blake3_hash(a.body) > crypto::blake3_hash(b.body);
}

std::uint32_t charter_permissions_of(const Charter& charter, const CommunityId& community,
                                     std::span<const std::uint8_t, 32> member_key) {
    // The community id is the owner's key, so this comes first: the owner keeps all permissions
    // even if listed as removed.
    if (std::equal(community.begin(), community.end(), member_key.begin())) return roles::ALL_PERMISSIONS;
    const MemberMark mark = member_mark(member_key);
    // Checked before the roles, so a removed member whose assignment is still listed gets nothing.
    if (std::find(charter.removed.begin(), charter.removed.end(), mark) != charter.removed.end()) return 0;
    return roles::role_permissions(charter.roles, charter.assignments, mark);
}

// Returns a copy, which stays good when the charter changes. It does not consult the removed list,
// so a removed member with an assignment still shows the role here.
std::optional<roles::Role> charter_role_of(const Charter& charter, std::span<const std::uint8_t, 32> member_key) {
    const roles::Role* role = roles::role_of(charter.roles, charter.assignments, member_mark(member_key));
    if (!role) return std::nullopt;
    return *role;
}

void set_member_role_entry(Charter& charter, std::span<const std::uint8_t, 32> member_key,
                           std::optional<std::uint8_t> role) {
    const MemberMark mark = member_mark(member_key);
    // Clearing first keeps one entry per mark, as validate_charter demands. The new entry goes
    // last, so giving a member the same role again can reorder the list and make the charter
    // compare unequal.
    std::erase_if(charter.assignments, [&](const roles::RoleAssignment& a) { return a.mark == mark; });
    if (role) charter.assignments.push_back({mark, *role});
}

}  // namespace tolvenar::community
