/*
 * Checks the member card in two ways. The tables need no drawn frame: they build the card's
 * content from a scripted room, place it from plain rectangles and run the closing rule on plain
 * inputs. The fixture after them draws the real card in a headless GUI, opens it through the
 * menu's dispatcher and changes the mouse and key state between frames. There the state carries
 * over from one step to the next, so the order of steps matters.
 */
#include "room_screen/member_card.h"

#include "room_screen/member_menu.h"
#include "room_screen/room_test_support.h"
#include "widgets/headless_gui.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>

namespace tolvenar::room_screen {
namespace {

using testing::Role;
using testing::ScriptedRoom;

// Slots of the scripted room: 2 is the user in both roles used here, 1 hosts when the user is a
// guest, and 3 is another member.
constexpr std::uint16_t ANA = 1, YO = 2, LUIS = 3;

std::vector<std::string> chip_texts(const widgets::ProfileCardView& view) {
    std::vector<std::string> out;
    for (const widgets::CardChip& chip : view.chips) out.push_back(chip.badge ? "badge " + chip.label : chip.label);
    return out;
}
// "label" for a primary enabled button, "(label)" for a disabled one, "label-" for a secondary one.
std::vector<std::string> button_texts(const widgets::ProfileCardView& view) {
    std::vector<std::string> out;
    for (const widgets::CardAction& a : view.actions)
        out.push_back(!a.enabled ? "(" + a.label + ")" : a.primary ? a.label : a.label + "-");
    return out;
}

documents::CheckedBadgeProof badge_proof() {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(5);
    return documents::CheckedBadgeProof{std::nullopt, {},           identity::IdentityKey::from_seed(seed).user_id(),
                                        std::nullopt, std::nullopt, false};
}

gui::Texture small_texture() { return gui::Texture::from_picture(gui::Picture{2, 2, std::vector<std::uint8_t>(16, 255)}); }

TEST(MemberCardContent, ChipsAndButtonsFitThePerson) {
    struct Case {
        const char* what;
        Role role;
        std::uint16_t slot;
        std::function<void(RoomScreenState&, RoomMemberView&)> set;
        std::vector<std::string> chips;
        std::vector<std::string> buttons;
        bool volume;
    };
    // A friend request is primary until a screen or camera button leads; then it turns secondary
    // and gets the dash. Report stays secondary even as the only button, as for a friend.
    const Case cases[] = {
        {"the own card", Role::Guest, YO, [](auto&, auto&) {}, {"You"}, {"Edit profile"}, false},
        {"the own card while hosting, camera on", Role::Host, YO,
         [](auto& s, auto&) { s.own_camera.emplace(); },
         {"You", "Host", "Camera on"}, {"Edit profile"}, false},
        {"the host", Role::Guest, ANA, [](auto&, auto&) {}, {"Host"}, {"Send friend request", "Report-"}, true},
        {"deafened and muted shows deafened", Role::Guest, LUIS,
         [](auto&, auto& m) { m.muted = m.deafened = true; },
         {"Deafened"}, {"Send friend request", "Report-"}, true},
        {"a screen share leads", Role::Guest, LUIS,
         [](auto&, auto& m) { m.share = testing::SCREEN; },
         {"Sharing screen"}, {"Watch their screen", "Send friend request-", "Report-"}, true},
        {"a watched share", Role::Guest, LUIS,
         [](auto& s, auto& m) {
             m.share = testing::SCREEN;
             s.watched_screens = {LUIS};
         },
         {"Sharing screen"}, {"Stop watching their screen", "Send friend request-", "Report-"}, true},
        {"a camera stream is no screen", Role::Guest, LUIS,
         [](auto& s, auto& m) {
             // The member has a share here too, but also a camera picture: the card must offer
             // enlarging and no watching.
             m.share = wire::ShareInfo{640, 480, 15, false};
             s.camera_textures.emplace(LUIS, CameraPicture{small_texture(), s.now()});
         },
         {"Camera on"}, {"Enlarge their camera", "Send friend request-", "Report-"}, true},
        {"a friend", Role::Guest, LUIS, [](auto& s, auto&) { s.befriended.insert(LUIS); }, {"Friend"}, {"Report-"},
         true},
        {"a request on its way", Role::Guest, LUIS, [](auto& s, auto&) { s.friend_requests_sent.insert(LUIS); }, {},
         {"(Friend request sent)", "Report-"}, true},
        {"their request waits", Role::Guest, LUIS,
         [](auto& s, auto&) { s.room_friend_requests.push_back({LUIS, {}}); }, {},
         {"Accept friend request", "Report-"}, true},
        {"a restricted member", Role::Guest, LUIS,
         [](auto& s, auto&) {
             // The proof holds both a sanction and a badge; the single chip expected shows that
             // the sanction hides the badge.
             documents::CheckedBadgeProof proof = badge_proof();
             proof.sanction.emplace();
             proof.badge = documents::Badge{};
             s.member_badges.emplace(LUIS, proof);
         },
         {"Restricted"}, {"Send friend request", "Report-"}, true},
        {"a member wearing a badge", Role::Guest, LUIS,
         [](auto& s, auto&) {
             documents::CheckedBadgeProof proof = badge_proof();
             proof.badge = documents::Badge{};
             proof.badge->label = "Tester";
             s.member_badges.emplace(LUIS, proof);
         },
         {"badge Tester"}, {"Send friend request", "Report-"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRoom room(c.role);
        c.set(*room.state, room.state->members.at(c.slot));
        const std::optional<MemberCardContent> content = member_card_content(*room.state, c.slot);
        ASSERT_TRUE(content);
        EXPECT_EQ(chip_texts(content->view), c.chips);
        EXPECT_EQ(button_texts(content->view), c.buttons);
        // Button i says what view action i does, so lists of different lengths could tie a click
        // to the wrong action.
        EXPECT_EQ(content->buttons.size(), content->view.actions.size());
        EXPECT_EQ(content->volume, c.volume);
    }
    ScriptedRoom room;
    EXPECT_FALSE(member_card_content(*room.state, 9));
}

TEST(MemberCardPlacement, BesideTheAnchorAndInsideTheScreen) {
    struct Case {
        const char* what;
        CardRect screen, anchor;
        float height;
        ImVec2 expected;
    };
    // Beside the anchor the gap is 10: 250 + 10 = 260 on the right, and 260 + 340 = 600 fits in
    // 680. With the anchor at 900 to 1140 the right side would end at 1490, past 1200, so the card
    // goes to 900 - 10 - 340 = 550.
    const Case cases[] = {
        {"679 wide centres", {0, 0, 679, 800}, {10, 100, 250, 150}, 420, {679.f / 2 - 170, 190}},
        {"centred, at least 16 from the top", {0, 0, 600, 400}, {10, 100, 250, 150}, 420, {130, 16}},
        {"680 wide goes beside the anchor", {0, 0, 680, 800}, {10, 100, 250, 150}, 420, {260, 100}},
        {"no room on the right: to the left", {0, 0, 1200, 800}, {900, 100, 1140, 150}, 420, {550, 100}},
        {"kept 8 from the left", {0, 0, 700, 800}, {200, 100, 400, 150}, 420, {8, 100}},
        {"near the bottom it moves up", {0, 0, 1200, 800}, {10, 600, 250, 650}, 420, {260, 372}},
        {"never above the top", {0, 50, 1200, 450}, {10, 300, 250, 350}, 500, {260, 58}},
    };
    // At the edges, 200 - 10 - 340 = -150 is raised to 8, and a low anchor gives 800 - 8 - 420 =
    // 372. A card of 500 on a screen from 50 to 450 would start at -58, so the top margin wins
    // with 50 + 8 = 58.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ImVec2 at = member_card_position(c.screen, c.anchor, c.height);
        EXPECT_FLOAT_EQ(at.x, c.expected.x);
        EXPECT_FLOAT_EQ(at.y, c.expected.y);
    }
}

TEST(MemberCardClosing, ThePressThatOpenedItNeverClosesIt) {
    struct Case {
        const char* what;
        CardCloseInputs in;
        bool stays;
    };
    // The rows with several inputs pin the order: a clicked button closes even with a menu open,
    // an open menu outranks Escape and an outside press, and the first frame excuses the outside
    // press but not Escape.
    const Case cases[] = {
        {"nothing happens", {}, true},
        {"a button closes it", {.button_clicked = true, .popup_open = true}, false},
        {"Escape closes it", {.escape = true, .opened_this_frame = true}, false},
        {"a menu keeps it", {.popup_open = true, .escape = true, .press_outside = true}, true},
        {"a press outside closes it", {.press_outside = true}, false},
        {"but not in its first frame", {.opened_this_frame = true, .press_outside = true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(member_card_stays_open(c.in), c.stays);
    }
}

class MemberCardUi : public widgets::testing::HeadlessGui {
protected:
    // One whole frame. NewFrame turns the io state into clicks and key presses, so a test sets its
    // input before calling this.
    void card_frame(RoomScreenState& state) {
        ImGui::NewFrame();
        room_member_card_ui(state, *context);
        ImGui::Render();
    }
    // Opens the card as a menu pick does. The rectangle goes in first because the dispatcher
    // anchors the card to it, or to the screen's centre without one.
    void open(RoomScreenState& state, std::uint16_t slot, RowRect anchor) {
        state.row_rects[slot] = anchor;
        apply_member_action(state, *context, slot, MemberAction::OpenCard);
    }
    // The window reaches 40 beyond the card on each side, which is taken off here. Call it only
    // after a card was drawn: FindWindowByName gives null for a window never begun.
    static CardRect drawn_card() {
        ImGuiWindow* window = ImGui::FindWindowByName("##tarjeta-miembro");
        return {window->InnerRect.Min.x + 40, window->InnerRect.Min.y + 40, window->InnerRect.Max.x - 40,
                window->InnerRect.Max.y - 40};
    }
};

TEST_F(MemberCardUi, ClosesOnAPressOutsideOrEscapeAndWhenThePersonLeaves) {
    ScriptedRoom room;
    RoomScreenState& s = *room.state;
    ImGuiIO& io = ImGui::GetIO();
    // Opened by a press in the frame that draws it: it stays.
    io.MousePos = ImVec2(900, 650);
    // The button goes down before NewFrame, so ImGui reports the click in the same frame in which
    // the card opens and is drawn.
    io.MouseDown[0] = true;
    ImGui::NewFrame();
    open(s, LUIS, RowRect{10, 100, 250, 150});
    room_member_card_ui(s, *context);
    ImGui::Render();
    EXPECT_TRUE(s.member_card);
    io.MouseDown[0] = false;
    card_frame(s);
    ASSERT_TRUE(s.member_card);
    // Presses on the card and on the anchor keep it.
    for (const ImVec2 at : {ImVec2(400, 110), ImVec2(100, 120)}) {
        // The card spans 250 + 10 = 260 to 600 across, so (400, 110) is on it; (100, 120) is
        // inside the anchor.
        io.MousePos = at;
        io.MouseDown[0] = true;
        card_frame(s);
        io.MouseDown[0] = false;
        card_frame(s);
        EXPECT_TRUE(s.member_card) << at.x;
    }
    // A right press elsewhere closes it.
    io.MousePos = ImVec2(900, 650);
    io.MouseDown[1] = true;
    card_frame(s);
    io.MouseDown[1] = false;
    EXPECT_FALSE(s.member_card);

    io.KeyMap[ImGuiKey_Escape] = 27;  // as the window's backend maps it
    open(s, LUIS, RowRect{10, 100, 250, 150});
    card_frame(s);
    io.KeysDown[27] = true;
    card_frame(s);
    io.KeysDown[27] = false;
    EXPECT_FALSE(s.member_card);

    open(s, LUIS, RowRect{10, 100, 250, 150});
    card_frame(s);
    s.members.erase(LUIS);
    card_frame(s);
    EXPECT_FALSE(s.member_card);
}

TEST_F(MemberCardUi, RemembersEachMembersHeight) {
    ScriptedRoom room;
    RoomScreenState& s = *room.state;
    // An anchor low on the 700-high screen: the card's bottom keeps 8 above
    // the screen's once its real height is known.
    open(s, LUIS, RowRect{10, 600, 250, 650});
    // Nothing is measured yet, so the first frame places the card for a height of 420: 700 - 8 -
    // 420 = 272.
    card_frame(s);
    const CardRect first = drawn_card();
    EXPECT_FLOAT_EQ(first.min_y, 700 - 8 - MEMBER_CARD_FIRST_HEIGHT);
    EXPECT_FLOAT_EQ(first.min_x, 260);
    card_frame(s);
    const CardRect second = drawn_card();
    const float height = second.max_y - second.min_y;
    // Were the real height 420 as well, the next check could not tell whether the measured value
    // was used.
    EXPECT_NE(height, MEMBER_CARD_FIRST_HEIGHT);
    EXPECT_FLOAT_EQ(second.min_y, 700 - 8 - height);

    // Another member's card starts from 420 again; Luis's keeps its own.
    open(s, ANA, RowRect{10, 600, 250, 650});
    card_frame(s);
    EXPECT_FLOAT_EQ(drawn_card().min_y, 700 - 8 - MEMBER_CARD_FIRST_HEIGHT);
    open(s, LUIS, RowRect{10, 600, 250, 650});
    // One frame is enough here: the height measured earlier for Luis must apply at once.
    card_frame(s);
    EXPECT_FLOAT_EQ(drawn_card().min_y, 700 - 8 - height);
}

}  // namespace
}  // namespace tolvenar::room_screen
