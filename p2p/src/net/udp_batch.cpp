/*
 * Carries many UDP datagrams per system call in both directions. On the way out, `build` folds
 * datagrams into messages that point into vectors the sender owns, and `send` hands these over,
 * rebuilding the unsent rest when the kernel refuses segmentation. On the way in, `receive`
 * refills fixed slots and `datagram` gives a view of one slot, so it must be read before the next
 * `receive`. Both go through a `SocketCalls` held by reference, which has to outlive the sender or
 * receiver.
 */
#include "net/udp_batch.h"

#include <netinet/in.h>
#include <netinet/udp.h>

#include <cerrno>
#include <cstring>

namespace tolvenar::p2p::net {

namespace {

// The kernel's limits for one segmented message: 64 segments, and the
// whole must fit one IP packet's length field.
constexpr std::size_t MAX_SEGMENTS = 64;
constexpr std::size_t MAX_SEGMENTED_BYTES = 65000;
constexpr std::size_t CONTROL_BYTES = CMSG_SPACE(sizeof(std::uint16_t));
// The kernel reports a coalesced run's segment size as an int.
constexpr std::size_t RECEIVE_CONTROL_BYTES = CMSG_SPACE(sizeof(int));

class SystemCalls final : public SocketCalls {
public:
    int send_messages(int fd, mmsghdr* messages, unsigned count) override {
        return ::sendmmsg(fd, messages, count, MSG_DONTWAIT);
    }
    int receive_messages(int fd, mmsghdr* messages, unsigned count) override {
        return ::recvmmsg(fd, messages, count, MSG_DONTWAIT, nullptr);
    }
};

// Comparing lengths first keeps memcmp inside both addresses. Equal addresses that differ only in
// padding bytes merely end a run early and cost an extra message.
bool same_address(const OutDatagram& a, const OutDatagram& b) {
    return a.to_length == b.to_length && (a.to == b.to || std::memcmp(a.to, b.to, a.to_length) == 0);
}

// What a kernel says when it cannot segment for this socket or route.
bool segmentation_refused(int error) {
    return error == EIO || error == EINVAL || error == EOPNOTSUPP || error == ENOPROTOOPT;
}

}  // namespace

SocketCalls& system_socket_calls() {
    static SystemCalls calls;
    return calls;
}

// Only the success of the call counts, not the value read: a kernel without the option fails it. A
// yes does not rule out a refusal on a particular route, which `send` deals with.
bool segmentation_supported(int fd) {
    int value = 0;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, SOL_UDP, UDP_SEGMENT, &value, &length) == 0;
}

// Changes the socket itself: after true, its receiver must be built with Coalescing::On, or
// `datagram` would present a whole run as one datagram.
bool enable_coalescing(int fd) {
    const int on = 1;
    return ::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
}

UdpSender::UdpSender(Segmentation segmentation, SocketCalls& calls) : m_segmentation(segmentation), m_calls(calls) {}

void UdpSender::build(std::span<const OutDatagram> datagrams, std::size_t first) {
    const std::size_t n = datagrams.size();
    m_messages.clear();
    m_starts.clear();
    // Sized up front: messages point into these.
    m_iovecs.assign(n - first, iovec{});
    m_controls.assign((n - first) * CONTROL_BYTES, 0);
    for (std::size_t i = first; i < n; ++i) {
        m_iovecs[i - first] = {const_cast<std::uint8_t*>(datagrams[i].bytes.data()), datagrams[i].bytes.size()};
    }
    std::size_t i = first;
    while (i < n) {
        const std::size_t start = i;
        const std::size_t segment = datagrams[start].bytes.size();
        std::size_t total = segment;
        ++i;
        if (segmenting()) {
            // Equal sizes to one address; a shorter one may end the run.
            while (i < n && i - start < MAX_SEGMENTS && same_address(datagrams[i], datagrams[start])) {
                const std::size_t size = datagrams[i].bytes.size();
                // An empty datagram fails this test and so goes out alone. With 1452-byte
                // datagrams the 44th brings the total to 63888; a 45th would make 65340, so it
                // starts the next message.
                if (size > segment || size == 0 || total + size > MAX_SEGMENTED_BYTES) break;
                total += size;
                ++i;
                // The kernel cuts the payload at fixed steps of `segment`, so only the last piece
                // may be shorter.
                if (size < segment) break;
            }
        }
        mmsghdr message{};
        message.msg_hdr.msg_name = const_cast<sockaddr*>(datagrams[start].to);
        message.msg_hdr.msg_namelen = datagrams[start].to_length;
        // Iovecs are counted from `first`, datagrams from the start of the batch: with first 3 and
        // start 5, the message begins at iovec 2.
        message.msg_hdr.msg_iov = &m_iovecs[start - first];
        message.msg_hdr.msg_iovlen = i - start;
        if (i - start > 1) {
            std::uint8_t* control = &m_controls[m_messages.size() * CONTROL_BYTES];
            message.msg_hdr.msg_control = control;
            message.msg_hdr.msg_controllen = CONTROL_BYTES;
            cmsghdr* header = CMSG_FIRSTHDR(&message.msg_hdr);
            header->cmsg_level = SOL_UDP;
            header->cmsg_type = UDP_SEGMENT;
            header->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
            // The cast loses nothing: a run of two or more totals at most MAX_SEGMENTED_BYTES, so
            // its segment size fits 16 bits.
            const auto size = static_cast<std::uint16_t>(segment);
            std::memcpy(CMSG_DATA(header), &size, sizeof size);
        }
        m_messages.push_back(message);
        m_starts.push_back(start);
    }
    m_starts.push_back(n);
}

