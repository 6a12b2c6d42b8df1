/*
 * Encodes, signs and verifies channel posts and deletions, and decides which of them a
 * ChannelStore keeps. A post gets its number from its signature, passes the cheap checks, then the
 * signature check, and is last judged by age and put in its place. This runs in one call, or in
 * two with the signature checked beforehand without the store. Deletions take the same two ways.
 * In the store, each channel's list stays ordered by time and number, seen follows the numbers in
 * the lists, and deletions keeps deleted posts from coming back.
 */
#include "community/messages.h"

#include <algorithm>

#include "contexts/contexts.h"
#include "crypto/blake3_modes.h"
#include "crypto/random.h"
#include "text/text_rules.h"

namespace tolvenar::community {

namespace {

using codec::CompactReader;
using codec::CompactWriter;

bool is_blank(std::string_view text) { return text::trim_white_space(text).empty(); }

// The strict verification refuses a key that does not decode as well, so
// the key is not decoded a second time before it.
bool verifies(std::span<const std::uint8_t, 32> key, const std::array<std::uint8_t, 32>& digest,
              const std::vector<std::uint8_t>& signature) {
    // The signature comes from a decoded vector of arbitrary length, and building the fixed-size
    // span below from any other length would be undefined behaviour.
    if (signature.size() != crypto::ED25519_SIGNATURE_LEN) return false;
    return crypto::ed25519_verify(key, digest,
                                  std::span<const std::uint8_t, crypto::ED25519_SIGNATURE_LEN>(
                                      signature.data(), crypto::ED25519_SIGNATURE_LEN));
}

// Orders by time, then by number. Two posts of the same millisecond thus stand in the same order
// at every peer, whichever arrived first.
bool key_less(std::uint64_t time_a, const MessageNumber& a, std::uint64_t time_b, const MessageNumber& b) {
    return time_a != time_b ? time_a < time_b : a < b;
}

// Each context's key is derived once: a number or a digest then costs only
// the blocks of its input, which counts when an archive loads thousands.
// Never destroyed, so that a thread still hashing at exit finds it.
template <const std::string_view& Context>
crypto::Blake3Hasher context_hasher() {
    // The template argument gives each context a static of its own, and its initialization is
    // thread-safe. Callers update a clone, so the prototype stays at its starting state.
    static const crypto::Blake3Hasher& prototype = *new crypto::Blake3Hasher(crypto::Blake3Hasher::derive_key(Context));
    return prototype.clone();
}

void mark_dirty(ChannelStore& store, const StoreNow& now) {
    // Keeps the moment of the first change and ignores later ones, so a delay counted from it is
    // not pushed back by steady traffic.
    if (!store.dirty_since) store.dirty_since = now.steady;
}

}  // namespace

// These bytes are both sent and signed. Changing the order or the encoding of a field would make
// every existing signature fail. The signature itself is left out, because it covers this body.
void write_message_body(CompactWriter& w, const SignedMessage& m) {
    w.write_u16(m.channel);
    w.write_u64(m.time);
    w.write_u64(m.nonce);
    w.write_raw(m.author);
    w.write_text(m.name);
    w.write_text(m.text);
}

void write_signed_message(CompactWriter& w, const SignedMessage& m) {
    write_message_body(w, m);
    w.write_bytes(m.signature);
}

// As with posts, this is the signed part. Number and deleter have fixed lengths and are written
// without a length in front.
void write_deletion_body(CompactWriter& w, const SignedDeletion& d) {
    w.write_u16(d.channel);
    w.write_raw(d.number);
    w.write_raw(d.deleter);
}

void write_signed_deletion(CompactWriter& w, const SignedDeletion& d) {
    write_deletion_body(w, d);
    w.write_bytes(d.signature);
}

// Must match write_signed_message field by field, so a field added there has to be counted here
// too. The 32 is the author key, which has no length prefix.
std::size_t signed_message_size(const SignedMessage& m) {
    return codec::varint_length(m.channel) + codec::varint_length(m.time) + codec::varint_length(m.nonce) + 32 +
           codec::varint_length(m.name.size()) + m.name.size() + codec::varint_length(m.text.size()) +
           m.text.size() + codec::varint_length(m.signature.size()) + m.signature.size();
}

// With one-byte varints for the channel and the signature length, a 64-byte signature gives 1 + 16
// + 32 + 1 + 64 = 114 bytes.
std::size_t signed_deletion_size(const SignedDeletion& d) {
    return codec::varint_length(d.channel) + 16 + 32 + codec::varint_length(d.signature.size()) + d.signature.size();
}

// Reads in the order of the writer and returns at the first read that fails. It judges neither the
// signature nor the text; that is left to the checks before a store accepts the message.
codec::CompactResult<SignedMessage> decode_signed_message(CompactReader& r) {
    SignedMessage m;
    m.channel = TRY(r.read_u16());
    m.time = TRY(r.read_u64());
    m.nonce = TRY(r.read_u64());
    m.author = TRY(r.read_array32());
    m.name = TRY(r.read_text());
    m.text = TRY(r.read_text());
    m.signature = TRY(r.read_byte_vec());
    return m;
}

codec::CompactResult<SignedDeletion> decode_signed_deletion(CompactReader& r) {
    SignedDeletion d;
    d.channel = TRY(r.read_u16());
    d.number = TRY(r.read_array16());
    d.deleter = TRY(r.read_array32());
    d.signature = TRY(r.read_byte_vec());
    return d;
}

std::array<std::uint8_t, 32> community_message_digest(const CommunityId& community, const SignedMessage& message) {
    CompactWriter w;
    write_message_body(w, message);
    auto hasher = context_hasher<contexts::MESSAGE_DIGEST_CONTEXT>();
    // The community id goes in ahead of the body, so a post signed for one community does not
    // verify in another.
    hasher.update(community).update(w.bytes());
    return hasher.finalize();
}

std::array<std::uint8_t, 32> deletion_digest(const CommunityId& community, const SignedDeletion& deletion) {
    CompactWriter w;
    write_deletion_body(w, deletion);
    // A context apart from that of posts keeps a signature over one kind from counting for the
    // other.
    auto hasher = context_hasher<contexts::DELETION_DIGEST_CONTEXT>();
    hasher.update(community).update(w.bytes());
    return hasher.finalize();
}

// The number is the front of a hash over the signature. It is not part of the encoded message, as
// each reader computes it again.
MessageNumber message_number(const SignedMessage& message) {
    auto hasher = context_hasher<contexts::MESSAGE_NUMBER_CONTEXT>();
    hasher.update(message.signature);
    const auto digest = hasher.finalize();
    MessageNumber number;
    std::copy_n(digest.begin(), number.size(), number.begin());
    return number;
}

// Hands out rising times even when the clock stands still or steps back: after 1000, a clock at
// 1000 gives 1001 and a clock at 5000 gives 5000. A refusal leaves the last time as it was.
std::optional<std::uint64_t> PostStamp::take(std::uint64_t now_ms) {
    std::uint64_t last = m_last.load();
    for (;;) {
        // At the largest value the time stays put instead of wrapping to 0. The result is at least
        // now_ms, so the subtraction below cannot wrap either.
        const std::uint64_t next = std::max(now_ms, last == UINT64_MAX ? last : last + 1);
        // A time the own store (and every peer) would refuse is not taken.
        if (next - now_ms > POST_CLOCK_SKEW_MS) return std::nullopt;
        // If another thread was faster, or the weak exchange failed for no reason, last now holds
        // the current value and the loop computes a new time. Two callers thus do not get the same
        // one.
        if (m_last.compare_exchange_weak(last, next)) return next;
    }
}

// One stamp for the whole process, so posts that use it share a single rising sequence across
// channels and communities.
PostStamp& post_time_stamp() {
    static PostStamp stamp;
    return stamp;
}

Result<SignedMessage, PostRefusal> sign_community_post(const crypto::Ed25519KeyPair& member_key,
                                                       const CommunityId& community, std::uint16_t channel,
                                                       std::string_view name, std::string_view text,
                                                       std::uint64_t now_ms, PostStamp& stamp) {
    SignedMessage message;
    // Normalized before signing, because post_fits refuses a text that differs from its normalized
    // form. The name is cleaned below for the same reason.
    message.text = text::normalize_multiline_text(text);
    if (is_blank(message.text)) return fail(PostRefusal::Blank);
    // Taken after the blank test, so a blank text does not use up a time.
    const auto time = stamp.take(now_ms);
    if (!time) return fail(PostRefusal::ClockBehind);
    std::array<std::uint8_t, 8> nonce;
    crypto::random_bytes(nonce);
    // Assembled low byte first: 01 02 and six zeros give 0x0201. Ed25519 signatures are
    // deterministic, so without a nonce two equal bodies would get the same signature and the same
    // number.
    for (std::size_t i = 0; i < nonce.size(); ++i) message.nonce |= static_cast<std::uint64_t>(nonce[i]) << (8 * i);
    message.time = *time;
    message.channel = channel;
    message.author = member_key.public_key();
    message.name = text::clean_name_32(name);
    // Signing comes last, since the digest covers each field set above.
    const auto signature = member_key.sign(community_message_digest(community, message));
    message.signature.assign(signature.begin(), signature.end());
    return message;
}

// Makes no check of the right to delete; keep_deletion decides that when the deletion is applied.
// There is no time or nonce, so the same key and number sign the same digest again.
SignedDeletion sign_message_deletion(const crypto::Ed25519KeyPair& member_key, const CommunityId& community,
                                     std::uint16_t channel, const MessageNumber& number) {
    SignedDeletion deletion;
    deletion.channel = channel;
    deletion.number = number;
    deletion.deleter = member_key.public_key();
    const auto signature = member_key.sign(deletion_digest(community, deletion));
    deletion.signature.assign(signature.begin(), signature.end());
    return deletion;
}

StoreNow store_now(const task::SteadyClock& steady, const task::WallClock& wall) {
    return StoreNow{unix_time_ms(wall), steady.steady_now()};
}

// A null channel, one the charter does not know, gets the live limit.
std::size_t channel_limit(const Channel* channel) {
    return channel && channel->is_kept() ? CHANNEL_KEEP_LIMIT : CHANNEL_LIVE_LIMIT;
}

namespace {

// The checks of a post that do not need its signature, cheapest first.
bool post_fits(const ChannelStore& store, const Charter& charter, const SignedMessage& message,
               const MessageNumber& number, const StoreNow& now) {
    // Looking in deletions as well refuses a post that arrives after its own deletion.
    if (store.seen.contains(number) || store.deletions.contains(number)) return false;
    const Channel* channel = charter.channel(message.channel);
    if (!channel || !channel->is_text()) return false;
    // The test for an empty list saves hashing the author's key when nobody has been removed.
    if (!charter.removed.empty() && marks_contain_member(charter.removed, message.author)) return false;
    if (is_blank(message.text) || text::count_chars(message.text) > MAX_POST_CHARS) return false;
    // Such a post is refused and not repaired, because the signature covers the exact bytes and
    // would no longer hold.
    if (message.text != text::normalize_multiline_text(message.text) || message.name != text::clean_name_32(message.name))
        return false;
    // Bounds only times ahead of the clock. Old posts are left to keep_post, which knows the
    // channel's retention.
    return message.time <= now.wall_ms + POST_CLOCK_SKEW_MS && message.signature.size() == crypto::ED25519_SIGNATURE_LEN;
}

// A post that passed every check but its age.
bool keep_post(ChannelStore& store, const Charter& charter, SignedMessage message, const MessageNumber& number,
               bool live, const StoreNow& now) {
    // Used without a null test: post_fits has already found this channel in the same charter, so
    // it must run first.
    const Channel* channel = charter.channel(message.channel);
    const std::uint32_t retention = channel->retention;
    if (retention == RETENTION_LIVE) {
        if (!live) return false;
    } else if (retention != RETENTION_ALWAYS) {
        // Widened before multiplying, because 1200 hours are already 4,320,000,000 ms, more than
        // 32 bits hold.
        const std::uint64_t age = static_cast<std::uint64_t>(retention) * MS_PER_HOUR;
        // If the retention reaches back beyond 1970, the cutoff is 0 instead of wrapping to a huge
        // value that would refuse every post. A post exactly at the cutoff is kept.
        const std::uint64_t cutoff = now.wall_ms > age ? now.wall_ms - age : 0;
        if (message.time < cutoff) return false;
    }

    store.seen.insert(number);
    auto& list = store.messages[message.channel];
    const std::size_t at = message_insert_position(list, message.time, number);
    // The author and the channel are read here because the message is moved into the list below.
    const bool own = store.member_key && message.author == store.member_key->public_key();
    const std::uint16_t channel_id = message.channel;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), ChannelMessage{std::move(message), number});
    const std::size_t limit = channel_limit(channel);
    // The list is in order, so the excess at the front is the oldest. The numbers leave seen
    // before the entries that hold them are erased, which keeps seen in step with the list.
    if (list.size() > limit) {
        const std::size_t excess = list.size() - limit;
        for (std::size_t i = 0; i < excess; ++i) store.seen.erase(list[i].number);
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(excess));
    }
    if (retention != RETENTION_LIVE) mark_dirty(store, now);
    // Counts only live posts by others in a channel that is not being viewed, so posts loaded
    // later and the user's own raise no count.
    if (live && !own && store.viewing != channel_id) ++store.unread[channel_id];
    return true;
}

