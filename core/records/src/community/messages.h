// Channel posts and "Delete for everyone" records: how a post is made and
// signed, the checks every post and deletion passes before it is kept (own
// ones included), the order of a channel's messages and the counts and
// ages that bound what a community's store holds.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "codec/compact.h"
#include "community/charter.h"
#include "community/keys.h"
#include "community/siphash.h"
#include "crypto/ed25519.h"
#include "result/result.h"
#include "task/clock.h"

namespace tolvenar::community {

struct SignedMessage {
    std::uint16_t channel = 0;
    std::uint64_t time = 0;  // Unix milliseconds by the author's clock
    std::uint64_t nonce = 0;
    MemberKey author{};
    std::string name;
    std::string text;
    std::vector<std::uint8_t> signature;
    bool operator==(const SignedMessage&) const = default;
};

// A message's name: derived from its signature, never carried.
using MessageNumber = std::array<std::uint8_t, 16>;

struct SignedDeletion {
    std::uint16_t channel = 0;
    MessageNumber number{};
    MemberKey deleter{};
    std::vector<std::uint8_t> signature;
    bool operator==(const SignedDeletion&) const = default;
};

inline constexpr std::size_t CHANNEL_KEEP_LIMIT = 500;
inline constexpr std::size_t CHANNEL_LIVE_LIMIT = 200;
inline constexpr std::size_t MAX_POST_CHARS = 1000;
inline constexpr std::uint64_t POST_CLOCK_SKEW_MS = 600'000;
inline constexpr std::uint64_t MS_PER_HOUR = 3'600'000;

void write_message_body(codec::CompactWriter& writer, const SignedMessage& message);
void write_signed_message(codec::CompactWriter& writer, const SignedMessage& message);
void write_deletion_body(codec::CompactWriter& writer, const SignedDeletion& deletion);
void write_signed_deletion(codec::CompactWriter& writer, const SignedDeletion& deletion);
// The full encoding's length, without encoding it.
std::size_t signed_message_size(const SignedMessage& message);
std::size_t signed_deletion_size(const SignedDeletion& deletion);
codec::CompactResult<SignedMessage> decode_signed_message(codec::CompactReader& reader);
codec::CompactResult<SignedDeletion> decode_signed_deletion(codec::CompactReader& reader);

std::array<std::uint8_t, 32> community_message_digest(const CommunityId& community, const SignedMessage& message);
std::array<std::uint8_t, 32> deletion_digest(const CommunityId& community, const SignedDeletion& deletion);
MessageNumber message_number(const SignedMessage& message);

// The time of the last post this program made: every post's time is above
// the one before, also within one millisecond or after the clock stepped
// back. One per process; tests may use their own.
class PostStamp {
public:
    // max(now, last + 1), or nothing (the stamp unchanged) when that lies
    // further ahead of `now_ms` than a receiver accepts.
    std::optional<std::uint64_t> take(std::uint64_t now_ms);
    std::uint64_t last() const { return m_last.load(); }

private:
    std::atomic<std::uint64_t> m_last{0};
};
PostStamp& post_time_stamp();

enum class PostRefusal : std::uint8_t {
    Blank,        // nothing left of the text after clean-up
    ClockBehind,  // the clock reads more than 10 minutes before this program's last post
};

// Cleans the text and name, stamps, draws the nonce and signs. Nothing is
// drawn and the stamp does not move when it refuses.
Result<SignedMessage, PostRefusal> sign_community_post(const crypto::Ed25519KeyPair& member_key,
                                                       const CommunityId& community, std::uint16_t channel,
                                                       std::string_view name, std::string_view text,
                                                       std::uint64_t now_ms, PostStamp& stamp = post_time_stamp());

SignedDeletion sign_message_deletion(const crypto::Ed25519KeyPair& member_key, const CommunityId& community,
                                     std::uint16_t channel, const MessageNumber& number);

// A held message with its number, which every ordering and lookup needs.
struct ChannelMessage {
    SignedMessage message;
    MessageNumber number{};
};

using NumberSet = std::unordered_set<MessageNumber, NumberHash>;
using DeletionMap = std::unordered_map<MessageNumber, SignedDeletion, NumberHash>;

// What a community holds of its text channels while it is live.
struct ChannelStore {
    CommunityKeys community;
    std::shared_ptr<const crypto::Ed25519KeyPair> member_key;
    NumberSet seen;  // exactly the numbers in `messages`
    DeletionMap deletions;
    std::unordered_map<std::uint16_t, std::uint64_t> unread;
    std::map<std::uint16_t, std::vector<ChannelMessage>> messages;  // each ascending by (time, number)
    std::optional<std::uint16_t> viewing;
    std::optional<task::SteadyTime> dirty_since;  // first change not yet in the archive
};

// The two clocks a store decision reads, taken once.
struct StoreNow {
    std::uint64_t wall_ms = 0;
    task::SteadyTime steady{};
};
StoreNow store_now(const task::SteadyClock& steady, const task::WallClock& wall);

// `live`: made here or received as a live post; false for history.
bool insert_channel_message(ChannelStore& store, const Charter& charter, SignedMessage message, bool live,
                            const StoreNow& now);
bool apply_message_deletion(ChannelStore& store, const Charter& charter, SignedDeletion deletion,
                            const StoreNow& now);

// A post whose signature was found good for one community, with its
// number: the costly part of taking a post, done where it holds no frame.
// Only the check makes one, so a store that takes it need not check again.
class CheckedMessage {
public:
    const SignedMessage& message() const { return m_message; }
    const MessageNumber& number() const { return m_number; }
    const CommunityId& community() const { return m_community; }
    SignedMessage take_message() { return std::move(m_message); }

private:
    friend std::optional<CheckedMessage> check_message_signature(const CommunityId& community, SignedMessage message);
    CheckedMessage() = default;
    SignedMessage m_message;
    MessageNumber m_number{};
    CommunityId m_community{};
};

class CheckedDeletion {
public:
    const SignedDeletion& deletion() const { return m_deletion; }
    const CommunityId& community() const { return m_community; }
    SignedDeletion take_deletion() { return std::move(m_deletion); }

private:
    friend std::optional<CheckedDeletion> check_deletion_signature(const CommunityId& community,
                                                                   SignedDeletion deletion);
    CheckedDeletion() = default;
    SignedDeletion m_deletion;
    CommunityId m_community{};
};

// None when the signature does not hold for the community.
std::optional<CheckedMessage> check_message_signature(const CommunityId& community, SignedMessage message);
std::optional<CheckedDeletion> check_deletion_signature(const CommunityId& community, SignedDeletion deletion);

// Every other check of insert_channel_message and apply_message_deletion,
// against the charter of now; one checked for another community is refused.
bool insert_checked_message(ChannelStore& store, const Charter& charter, CheckedMessage message, bool live,
                            const StoreNow& now);
bool apply_checked_deletion(ChannelStore& store, const Charter& charter, CheckedDeletion deletion,
                            const StoreNow& now);

// Just after the last element whose (time, number) is not above the key.
std::size_t message_insert_position(const std::vector<ChannelMessage>& list, std::uint64_t time,
                                    const MessageNumber& number);
void sort_channel_messages(std::vector<ChannelMessage>& list);

// The limit of a channel's list: kept channels hold more than live ones.
std::size_t channel_limit(const Channel* channel);

}  // namespace tolvenar::community
