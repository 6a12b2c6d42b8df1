// The host's reader tasks of one member: commands from its room stream,
// audio datagrams, video packets from its video stream, and link reports.
// They turn what arrives into room inputs; only the frame reader reports
// the member gone.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "quic/endpoint.h"
#include "room/records.h"
#include "wire/records.h"

namespace tolvenar::room {

// The largest video packet a member may send.
inline constexpr std::size_t MAX_VIDEO_PACKET_BYTES = 4'194'304;
inline constexpr std::chrono::milliseconds LINK_REPORT_INTERVAL{500};
inline constexpr std::chrono::seconds LINK_INFO_INTERVAL{3};

// What a member's reader tasks share.
struct MemberContext {
    RoomInputSender input;
    p2p::EndpointId remote_id{};
    std::uint16_t slot = 0;
};

// Reads commands until the stream ends or the room input closes, then
// closes the connection with code 0 and "fin" and reports the member gone
// once. An Addr naming another endpoint than the connection's is dropped.
asio::awaitable<void> frame_reader_task(p2p::QuicRecvStream recv, p2p::Connection connection, MemberContext member);

// Each datagram of at most MAX_DATAGRAM_BYTES becomes an Audio input, put
// without waiting: a full room input loses it.
asio::awaitable<void> datagram_reader_task(p2p::Connection connection, MemberContext member);

// Length-prefixed video packets from the member's unidirectional stream. An
// impossible length closes the connection with code 1 and "video invalido".
asio::awaitable<void> video_stream_reader_task(p2p::Connection connection, MemberContext member);

// A path report every LINK_REPORT_INTERVAL (the first at once) and the link
// information at most every LINK_INFO_INTERVAL, until the connection closes.
asio::awaitable<void> link_report_task(p2p::Connection connection, std::uint16_t slot, RoomInputSender input);

// The selected path's round-trip time (saturated at 65,535 ms) and whether it
// is direct; none without a selected path.
std::optional<wire::LinkInfo> connection_link_info(const p2p::ConnectionStats& stats);
std::optional<wire::LinkInfo> connection_link_info(const p2p::Connection& connection);

}  // namespace tolvenar::room