// A deletion whose signature holds.
bool keep_deletion(ChannelStore& store, const Charter& charter, SignedDeletion deletion, const StoreNow& now) {
    // Copied because the deletion is moved into the map at the end, while the number is still
    // needed as its key.
    const MessageNumber number = deletion.number;
    const bool may_delete_any =
        (charter_permissions_of(charter, store.community.id, deletion.deleter) & roles::DELETE_MESSAGES) != 0;
    std::vector<ChannelMessage>* list = nullptr;
    if (auto it = store.messages.find(deletion.channel); it != store.messages.end()) list = &it->second;
    // Without a list this iterator belongs to no container, so the condition below tests list
    // before comparing it.
    const auto held = list ? std::find_if(list->begin(), list->end(),
                                          [&](const ChannelMessage& m) { return m.number == number; })
                           : std::vector<ChannelMessage>::iterator{};
    if (list && held != list->end()) {
        // Authors may delete their own posts; anyone else needs the DELETE_MESSAGES permission.
        if (held->message.author != deletion.deleter && !may_delete_any) return false;
        list->erase(held);
        store.seen.erase(number);
    } else if (!may_delete_any) {
        return false;
    }
    // Kept even when the post was never here, so that post_fits can refuse it if it arrives later.
    store.deletions.emplace(number, std::move(deletion));
    mark_dirty(store, now);
    return true;
}

}  // namespace

