// The endpoint over a kernel that refuses what kernels may refuse: UDP
// segmentation (no checksum offload), room in the socket's buffer, and reads
// that report an earlier send's ICMP error.
#include <asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>
#include <netinet/udp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>

#include "quic/internal.h"
#include "quic/test_support.h"

namespace tolvenar::p2p {
namespace {

using namespace testing;
using namespace asio::experimental::awaitable_operators;

// Runs real endpoints over loopback with RefusingCalls between them and the kernel, failing chosen
// sends and reads and counting what passes. make_endpoint plugs the calls in, transfer moves a
// stream and then pings between two such endpoints, and the tests compare what arrived with what
// the counters saw. The counters add up over an object's whole life, handshakes included, so a
// test interested in one phase takes a difference. A message counts as segmented when its control
// data carries UDP_SEGMENT.
bool segmented(const msghdr& header) {
    // The CMSG macros want a non-const header; nothing is written through it.
    auto* control = const_cast<msghdr*>(&header);
    for (cmsghdr* c = CMSG_FIRSTHDR(control); c; c = CMSG_NXTHDR(control, c)) {
        if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_SEGMENT) return true;
    }
    return false;
}

// The kernel's own calls, with refusals mixed in.
class RefusingCalls final : public net::SocketCalls {
public:
    int full_every = 0;     // every n-th send finds the buffer full
    int refused_every = 0;  // every n-th read reports an ICMP error
    bool refuse_segments = false;

    // Keeps the contract of the system call: the number of messages sent, or -1 with errno set.
    // The full buffer is tried first, so with full_every at 3 calls 3, 6 and 9 fail whatever they
    // carry. For values of 2 or more, the call after such a failure gets past this check, so
    // waiting is settled before the next one.
    int send_messages(int fd, mmsghdr* messages, unsigned count) override {
        ++sends;
        if (full_every > 0 && sends % full_every == 0) {
            ++full;
            if (waiting.empty()) waiting = first_datagram(messages[0].msg_hdr);
            errno = EAGAIN;
            return -1;
        }
        // QUIC packets differ in number and ciphertext, so equal bytes mean the same packet. Only
        // the first buffer is compared, which lets a run come back in another grouping and still
        // match.
        if (!waiting.empty()) {
            // What the full buffer refused goes first once there is room.
            if (first_datagram(messages[0].msg_hdr) == waiting) {
                ++resent_first;
            } else {
                ++resent_out_of_turn;
            }
            waiting.clear();
        }
        // Linux answers EIO when a segmented send meets a route without checksum offload. Only the
        // first message is looked at, and the whole call fails with nothing sent.
        if (refuse_segments && segmented(messages[0].msg_hdr)) {
            ++segments_refused;
            errno = EIO;
            return -1;
        }
        // The kernel may take fewer messages than offered, so only those it reports as sent are
        // counted; on -1 the loop does not run.
        const int sent = net::system_socket_calls().send_messages(fd, messages, count);
        for (int i = 0; i < sent; ++i) {
            datagrams += messages[i].msg_hdr.msg_iovlen;
            if (segmented(messages[i].msg_hdr)) ++segmented_sent;
        }
        if (sent > 0) messages_sent += static_cast<std::size_t>(sent);
        return sent;
    }
    // The error comes back before the kernel is asked, so waiting datagrams stay in the socket for
    // a later read. read_datagrams has to carry on after it rather than stop.
    int receive_messages(int fd, mmsghdr* messages, unsigned count) override {
        ++reads;
        if (refused_every > 0 && reads % refused_every == 0) {
            ++refused;
            errno = ECONNREFUSED;
            return -1;
        }
        return net::system_socket_calls().receive_messages(fd, messages, count);
    }

    static std::vector<std::uint8_t> first_datagram(const msghdr& header) {
        const auto* base = static_cast<const std::uint8_t*>(header.msg_iov[0].iov_base);
        return {base, base + header.msg_iov[0].iov_len};
    }

