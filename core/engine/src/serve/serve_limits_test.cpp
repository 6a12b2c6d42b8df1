// The servers' time limits and permits, on the manual clock: the test's
// thread moves time while the tasks wait.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>

#include "protocol/facts.h"
#include "serve/file_server.h"
#include "serve/serve_connection.h"
#include "serve/test_support.h"
#include "transfer/registry.h"

namespace tolvenar::serve {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::closed;
using testing::closed_with;
using testing::Exchange;
using testing::read_to_end;
using testing::token_of;
using testing::Received;
using testing::Served;
using testing::start_exchange;

// Takes the handle by value, so the coroutine's frame keeps it for as long as the wait lasts.
asio::awaitable<p2p::ConnectionError> limit_closed(p2p::Connection connection) { co_return co_await connection.closed(); }

// The 16 bytes a client sends to ask for the file registered under token_of with the same number.
Bytes token_bytes(std::uint8_t fill) { return Bytes(16, fill); }

// The transfer registry is shared by the whole process, so it is cleared before and after each
// test. The endpoint is dropped before the second clearing, while the base class is still up.
class ServeLimitsTest : public net::testing::NetTest {
protected:
    void SetUp() override { transfer::clear_transfer_registry(); }
    void TearDown() override {
        served.reset();
        transfer::clear_transfer_registry();
        NetTest::TearDown();
    }
    // Without an argument the source is an empty function, and the server then falls back to the
    // process-wide slot.
    Served& start(ReleaseSource releases = {}) {
        served = runtime.block_on(testing::start_served(std::move(releases)));
        if (!served) ADD_FAILURE() << "no served endpoint";
        return *served;
    }
    std::optional<Served> served;
};

TEST_F(ServeLimitsTest, SilentClientsAreClosedAfterTheStepTimeout) {
    struct Row {
        std::string alpn;
        std::string reason;
    };
    const Row rows[] = {{std::string(UPDATE_ALPN), "fin"}, {std::string(transfer::FILE_ALPN), ""}};
    Served& s = start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.alpn);
        // Timers from the previous row may still be pending, so the wait below counts two more
        // than there were before this dial.
        const std::size_t armed = clock->pending_timers();
        auto dialled = runtime.block_on(s.dial(row.alpn));
        ASSERT_TRUE(dialled);
        // The exchange limit and the first step's time-out.
        clock->wait_for_timers(armed + 2);
        // Nine seconds leave the connection open and the tenth closes it, which pins the step
        // limit from both sides. The far longer exchange limit cannot be what fired.
        clock->advance(9s);
        EXPECT_FALSE(dialled->close_reason().has_value());
        clock->advance(1s);
        EXPECT_TRUE(closed_with(runtime.block_on(limit_closed(*dialled)), 0, row.reason));
    }
}

TEST_F(ServeLimitsTest, FileExchangeIsCutAtItsLimit) {
    // The file has to be larger than the stream can take in unread; otherwise the server would
    // finish writing and close before the limit is reached.
    transfer::register_offered_file(token_of(3), Bytes(8 * 1024 * 1024, 0x77));
    Served& s = start();
    auto exchange = runtime.block_on(start_exchange(s, std::string(transfer::FILE_ALPN), token_bytes(3), true));
    ASSERT_TRUE(exchange);
    // Past the request: the server now writes into a stream nobody reads.
    std::array<std::uint8_t, 8> length{};
    // Receiving the length proves that the exchange is running and its limit is already armed.
    // Advancing the clock earlier could move time before the timer existed.
    ASSERT_TRUE(runtime.block_on(exchange->stream.recv.read_exact(length)).has_value());
    // 1,799 + 1 seconds make 1,800, half an hour: still open one second before, closed exactly at
    // the limit.
    clock->advance(1799s);
    EXPECT_FALSE(exchange->connection.close_reason().has_value());
    clock->advance(1s);
    EXPECT_TRUE(closed_with(runtime.block_on(limit_closed(exchange->connection)), 0, ""));
}

