// The 40 messages a room host sends to each member: the answer to the
// greeting, the room's events, and the host's word on who carries the room
// on. The tag on the wire is the variant index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "errors/core_error.h"
#include "result/result.h"
#include <asio/awaitable.hpp>

#include "codec/compact.h"
#include "io/byte_stream.h"
#include "wire/peer_types.h"
#include "wire/records.h"

namespace tolvenar::wire {
namespace host {

struct Welcome { std::uint16_t you = 0; std::uint16_t host = 0; std::vector<PeerInfo> peers;
    TOLVENAR_WIRE_FIELDS(Welcome, you, host, peers) };
struct Rejected { JoinRefusal refusal = JoinRefusal::BadInvite;
    TOLVENAR_WIRE_UNNAMED(Rejected, refusal) };
struct PeerJoined { PeerInfo peer;
    TOLVENAR_WIRE_UNNAMED(PeerJoined, peer) };
struct PeerLeft { std::uint16_t peer = 0;
    TOLVENAR_WIRE_FIELDS(PeerLeft, peer) };
struct PeerProfile { std::uint16_t peer = 0; wire::Profile profile;
    TOLVENAR_WIRE_FIELDS(PeerProfile, peer, profile) };
struct PeerVoice { std::uint16_t peer = 0; VoiceState voice;
    TOLVENAR_WIRE_FIELDS(PeerVoice, peer, voice) };
struct ShareStarted { std::uint16_t peer = 0; ShareInfo info;
    TOLVENAR_WIRE_FIELDS(ShareStarted, peer, info) };
struct ShareStopped { std::uint16_t peer = 0;
    TOLVENAR_WIRE_FIELDS(ShareStopped, peer) };
// `line` trails the message, and only when set: the sender's number for
// the line, which a line sent again under a new host keeps.
struct Chat { std::uint16_t from = 0; std::string text; std::uint32_t line = 0;
    TOLVENAR_WIRE_FIELDS(Chat, from, text) };
void compact_write(codec::CompactWriter& writer, const Chat& chat);
codec::CompactResult<void> compact_read(codec::CompactReader& reader, Chat& chat);
struct Viewers { std::uint16_t count = 0;
    TOLVENAR_WIRE_FIELDS(Viewers, count) };
struct KeyframeNeeded { TOLVENAR_WIRE_EMPTY(KeyframeNeeded) };
struct Kicked { TOLVENAR_WIRE_EMPTY(Kicked) };
struct RoomClosed { TOLVENAR_WIRE_EMPTY(RoomClosed) };
// `private_room` trails the message: a host that does not send it leaves
// it false, and a member that does not read it skips it. `merging` trails
// it the same way, sent only when set: the host is handing its members to
// the host at the head of `order`, which holds the same room.
struct Succession { ResumeKey key; std::vector<Successor> order; bool private_room = false; bool merging = false;
    TOLVENAR_WIRE_FIELDS(Succession, key, order, private_room, merging) };
void compact_write(codec::CompactWriter& writer, const Succession& succession);
codec::CompactResult<void> compact_read(codec::CompactReader& reader, Succession& succession);
struct HostLeaving { TOLVENAR_WIRE_EMPTY(HostLeaving) };
struct Reconnecting { TOLVENAR_WIRE_EMPTY(Reconnecting) };
// `merged` is this device's own note, never encoded: the new host is the
// one this room was merged into, because it held the same room.
struct HostChanged { std::uint16_t host = 0; std::vector<PeerInfo> peers; bool merged = false;
    TOLVENAR_WIRE_FIELDS(HostChanged, host, peers) };
struct ChatImage { std::uint16_t from = 0; Bytes image;
    TOLVENAR_WIRE_FIELDS(ChatImage, from, image) };
struct ChatReply { std::uint16_t from = 0; std::string text; std::uint16_t to = 0; std::string quote;
    TOLVENAR_WIRE_FIELDS(ChatReply, from, text, to, quote) };
struct FriendRequest { std::uint16_t from = 0; DeviceId device;
    TOLVENAR_WIRE_FIELDS(FriendRequest, from, device) };
struct FriendTag { std::uint16_t from = 0; Array<16> salt{}; Array<32> tag{};
    TOLVENAR_WIRE_FIELDS(FriendTag, from, salt, tag) };
struct PeerCard { std::uint16_t peer = 0; wire::Card card;
    TOLVENAR_WIRE_FIELDS(PeerCard, peer, card) };
struct PeerLink { std::uint16_t peer = 0; LinkInfo link;
    TOLVENAR_WIRE_FIELDS(PeerLink, peer, link) };
struct PeerTalkingAvatar { std::uint16_t peer = 0; std::optional<Bytes> avatar;
    TOLVENAR_WIRE_FIELDS(PeerTalkingAvatar, peer, avatar) };
struct FileOffer { std::uint16_t from = 0; Array<16> token{}; std::string name; std::uint64_t size = 0; invite::EndpointAddr addr;
    TOLVENAR_WIRE_FIELDS(FileOffer, from, token, name, size, addr) };
struct PeerMusic { std::uint16_t peer = 0; std::optional<std::string> music;
    TOLVENAR_WIRE_FIELDS(PeerMusic, peer, music) };
struct ControlRequested { std::uint16_t viewer = 0;
    TOLVENAR_WIRE_FIELDS(ControlRequested, viewer) };
struct Controller { std::uint16_t sharer = 0; std::optional<std::uint16_t> viewer;
    TOLVENAR_WIRE_FIELDS(Controller, sharer, viewer) };
struct ControlInput { std::uint16_t from = 0; RemoteInput input;
    TOLVENAR_WIRE_FIELDS(ControlInput, from, input) };
struct PeerBadge { std::uint16_t peer = 0; std::optional<BadgeProof> badge;
    TOLVENAR_WIRE_FIELDS(PeerBadge, peer, badge) };
struct PeerTalkingGif { std::uint16_t peer = 0; std::optional<Bytes> gif;
    TOLVENAR_WIRE_FIELDS(PeerTalkingGif, peer, gif) };
struct PeerBackdrop { std::uint16_t peer = 0; std::optional<Bytes> image;
    TOLVENAR_WIRE_FIELDS(PeerBackdrop, peer, image) };
struct PeerSeal { std::uint16_t peer = 0; wire::Seal seal;
    TOLVENAR_WIRE_FIELDS(PeerSeal, peer, seal) };
struct PeerProof { std::uint16_t from = 0; wire::Proof proof;
    TOLVENAR_WIRE_FIELDS(PeerProof, from, proof) };
struct PeerMember { std::uint16_t peer = 0; std::optional<MemberProof> proof;
    TOLVENAR_WIRE_FIELDS(PeerMember, peer, proof) };
struct PeerCommunity { std::uint16_t from = 0; Bytes data;
    TOLVENAR_WIRE_FIELDS(PeerCommunity, from, data) };
struct PeerDecor { std::uint16_t peer = 0; wire::Decor decor;
    TOLVENAR_WIRE_FIELDS(PeerDecor, peer, decor) };
struct PeerBannerGif { std::uint16_t peer = 0; std::optional<Bytes> gif;
    TOLVENAR_WIRE_FIELDS(PeerBannerGif, peer, gif) };
struct PeerTyping { std::uint16_t peer = 0; std::optional<std::uint16_t> channel; bool active = false;
    TOLVENAR_WIRE_FIELDS(PeerTyping, peer, channel, active) };
struct PeerJuntos { std::uint16_t from = 0; Bytes data;
    TOLVENAR_WIRE_FIELDS(PeerJuntos, from, data) };

}  // namespace host

using HostMessage = std::variant<
    host::Welcome, host::Rejected, host::PeerJoined, host::PeerLeft, host::PeerProfile, host::PeerVoice,
    host::ShareStarted, host::ShareStopped, host::Chat, host::Viewers, host::KeyframeNeeded, host::Kicked,
    host::RoomClosed, host::Succession, host::HostLeaving, host::Reconnecting, host::HostChanged,
    host::ChatImage, host::ChatReply, host::FriendRequest, host::FriendTag, host::PeerCard, host::PeerLink,
    host::PeerTalkingAvatar, host::FileOffer, host::PeerMusic, host::ControlRequested, host::Controller,
    host::ControlInput, host::PeerBadge, host::PeerTalkingGif, host::PeerBackdrop, host::PeerSeal,
    host::PeerProof, host::PeerMember, host::PeerCommunity, host::PeerDecor, host::PeerBannerGif,
    host::PeerTyping, host::PeerJuntos>;

static_assert(std::variant_size_v<HostMessage> == 40);

// Appends the body: the tag, then the fields, growing the writer once to
// the message's size. Fails only when an ID's text form cannot be made.
Result<void, codec::CompactError> encode_host_message(codec::CompactWriter& writer, const HostMessage& message);
// One pass over a frame's body; bytes after the message are ignored.
Result<HostMessage, codec::CompactError> decode_host_message(std::span<const std::uint8_t> body);
// The diagnostic text; a resume key shows as "ResumeKey(oculta)".
std::string fmt_host_message(const HostMessage& message);
// Its first `max_bytes` bytes (a character may be cut), formatted no further:
// what a peer's unexpected message costs to show.
std::string fmt_host_message(const HostMessage& message, std::size_t max_bytes);

// One framed message on the member's room stream (at most 602,112 bytes);
// every failure is a Protocol error with the frame codec's text.
asio::awaitable<Result<void, CoreError>> write_host_message(io::SendStream& stream, const HostMessage& message);
asio::awaitable<Result<HostMessage, CoreError>> read_host_message(io::RecvStream& stream);

}  // namespace tolvenar::wire
