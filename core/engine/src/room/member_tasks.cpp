/*
 * Runs the coroutines that carry one member's traffic to the room. Each loops on its own source,
 * wraps what it gets in an input tagged with the member's slot, and puts it on the room's channel.
 * Commands, video and link reports wait when that channel is full, which holds back further
 * reading from the source; audio never waits. A failed read ends a reader, and a failed put shows
 * that the room is gone, so the loops need no separate stop signal. Link figures come from the
 * connection's statistics, with the conversion kept in a plain function over a snapshot.
 */
#include "room/member_tasks.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "net/watch.h"
#include "protocol/facts.h"
#include "secret/secure_bytes.h"
#include "task/timer.h"
#include "wire/guest_message.h"
#include "wire/media_packet.h"

namespace tolvenar::room {
namespace {


// A member may only announce its own address.
bool names_other_endpoint(const wire::GuestMessage& message, const p2p::EndpointId& remote_id) {
    // Null for every other kind of message, so those pass without a comparison.
    const auto* addr = std::get_if<wire::guest::Addr>(&message);
    return addr != nullptr && !constant_time_equal(addr->addr.id, remote_id);
}

}  // namespace

// After inlining, g++ 12 matches asio's coroutine-frame operator new against
// the global delete and warns; asio allocates and frees its frames itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<void> frame_reader_task(p2p::QuicRecvStream recv, p2p::Connection connection, MemberContext member) {
    for (;;) {
        auto message = co_await wire::read_guest_message(recv);
        if (!message) break;
        // Only this message is skipped; the member stays connected and its next command is read as
        // usual.
        if (names_other_endpoint(*message, member.remote_id)) continue;
        RoomInput put_input = input::Command{member.slot, message.release_value()};
        auto put = co_await member.input.send(std::move(put_input));
        // The room has ended. Its last words to this member (a goodbye, the
        // host to move to) may still be on their way: the writer closes the
        // connection once they arrived, and a close here would lose them.
        if (!put) co_return;
    }
    // Reached only when reading stopped, never when the room closed its input. The close comes
    // first because the send below may wait for space in the channel.
    connection.close(protocol::FIN_CODE, protocol::FIN_REASON);
    RoomInput gone_input = input::Gone{member.slot};
    auto gone = co_await member.input.send(std::move(gone_input));
    (void)gone;
}

asio::awaitable<void> datagram_reader_task(p2p::Connection connection, MemberContext member) {
    for (;;) {
        auto datagram = co_await connection.read_datagram();
        if (!datagram) co_return;
        if (datagram->size() > wire::MAX_DATAGRAM_BYTES) continue;
        auto packet = std::make_shared<const std::vector<std::uint8_t>>(datagram.release_value());
        auto put = member.input.try_send(RoomInput(input::Audio{member.slot, std::move(packet)}));
        // A full channel costs just this packet and the loop goes on; only a closed one ends the
        // task.
        if (!put && put.error().error == task::SendError::Closed) co_return;
    }
}

asio::awaitable<void> video_stream_reader_task(p2p::Connection connection, MemberContext member) {
    auto accepted = co_await connection.accept_uni();
    if (!accepted) co_return;
    p2p::QuicRecvStream stream = accepted.release_value();
    for (;;) {
        std::array<std::uint8_t, 4> prefix{};
        auto head = co_await stream.read_exact(prefix);
        if (!head) co_return;
        // The length is little-endian: bytes 00 00 40 00 give 0x400000, or 4,194,304, the largest
        // accepted. Each byte is widened before its shift, since a promoted int could overflow
        // into its sign bit at 24.
        const std::uint32_t length = static_cast<std::uint32_t>(prefix[0]) | static_cast<std::uint32_t>(prefix[1]) << 8 |
                                     static_cast<std::uint32_t>(prefix[2]) << 16 |
                                     static_cast<std::uint32_t>(prefix[3]) << 24;
        // Checked before the body is allocated, so the sender's prefix cannot demand a buffer
        // beyond the limit.
        if (length == 0 || length > MAX_VIDEO_PACKET_BYTES) {
            connection.close(protocol::REFUSAL_CODE, protocol::BAD_VIDEO_REASON);
            co_return;
        }
        std::vector<std::uint8_t> body(length);
        auto read = co_await stream.read_exact(body);
        if (!read) co_return;
        auto packet = std::make_shared<const std::vector<std::uint8_t>>(std::move(body));
        RoomInput put_input = input::Video{member.slot, std::move(packet)};
        auto put = co_await member.input.send(std::move(put_input));
        if (!put) co_return;
    }
}

asio::awaitable<void> link_report_task(p2p::Connection connection, std::uint16_t slot, RoomInputSender input) {
    net::SamplerState sampler;
    std::optional<task::SteadyTime> last_link;
    task::SteadyTime tick = co_await task::steady_now();
    for (;;) {
        if (connection.close_reason()) co_return;
        co_await task::sleep_until(tick);
        // Steps from the planned time rather than the current one, so time spent sending does not
        // make the schedule drift.
        tick += LINK_REPORT_INTERVAL;

        if (auto sample = net::sample_connection_stats(connection, sampler)) {
            // Delay above the lowest round trip: 80 ms against a minimum of 30 gives 50. The
            // comparison keeps the unsigned subtraction from wrapping.
            const std::uint32_t delay = sample->rtt_ms > sample->min_rtt_ms ? sample->rtt_ms - sample->min_rtt_ms : 0;
            RoomInput put_input = input::PathReport{slot, delay, sample->loss_permille};
            auto put = co_await input.send(std::move(put_input));
            if (!put) co_return;
        }

        const task::SteadyTime now = co_await task::steady_now();
        if (last_link && now - *last_link < LINK_INFO_INTERVAL) continue;
        // Set before the lookup, so a connection without a selected path is also asked again only
        // after the full interval.
        last_link = now;
        if (auto info = connection_link_info(connection)) {
            RoomInput put_input = input::Link{slot, info->rtt_ms, info->direct};
            auto put = co_await input.send(std::move(put_input));
            if (!put) co_return;
        }
    }
}

#pragma GCC diagnostic pop

std::optional<wire::LinkInfo> connection_link_info(const p2p::ConnectionStats& stats) {
    if (!stats.selected || *stats.selected >= stats.paths.size()) return std::nullopt;
    const p2p::PathStats& path = stats.paths[*stats.selected];
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(path.rtt).count();
    // Clamped while still 64 bits wide; narrowing 70,000 directly would wrap to 4,464.
    const auto saturated = std::clamp<std::int64_t>(ms, 0, 65'535);
    return wire::LinkInfo{.direct = !path.relayed, .rtt_ms = static_cast<std::uint16_t>(saturated)};
}

std::optional<wire::LinkInfo> connection_link_info(const p2p::Connection& connection) {
    return connection_link_info(connection.stats());
}

}  // namespace tolvenar::room