TEST_F(ServeLimitsTest, ServicePermitsRefuseTheThirtyThirdButNotRooms) {
    Served& s = start();
    std::vector<p2p::Connection> holding;
    // Alternates the two protocols, file first, because they draw on one shared pool; the loop
    // fills it with clients that never send anything.
    for (std::size_t i = 0; i < SERVICE_PERMITS; ++i) {
        auto dialled = runtime.block_on(s.dial(std::string(i % 2 ? UPDATE_ALPN : transfer::FILE_ALPN)));
        ASSERT_TRUE(dialled);
        holding.push_back(dialled.release_value());
    }
    // Each silent exchange arms its overall limit and its first step's time-out. Since a permit is
    // taken before either timer is armed, reaching this count proves that the pool is empty.
    clock->wait_for_timers(2 * SERVICE_PERMITS);
    // Both protocols are tried, as a pool kept per protocol would still let one of them in.
    for (std::string_view alpn : {UPDATE_ALPN, transfer::FILE_ALPN}) {
        SCOPED_TRACE(alpn);
        auto refused = runtime.block_on(s.dial(std::string(alpn)));
        ASSERT_TRUE(refused);
        EXPECT_TRUE(closed_with(runtime.block_on(limit_closed(*refused)), protocol::REFUSAL_CODE, std::string(protocol::BUSY_REASON)));
    }
    auto room = runtime.block_on(s.dial("tolvenar/3.14"));
    ASSERT_TRUE(room);
    // The room connection arrives in the channel although no service permit is free.
    EXPECT_TRUE(runtime.block_on(s.rooms->recv()).has_value());

    // Once the silent ones have timed out, transfers are served again.
    clock->advance(STEP_TIMEOUT);
    // Waits for each close in turn, so the new exchange starts only after the silent ones have
    // been ended.
    for (auto& connection : holding) EXPECT_TRUE(runtime.block_on(limit_closed(connection)).kind == p2p::ConnectionError::Kind::ApplicationClosed);
    auto exchange = runtime.block_on(start_exchange(s, std::string(UPDATE_ALPN), Bytes{'T', 'R', 'U', '1'}));
    ASSERT_TRUE(exchange);
    const Received received = runtime.block_on(read_to_end(exchange->stream.recv));
    // A lone 0 is the full answer of an empty slot, which shows that the request was served and
    // not refused.
    EXPECT_EQ(received.bytes, Bytes{0});
}

TEST_F(ServeLimitsTest, FileRequestsWaitForASendingTurn) {
    transfer::register_offered_file(token_of(4), Bytes(1000, 0x44));
    std::vector<task::Permit> taken;
    // Takes the file turns from outside the server, so the next request for a known file has to
    // queue.
    for (std::size_t i = 0; i < FILE_SEND_PERMITS; ++i) taken.push_back(std::move(*file_send_permits().try_acquire()));
    Served& s = start();

    auto [tx, rx] = task::make_oneshot<Received>();
    // Runs in the background because this exchange cannot finish until the test gives a turn back;
    // blocking on it here would never return.
    runtime.spawn([](Served& served, task::OneShotSender<Received> done) -> asio::awaitable<void> {
        auto exchange = co_await start_exchange(served, std::string(transfer::FILE_ALPN), token_bytes(4), true);
        if (!exchange) co_return;
        done.send(co_await read_to_end(exchange->stream.recv));
    }(s, std::move(tx)));

    // An unknown token needs no turn and is answered meanwhile.
    auto other = runtime.block_on(start_exchange(s, std::string(transfer::FILE_ALPN), token_bytes(5), true));
    ASSERT_TRUE(other);
    // Eight bytes of 0xFF are the answer for a token that is not registered.
    EXPECT_EQ(runtime.block_on(read_to_end(other->stream.recv)).bytes, Bytes(8, 0xFF));
    auto early = rx.try_recv();
    // Empty, as opposed to a closed channel, means that the first client is still waiting and has
    // not given up.
    EXPECT_TRUE(!early && early.error() == task::RecvError::Empty);

    // Destroying one permit frees one turn, and the queued request goes on without the client
    // asking again.
    taken.pop_back();
    auto received = runtime.block_on(rx.recv());
    ASSERT_TRUE(received);
    // The length is 64-bit little-endian: 1,000 is 0x03E8, hence E8 03 and six zeros. The resize
    // then appends the 1,000 content bytes.
    Bytes expected{0xE8, 0x03, 0, 0, 0, 0, 0, 0};
    expected.resize(8 + 1000, 0x44);
    EXPECT_EQ(received->bytes, expected);
    EXPECT_TRUE(received->clean_end);
}

}  // namespace
}  // namespace tolvenar::serve