std::size_t UdpSender::send(int fd, std::span<const OutDatagram> datagrams) {
    if (datagrams.empty()) return 0;
    build(datagrams, 0);
    std::size_t at = 0;
    while (at < m_messages.size()) {
        const int sent = m_calls.send_messages(fd, &m_messages[at], static_cast<unsigned>(m_messages.size() - at));
        if (sent > 0) {
            // A failure after some messages went shows only as a short count; the next round
            // begins at the failing message and gets its errno.
            at += static_cast<std::size_t>(sent);
            continue;
        }
        // A count of zero sets no errno; treating it as a full buffer also keeps the loop from
        // spinning.
        const int error = sent == 0 ? EAGAIN : errno;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) return m_starts[at];
        if (segmenting() && m_messages[at].msg_hdr.msg_iovlen > 1 && segmentation_refused(error)) {
            // Send the rest one datagram per message, this one included.
            m_segmentation = Segmentation::Off;
            // The start index is passed by value, so it survives `build` clearing m_starts.
            // Messages are numbered afresh, hence the reset of `at`.
            build(datagrams, m_starts[at]);
            at = 0;
            continue;
        }
        ++at;  // lost, as a lone datagram would be
    }
    return datagrams.size();
}

UdpReceiver::UdpReceiver(std::size_t slots, std::size_t slot_size, Coalescing coalescing, SocketCalls& calls)
    : m_calls(calls),
      m_slot_size(slot_size),
      m_coalescing(coalescing),
      m_buffer(std::make_unique_for_overwrite<std::uint8_t[]>(slots * slot_size)),
      m_controls(coalescing == Coalescing::On ? slots * RECEIVE_CONTROL_BYTES : 0),
      m_from(slots),
      m_iovecs(slots),
      m_messages(slots) {
    // These pointers are set once and stay good because the vectors are never resized afterwards.
    for (std::size_t i = 0; i < slots; ++i) {
        m_iovecs[i] = {m_buffer.get() + i * slot_size, slot_size};
        m_messages[i].msg_hdr.msg_iov = &m_iovecs[i];
        m_messages[i].msg_hdr.msg_iovlen = 1;
        m_messages[i].msg_hdr.msg_name = &m_from[i];
    }
}

UdpReceiver::Read UdpReceiver::receive(int fd) {
    for (std::size_t i = 0; i < m_messages.size(); ++i) {
        msghdr& header = m_messages[i].msg_hdr;
        // The kernel overwrites the lengths with what it wrote, so without this reset a short
        // address or control block would shrink the room for the next read.
        header.msg_namelen = sizeof(sockaddr_storage);
        header.msg_flags = 0;
        if (m_coalescing == Coalescing::On) {
            header.msg_control = &m_controls[i * RECEIVE_CONTROL_BYTES];
            header.msg_controllen = RECEIVE_CONTROL_BYTES;
        }
        m_messages[i].msg_len = 0;
    }
    const int got = m_calls.receive_messages(fd, m_messages.data(), static_cast<unsigned>(m_messages.size()));
    if (got < 0) return {0, errno};
    return {static_cast<std::size_t>(got), 0};
}

InDatagram UdpReceiver::datagram(std::size_t i) const {
    const mmsghdr& message = m_messages[i];
    InDatagram datagram;
    datagram.from = reinterpret_cast<const sockaddr*>(&m_from[i]);
    datagram.from_length = message.msg_hdr.msg_namelen;
    if (message.msg_hdr.msg_flags & MSG_TRUNC) return datagram;
    datagram.bytes = {m_buffer.get() + i * m_slot_size, message.msg_len};
    if (m_coalescing == Coalescing::Off || message.msg_hdr.msg_controllen == 0) return datagram;
    auto* header = const_cast<msghdr*>(&message.msg_hdr);
    for (cmsghdr* control = CMSG_FIRSTHDR(header); control; control = CMSG_NXTHDR(header, control)) {
        if (control->cmsg_level == SOL_UDP && control->cmsg_type == UDP_GRO &&
            control->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int segment = 0;
            std::memcpy(&segment, CMSG_DATA(control), sizeof segment);
            if (segment > 0) datagram.segment = static_cast<std::size_t>(segment);
        }
    }
    return datagram;
}

}  // namespace tolvenar::p2p::net
