// The user's chat items against the host's real buckets: a burst past the
// allowance waits and goes as it refills, each item with its proof, in
// order, and the host turns none away, also when the first items reach it
// late; nothing goes while the call looks for its next host.
#include "room_screen/chat/pacing.h"

#include "room_screen/chat/message_send.h"
#include "room_screen/frame_driver.h"
#include "room_screen/room_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvenar::room_screen::chat {
namespace {

using room_screen::testing::ScriptedRoom;
namespace guest = wire::guest;

void give_pacing_seal(ScriptedRoom& room) {
    room.state->seal_sent = seal::SealedEnvelope{wire::Seal{}, crypto::Ed25519KeyPair::generate(),
                                                 SecretArray<32>(ScriptedRoom::room_key()), room.state->call->own_slot};
}

// What the host's buckets make of a command reaching it at `at`: the
// general allowance first, then the command's own.
bool host_takes(room::MemberBuckets& host, const wire::GuestMessage& message, task::SteadyTime at) {
    if (!host.take(room::Bucket::Commands, at)) return false;
    if (std::holds_alternative<guest::Chat>(message) || std::holds_alternative<guest::ChatReply>(message))
        return host.take(room::Bucket::ChatLines, at);
    if (std::holds_alternative<guest::ChatImage>(message)) return host.take(room::Bucket::Uploads, at);
    if (std::holds_alternative<guest::Proof>(message)) return host.take(room::Bucket::Proofs, at);
    return true;
}

std::string text_of(const wire::GuestMessage& message) {
    if (const auto* line = std::get_if<guest::Chat>(&message)) return line->text;
    if (const auto* reply = std::get_if<guest::ChatReply>(&message)) return reply->text;
    return {};
}

TEST(ChatPacing, ABurstPastTheAllowanceGoesWholeInOrderAndTheHostRefusesNone) {
    struct Row {
        const char* name;
        std::chrono::milliseconds first_late;  // how much later than the rest the first burst arrives
    };
    const Row rows[] = {{"as sent", std::chrono::milliseconds(0)},
                        {"the first burst late", std::chrono::milliseconds(400)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRoom room;
        give_pacing_seal(room);
        RoomScreenState& state = *room.state;
        room::MemberBuckets host(state.now());
        room.clock->advance(std::chrono::seconds(30));
        const task::SteadyTime start = state.now();

        for (int i = 0; i < 20; ++i) {
            state.composer_text = "linea " + std::to_string(i);
            if (i == 15) state.reply_target = ReplyTarget{"linea 3", 1};
            send_composed_message(state);
        }
        EXPECT_GT(waiting_chat_items(state), 0u);
        EXPECT_TRUE(state.composer_text.empty());

        std::vector<wire::GuestMessage> arrived;
        int refused = 0;
        for (int step = 0; step < 400 && (waiting_chat_items(state) > 0 || arrived.empty()); ++step) {
            EXPECT_FALSE(room_frame_update(state));
            room.sent();
            const task::SteadyTime at = state.now() + (state.now() - start < std::chrono::milliseconds(100)
                                                           ? row.first_late
                                                           : std::chrono::milliseconds(0));
            for (wire::GuestMessage& message : room.last_sent) {
                if (std::holds_alternative<guest::Typing>(message)) continue;
                if (!host_takes(host, message, at)) ++refused;
                arrived.push_back(std::move(message));
            }
            room.clock->advance(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(refused, 0);
        EXPECT_EQ(waiting_chat_items(state), 0u);
        ASSERT_EQ(arrived.size(), 40u);
        for (std::size_t i = 0; i < arrived.size(); i += 2) {
            EXPECT_EQ(text_of(arrived[i]), "linea " + std::to_string(i / 2));
            EXPECT_EQ(std::holds_alternative<guest::ChatReply>(arrived[i]), i / 2 == 15);
            // Each line's proof follows it at once.
            EXPECT_TRUE(std::holds_alternative<guest::Proof>(arrived[i + 1])) << i;
        }
    }
}

// Ten lines written over a moment are the host's burst, all of it: each
// goes as it is sent, whatever the moment's length rounds to.
TEST(ChatPacing, TheWholeBurstGoesAtOnceOverAShortMoment) {
    for (const int gap_ms : {1, 7, 13, 33, 45}) {
        SCOPED_TRACE(gap_ms);
        ScriptedRoom room;
        RoomScreenState& state = *room.state;
        for (int i = 0; i < 10; ++i) {
            state.composer_text = "linea " + std::to_string(i);
            send_composed_message(state);
            EXPECT_EQ(waiting_chat_items(state), 0u) << i;
            room.clock->advance(std::chrono::milliseconds(gap_ms));
        }
        EXPECT_EQ(room.sent_of<guest::Chat>().size(), 10u);
    }
}

// A picture sent while lines wait goes after them, not ahead.
TEST(ChatPacing, APictureKeepsItsPlaceBehindWaitingLines) {
    ScriptedRoom room;
    RoomScreenState& state = *room.state;
    for (int i = 0; i < 12; ++i) {
        state.composer_text = "linea " + std::to_string(i);
        send_composed_message(state);
    }
    state.pending_pictures.push_back(PendingPicture{4, Bytes{0xFF, 0xD8, 0xFF}, std::nullopt});
    send_composed_message(state);
    std::vector<std::size_t> sent;
    for (int step = 0; step < 200 && waiting_chat_items(state) > 0; ++step) {
        for (std::size_t tag : room.sent()) sent.push_back(tag);
        room.clock->advance(std::chrono::milliseconds(100));
        EXPECT_FALSE(room_frame_update(state));
    }
    for (std::size_t tag : room.sent()) sent.push_back(tag);
    std::erase(sent, wire::GuestMessage(guest::Typing{}).index());
    ASSERT_EQ(sent.size(), 13u);
    EXPECT_EQ(sent.back(), wire::GuestMessage(guest::ChatImage{}).index());
}

// While the call looks for its next host nothing goes: whatever reached the
// old connection then is lost. The new host's answer lets the lines go.
TEST(ChatPacing, NothingGoesWhileTheCallFindsItsNextHost) {
    ScriptedRoom room;
    RoomScreenState& state = *room.state;
    EXPECT_TRUE(room.events.try_send(RoomEvent(wire::HostMessage(wire::host::Reconnecting{}))));
    EXPECT_FALSE(room_frame_update(state));
    state.composer_text = "sigo aquí";
    send_composed_message(state);
    room.clock->advance(std::chrono::seconds(5));
    EXPECT_FALSE(room_frame_update(state));
    EXPECT_TRUE(room.sent_of<guest::Chat>().empty());
    EXPECT_EQ(waiting_chat_items(state), 1u);

    wire::host::HostChanged changed{3, {testing::peer(2, "Yo"), testing::peer(3, "Luis")}};
    EXPECT_TRUE(room.events.try_send(RoomEvent(wire::HostMessage(std::move(changed)))));
    EXPECT_FALSE(room_frame_update(state));
    const auto lines = room.sent_of<guest::Chat>();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "sigo aquí");
    EXPECT_EQ(waiting_chat_items(state), 0u);
}

}  // namespace
}  // namespace tolvenar::room_screen::chat
