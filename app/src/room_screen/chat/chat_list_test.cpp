#include "room_screen/chat/chat_list.h"

#include "room_screen/room_test_support.h"
#include "widgets/headless_gui.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvenar::room_screen::chat {
namespace {

class ChatListRows : public widgets::testing::HeadlessGui {};

// The colours of every vertex the frame drew at alpha 6, as RGB.
std::vector<unsigned> colours_at_alpha_six() {
    std::vector<unsigned> found;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            if (v.col >> IM_COL32_A_SHIFT == 6) found.push_back(v.col & 0xFFFFFFu);
    return found;
}

// Under the pointer a row lights up faintly in white; elsewhere nothing is
// drawn at that alpha.
TEST_F(ChatListRows, AHoveredRowIsLitInWhite) {
    room_screen::testing::ScriptedRoom room;
    ChatText text;
    text.author_slot = 1;
    text.author_name = "Ana";
    text.time = "10:01";
    text.text = "hola";
    room.state->chat.push(std::move(text));
    ChatListActions actions;
    ImVec2 top;
    auto draw = [&] {
        frame([&] {
            top = ImGui::GetCursorScreenPos();
            chat_message_list_ui(*room.state, 2, actions);
        });
    };
    pointer(ImVec2(-100, -100), false);
    draw();  // the row learns its height
    draw();
    EXPECT_TRUE(colours_at_alpha_six().empty());

    // The row starts its group 16 below the top.
    pointer(ImVec2(top.x + 120, top.y + 16 + 12), false);
    draw();
    const std::vector<unsigned> lit = colours_at_alpha_six();
    ASSERT_FALSE(lit.empty());
    EXPECT_EQ(lit, std::vector<unsigned>(lit.size(), 0xFFFFFFu));
}

}  // namespace
}  // namespace tolvenar::room_screen::chat