    std::vector<std::uint8_t> waiting;  // the first datagram a full buffer refused
    // Of the sends that follow a full buffer, these began with the refused datagram;
    // resent_out_of_turn counts those where another packet overtook it.
    int resent_first = 0;
    int resent_out_of_turn = 0;
    int sends = 0;
    int reads = 0;
    int full = 0;
    int refused = 0;
    int segments_refused = 0;
    // A message may gather several datagrams, one per buffer: a segmented run of ten adds 1 here
    // and 10 to datagrams. The two stay equal only while packets go singly.
    std::size_t messages_sent = 0;
    std::size_t datagrams = 0;
    std::size_t segmented_sent = 0;
};

// Asks the same question start_socket_io asks of its socket, so the tests know whether the
// endpoint will try segmentation at all.
bool kernel_segments() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const bool segments = net::segmentation_supported(fd);
    ::close(fd);
    return segments;
}

asio::awaitable<NetEndpointPtr> make_endpoint(std::shared_ptr<net::SocketCalls> calls) {
    auto builder = loopback_builder();
    detail::BuilderAccess::config(builder).socket_calls = std::move(calls);
    auto bound = co_await builder.bind(co_await asio::this_coro::executor);
    if (!bound) throw std::runtime_error("bind failed: " + bound.error().text);
    co_return bound.release_value();
}

// The seed is fixed, so a size gives the same bytes each time; the first is 108. The sequence
// repeats only after 16 MiB, so a piece of a 3 MiB transfer that is lost, doubled or misplaced
// shows in the comparison.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = 7;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

// Without finish the reader would wait for more data forever. Failures throw, which makes the &&
// at the call site cancel the other half instead of leaving it hanging.
asio::awaitable<void> send_all_or_throw(QuicSendStream& stream, std::span<const std::uint8_t> data) {
    const auto written = co_await stream.write_all(data);
    if (!written) throw std::runtime_error("write failed");
    const auto finished = co_await stream.finish();
    if (!finished) throw std::runtime_error("finish failed");
}

asio::awaitable<std::vector<std::uint8_t>> receive_all_or_throw(Connection& connection) {
    auto stream = co_await connection.accept_uni();
    if (!stream) throw std::runtime_error("accept failed");
    std::vector<std::uint8_t> got, buffer(65536);
    for (;;) {
        auto n = co_await stream->read_some(buffer);
        if (!n) throw std::runtime_error("read failed");
        // Zero bytes mean the end of the stream; errors come back without a value.
        if (*n == 0) co_return got;
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
    }
}

// A stream in one direction and datagrams back, through refusing kernels.
struct Outcome {
    bool intact = false;
    int echoes = 0;
};

asio::awaitable<Outcome> transfer(std::shared_ptr<RefusingCalls> sender_calls,
                                  std::shared_ptr<RefusingCalls> receiver_calls) {
    auto client = co_await make_endpoint(sender_calls);
    auto server = co_await make_endpoint(receiver_calls);
    auto dialled = co_await client->connect(addr_of(*server), test_alpns().front());
    if (!dialled) throw std::runtime_error("connect failed: " + to_text(dialled.error()));
    auto accepted = co_await server->accept();
    if (!accepted) throw std::runtime_error("accept failed");
    const auto data = pattern(3 * 1024 * 1024);
    auto stream = co_await dialled->open_uni();
    if (!stream) throw std::runtime_error("open failed");
    // Both halves run together, since flow control may hold the writer until somebody reads.
    const auto got = co_await (send_all_or_throw(*stream, data) && receive_all_or_throw(*accepted));
    Outcome outcome;
    outcome.intact = got == data;
    // A few datagram round trips, which a full buffer must not swallow either.
    const std::vector<std::uint8_t> ping(200, 0x5a);
    // A failed round trip ends the loop without throwing, so the caller sees fewer than 20 echoes
    // instead of an exception.
    for (int i = 0; i < 20; ++i) {
        if (!dialled->send_datagram(ping)) break;
        auto there = co_await accepted->read_datagram();
        if (!there || !accepted->send_datagram(*there)) break;
        auto back = co_await dialled->read_datagram();
        if (!back || *back != ping) break;
        ++outcome.echoes;
    }
    co_return outcome;
}

