// A crowd joining a room at once over loopback: more joiners than the host's
// handshake and admission permits, and than the room's places. The room
// fills; everyone else hears that it is full, none that the connection was
// lost or that the room may be gone.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "call/hosting.h"
#include "call/test_support.h"

namespace tolvenar::call {
namespace {

using testing::CallTest;

constexpr int CROWD = 100;

// One joiner's answer: its call, or the error's display text.
using CrowdAnswer = std::variant<std::unique_ptr<testing::Member>, std::string>;

asio::awaitable<void> join_one(guest::JoinRequest request, std::shared_ptr<std::atomic<int>> busy_retries,
                               task::Sender<CrowdAnswer> answers) {
    auto member = std::make_unique<testing::Member>();
    member->services = call_join_services();
    member->services.join.on_busy_retry = [busy_retries] { ++*busy_retries; };
    auto joining = guest::join_room(std::move(request), member->services.join);
    auto joined = co_await std::move(joining);
    CrowdAnswer answer = std::string();
    if (joined) {
        member->joined.emplace(joined.release_value());
        answer = std::move(member);
    } else {
        answer = to_text(joined.error());
    }
    auto sent = co_await answers.send(std::move(answer));
    (void)sent;
}

TEST_F(CallTest, ACrowdJoiningAtOnceFillsTheRoomAndTheRestHearItIsFull) {
    run([]() -> asio::awaitable<void> {
        auto hosting = host_and_attach(std::nullopt, net::testing::no_relay(), false, {}, {});
        auto hosted = co_await std::move(hosting);
        CO_ASSERT(hosted);
        const room::HostedRoom& room = *hosted->hosted.room;
        auto first = co_await testing::join(room, "Primera");
        CO_ASSERT(first);
        // The host's own member and the first guest hold two of the places.
        const int places = static_cast<int>(protocol::SMALL_ROOM_CAPACITY) - 2;

        auto busy_retries = std::make_shared<std::atomic<int>>(0);
        auto [answers_tx, answers] = task::make_channel<CrowdAnswer>(CROWD);
        task::TaskSet joins(co_await asio::this_coro::executor);
        for (int i = 0; i < CROWD; ++i)
            joins.spawn(join_one(testing::invite_for(room, "Invitado " + std::to_string(i)), busy_retries, answers_tx));
        answers_tx.reset();
        // Every member holds its call until the whole crowd has answered: one
        // that left would free a place for a later joiner.
        std::vector<std::unique_ptr<testing::Member>> joined;
        std::map<std::string, int> errors;
        for (int i = 0; i < CROWD; ++i) {
            auto answer = co_await answers.recv();
            CO_ASSERT(answer);
            if (auto* member = std::get_if<std::unique_ptr<testing::Member>>(&*answer))
                joined.push_back(std::move(*member));
            else
                ++errors[std::get<std::string>(*answer)];
        }

        EXPECT_EQ(static_cast<int>(joined.size()), places);
        // All but the room's places hear that it is full, and nothing else;
        // on a loaded machine a joiner may run out of its retries on a busy
        // host first and hear that instead.
        const std::string full = "the room is full", busy = "the room is busy right now. Try again in a moment";
        int refused = 0;
        for (const auto& [text, count] : errors) {
            EXPECT_TRUE(text == full || text == busy) << text;
            refused += count;
        }
        EXPECT_EQ(refused, CROWD - places);
        EXPECT_GT(errors[full], 0);
        // The crowd did find the host busy: its permits turned some away.
        EXPECT_GT(busy_retries->load(), 0);

        for (auto& member : joined)
            co_await leave_room(member->services.session, member->joined->endpoint, nullptr);
        co_await leave_room(first->services.session, first->joined->endpoint, nullptr);
        co_await leave_room(hosted->local.session, hosted->hosted.room->endpoint, hosted->hosted.connections);
    }());
}

}  // namespace
}  // namespace tolvenar::call
