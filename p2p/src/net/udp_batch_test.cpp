/*
 * Checks the batching sender and receiver in two ways. The sender tests run against a scripted
 * fake kernel that copies every message it accepts, so grouping, fallback and error handling can
 * be compared exactly without a socket. The loopback tests send through real sockets and read back
 * what arrives, skipping a combination the running kernel does not support. Payloads come from a
 * seeded pattern, which makes a lost, repeated or reordered datagram show up as a byte difference.
 */
#include "net/udp_batch.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <iostream>
#include <string>
#include <vector>

namespace tolvenar::p2p::net {
namespace {

// Takes the port in host byte order; port 0 leaves the choice to the kernel when the address is
// bound.
sockaddr_in address_of(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Datagrams keep only a pointer to their address, so these live at namespace scope and outlast
// every test's batch.
const sockaddr_in FIRST = address_of(4000);
const sockaddr_in SECOND = address_of(4001);

// The seed shifts the whole pattern: seed 2 starts 62, 63, 64. Because 31 is odd, seeds below 256
// each give a different first byte, so datagrams of one batch can be told apart.
std::vector<std::uint8_t> filled(std::size_t size, std::size_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed * 31 + i);
    return bytes;
}

// What one message handed to the fake kernel carried.
struct Sent {
    std::uint16_t port = 0;
    std::vector<std::size_t> sizes;  // of its datagrams, in order
    std::size_t segment = 0;         // 0: not segmented
    std::vector<std::uint8_t> bytes;
};

// A kernel that takes messages as told: each step takes up to `take`
// messages, or fails with `error` when take is 0. Once the steps run out
// it takes everything.
class FakeCalls final : public SocketCalls {
public:
    // `error` is read only when `take` is 0; a step that takes messages ignores it.
    struct Step {
        unsigned take = 0;
        int error = 0;
    };
    std::deque<Step> steps;
    std::vector<Sent> sent;
    int calls = 0;

    // Each call uses up one step, so a script also fixes how often the sender has to come back.
    // The descriptor is ignored, which is why the tests can pass any number.
    int send_messages(int, mmsghdr* messages, unsigned count) override {
        ++calls;
        unsigned take = count;
        if (!steps.empty()) {
            const Step step = steps.front();
            steps.pop_front();
            if (step.take == 0) {
                errno = step.error;
                return -1;
            }
            // A step may allow more than is offered; the count returned never exceeds what the
            // sender passed.
            take = std::min(take, step.take);
        }
        // Copied at once, since the messages point into buffers the sender reuses on its next
        // build.
        for (unsigned m = 0; m < take; ++m) sent.push_back(record(messages[m].msg_hdr));
        return static_cast<int>(take);
    }
    // The fake only plays the sending side; a read finds an empty socket.
    int receive_messages(int, mmsghdr*, unsigned) override {
        errno = EAGAIN;
        return -1;
    }

private:
    // Flattens a message into its datagram sizes and joined bytes. It reads the name as an IPv4
    // address, so the fake works only with sockaddr_in destinations.
    static Sent record(const msghdr& header) {
        Sent one;
        one.port = ntohs(static_cast<const sockaddr_in*>(header.msg_name)->sin_port);
        for (std::size_t i = 0; i < header.msg_iovlen; ++i) {
            const auto* base = static_cast<const std::uint8_t*>(header.msg_iov[i].iov_base);
            one.sizes.push_back(header.msg_iov[i].iov_len);
            one.bytes.insert(one.bytes.end(), base, base + header.msg_iov[i].iov_len);
        }
        // The CMSG macros want a non-const header; nothing is written through it. A message
        // without control data yields no first header, which leaves `segment` at 0.
        auto* control = const_cast<msghdr*>(&header);
        for (cmsghdr* c = CMSG_FIRSTHDR(control); c; c = CMSG_NXTHDR(control, c)) {
            if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_SEGMENT) {
                std::uint16_t segment = 0;
                std::memcpy(&segment, CMSG_DATA(c), sizeof segment);
                one.segment = segment;
            }
        }
        return one;
    }
};

// Datagrams of the given sizes, to FIRST unless listed in `to_second`.
struct Datagrams {
    std::vector<std::vector<std::uint8_t>> storage;
    // Views into `storage`, so they are good only while this object lives.
    std::vector<OutDatagram> out;