TEST(EndpointSocket, DataArrivesWholeThroughAKernelThatRefuses) {
    struct Row {
        std::string name;
        bool refuse_segments;
        int full_every;
        int refused_every;
    };
    const std::vector<Row> rows = {
        {"no segmentation offload", true, 0, 0},
        {"a socket buffer that keeps filling up", false, 3, 0},
        {"reads that report ICMP errors", false, 0, 4},
        {"all of it at once", true, 2, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto sender = std::make_shared<RefusingCalls>();
        auto receiver = std::make_shared<RefusingCalls>();
        // Each side has its own object with the same settings, so the checks below can tell the
        // bulk sender's counters from the bulk receiver's.
        for (auto* calls : {sender.get(), receiver.get()}) {
            calls->refuse_segments = row.refuse_segments;
            calls->full_every = row.full_every;
            calls->refused_every = row.refused_every;
        }
        run([&]() -> asio::awaitable<void> {
            const Outcome outcome = co_await transfer(sender, receiver);
            EXPECT_TRUE(outcome.intact);
            EXPECT_EQ(outcome.echoes, 20);
        });
        if (row.refuse_segments) {
            // Refused once, then never tried again; everything went singly.
            EXPECT_EQ(sender->segments_refused, kernel_segments() ? 1 : 0);
            // Refused segments never reach the kernel, so none may be counted as sent, and each
            // message must hold just one datagram.
            EXPECT_EQ(sender->segmented_sent, 0u);
            EXPECT_EQ(sender->datagrams, sender->messages_sent);
        }
        if (row.full_every > 0) {
            EXPECT_GT(sender->full, 0);
            // Proves the order check was put to use; a zero count of overtaking packets alone
            // would also pass if nothing had been resent.
            EXPECT_GT(sender->resent_first, 0);
            EXPECT_EQ(sender->resent_out_of_turn, 0);
        }
        if (row.refused_every > 0) {
            EXPECT_GT(receiver->refused, 0);
        }
    }
}

// Both connections share the client's one socket, so a full buffer can stop them together.
// on_writable must then schedule a flush for each one waiting; a connection left out could stall
// and its transfer would not finish.
TEST(EndpointSocket, ConnectionsWaitingOnAFullSocketAllGetTheirTurn) {
    auto calls = std::make_shared<RefusingCalls>();
    calls->full_every = 2;
    run([&]() -> asio::awaitable<void> {
        auto client = co_await make_endpoint(calls);
        auto first = co_await make_loopback();
        auto second = co_await make_loopback();
        const auto data = pattern(1024 * 1024);
        auto one_transfer = [&](NetEndpointPtr server) -> asio::awaitable<bool> {
            auto dialled = co_await client->connect(addr_of(*server), test_alpns().front());
            auto accepted = co_await server->accept();
            if (!dialled || !accepted) co_return false;
            auto stream = co_await dialled->open_uni();
            if (!stream) co_return false;
            const auto got = co_await (send_all_or_throw(*stream, data) && receive_all_or_throw(*accepted));
            co_return got == data;
        };
        auto [a, b] = co_await (one_transfer(first) && one_transfer(second));
        EXPECT_TRUE(a);
        EXPECT_TRUE(b);
    });
    EXPECT_GT(calls->full, 0);
    EXPECT_EQ(calls->resent_out_of_turn, 0);
}

TEST(EndpointSocket, ABulkTransferSendsManyPacketsPerSystemCall) {
    auto sender = std::make_shared<RefusingCalls>();
    run([&]() -> asio::awaitable<void> {
        const Outcome outcome = co_await transfer(sender, std::make_shared<RefusingCalls>());
        EXPECT_TRUE(outcome.intact);
    });
    // 3 MiB is over 2,000 packets; one call each is what batching ends.
    EXPECT_GT(sender->datagrams, 2000u);
    // Failed calls count as sends too. With 2,400 datagrams, for example, there must be fewer than
    // 600 calls.
    EXPECT_LT(sender->sends * 4, static_cast<int>(sender->datagrams));
}

// Reads datagrams until the end marker (an empty one): the sequence numbers
// in order, or what came before the connection ended.
asio::awaitable<std::vector<int>> read_sequence(Connection& connection) {
    std::vector<int> got;
    for (;;) {
        auto datagram = co_await connection.read_datagram();
        // Anything under two bytes ends the sequence; the tests send a single byte for it. A lost
        // marker would leave the reader waiting until the connection ends.
        if (!datagram || datagram->size() < 2) co_return got;
        // Low byte first, as numbered writes it: 300 travels as 44 and 1, and 44 + 256 gives 300
        // again.
        got.push_back((*datagram)[0] | (*datagram)[1] << 8);
    }
}

std::shared_ptr<const std::vector<std::uint8_t>> numbered(int number) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(120, 0x33);
    (*bytes)[0] = static_cast<std::uint8_t>(number);
    (*bytes)[1] = static_cast<std::uint8_t>(number >> 8);
    return bytes;
}

