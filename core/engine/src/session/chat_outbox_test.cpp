#include "session/chat_outbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tolvenar::session {
namespace {

using std::chrono::milliseconds;

wire::GuestMessage line(const std::string& text) { return wire::guest::Chat{text}; }

std::vector<std::string> texts(const std::vector<wire::GuestMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& message : messages) {
        if (const auto* chat = std::get_if<wire::guest::Chat>(&message)) out.push_back(chat->text);
        else if (const auto* reply = std::get_if<wire::guest::ChatReply>(&message)) out.push_back("reply " + reply->text);
        else if (std::holds_alternative<wire::guest::Proof>(message)) out.push_back("proof");
        else out.push_back("other");
    }
    return out;
}

std::uint32_t number_of(const wire::GuestMessage& message) { return std::get<wire::guest::Chat>(message).line; }

void take_lines(ChatOutbox& outbox, int count) {
    for (int i = 0; i < count; ++i) {
        wire::GuestMessage message = line("l" + std::to_string(i));
        ASSERT_TRUE(outbox.take(message));
    }
}

// The host's allowance is a burst of 10, then 2 a second: past the burst a
// line waits until the bucket holds one more token than it takes, plus the
// half second of rate that covers lines bunched on the way.
TEST(ChatOutbox, PacesLinesToTheHostsAllowance) {
    const task::SteadyTime start{std::chrono::hours(1)};
    ChatOutbox outbox;
    take_lines(outbox, 20);
    auto first = outbox.release(start);
    EXPECT_EQ(first.messages.size(), 10u);
    ASSERT_TRUE(first.wait);
    EXPECT_EQ(std::chrono::ceil<milliseconds>(*first.wait), milliseconds(500));

    struct Step {
        milliseconds at;
        std::size_t released;
    };
    // Just short of each refill nothing goes; at it, one line.
    const std::vector<Step> steps{{milliseconds(999), 0}, {milliseconds(1000), 1}, {milliseconds(1499), 0},
                                  {milliseconds(1500), 1}, {milliseconds(2000), 1}, {milliseconds(4000), 4}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        EXPECT_EQ(outbox.release(start + step.at).messages.size(), step.released);
    }
    EXPECT_EQ(outbox.waiting(), 3u);
    EXPECT_EQ(outbox.unconfirmed(), 17u);
    // A quiet spell refills it to the full burst and no further.
    take_lines(outbox, 20);
    auto later = outbox.release(start + std::chrono::minutes(5));
    EXPECT_EQ(later.messages.size(), 10u);
    EXPECT_EQ(texts(later.messages).front(), "l17");
}

TEST(ChatOutbox, NumbersLinesAndLetsOtherCommandsBy) {
    ChatOutbox outbox;
    wire::GuestMessage voice = wire::guest::Voice{};
    EXPECT_FALSE(outbox.take(voice));
    // A proof with no line before it goes on as is.
    wire::GuestMessage lone_proof = wire::guest::Proof{};
    EXPECT_FALSE(outbox.take(lone_proof));
    take_lines(outbox, 3);
    const auto released = outbox.release(task::SteadyTime{});
    ASSERT_EQ(released.messages.size(), 3u);
    EXPECT_NE(number_of(released.messages[0]), 0u);
    EXPECT_EQ(number_of(released.messages[1]), number_of(released.messages[0]) + 1);
    EXPECT_EQ(number_of(released.messages[2]), number_of(released.messages[0]) + 2);
}

// What the host shows back is done with; what it did not goes again, in
// order, ahead of newer lines, each with the proof that followed it; what
// is still kept when the call ends is reported, oldest first.
TEST(ChatOutbox, KeepsLinesUntilTheHostShowsThemBackAndReportsTheRest) {
    const task::SteadyTime now{std::chrono::hours(1)};
    ChatOutbox outbox;
    outbox.set_own_slot(3);
    take_lines(outbox, 2);
    wire::GuestMessage proof = wire::guest::Proof{};
    ASSERT_TRUE(outbox.take(proof));  // follows l1, which still waits
    wire::GuestMessage reply = wire::guest::ChatReply{"r", 4, "q"};
    ASSERT_TRUE(outbox.take(reply));
    auto sent = outbox.release(now);
    ASSERT_EQ(texts(sent.messages), (std::vector<std::string>{"l0", "l1", "proof", "reply r"}));

    // The echo of l0 confirms it; another member's line with its number does not.
    outbox.confirm(wire::host::Chat{5, "l1", number_of(sent.messages[1])});
    outbox.confirm(wire::host::Chat{3, "l0", number_of(sent.messages[0])});
    EXPECT_EQ(outbox.unconfirmed(), 2u);

    take_lines(outbox, 1);  // l0 again, a newer line
    outbox.resend_unconfirmed();
    auto again = outbox.release(now + std::chrono::seconds(30));
    EXPECT_EQ(texts(again.messages), (std::vector<std::string>{"l1", "proof", "reply r", "l0"}));
    // The resent line keeps its number: receivers know it by it.
    EXPECT_EQ(number_of(again.messages[0]), number_of(sent.messages[1]));

    outbox.confirm(wire::host::ChatReply{3, "r", 4, "q"});
    EXPECT_EQ(outbox.unconfirmed(), 2u);
    outbox.give_up();
    EXPECT_EQ(outbox.take_not_sent(), (std::vector<std::string>{"l1", "l0"}));
    EXPECT_TRUE(outbox.take_not_sent().empty());
    EXPECT_EQ(outbox.unconfirmed(), 0u);
}

// An older host sends the echo without the number: the lines come back in
// the order they went.
TEST(ChatOutbox, AnEchoWithoutANumberConfirmsTheOldestLine) {
    ChatOutbox outbox;
    outbox.set_own_slot(1);
    take_lines(outbox, 2);
    (void)outbox.release(task::SteadyTime{});
    outbox.confirm(wire::host::Chat{1, "l0"});
    outbox.give_up();
    EXPECT_EQ(outbox.take_not_sent(), (std::vector<std::string>{"l1"}));
}

}  // namespace
}  // namespace tolvenar::session
