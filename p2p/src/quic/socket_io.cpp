// The endpoint's socket: datagrams read in batches, and each flush's packets
// written in as few system calls as the kernel allows, waiting for room in
// the socket's buffer when it is full.
#include <asio/post.hpp>

#include <algorithm>
#include <cstring>

#include "quic/internal.h"

namespace tolvenar::p2p::detail {

namespace {

constexpr std::size_t RECEIVE_SLOTS = 32;
// With coalescing each slot may take a whole run of 64 KiB, so fewer.
constexpr std::size_t COALESCED_SLOTS = 8;
constexpr std::size_t COALESCED_SLOT_BYTES = 65536;
// Batches read before others get a turn on the strand.
constexpr int READS_PER_TURN = 4;
// Packets kept while the socket's buffer is full: a flush's tail (it writes
// no more until they are out) and lone ones such as closes.
constexpr std::size_t MAX_BLOCKED_PACKETS = 256;

}  // namespace

std::size_t receive_slot_size(const TransportSettings& transport) {
    return std::max<std::size_t>(2048, transport.max_udp_payload);
}

void EndpointCore::start_socket_io() {
    net::SocketCalls& calls = config.socket_calls ? *config.socket_calls : net::system_socket_calls();
    const int fd = socket.native_handle();
    sender.emplace(net::segmentation_supported(fd) ? net::Segmentation::On : net::Segmentation::Off, calls);
    if (net::enable_coalescing(fd)) {
        receiver.emplace(COALESCED_SLOTS, COALESCED_SLOT_BYTES, net::Coalescing::On, calls);
    } else {
        receiver.emplace(RECEIVE_SLOTS, receive_slot_size(config.transport), net::Coalescing::Off, calls);
    }
    wait_readable();
}

void EndpointCore::wait_readable() {
    socket.async_wait(asio::socket_base::wait_read, [self = shared_from_this()](std::error_code ec) {
        if (self->closing || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return;
        // Waiting again before reading: a datagram that lands while we read
        // wakes us once more, where a wait begun after the read could miss it.
        self->wait_readable();
        self->read_datagrams();
    });
}

void EndpointCore::read_datagrams() {
    if (closing || !socket.is_open()) return;
    const int fd = socket.native_handle();
    reading = true;
    bool full = false;  // the last read filled every slot: more may wait
    for (int round = 0; round < READS_PER_TURN; ++round) {
        const auto read = receiver->receive(fd);
        full = false;
        if (read.error == EAGAIN || read.error == EWOULDBLOCK || read.error == EBADF) break;
        if (read.error != 0) continue;  // an ICMP error of some earlier send; nothing to do
        for (std::size_t i = 0; i < read.count; ++i) {
            const net::InDatagram datagram = receiver->datagram(i);
            if (datagram.bytes.empty()) continue;  // larger than any peer may send us
            UdpAddress from;
            std::memcpy(from.data(), datagram.from, std::min<std::size_t>(datagram.from_length, sizeof(sockaddr_in6)));
            from.resize(datagram.from_length);
            datagram.for_each([&](std::span<const std::uint8_t> bytes) {
                if (!closing) handle_datagram(bytes.data(), bytes.size(), from, touched);
            });
            if (closing) {
                touched.clear();
                relayed.clear();
                reading = false;
                return;
            }
        }
        // A short batch emptied the socket: the next datagram wakes the wait.
        full = read.count == receiver->slots();
        if (!full) break;
    }
    // Datagrams still waiting make no new wake-up of their own.
    if (full) asio::post(strand, [self = shared_from_this()] { self->read_datagrams(); });
    reading = false;
    // What the taps relayed goes first: their acknowledgements ride along.
    flush_relayed();
    std::vector<std::shared_ptr<ConnState>> conns = std::move(spare_touched);
    conns.clear();
    conns.swap(touched);
    for (auto& conn : conns) conn->after_packets();
    conns.clear();
    spare_touched = std::move(conns);
}

bool EndpointCore::send_one(const std::uint8_t* data, std::size_t size, const UdpAddress& to) {
    if (!sender || !socket.is_open()) return false;
    if (!send_blocked) {
        const net::OutDatagram datagram{{data, size}, to.data(), static_cast<socklen_t>(to.size())};
        if (sender->send(socket.native_handle(), {&datagram, 1}) == 1) return true;
    }
    // Behind what already waits, so that nothing overtakes it; past the
    // bound (a flood of refusals) it is lost as on a full UDP socket.
    if (blocked.entries.size() >= MAX_BLOCKED_PACKETS) return false;
    std::memcpy(blocked.room(size), data, size);
    blocked.add(size, to);
    if (!send_blocked) {
        send_blocked = true;
        wait_writable();
    }
    return true;
}

namespace {

void datagrams_of(const PacketBatch& packets, std::vector<net::OutDatagram>& datagrams) {
    datagrams.clear();
    for (const auto& entry : packets.entries) {
        datagrams.push_back(
            {{packets.data(entry), entry.size}, entry.to.data(), static_cast<socklen_t>(entry.to.size())});
    }
}

// The entries from `first` on, as a batch of their own.
PacketBatch tail_of(const PacketBatch& packets, std::size_t first) {
    PacketBatch tail;
    for (std::size_t i = first; i < packets.entries.size(); ++i) {
        const auto& entry = packets.entries[i];
        std::memcpy(tail.room(entry.size), packets.data(entry), entry.size);
        tail.add(entry.size, entry.to);
    }
    return tail;
}

}  // namespace

void EndpointCore::send_batch(PacketBatch& packets) {
    if (packets.empty()) return;
    if (!sender || !socket.is_open()) {
        packets.clear();
        return;
    }
    std::vector<net::OutDatagram>& datagrams = outgoing;
    datagrams_of(packets, datagrams);
    const std::size_t done = sender->send(socket.native_handle(), datagrams);
    if (done < datagrams.size()) {
        // Keep the rest, in order, for when the buffer has room again.
        for (std::size_t i = done; i < packets.entries.size(); ++i) {
            const auto& entry = packets.entries[i];
            std::memcpy(blocked.room(entry.size), packets.data(entry), entry.size);
            blocked.add(entry.size, entry.to);
        }
        if (!send_blocked) {
            send_blocked = true;
            wait_writable();
        }
    }
    packets.clear();
}

namespace {
thread_local const EndpointCore* t_tapping = nullptr;
}  // namespace

TapScope::TapScope(const EndpointCore& endpoint) : m_outer(t_tapping) { t_tapping = &endpoint; }

TapScope::~TapScope() { t_tapping = m_outer; }

bool TapScope::inside(const EndpointCore& endpoint) { return t_tapping == &endpoint; }

void EndpointCore::hold_datagram(const std::shared_ptr<ConnState>& conn, const SharedDatagram& bytes) {
    if (closing || conn->closed_with) return;
    conn->queue_datagram(bytes);
    if (!conn->relay_held) {
        conn->relay_held = true;
        relayed.push_back(conn);
    }
    // Outside a read (a packet that came through a relay, say) nothing else
    // would send them.
    if (!reading && !relay_flush_posted) {
        relay_flush_posted = true;
        asio::post(strand, [self = shared_from_this()] {
            self->relay_flush_posted = false;
            self->flush_relayed();
        });
    }
}

void EndpointCore::flush_relayed() {
    if (relayed.empty()) return;
    std::vector<std::shared_ptr<ConnState>> conns = std::move(spare_relayed);
    conns.clear();
    conns.swap(relayed);
    batch.clear();
    for (auto& conn : conns) {
        conn->relay_held = false;
        // A flush already posted writes them with the rest.
        if (!conn->flush_posted) conn->flush_into(batch);
    }
    send_batch(batch);
    conns.clear();
    spare_relayed = std::move(conns);
}

void EndpointCore::wait_writable() {
    socket.async_wait(asio::socket_base::wait_write, [self = shared_from_this()](std::error_code ec) {
        if (self->closing || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return;
        self->on_writable();
    });
}

void EndpointCore::on_writable() {
    std::vector<net::OutDatagram>& datagrams = outgoing;
    datagrams_of(blocked, datagrams);
    const std::size_t done = sender->send(socket.native_handle(), datagrams);
    if (done < datagrams.size()) {
        blocked = tail_of(blocked, done);
        wait_writable();
        return;
    }
    blocked.clear();
    send_blocked = false;
    std::vector<std::weak_ptr<ConnState>> waiting;
    waiting.swap(waiting_to_send);
    for (auto& weak : waiting) {
        if (auto conn = weak.lock()) {
            conn->waiting_to_send = false;
            conn->schedule_flush();
        }
    }
}

}  // namespace tolvenar::p2p::detail