TEST(EndpointSocket, ADatagramForManyConnectionsLeavesInOneCallAndEachGetsEveryOneInOrder) {
    constexpr int COUNT = 40;
    constexpr int CLOSED_AFTER = 10;  // the last connection ends after this many
    struct Row {
        std::string name;
        int full_every;
        bool close_one;
    };
    const std::vector<Row> rows = {
        {"every connection open", 0, false},
        {"a socket buffer that keeps filling up", 3, false},
        {"one connection closed on the way", 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto calls = std::make_shared<RefusingCalls>();
        calls->full_every = row.full_every;
        int sends = 0;
        std::size_t datagrams = 0;
        run([&]() -> asio::awaitable<void> {
            auto host = co_await make_endpoint(calls);
            std::vector<NetEndpointPtr> guests;
            std::vector<Connection> to_guests, from_host;
            for (int i = 0; i < 3; ++i) {
                NetEndpointPtr guest = co_await make_loopback();
                guests.push_back(guest);
                auto dialled = co_await guests.back()->connect(addr_of(*host), test_alpns().front());
                CO_ASSERT(dialled.has_value());
                auto accepted = co_await host->accept();
                CO_ASSERT(accepted.has_value());
                from_host.push_back(dialled.release_value());
                to_guests.push_back(accepted.release_value());
            }
            // Taken after the handshakes, whose packets also went through these calls.
            const int sends_before = calls->sends;
            const std::size_t datagrams_before = calls->datagrams;
            for (int n = 0; n < COUNT; ++n) {
                // Numbers 0 to 9 have gone out by now. The closed connection stays in the list, so
                // each later send has to pass over it without harming the other two.
                if (row.close_one && n == CLOSED_AFTER) to_guests.back().close(0, "");
                Connection::send_datagram_to_each(to_guests, numbered(n));
            }
            Connection::send_datagram_to_each(to_guests, std::make_shared<const std::vector<std::uint8_t>>(1, 0));
            std::vector<int> all(COUNT);
            std::iota(all.begin(), all.end(), 0);
            for (std::size_t i = 0; i < from_host.size(); ++i) {
                const std::vector<int> got = co_await read_sequence(from_host[i]);
                // Guest 2 may get fewer than ten numbers but no gaps: seven received must be 0 to
                // 6. Twelve received would fail, being compared with only ten.
                if (row.close_one && i + 1 == from_host.size()) {
                    // What was still queued when the close came may be lost
                    // with it; what arrived came once and in order.
                    const std::size_t kept = std::min(got.size(), static_cast<std::size_t>(CLOSED_AFTER));
                    EXPECT_EQ(got, std::vector<int>(all.begin(), all.begin() + static_cast<long>(kept)))
                        << "guest " << i;
                } else {
                    EXPECT_EQ(got, all) << "guest " << i;
                }
            }
            sends = calls->sends - sends_before;
            datagrams = calls->datagrams - datagrams_before;
        });
        // Refused calls would inflate the count in the full-buffer row and a closed guest gets
        // fewer copies, so only the plain row is measured. 40 numbers for three guests are 120
        // copies; sent one per packet, they must take fewer than 60 calls.
        if (row.full_every == 0 && !row.close_one) {
            // One call per copy is what batching ends: three go in each
            // (fewer datagrams when a busy turn puts two of one connection's
            // in one packet, but still several to a call).
            EXPECT_LT(sends * 2, static_cast<int>(datagrams));
        }
        if (row.full_every > 0) {
            EXPECT_GT(calls->full, 0);
            EXPECT_EQ(calls->resent_out_of_turn, 0);
        }
    }
}

TEST(EndpointSocket, ATapRelaysWhatItReadsToOtherConnectionsAndLeavesTheRestToTheReader) {
    constexpr int COUNT = 40;
    auto calls = std::make_shared<RefusingCalls>();
    run([&]() -> asio::awaitable<void> {
        auto host = co_await make_endpoint(calls);
        std::vector<NetEndpointPtr> guests;
        std::vector<Connection> at_host, at_guest;
        for (int i = 0; i < 3; ++i) {
            guests.push_back(co_await make_loopback());
            auto dialled = co_await guests.back()->connect(addr_of(*host), test_alpns().front());
            CO_ASSERT(dialled.has_value());
            auto accepted = co_await host->accept();
            CO_ASSERT(accepted.has_value());
            at_guest.push_back(dialled.release_value());
            at_host.push_back(accepted.release_value());
        }
        // The first guest's datagrams go to the other two, all but those
        // starting with 0xff, which the host reads itself.
        const std::vector<Connection> listeners(at_host.begin() + 1, at_host.end());
        // Returning true takes the datagram, false leaves it for read_datagram. The numbers stay
        // below 40, so their first byte is never 0xff, and the single zero byte that ends the
        // sequence is relayed as well.
        at_host[0].set_datagram_tap([listeners](std::span<const std::uint8_t> datagram) {
            if (datagram.empty() || datagram[0] == 0xff) return false;
            Connection::send_datagram_to_each(
                listeners, std::make_shared<const std::vector<std::uint8_t>>(datagram.begin(), datagram.end()));
            return true;
        });
        const std::vector<std::uint8_t> kept(50, 0xff);
        CO_ASSERT(at_guest[0].send_datagram(kept).has_value());
        auto read = co_await at_host[0].read_datagram();
        CO_ASSERT(read.has_value());
        EXPECT_EQ(*read, kept);

        // The 41 datagrams each go to two guests, 82 copies in all, yet the host may make at most
        // 41 calls, its acknowledgements included.
        const int sends_before = calls->sends;
        for (int n = 0; n < COUNT; ++n) CO_ASSERT(at_guest[0].send_datagram(*numbered(n)).has_value());
        CO_ASSERT(at_guest[0].send_datagram(std::vector<std::uint8_t>(1, 0)).has_value());
        std::vector<int> all(COUNT);
        std::iota(all.begin(), all.end(), 0);
        for (std::size_t i = 1; i < at_guest.size(); ++i) {
            EXPECT_EQ(co_await read_sequence(at_guest[i]), all) << "guest " << i;
        }
        // Both copies of each leave in the same calls as what the read answers.
        EXPECT_LE(calls->sends - sends_before, COUNT + 1);
        // Taken datagrams are not also queued for the host's reader.
        CO_ASSERT(at_guest[0].send_datagram(kept).has_value());
        // Were relayed datagrams queued here too, this read would return number 0 instead of the
        // one just sent.
        read = co_await at_host[0].read_datagram();
        CO_ASSERT(read.has_value());
        EXPECT_EQ(*read, kept);
        // Lets go of the callback and the listener connections it holds.
        at_host[0].set_datagram_tap(nullptr);
    });
}

}  // namespace
}  // namespace tolvenar::p2p
