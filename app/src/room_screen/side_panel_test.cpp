/*
 * Checks the side panel's helpers by their results on scripted rooms, without a display: which
 * code the chip shows, the privacy toggle, the invite link, and the texts and tiles at the ends of
 * their ranges. One fixture also draws the panel in a headless window and clicks where the privacy
 * chip should be, so the wrapping of the chips is tested through the layout itself. Each case
 * builds its own room, so nothing carries over between cases except the base address for web
 * links, which is set for the whole process.
 */
#include "room_screen/side_panel.h"

#include "records/code_publisher.h"
#include "room_screen/invite_rows.h"
#include "room_screen/room_test_support.h"
#include "util/page_links.h"
#include "widgets/headless_gui.h"
#include "widgets/interaction.h"

#include <gtest/gtest.h>

namespace tolvenar::room_screen {
namespace {

using testing::Role;
using testing::ScriptedRoom;

// The hosted cases also carry a joined code to show which one wins. Preparing and failed must give
// nothing even though a joined code is there; only a publisher without a code falls through to it.
// Joined codes are tidied before they are halved: "  abc-def " loses its spaces and dash, is put
// in capitals and becomes "ABC-DEF".
TEST(SidePanel, TheCodeChipShowsThePublishedOrTheJoinedCode) {
    struct Case {
        const char* what;
        Role role;
        std::optional<CodeStatus> hosted;  // none: the room has no code publisher
        std::optional<std::string> joined_via;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"a ready six-character code", Role::Host, CodeStatus::ready("ABCDEF"), std::nullopt, "ABC-DEF"},
        {"a ready eight-character code", Role::Host, CodeStatus::ready("ABCDEFGH"), "XYZ-XYZ", "ABCD-EFGH"},
        {"a code being prepared", Role::Host, CodeStatus::preparing(), "XYZ-XYZ", std::nullopt},
        {"a failed code", Role::Host, CodeStatus::failed(), "XYZXYZ", std::nullopt},
        {"no code falls through to the joined one", Role::Host, CodeStatus::none(), "xyz xyz", "XYZ-XYZ"},
        {"a guest who joined by code", Role::Guest, std::nullopt, "  abc-def ", "ABC-DEF"},
        {"a guest who joined by link", Role::Guest, std::nullopt, "tolvenar://sala/abc", std::nullopt},
        {"nothing to show", Role::Guest, std::nullopt, std::nullopt, std::nullopt},
        {"not joined yet", Role::NoCall, std::nullopt, "ABCDEF", "ABC-DEF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRoom room(c.role);
        // Only the Host cases carry a status, so `hosted` is not touched for the other roles.
        if (c.hosted) {
            room.hosted->code_state = std::make_shared<records::CodePublisher>(std::nullopt, codes::CodeMode::Room);
            room.hosted->code_state->state().set_code(*c.hosted);
        }
        room.state->joined_via = c.joined_via;
        EXPECT_EQ(side_panel_code(*room.state), c.expected);
    }
}

// Starts private and toggles twice, so both directions are covered and the toasts must come in the
// order of the clicks.
TEST(SidePanel, ThePrivacyChipTogglesWithItsTwoToasts) {
    ScriptedRoom room(Role::Host);
    room.state->private_room = true;
    toggle_room_privacy(*room.state);
    EXPECT_FALSE(room.state->private_room);
    toggle_room_privacy(*room.state);
    EXPECT_TRUE(room.state->private_room);
    EXPECT_EQ(room.toast_texts(), (std::vector<std::string>{"Open room: your friends can join with one click",
                                                            "Private room: your friends will ask you to let them in"}));
}

// In the narrowest panel an eight-character code leaves no room beside it:
// the privacy chip takes the next row, whole, and a click there toggles it.
class SidePanelChips : public widgets::testing::HeadlessGui {};

TEST_F(SidePanelChips, ThePrivacyChipIsNeverCutByALongCode) {
    constexpr float X = 10, Y = 10, W = 258, H = 620;
    struct Case {
        const char* code;
        const char* shown;
        // Whether the privacy chip is expected to wrap to the row below the code.
        bool own_row;
    };
    for (const Case& c : {Case{"ABCDEF", "ABC-DEF", false}, Case{"ABCDEFGH", "ABCD-EFGH", true}}) {
        SCOPED_TRACE(c.code);
        ScriptedRoom room(Role::Host);
        room.hosted->code_state = std::make_shared<records::CodePublisher>(std::nullopt, codes::CodeMode::Room);
        room.hosted->code_state->state().set_code(CodeStatus::ready(c.code));
        // Starts open, because the width below is measured for the "Open to friends" label and the
        // click must turn the room private.
        room.state->private_room = false;
        const auto draw = [&] {
            frame([&] {
                ImGui::SetNextWindowPos(ImVec2(X, Y));
                ImGui::SetNextWindowSize(ImVec2(W, H));
                ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
                ImGui::Begin("##gente", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
                ImGui::PopStyleVar();
                side_panel_frame_ui(*room.state, *context);
                ImGui::End();
            });
        };
        draw();
        // The 41 here and the 38 below are what each chip adds around its text; they must follow
        // the panel's layout.
        const float code_w = widgets::text_size(widgets::font_for(gui::Family::Proportional, 13), c.shown).x + 41;
        const float open_w =
            widgets::text_size(widgets::font_for(gui::Family::Proportional, 12), "Open to friends").x + 38;
        // The middle of the first chip row: 10 + 16 + 40 + 12 + 2 + 13 = 83 below the panel's
        // origin of 10, so y is 93. A wrapped chip starts at x 22 and is one 26-high row and a gap
        // of 6 lower, at y 125.
        const float row = Y + 16 + 40 + 12 + 2 + 13;
        const float chip_left = c.own_row ? X + 12 : X + 12 + code_w + 6;
        const float chip_y = c.own_row ? row + 26 + 6 : row;
        // Its far end is inside the panel, and a click there takes.
        const ImVec2 far_end(chip_left + open_w - 3, chip_y);
        ASSERT_LT(far_end.x, X + W);
        click(far_end, draw);
        EXPECT_TRUE(room.state->private_room);
    }
}

TEST(SidePanel, TheInviteDialogTakesTheBestLinkThereIs) {
    // Set before any link is made. The guest's expected link comes from the same conversion
    // function, so that case checks which link is picked and not how it is rewritten.
    util::set_page_base_url("https://tolvenar.example/");
    ScriptedRoom community(Role::Guest);
    community.state->community = RoomCommunity{};
    community.state->community_channel = CommunityChannel{};
    community.state->community_channel->invite = "tolvenar-comunidad:abc";
    // Also set here to show that the community's invite wins over the code this device joined
    // with.
    community.state->joined_via = "ABCDEF";
    open_invite_dialog(*community.state);
    EXPECT_EQ(community.state->invite_text, "tolvenar-comunidad:abc");

    // The hosted room's address is not ready: the dialog opens empty.
    ScriptedRoom host(Role::Host);
    open_invite_dialog(*host.state);
    EXPECT_EQ(host.state->invite_text, "");

    ScriptedRoom guest(Role::Guest);
    guest.state->joined_via = "tolvenar://sala/abc";
    open_invite_dialog(*guest.state);
    EXPECT_EQ(guest.state->invite_text, util::web_link_for_app_link("tolvenar://sala/abc"));

    ScriptedRoom lost(Role::Guest);
    open_invite_dialog(*lost.state);
    // Unset is different from the empty text above: here there is no link at all and the call
    // changes nothing, while the host's dialog opens and waits for its link.
    EXPECT_FALSE(lost.state->invite_text);
}

TEST(SidePanel, CountsTilesAndPills) {
    EXPECT_EQ(people_count_text(1), "1 person");
    EXPECT_EQ(people_count_text(2), "2 people");
    EXPECT_EQ(people_count_text(0), "0 people");
    // Index 15 is the last valid glyph and 16 the first that falls back. For the colours below, 7
    // is the last and 8 falls back.
    EXPECT_STREQ(community_glyph(16), community_glyph(0));
    EXPECT_STRNE(community_glyph(15), community_glyph(0));
    EXPECT_EQ(community_color(8), (theme::Rgba{0x3D, 0xD6, 0x8C, 255}));
    EXPECT_EQ(community_color(7), (theme::Rgba{0x9E, 0xA5, 0xB2, 255}));
    // 99 is the last count shown in full and 100 the first that is capped.
    const std::pair<std::uint64_t, const char*> pills[] = {{1, "1"}, {99, "99"}, {100, "99+"}, {5000, "99+"}};
    for (const auto& [count, text] : pills) EXPECT_EQ(unread_pill_text(count), text);
}

}  // namespace
}  // namespace tolvenar::room_screen