bool insert_channel_message(ChannelStore& store, const Charter& charter, SignedMessage message, bool live,
                            const StoreNow& now) {
    // The number costs one short hash and lets post_fits turn away duplicates before the far
    // dearer signature check.
    const MessageNumber number = message_number(message);
    if (!post_fits(store, charter, message, number, now)) return false;
    if (!verifies(message.author, community_message_digest(store.community.id, message), message.signature))
        return false;
    return keep_post(store, charter, std::move(message), number, live, now);
}

bool apply_message_deletion(ChannelStore& store, const Charter& charter, SignedDeletion deletion,
                            const StoreNow& now) {
    // A repeated deletion is turned away before its signature is verified.
    if (store.deletions.contains(deletion.number)) return false;
    if (!verifies(deletion.deleter, deletion_digest(store.community.id, deletion), deletion.signature)) return false;
    return keep_deletion(store, charter, std::move(deletion), now);
}

// Needs only the community id, so the costly part can be done without access to a store or
// charter. The result remembers which community it was verified for.
std::optional<CheckedMessage> check_message_signature(const CommunityId& community, SignedMessage message) {
    if (!verifies(message.author, community_message_digest(community, message), message.signature))
        return std::nullopt;
    CheckedMessage checked;
    // Computed before the message is moved out below, as it reads the signature.
    checked.m_number = message_number(message);
    checked.m_community = community;
    checked.m_message = std::move(message);
    return checked;
}