    Datagrams(const std::vector<std::size_t>& sizes, const std::vector<std::size_t>& to_second = {}) {
        // All payloads are in place before the first view of them is taken.
        for (std::size_t i = 0; i < sizes.size(); ++i) storage.push_back(filled(sizes[i], i));
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const bool second = std::find(to_second.begin(), to_second.end(), i) != to_second.end();
            const sockaddr_in& to = second ? SECOND : FIRST;
            out.push_back({storage[i], reinterpret_cast<const sockaddr*>(&to), sizeof to});
        }
    }
    // The payloads of datagrams first to end - 1, back to back, to compare with what a message or
    // a whole batch carried.
    std::vector<std::uint8_t> joined(std::size_t first, std::size_t end) const {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = first; i < end; ++i) bytes.insert(bytes.end(), storage[i].begin(), storage[i].end());
        return bytes;
    }
};

std::vector<std::size_t> repeat(std::size_t count, std::size_t size) { return std::vector<std::size_t>(count, size); }

std::vector<std::size_t> concat(std::vector<std::size_t> a, const std::vector<std::size_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each expected message: how many datagrams, and its segment size (0: none).
struct Message {
    std::size_t count;
    std::size_t segment;
    bool operator==(const Message&) const = default;
};

// Runs each batch through a fake that accepts everything, so the recorded messages show the
// grouping alone.
TEST(UdpSender, GroupsDatagramsIntoMessagesTheKernelCanSegment) {
    struct Row {
        std::string name;
        Segmentation segmentation;
        std::vector<std::size_t> sizes;
        std::vector<std::size_t> to_second;
        std::vector<Message> expected;
    };
    // In the second row 500 closes the first run, 1200 stays alone because 1300 is larger than it,
    // and 1300 is left over; lone datagrams carry no segment size. In the fifth, 44 datagrams of
    // 1452 bytes make 63888, and one more would pass 65000.
    const std::vector<Row> rows = {
        {"equal sizes to one address make one message", Segmentation::On, repeat(5, 1200), {}, {{5, 1200}}},
        {"a shorter one ends a run, a longer one starts the next",
         Segmentation::On, {1200, 1200, 500, 1200, 1300}, {}, {{3, 1200}, {1, 0}, {1, 0}}},
        {"another address starts a new message", Segmentation::On, repeat(4, 800), {2, 3}, {{2, 800}, {2, 800}}},
        {"at most 64 segments in one message", Segmentation::On, repeat(70, 100), {}, {{64, 100}, {6, 100}}},
        {"at most 65000 bytes in one message", Segmentation::On, repeat(50, 1452), {}, {{44, 1452}, {6, 1452}}},
        {"without segmentation one message per datagram", Segmentation::Off, repeat(3, 900), {}, {{1, 0}, {1, 0}, {1, 0}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeCalls calls;
        UdpSender sender(row.segmentation, calls);
        const Datagrams datagrams(row.sizes, row.to_second);
        EXPECT_EQ(sender.send(3, datagrams.out), row.sizes.size());
        std::vector<Message> got;
        // Index of the first datagram the next message should hold; it moves on by each message's
        // datagram count.
        std::size_t at = 0;
        for (const auto& message : calls.sent) {
            got.push_back({message.sizes.size(), message.segment});
            // The bytes go out whole and in order.
            EXPECT_EQ(message.bytes, datagrams.joined(at, at + message.sizes.size()));
            at += message.sizes.size();
        }
        EXPECT_EQ(got, row.expected);
        EXPECT_EQ(calls.calls, 1);  // one system call for the lot
    }
}

// A refusal must switch the sender to single datagrams from the refused message on, without
// repeating what already went.
TEST(UdpSender, AKernelThatRefusesSegmentationGetsOneDatagramPerMessage) {
    struct Row {
        std::string name;
        std::deque<FakeCalls::Step> steps;
        std::vector<Message> expected;
    };
    // Two runs of three: to FIRST, then to SECOND.
    const std::vector<Row> rows = {
        {"refused at once", {{0, EIO}}, {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}}},
        {"refused after one message went", {{1, 0}, {0, EIO}}, {{3, 1200}, {1, 0}, {1, 0}, {1, 0}}},
        {"refused as invalid", {{0, EINVAL}}, {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeCalls calls;
        calls.steps = row.steps;
        UdpSender sender(Segmentation::On, calls);
        // The change of address at datagram 3 gives two messages starting at 0 and 3. When the
        // first goes and the second is refused, the sender rebuilds from datagram 3, so one
        // message of three is followed by three single ones.
        const Datagrams datagrams(repeat(6, 1200), {3, 4, 5});
        EXPECT_EQ(sender.send(3, datagrams.out), 6u);
        EXPECT_FALSE(sender.segmenting());
        std::vector<Message> got;
        std::vector<std::uint8_t> bytes;
        for (const auto& message : calls.sent) {
            got.push_back({message.sizes.size(), message.segment});
            bytes.insert(bytes.end(), message.bytes.begin(), message.bytes.end());
        }
        EXPECT_EQ(got, row.expected);
        EXPECT_EQ(bytes, datagrams.joined(0, 6));  // nothing lost, nothing twice
        // Later sends do not try again.
        calls.sent.clear();
        // The script is used up and the fake would now accept segmented messages, so six separate
        // ones show that the sender stayed switched off.
        EXPECT_EQ(sender.send(3, datagrams.out), 6u);
        EXPECT_EQ(calls.sent.size(), 6u);
    }
}

TEST(UdpSender, AFullSocketBufferStopsTheBatchWhereItFilled) {
    FakeCalls calls;
    // Two messages go, then the buffer is full.
    calls.steps = {{2, 0}, {0, EAGAIN}};
    UdpSender sender(Segmentation::On, calls);
    // Runs of 2, 3 and 1 datagrams (each run to its own address).
    const Datagrams datagrams({1000, 1000, 700, 700, 700, 500}, {2, 3, 4});
    const std::size_t done = sender.send(3, datagrams.out);
    // The messages start at datagrams 0, 2 and 5. The third is the one turned away, so its start
    // is the number done with.
    EXPECT_EQ(done, 5u);  // the first two messages, whole
    ASSERT_EQ(calls.sent.size(), 2u);
    // A full buffer says nothing about segmentation and must not turn it off.
    EXPECT_TRUE(sender.segmenting());
    // The rest is sent once there is room, and nothing before it again.
    calls.sent.clear();
    // Resuming is up to the caller: it passes the batch again from the returned count on.
    EXPECT_EQ(sender.send(3, std::span(datagrams.out).subspan(done)), 1u);
    ASSERT_EQ(calls.sent.size(), 1u);
    EXPECT_EQ(calls.sent[0].bytes, datagrams.joined(5, 6));
}

// The second of three datagrams meets the error. It counts as done with, so the result is 3
// although only the first and third were recorded.
TEST(UdpSender, ErrorsThatLoseADatagramSkipItAndGoOn) {
    struct Row {
        std::string name;
        int error;
    };
    const std::vector<Row> rows = {
        {"an ICMP error of an earlier send", ECONNREFUSED},
        {"a filter", EPERM},
        {"no route", ENETUNREACH},
        {"too large for the path", EMSGSIZE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeCalls calls;
        // Taking one message first makes the error land on the second; after that the script is
        // empty and the third is accepted.
        calls.steps = {{1, 0}, {0, row.error}};
        UdpSender sender(Segmentation::Off, calls);
        const Datagrams datagrams(repeat(3, 300));
        EXPECT_EQ(sender.send(3, datagrams.out), 3u);
        ASSERT_EQ(calls.sent.size(), 2u);
        EXPECT_EQ(calls.sent[0].bytes, datagrams.joined(0, 1));
        EXPECT_EQ(calls.sent[1].bytes, datagrams.joined(2, 3));
    }
}

// The interrupted call recorded nothing, so exactly one message holding all four datagrams shows
// that the retry neither lost nor doubled them.
TEST(UdpSender, AnInterruptedCallIsMadeAgain) {
    FakeCalls calls;
    calls.steps = {{0, EINTR}};
    UdpSender sender(Segmentation::On, calls);
    const Datagrams datagrams(repeat(4, 600));
    EXPECT_EQ(sender.send(3, datagrams.out), 4u);
    ASSERT_EQ(calls.sent.size(), 1u);
    EXPECT_EQ(calls.sent[0].bytes, datagrams.joined(0, 4));
}

// A UDP socket on 127.0.0.1, closed at the end.
class Socket {
public:
    // Bound to port 0, so tests running side by side do not collide; getsockname then fetches the
    // port the kernel chose.
    Socket() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
        sockaddr_in any = address_of(0);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        socklen_t length = sizeof m_address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_address), &length);
    }
    ~Socket() { ::close(m_fd); }
    int fd() const { return m_fd; }
    const sockaddr_in& address() const { return m_address; }

private:
    int m_fd;
    sockaddr_in m_address{};
};

// Reads until `wanted` datagrams came, waiting for the socket to become
// readable between reads; each is checked against where it came from.
std::vector<std::vector<std::uint8_t>> read_all(UdpReceiver& receiver, const Socket& at, const Socket& from,
                                                std::size_t wanted) {
    std::vector<std::vector<std::uint8_t>> got;
    while (got.size() < wanted) {
        pollfd readable{at.fd(), POLLIN, 0};
        // A timeout ends the loop with too few datagrams, so the caller's comparison fails instead
        // of the test hanging.
        if (::poll(&readable, 1, 30000) != 1) break;
        const auto read = receiver.receive(at.fd());
        for (std::size_t i = 0; i < read.count; ++i) {
            const InDatagram datagram = receiver.datagram(i);
            EXPECT_EQ(datagram.from_length, sizeof(sockaddr_in));
            EXPECT_EQ(std::memcmp(datagram.from, &from.address(), sizeof(sockaddr_in)), 0);
            // The bytes are copied because the slots are overwritten by the next receive. One slot
            // may add several datagrams when a run was coalesced.
            datagram.for_each([&](std::span<const std::uint8_t> bytes) { got.emplace_back(bytes.begin(), bytes.end()); });
        }
    }
    return got;
}

TEST(UdpBatchOnLoopback, EveryDatagramArrivesWholeAndInOrder) {
    struct Row {
        std::string name;
        bool segment;
        bool coalesce;
    };
    const std::vector<Row> rows = {
        {"one message per datagram, one read per datagram", false, false},
        {"segmented, one read per datagram", true, false},
        {"segmented and coalesced", true, true},
        {"one message per datagram, coalescing asked", false, true},
    };
    // Runs of full-sized datagrams with a shorter one now and then, as a
    // bulk transfer sends them, and some of other sizes.
    std::vector<std::size_t> sizes = concat(concat(repeat(50, 1452), {900, 40}), concat(repeat(30, 1200), {1452, 7}));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Socket from, to;
        // Switched on before anything is sent, so that the whole batch is received under the same
        // setting.
        const bool coalescing = row.coalesce && enable_coalescing(to.fd());
        if ((row.segment && !segmentation_supported(from.fd())) || (row.coalesce && !coalescing)) {
            std::cerr << "skipped, the kernel lacks it: " << row.name << "\n";
            continue;
        }
        // With segmentation the 84 datagrams become five messages of 44, 7, 1, 30 and 2: the byte
        // limit ends the first, the 900 closes the second, and 40 stands alone before the larger
        // 1200.
        UdpSender sender(row.segment ? Segmentation::On : Segmentation::Off);
        // A coalesced run can be close to 64 KiB, so those slots are large and few; otherwise 2048
        // bytes hold the largest datagram here, 1452.
        UdpReceiver receiver(coalescing ? 4 : 16, coalescing ? 65536 : 2048,
                             coalescing ? Coalescing::On : Coalescing::Off);
        std::vector<std::vector<std::uint8_t>> storage;
        std::vector<OutDatagram> out;
        for (std::size_t i = 0; i < sizes.size(); ++i) storage.push_back(filled(sizes[i], i));
        for (const auto& bytes : storage) {
            out.push_back({bytes, reinterpret_cast<const sockaddr*>(&to.address()), sizeof(sockaddr_in)});
        }
        // A loopback socket's buffer takes a batch this size whole.
        ASSERT_EQ(sender.send(from.fd(), out), out.size());
        EXPECT_EQ(read_all(receiver, to, from, storage.size()), storage);
    }
}

// The middle datagram exceeds its 512-byte slot and must come back empty, while its neighbours
// stay intact; the last fills its slot exactly.
TEST(UdpBatchOnLoopback, ADatagramTooLargeForItsSlotIsDroppedAlone) {
    Socket from, to;
    UdpSender sender(Segmentation::Off);
    UdpReceiver receiver(4, 512);
    const auto small = filled(100, 1), large = filled(1000, 2), last = filled(512, 3);
    std::vector<OutDatagram> out;
    for (const auto* bytes : {&small, &large, &last}) {
        out.push_back({*bytes, reinterpret_cast<const sockaddr*>(&to.address()), sizeof(sockaddr_in)});
    }
    ASSERT_EQ(sender.send(from.fd(), out), 3u);
    std::vector<std::vector<std::uint8_t>> got;
    std::size_t slots = 0;
    // Counts slots rather than bytes, as the oversized datagram still uses one.
    while (slots < 3) {
        pollfd readable{to.fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 30000), 1);
        const auto read = receiver.receive(to.fd());
        for (std::size_t i = 0; i < read.count; ++i, ++slots) {
            const auto bytes = receiver.datagram(i).bytes;
            got.emplace_back(bytes.begin(), bytes.end());
        }
    }
    EXPECT_EQ(got, (std::vector<std::vector<std::uint8_t>>{small, {}, last}));
    // The cut-off tail of the large datagram does not turn up as a further read: three datagrams
    // used three slots and the socket is empty.
    EXPECT_EQ(receiver.receive(to.fd()).error, EAGAIN);
}

}  // namespace
}  // namespace tolvenar::p2p::net
