// The link protocol between friends and phones: one request (LinkMessage)
// and one answer (LinkReply) per connection, each in one frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "result/result.h"
#include "secret/secure_bytes.h"
#include <asio/awaitable.hpp>

#include "codec/compact.h"
#include "io/byte_stream.h"
#include "wire/link_records.h"

namespace tolvenar::wire {

class DescribeOut;

// The answers to a direct call.
enum class CallReply : std::uint8_t {
    Joining = 0,    // the callee is joining the call's room
    CannotTalk = 1, // the callee cannot talk now
    GaveUp = 2,     // the caller gave the call up
};

constexpr std::uint32_t compact_enum_count(CallReply) { return 3; }
void describe(DescribeOut& out, CallReply value);

namespace link {

struct PairPhone { Array<32> mac{}; std::string device;
    TOLVENAR_WIRE_FIELDS(PairPhone, mac, device) };
struct AskPcState { TOLVENAR_WIRE_EMPTY(AskPcState) };
struct AskFriend { std::string name;
    TOLVENAR_WIRE_FIELDS(AskFriend, name) };
struct InviteToRoom { std::string name; std::string invite;
    TOLVENAR_WIRE_FIELDS(InviteToRoom, name, invite) };
struct Knock { std::string name;
    TOLVENAR_WIRE_FIELDS(Knock, name) };
struct KnockDeclined { std::string name;
    TOLVENAR_WIRE_FIELDS(KnockDeclined, name) };
// The room's key set is a secret: zeroed when released, never shown.
struct GiftRoom { std::string name; std::string room; SecureBytes keys; bool is_private = false;
    TOLVENAR_WIRE_FIELDS(GiftRoom, name, room, keys, is_private) };
void compact_write(codec::CompactWriter& writer, const GiftRoom& gift);
codec::CompactResult<void> compact_read(codec::CompactReader& reader, GiftRoom& gift);
struct AskPictures { TOLVENAR_WIRE_EMPTY(AskPictures) };
struct DirectCall { std::string name; std::uint64_t call = 0; std::string invite;
    TOLVENAR_WIRE_FIELDS(DirectCall, name, call, invite) };
struct CallAnswer { std::uint64_t call = 0; CallReply answer = CallReply::Joining;
    TOLVENAR_WIRE_FIELDS(CallAnswer, call, answer) };
struct AskAnimatedPicture { TOLVENAR_WIRE_EMPTY(AskAnimatedPicture) };

struct Paired { std::string name;
    TOLVENAR_WIRE_FIELDS(Paired, name) };
struct PcState { std::string name; std::optional<std::string> invite;
    TOLVENAR_WIRE_FIELDS(PcState, name, invite) };
struct Denied { TOLVENAR_WIRE_EMPTY(Denied) };
struct FriendAnswer { std::string name; bool mutual = false;
    TOLVENAR_WIRE_FIELDS(FriendAnswer, name, mutual) };
struct Delivered { TOLVENAR_WIRE_EMPTY(Delivered) };
struct Pictures { std::optional<Bytes> avatar; std::optional<Bytes> banner;
    TOLVENAR_WIRE_FIELDS(Pictures, avatar, banner) };
struct AnimatedPicture { std::optional<Bytes> gif;
    TOLVENAR_WIRE_FIELDS(AnimatedPicture, gif) };

}  // namespace link

using LinkMessage = std::variant<
    link::PairPhone, link::AskPcState, link::AskFriend, Profile1, link::InviteToRoom, Profile2, link::Knock,
    link::KnockDeclined, Profile3, link::GiftRoom, link::AskPictures, Profile4, link::DirectCall,
    link::CallAnswer, Profile5, link::AskAnimatedPicture>;
static_assert(std::variant_size_v<LinkMessage> == 16);

using LinkReply = std::variant<
    link::Paired, link::PcState, link::Denied, link::FriendAnswer, Profile1, link::Delivered, Profile2,
    Profile3, link::Pictures, Profile4, Profile5, link::AnimatedPicture>;
static_assert(std::variant_size_v<LinkReply> == 12);

Result<void, codec::CompactError> encode_link_message(codec::CompactWriter& writer, const LinkMessage& message);
Result<LinkMessage, codec::CompactError> decode_link_message(std::span<const std::uint8_t> body);
Result<void, codec::CompactError> encode_link_reply(codec::CompactWriter& writer, const LinkReply& reply);
Result<LinkReply, codec::CompactError> decode_link_reply(std::span<const std::uint8_t> body);
// Diagnostic texts; a gifted room's keys never show.
std::string fmt_link_message(const LinkMessage& message);
std::string fmt_link_reply(const LinkReply& reply);

// The requesting side of an exchange: one framed request, then one framed
// answer. The stream is not finished here.
asio::awaitable<Result<void, CoreError>> write_link_message(io::SendStream& stream, const LinkMessage& message);
asio::awaitable<Result<LinkReply, CoreError>> read_link_message(io::RecvStream& stream);

}  // namespace tolvenar::wire