std::optional<CheckedDeletion> check_deletion_signature(const CommunityId& community, SignedDeletion deletion) {
    if (!verifies(deletion.deleter, deletion_digest(community, deletion), deletion.signature)) return std::nullopt;
    CheckedDeletion checked;
    checked.m_community = community;
    checked.m_deletion = std::move(deletion);
    return checked;
}

bool insert_checked_message(ChannelStore& store, const Charter& charter, CheckedMessage message, bool live,
                            const StoreNow& now) {
    // The signature was verified for one community's id and says nothing about another, so a store
    // of a different community refuses it.
    if (message.community() != store.community.id) return false;
    // These checks depend on the store, the charter and the clock, so they run now and not when
    // the signature was checked.
    if (!post_fits(store, charter, message.message(), message.number(), now)) return false;
    // Copied before take_message gives the message away.
    const MessageNumber number = message.number();
    return keep_post(store, charter, message.take_message(), number, live, now);
}

bool apply_checked_deletion(ChannelStore& store, const Charter& charter, CheckedDeletion deletion,
                            const StoreNow& now) {
    // Only the community and repetition are tested here; the right to delete is settled in
    // keep_deletion against the current charter.
    if (deletion.community() != store.community.id || store.deletions.contains(deletion.deletion().number))
        return false;
    return keep_deletion(store, charter, deletion.take_deletion(), now);
}

std::size_t message_insert_position(const std::vector<ChannelMessage>& list, std::uint64_t time,
                                    const MessageNumber& number) {
    // The 0 is a dummy, as the comparison uses the captured time and number. Among times 10, 20,
    // 30 a post of time 15 goes to index 1, and an empty list gives 0. The list must already be
    // sorted for the binary search to work.
    const auto at = std::upper_bound(list.begin(), list.end(), 0, [&](int, const ChannelMessage& m) {
        return key_less(time, number, m.message.time, m.number);
    });
    return static_cast<std::size_t>(at - list.begin());
}

// Uses the same order as message_insert_position, whose search relies on it, so a loaded list has
// to pass through here before posts are inserted.
void sort_channel_messages(std::vector<ChannelMessage>& list) {
    const auto less = [](const ChannelMessage& a, const ChannelMessage& b) {
        return key_less(a.message.time, a.number, b.message.time, b.number);
    };
    // The archive is written in order, so a loaded list nearly always is.
    if (std::is_sorted(list.begin(), list.end(), less)) return;
    std::stable_sort(list.begin(), list.end(), less);
}

}  // namespace tolvenar::community
