// Many UDP datagrams per system call on a non-blocking socket: out through
// sendmmsg, as UDP segmentation offload (UDP_SEGMENT) where the kernel takes
// it and one message per datagram where it does not; in through recvmmsg.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <memory>
#include <vector>

namespace tolvenar::p2p::net {

// The two system calls, so that tests can make them fail as a kernel may.
class SocketCalls {
public:
    virtual ~SocketCalls() = default;
    // As sendmmsg(2) and recvmmsg(2) with MSG_DONTWAIT: a count, or -1 and errno.
    virtual int send_messages(int fd, mmsghdr* messages, unsigned count) = 0;
    virtual int receive_messages(int fd, mmsghdr* messages, unsigned count) = 0;
};

// The kernel's own calls.
SocketCalls& system_socket_calls();

// Whether the kernel segments UDP for this socket (Linux 4.18 and later).
bool segmentation_supported(int fd);
// Asks the kernel to hand over runs of datagrams from one sender as one
// buffer (UDP_GRO, Linux 5.0 and later); false where it cannot.
bool enable_coalescing(int fd);

enum class Segmentation : std::uint8_t {
    Off,  // one message per datagram
    On,   // runs of equal-sized datagrams to one address go as one message
};

struct OutDatagram {
    std::span<const std::uint8_t> bytes;
    const sockaddr* to = nullptr;
    socklen_t to_length = 0;
};

class UdpSender {
public:
    // Segmentation is dropped for good the first time the kernel refuses it
    // (a device without checksum offload answers EIO).
    explicit UdpSender(Segmentation segmentation, SocketCalls& calls = system_socket_calls());

    // Hands `datagrams` to the kernel in order and returns how many are done
    // with: sent, or lost to an error that would lose a lone datagram too (an
    // unreachable address, a filter). Fewer than all means the socket's
    // buffer is full; the rest were not sent and wait for it to drain.
    std::size_t send(int fd, std::span<const OutDatagram> datagrams);

    bool segmenting() const { return m_segmentation == Segmentation::On; }

private:
    // Fills m_messages from datagrams[first..]; each message's first
    // datagram index goes into m_starts, one past its last at the end.
    void build(std::span<const OutDatagram> datagrams, std::size_t first);

    Segmentation m_segmentation;
    SocketCalls& m_calls;
    std::vector<mmsghdr> m_messages;
    std::vector<iovec> m_iovecs;
    std::vector<std::size_t> m_starts;
    std::vector<std::uint8_t> m_controls;
};

// What one slot received: a datagram, or with coalescing a run of them
// from one sender, each `segment` bytes but the last.
struct InDatagram {
    std::span<const std::uint8_t> bytes;  // empty when it did not fit its slot
    std::size_t segment = 0;              // 0: one datagram
    const sockaddr* from = nullptr;
    socklen_t from_length = 0;

    // Calls `each` with every datagram in order.
    template <class F>
    void for_each(F&& each) const {
        const std::size_t step = segment == 0 ? bytes.size() : segment;
        for (std::size_t at = 0; at < bytes.size(); at += step) {
            each(bytes.subspan(at, std::min(step, bytes.size() - at)));
        }
    }
};

enum class Coalescing : std::uint8_t {
    Off,
    On,  // the socket has UDP_GRO: slots must take 64 KiB
};

class UdpReceiver {
public:
    UdpReceiver(std::size_t slots, std::size_t slot_size, Coalescing coalescing = Coalescing::Off,
                SocketCalls& calls = system_socket_calls());

    struct Read {
        std::size_t count = 0;
        int error = 0;  // errno when nothing was read: EAGAIN once the socket is empty
    };
    // Reads what is waiting, at most slots() datagrams.
    Read receive(int fd);
    // The i-th datagram of the last receive(); valid until the next.
    InDatagram datagram(std::size_t i) const;
    std::size_t slots() const { return m_messages.size(); }

private:
    SocketCalls& m_calls;
    std::size_t m_slot_size;
    Coalescing m_coalescing;
    // Left unset: only what the kernel wrote is ever read, and zeroing the
    // slots would cost every bind a pass over them.
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::vector<std::uint8_t> m_controls;
    std::vector<sockaddr_storage> m_from;
    std::vector<iovec> m_iovecs;
    std::vector<mmsghdr> m_messages;
};

}  // namespace tolvenar::p2p::net
