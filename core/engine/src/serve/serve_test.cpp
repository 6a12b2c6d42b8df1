/*
 * Checks what a peer sees for each protocol identifier: the bytes of the answer, the way the
 * stream ends, and the code and reason of the close. Each test runs as one coroutine that starts a
 * served endpoint, plays the client against it and reads the room channel where needed. The
 * endpoint lives in that coroutine, so it is gone before the fixture tears down. No test here
 * moves the clock; time limits play no part.
 */
#include "serve/serve_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "protocol/facts.h"
#include "serve/file_server.h"
#include "serve/test_support.h"
#include "transfer/registry.h"

namespace tolvenar::serve {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using testing::closed_with;
using testing::Exchange;
using testing::read_to_end;
using testing::token_of;
using testing::Received;
using testing::Served;
using testing::start_exchange;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Clears the process-wide transfer registry on both sides of a test, so that a token registered by
// one cannot answer for another.
class ServeTest : public net::testing::NetTest {
protected:
    void SetUp() override { transfer::clear_transfer_registry(); }
    void TearDown() override {
        transfer::clear_transfer_registry();
        NetTest::TearDown();
    }
};

TEST_F(ServeTest, UnknownTokenGetsAllBitsSetThenTheEndAndAnEmptyClose) {
    // Another token is registered on purpose: the request for token 2 must fail by its value, not
    // because the registry is empty.
    transfer::register_offered_file(token_of(1), Bytes(10, 1));
    runtime.block_on([]() -> asio::awaitable<void> {
        auto served = co_await testing::start_served();
        // The usual ASSERT macros contain a plain return, which a coroutine may not use; CO_ASSERT
        // takes their place.
        CO_ASSERT(served);
        const auto token = token_of(2);
        auto exchange = co_await start_exchange(*served, std::string(transfer::FILE_ALPN), Bytes(token.begin(), token.end()), true);
        CO_ASSERT(exchange);
        const Received received = co_await read_to_end(exchange->stream.recv);
        // The answer fills the 8-byte length field with ones and no content follows it.
        EXPECT_EQ(received.bytes, Bytes(8, 0xFF));
        EXPECT_TRUE(received.clean_end);
        const auto why = co_await exchange->connection.closed();
        EXPECT_TRUE(closed_with(why, 0, ""));
    }());
}

TEST_F(ServeTest, EmptySlotAnswersNoneAndWrongGreetingsGetNothing) {
    struct Row {
        const char* name;
        std::string greeting;
        Bytes answer;
    };
    // The last two rows differ from the right greeting in one character and in case alone, so the
    // comparison has to be exact. They get no answer byte at all, yet the close is the same "fin"
    // as for a proper exchange.
    const Row rows[] = {
        {"greeting", "TRU1", Bytes{0}},
        {"other greeting", "TRU2", Bytes{}},
        {"lower case", "tru1", Bytes{}},
    };
    // The rows are passed as pointers into the test body's array, which stays valid because
    // block_on does not return before the coroutine ends.
    runtime.block_on([](const Row* begin, const Row* end) -> asio::awaitable<void> {
        auto served = co_await testing::start_served();
        CO_ASSERT(served);
        for (const Row* row = begin; row != end; ++row) {
            // A scoped trace cannot cross a wait: the task may resume on another thread.
            auto exchange = co_await start_exchange(*served, std::string(UPDATE_ALPN), bytes_of(row->greeting));
            CO_ASSERT(exchange);
            const Received received = co_await read_to_end(exchange->stream.recv);
            // The row's name is attached to each check, since it is the only hint at which row
            // failed.
            EXPECT_EQ(received.bytes, row->answer) << row->name;
            const auto why = co_await exchange->connection.closed();
            EXPECT_TRUE(closed_with(why, 0, "fin")) << row->name;
        }
    }(std::begin(rows), std::end(rows)));
}

// Every identifier other than the two transfer protocols goes to the room,
// with the peer's key; a full channel or one without a receiver refuses.
TEST_F(ServeTest, RoomConnectionsAreHandedOverOrRefusedBusy) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto served = co_await testing::start_served();
        CO_ASSERT(served);
        for (const char* alpn : {"tolvenar/3", "tolvenar/3.14"}) {
            auto dialled = co_await served->dial(alpn);
            CO_ASSERT(dialled);
            // Taking the item out also empties the channel again, so the filling loop below starts
            // from zero.
            auto handed = co_await served->rooms->recv();
            CO_ASSERT(handed);
            EXPECT_EQ(handed->alpn, alpn);
            EXPECT_EQ(handed->connection.alpn(), alpn);
            // The identity handed to the room must be the dialling client's own key.
            EXPECT_EQ(handed->remote_id, served->client->id()) << alpn;
        }

        // Holds the client's handles so that these connections stay open while their counterparts
        // sit in the channel.
        std::vector<p2p::Connection> queued;
        for (std::size_t i = 0; i < net::INCOMING_CONNECTION_CAPACITY; ++i) {
            auto dialled = co_await served->dial("tolvenar/3");
            CO_ASSERT(dialled);
            queued.push_back(dialled.release_value());
        }
        // The last of them is queued once the channel is full.
        while (served->rooms->size() < net::INCOMING_CONNECTION_CAPACITY)
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        // One more than the capacity. The wait above matters: a dial can return before the server
        // has queued its side, and this connection might then find a free place.
        auto refused = co_await served->dial("tolvenar/3");
        CO_ASSERT(refused);
        const auto full = co_await refused->closed();
        EXPECT_TRUE(closed_with(full, protocol::REFUSAL_CODE, std::string(protocol::BUSY_REASON)));

        // Destroys the receiver, so the next hand-over fails because nobody is listening, not
        // because the channel is full.
        served->rooms.reset();
        auto homeless = co_await served->dial("tolvenar/3.14");
        CO_ASSERT(homeless);
        const auto gone = co_await homeless->closed();
        // The same code and reason as for a full channel, so a peer cannot tell the two cases
        // apart.
        EXPECT_TRUE(closed_with(gone, protocol::REFUSAL_CODE, std::string(protocol::BUSY_REASON)));
    }());
}

}  // namespace
}  // namespace tolvenar::serve
