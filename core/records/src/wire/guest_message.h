// The 35 messages a room member sends to its host: the greeting, chat,
// profile and voice, screen sharing and watching, remote control, proofs and
// the rest. The tag on the wire is the variant index.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "result/result.h"
#include <asio/awaitable.hpp>

#include "codec/compact.h"
#include "io/byte_stream.h"
#include "wire/peer_types.h"
#include "wire/records.h"

namespace tolvenar::wire {
namespace guest {

// The opening `scheme` goes out as a varint and `auth` as 32 bare bytes with no length before
// them, so the profile starts at a fixed distance after the scheme.
struct Hello { std::uint16_t scheme = 2; Array<32> auth{}; wire::Profile profile;
    TOLVENAR_WIRE_FIELDS(Hello, scheme, auth, profile) };
struct Resume { std::uint16_t scheme = 2; Array<32> auth{}; std::uint16_t slot = 0; wire::Profile profile; VoiceState voice;
    // The order of this list is the order on the wire: `slot` sits between the code and the
    // profile, and the voice state comes last.
    TOLVENAR_WIRE_FIELDS(Resume, scheme, auth, slot, profile, voice) };
struct Addr { invite::EndpointAddr addr;
    TOLVENAR_WIRE_FIELDS(Addr, addr) };
// `line` trails the text, and only when set: the sender's number for the
// line, so that a line sent again to a new host reaches nobody twice. A
// host that does not read it skips it.
struct Chat { std::string text; std::uint32_t line = 0;
    // `line` is left out of this list; the two functions below carry it by hand.
    TOLVENAR_WIRE_UNNAMED(Chat, text) };
// Declared in Chat's own namespace, where an unqualified call on a Chat finds the pair by
// argument-dependent lookup.
void compact_write(codec::CompactWriter& writer, const Chat& chat);
codec::CompactResult<void> compact_read(codec::CompactReader& reader, Chat& chat);
// The `wire::` prefix is needed: inside this struct plain `Profile` names the struct itself, which
// cannot be its own member. Card, Seal, Proof and Decor need it for the same reason.
struct Profile { wire::Profile profile;
    TOLVENAR_WIRE_FIELDS(Profile, profile) };
struct Voice { VoiceState voice;
    TOLVENAR_WIRE_FIELDS(Voice, voice) };
struct StartShare { ShareInfo info;
    TOLVENAR_WIRE_FIELDS(StartShare, info) };
struct StopShare { TOLVENAR_WIRE_EMPTY(StopShare) };
// An optional starts with a flag byte, 0 for none or 1 before the value; another flag, as in 08
// 02, is refused with BadOption.
struct Watch { std::optional<std::uint16_t> sharer;
    TOLVENAR_WIRE_FIELDS(Watch, sharer) };
struct RequestKeyframe { std::uint16_t sharer = 0;
    TOLVENAR_WIRE_FIELDS(RequestKeyframe, sharer) };
struct Kick { std::uint16_t slot = 0;
    TOLVENAR_WIRE_FIELDS(Kick, slot) };
// A count, then the slots: 1 and 300 give 02 01 AC 02, and an empty list is the single byte 00.
struct Watching { std::vector<std::uint16_t> sharers;
    TOLVENAR_WIRE_FIELDS(Watching, sharers) };
struct ChatImage { Bytes image;
    TOLVENAR_WIRE_FIELDS(ChatImage, image) };
struct ChatReply { std::string text; std::uint16_t to = 0; std::string quote;
    TOLVENAR_WIRE_FIELDS(ChatReply, text, to, quote) };
// `device` travels as its 52-character text after a length byte, not as raw bytes, so reading it
// can fail on the text's length or alphabet.
struct FriendRequest { std::uint16_t to = 0; DeviceId device;
    TOLVENAR_WIRE_FIELDS(FriendRequest, to, device) };
struct FriendTag { Array<16> salt{}; Array<32> tag{};
    TOLVENAR_WIRE_FIELDS(FriendTag, salt, tag) };
struct Card { wire::Card card;
    TOLVENAR_WIRE_FIELDS(Card, card) };
// None and an empty picture stay distinct on the wire: 00 against 01 00.
struct TalkingAvatar { std::optional<Bytes> avatar;
    TOLVENAR_WIRE_FIELDS(TalkingAvatar, avatar) };
struct Music { std::optional<std::string> music;
    TOLVENAR_WIRE_FIELDS(Music, music) };
// Holds no address; the host's own FileOffer adds the sender's slot and an `addr`.
struct FileOffer { Array<16> token{}; std::string name; std::uint64_t size = 0;
    TOLVENAR_WIRE_FIELDS(FileOffer, token, name, size) };
struct RequestControl { std::uint16_t sharer = 0;
    TOLVENAR_WIRE_FIELDS(RequestControl, sharer) };
// No viewer, sent as 15 00, takes control back.
struct GrantControl { std::optional<std::uint16_t> viewer;
    TOLVENAR_WIRE_FIELDS(GrantControl, viewer) };
struct ControlInput { std::uint16_t sharer = 0; RemoteInput input;
    TOLVENAR_WIRE_FIELDS(ControlInput, sharer, input) };
struct ReleaseControl { std::uint16_t sharer = 0;
    TOLVENAR_WIRE_FIELDS(ReleaseControl, sharer) };
struct Badge { std::optional<BadgeProof> badge;
    TOLVENAR_WIRE_FIELDS(Badge, badge) };
struct TalkingGif { std::optional<Bytes> gif;
    TOLVENAR_WIRE_FIELDS(TalkingGif, gif) };
struct Backdrop { std::optional<Bytes> image;
    TOLVENAR_WIRE_FIELDS(Backdrop, image) };
struct Seal { wire::Seal seal;
    TOLVENAR_WIRE_FIELDS(Seal, seal) };
struct Proof { wire::Proof proof;
    TOLVENAR_WIRE_FIELDS(Proof, proof) };
struct Member { std::optional<MemberProof> proof;
    TOLVENAR_WIRE_FIELDS(Member, proof) };
struct Community { std::optional<std::uint16_t> to; Bytes data;
    TOLVENAR_WIRE_FIELDS(Community, to, data) };
struct Decor { wire::Decor decor;
    TOLVENAR_WIRE_FIELDS(Decor, decor) };
struct BannerGif { std::optional<Bytes> gif;
    TOLVENAR_WIRE_FIELDS(BannerGif, gif) };
struct Typing { std::optional<std::uint16_t> channel; bool active = false;
    TOLVENAR_WIRE_FIELDS(Typing, channel, active) };
// No `to` addresses the whole room: 22 00 01 07 is the tag, the empty option, a length of 1 and
// the byte 7.
struct Juntos { std::optional<std::uint16_t> to; Bytes data;
    TOLVENAR_WIRE_FIELDS(Juntos, to, data) };

}  // namespace guest

using GuestMessage = std::variant<
    guest::Hello, guest::Resume, guest::Addr, guest::Chat, guest::Profile, guest::Voice, guest::StartShare,
    guest::StopShare, guest::Watch, guest::RequestKeyframe, guest::Kick, guest::Watching, guest::ChatImage,
    guest::ChatReply, guest::FriendRequest, guest::FriendTag, guest::Card, guest::TalkingAvatar, guest::Music,
    guest::FileOffer, guest::RequestControl, guest::GrantControl, guest::ControlInput, guest::ReleaseControl,
    guest::Badge, guest::TalkingGif, guest::Backdrop, guest::Seal, guest::Proof, guest::Member,
    guest::Community, guest::Decor, guest::BannerGif, guest::Typing, guest::Juntos>;

// Catches a type added or dropped, but not two that change places. A new type belongs at the end,
// because one put in the middle would shift the tags of those after it.
static_assert(std::variant_size_v<GuestMessage> == 35);

Result<void, codec::CompactError> encode_guest_message(codec::CompactWriter& writer, const GuestMessage& message);
// Bytes left over after most messages do no harm, but after a Chat's text they are read as its
// number.
Result<GuestMessage, codec::CompactError> decode_guest_message(std::span<const std::uint8_t> body);
std::string fmt_guest_message(const GuestMessage& message);

// One framed message on the member's control stream (at most 602,112 bytes).
asio::awaitable<Result<void, CoreError>> write_guest_message(io::SendStream& stream, const GuestMessage& message);
// The stream is taken by reference, so it has to outlive the awaitable.
asio::awaitable<Result<GuestMessage, CoreError>> read_guest_message(io::RecvStream& stream);

}  // namespace tolvenar::wire
