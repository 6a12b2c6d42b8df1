#include "room_screen/chat/typing_line.h"

#include "room_screen/chat/composer.h"

#include "room_screen/room_test_support.h"
#include "widgets/headless_gui.h"
#include "widgets/interaction.h"

#include <gtest/gtest.h>

namespace tolvenar::room_screen::chat {
namespace {

using namespace std::chrono_literals;
using room_screen::testing::ScriptedRoom;

TEST(TypingLine, NamesInOrderOfStartAndExpiryOnTheRoomClock) {
    ScriptedRoom room;  // 1 Ana, 2 this device, 3 Luis
    RoomScreenState& state = *room.state;
    EXPECT_TRUE(typing_member_names(state).empty());

    state.typing.update(3, std::nullopt, true, state.now());
    state.typing.update(9, std::nullopt, true, state.now());  // not in the room; same instant as Luis, so after his lower slot
    room.clock->advance(1s);
    state.typing.update(1, std::nullopt, true, state.now());
    state.typing.update(1, 4, true, state.now());  // a community channel replaces the room chat entry
    state.typing.update(1, std::nullopt, true, state.now());
    state.typing.update(7, 4, true, state.now());  // a channel's typer never shows here
    EXPECT_EQ(typing_member_names(state), (std::vector<std::string>{"Luis", "Someone", "Ana"}));

    // Luis keeps typing: his notices less than 7 s apart keep his place.
    room.clock->advance(5s);
    state.typing.update(3, std::nullopt, true, state.now());
    room.clock->advance(1s);
    // Slot 9's last notice is now 7 s old and goes; Ana's is 6 s old and stays.
    EXPECT_EQ(typing_member_names(state), (std::vector<std::string>{"Luis", "Ana"}));
    room.clock->advance(1s);
    EXPECT_EQ(typing_member_names(state), (std::vector<std::string>{"Luis"}));
    room.clock->advance(6s);
    EXPECT_TRUE(typing_member_names(state).empty());
}

TEST(TypingLine, TextForOneTwoAndMore) {
    EXPECT_EQ(typing_line_text({}), std::nullopt);
    EXPECT_EQ(typing_line_text({"Ana"}), "Ana is typing…");
    EXPECT_EQ(typing_line_text({"Ana", "Luis"}), "Ana and Luis are typing…");
    EXPECT_EQ(typing_line_text({"Ana", "Luis", "Eva"}), "Several people are typing…");
}

TEST(TypingLine, DotsStepEveryFourTenthsOfASecond) {
    struct Row {
        double t;
        int lit;
    };
    const Row rows[] = {{0, 0}, {0.399, 0}, {0.4, 1}, {0.79, 1}, {0.8, 2}, {1.21, 0}, {1.65, 1}, {1000.0, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.t);
        EXPECT_EQ(typing_lit_dot(row.t), row.lit);
    }
    const theme::Rgba c{120, 130, 140, 255};
    EXPECT_EQ(typing_dot_color(c, 1, 1), c);
    EXPECT_EQ(typing_dot_color(c, 0, 1), (theme::Rgba{42, 46, 49, 89}));
}

class TypingRow : public widgets::testing::HeadlessGui {};

TEST_F(TypingRow, ReservesItsRowAndAsksForFramesOnlyWhileSomeoneTypes) {
    widgets::pin_ui_time(0.25);
    float reserved = -1;
    frame([&] {
        const float top = ImGui::GetCursorPosY();
        typing_indicator_ui({});
        reserved = ImGui::GetCursorPosY() - top - ImGui::GetStyle().ItemSpacing.y;
    });
    EXPECT_FLOAT_EQ(reserved, TYPING_ROW_HEIGHT);
    EXPECT_FALSE(take_repaint_request());

    frame([&] { typing_indicator_ui({"Ana"}); });
    EXPECT_TRUE(take_repaint_request());
    widgets::pin_ui_time(std::nullopt);
}

TEST_F(TypingRow, TheComposerShowsItWhileSomeoneTypes) {
    widgets::pin_ui_time(0.25);
    ScriptedRoom room;
    const std::vector<gui::InputEvent> events;
    gui::GuiFrame input{*context, nullptr, false, true, 0, events, {}, {}, {}};
    for (const bool typing : {false, true}) {
        SCOPED_TRACE(typing);
        if (typing) room.state->typing.update(3, std::nullopt, true, room.state->now());
        frame([&] { chat_composer_ui(*room.state, input); });
        // Only a line with its dots asks for the next frame.
        EXPECT_EQ(take_repaint_request(), typing);
    }
    widgets::pin_ui_time(std::nullopt);
}

}  // namespace
}  // namespace tolvenar::room_screen::chat
