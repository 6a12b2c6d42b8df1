/*
 * Draws the room's dialogs, request prompts and consent card without a real window and checks
 * their order, sizes and answers. A test fills a ScriptedRoom's state, draws frames over it, then
 * presses buttons by mark or sends Escape and reads the state and the sent messages back. Presses
 * depend on the rectangles that the last draw recorded, so a button has to be drawn before it can
 * be pressed. The plain tests at the side check the width rules alone.
 */
#include "widgets/dialog_frame.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/dialogs/report.h"
#include "room_screen/dialogs/request_prompts.h"
#include "room_screen/dialogs/room_dialogs.h"
#include "room_screen/room_test_support.h"
#include "widgets/headless_gui.h"

#include <imgui_internal.h>

namespace tolvenar::room_screen {
namespace {

using testing::Role;
using testing::ScriptedRoom;

// The entry in KeysDown that SetUp maps to Escape; setting it true counts as holding the key.
constexpr int DIALOGS_ESCAPE_KEY = 256;

// The room's dialogs drawn over a window of the given size, with the
// pointer and keys a test sets between frames.
class RoomDialogs : public widgets::testing::HeadlessGui {
protected:
    // The base runs first, because GetIO needs a current ImGui context.
    void SetUp() override {
        HeadlessGui::SetUp();
        ImGui::GetIO().KeyMap[ImGuiKey_Escape] = DIALOGS_ESCAPE_KEY;
    }
    void draw(ScriptedRoom& room) {
        frame([&] {
            // A button behind the dialogs, which no click through a backdrop may reach.
            ImGui::SetCursorScreenPos(ImVec2(4, 4));
            // Counts each click that gets through to the window below, so a test can require that
            // it stays at 0.
            if (ImGui::Button("detras", ImVec2(60, 30))) ++behind_clicks;
            room_dialogs_ui(*room.state, *context);
        });
    }
    void press_at(ScriptedRoom& room, ImVec2 at) {
        click(at, [&] { draw(room); });
    }
    // Presses a dialog button where it was drawn last.
    void press(ScriptedRoom& room, std::string_view mark) {
        // Auto-sized layers settle over a frame or two before their buttons stay put.
        for (int i = 0; i < 3; ++i) draw(room);
        const auto button = dialogs::drawn_button(mark);
        // A fatal assertion leaves only this helper, so the calling test carries on after a mark
        // that was not found.
        ASSERT_TRUE(button) << mark;
        press_at(room, button->centre());
    }
    // One frame with the key down and one with it up. Without the second, the next call would look
    // like the same key still held instead of a new press.
    void escape(ScriptedRoom& room) {
        ImGui::GetIO().KeysDown[DIALOGS_ESCAPE_KEY] = true;
        draw(room);
        ImGui::GetIO().KeysDown[DIALOGS_ESCAPE_KEY] = false;
        draw(room);
    }
    void size(float width, float height) { ImGui::GetIO().DisplaySize = ImVec2(width, height); }
    // The display order of a layer's framed window; higher is in front.
    int order_of(const char* id) {
        // ImGui keeps its windows in display order, back to front, so the index serves as the
        // depth. The result is -1 when no window has that name.
        ImGuiContext& g = *ImGui::GetCurrentContext();
        for (int i = 0; i < g.Windows.Size; ++i)
            if (std::string_view(g.Windows[i]->Name) == id) return i;
        return -1;
    }

    int behind_clicks = 0;
};

TEST(DialogFrame, WidthFollowsTheWindowWithinItsLimits) {
    struct Row {
        const char* name;
        float usable, limit, width;
    };
    // The expected widths fit the usable width less 64, held between 240 and the limit: 200 gives
    // 136 and is raised to 240, 304 gives exactly 240, 400 gives 336, and 1180 gives 1116 and is
    // cut to 460.
    const Row rows[] = {
        {"narrower than 304 stays 240", 200, 460, 240},
        {"exactly 304", 304, 460, 240},
        {"in between", 400, 460, 336},
        {"wide window meets the limit", 1180, 460, 460},
        {"usable width on the 1/32 grid", 400.01f, 460, 336},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FLOAT_EQ(widgets::dialog_width(row.usable, row.limit), row.width);
    }
}

// The leave dialog is layer 4 and the report layer 6, so with both open the report must be in
// front and be the one to close first.
TEST_F(RoomDialogs, StackedDialogsDrawInOrderAndOnlyTheTopOneTakesEscapeAndClicks) {
    ScriptedRoom room(Role::Host);
    room.state->leave_prompt = true;
    open_report_dialog(*room.state, 3, "Luis", ReportProfile{});
    draw(room);
    draw(room);
    EXPECT_LT(order_of("##salir-de-la-sala"), order_of("##denuncia"));

    // The button behind the backdrops never fires; the click closes the top dialog only.
    press_at(room, ImVec2(30, 20));
    // The point (30, 20) lies inside the hidden button, which covers 4 to 64 across and 4 to 34
    // down, so a click that passed the backdrop would be counted here.
    EXPECT_EQ(behind_clicks, 0);
    EXPECT_FALSE(room.state->pending_report);
    EXPECT_TRUE(room.state->leave_prompt);

    // Escape does nothing while a popup is open.
    open_report_dialog(*room.state, 3, "Luis", ReportProfile{});
    draw(room);
    ImGui::GetIO().KeysDown[DIALOGS_ESCAPE_KEY] = true;
    // Starts as true so that the check below passes only if end_dialog really ran and answered
    // false.
    bool closed_with_popup = true;
    frame([&] {
        ImGui::OpenPopup("menu");
        if (ImGui::BeginPopup("menu")) ImGui::EndPopup();
        // The layer is passed as topmost, which leaves the open popup as the reason for Escape not
        // closing it.
        widgets::DialogLayer layer = widgets::begin_dialog("##prueba-capa", 460, true);
        closed_with_popup = widgets::end_dialog(layer);
    });
    // The key goes up before the popup closes; still held, it could act on the dialogs in the
    // frames that follow.
    ImGui::GetIO().KeysDown[DIALOGS_ESCAPE_KEY] = false;
    EXPECT_FALSE(closed_with_popup);
    // CloseCurrentPopup acts on the popup being drawn, so it has to be called between BeginPopup
    // and EndPopup.
    frame([] {
        if (ImGui::BeginPopup("menu")) {
            ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
    });
    draw(room);

    // Each Escape takes off one layer: the first closes the report and leaves the leave prompt,
    // the second closes that too.
    escape(room);
    EXPECT_FALSE(room.state->pending_report);
    EXPECT_TRUE(room.state->leave_prompt);
    escape(room);
    EXPECT_FALSE(room.state->leave_prompt);
    // Escape on the leave prompt counts as a cancel, so no leave is recorded.
    EXPECT_FALSE(room.state->leave_requested);
}

TEST_F(RoomDialogs, LeaveNamesTheNextHostAndRecordsTheAnswer) {
    struct Row {
        const char* name;
        const char* button;
        bool leave_requested;
        bool close_for_everyone;
        bool prompt_open;
    };
    // Both confirming buttons leave leave_prompt set and record leave_requested; cancelling clears
    // the prompt and records nothing. Closing for everyone sets both flags.
    const Row rows[] = {
        {"leave", "salir-dejar", true, false, true},
        {"close for everyone", "salir-cerrar-para-todos", true, true, true},
        {"cancel", "salir-cancelar", false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRoom room(Role::Host);
        room.state->leave_prompt = true;
        draw(room);
        press(room, row.button);
        EXPECT_EQ(room.state->leave_requested, row.leave_requested);
        EXPECT_EQ(room.state->close_for_everyone, row.close_for_everyone);
        EXPECT_EQ(room.state->leave_prompt, row.prompt_open);
        // A confirmed leave is not drawn again.
        EXPECT_FALSE(dialogs::leave_dialog_open(*room.state));
    }
}

TEST_F(RoomDialogs, ControlRequestsAreAnsweredOneMemberAtATime) {
    ScriptedRoom room;
    // The requests need a running share: without one they are cleared on the next draw, as a later
    // test checks.
    room.state->screen_share_stop = std::make_unique<testing::FakeShare>();
    // Member 3 asks twice, with member 1 in between, so that one answer has to remove entries that
    // are not side by side.
    room.state->control_requests = {3, 1, 3};
    size(300, 600);
    draw(room);
    ASSERT_TRUE(ImGui::FindWindowByName("##permiso-control"));
    // A 300 wide window less 32 leaves 268.
    EXPECT_FLOAT_EQ(ImGui::FindWindowByName("##permiso-control")->Size.x, 268);
    press(room, "control-negar");
    // "No" tells nobody and drops every request of that member.
    EXPECT_TRUE(room.sent_of<wire::guest::GrantControl>().empty());
    EXPECT_EQ(room.state->control_requests, std::vector<std::uint16_t>{1});
    EXPECT_FALSE(room.state->accepted_controller);

    // The same card now stands for member 1, the only one left in the list after the refusal.
    press(room, "control-permitir");
    const auto grants = room.sent_of<wire::guest::GrantControl>();
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].viewer, std::optional<std::uint16_t>(1));
    EXPECT_EQ(room.state->accepted_controller, std::optional<std::uint16_t>(1));
    EXPECT_TRUE(room.state->control_requests.empty());
}

// The consent card sits in the top right corner, and below the sharer's own
// banner when the stage drew one, so that "Stop sharing" stays in reach.
TEST_F(RoomDialogs, TheConsentCardStaysBelowTheSharingBanner) {
    // With a banner ending at 120 the card starts at 128; without one it starts at 16. Its right
    // edge is at 884 in both cases, 16 in from a width of 900.
    for (const std::optional<float> banner : {std::optional<float>{}, std::optional<float>(120.f)}) {
        SCOPED_TRACE(banner ? "under a banner" : "no banner");
        ScriptedRoom room;
        room.state->screen_share_stop = std::make_unique<testing::FakeShare>();
        room.state->control_requests = {3};
        size(900, 600);
        room.state->sharing_banner_bottom = banner;
        draw(room);
        const ImGuiWindow* card = ImGui::FindWindowByName("##permiso-control");
        ASSERT_TRUE(card);
        EXPECT_FLOAT_EQ(card->Pos.y, banner ? *banner + 8 : 16.f);
        EXPECT_FLOAT_EQ(card->Pos.x + card->Size.x, 900 - 16);
    }
}

TEST_F(RoomDialogs, StoppingTheShareForgetsEveryControlRequest) {
    ScriptedRoom room;
    room.state->control_requests = {3, 1};
    draw(room);
    EXPECT_TRUE(room.state->control_requests.empty());
    // ImGui keeps a window's record after it stops being drawn, so a found window still has to be
    // inactive. The lookup comes first because it may return null.
    EXPECT_FALSE(ImGui::FindWindowByName("##permiso-control") &&
                 ImGui::FindWindowByName("##permiso-control")->Active);
}

TEST_F(RoomDialogs, RequestPromptsComeAfterTheDialogsAndBeforeTheConsentCard) {
    ScriptedRoom room;
    draw(room);
    // Nothing listed: no panel at all.
    EXPECT_FALSE(ImGui::FindWindowByName("##peticiones-sala"));

    // One entry of each kind, so that the dialog, the prompts and the consent card all show in the
    // same frame and can be compared.
    room.state->leave_prompt = true;
    room.state->knocks = {{settings_store::UserId{4}, "Dani"}};
    room.state->screen_share_stop = std::make_unique<testing::FakeShare>();
    room.state->control_requests = {3};
    draw(room);
    draw(room);
    EXPECT_LT(order_of("##salir-de-la-sala"), order_of("##peticiones-sala"));
    EXPECT_LT(order_of("##peticiones-sala"), order_of("##permiso-control"));
}

TEST(RequestPrompts, CardsAreTheWindowLess32AtMost380) {
    EXPECT_FLOAT_EQ(request_prompt_width(300), 268);
    // 412 is where the limit begins: 412 less 32 is exactly 380.
    EXPECT_FLOAT_EQ(request_prompt_width(412), 380);
    EXPECT_FLOAT_EQ(request_prompt_width(1180), 380);
}

TEST_F(RoomDialogs, RequestPromptsListKnocksFirstAndSettleEachAnswer) {
    ScriptedRoom room;
    room.state->own_identity = settings_store::UserId{2};
    const settings_store::UserId dani{4}, eva{5};
    // Dani knocked twice; Luis and then Ana asked to be friends.
    room.state->knocks = {{dani, "Dani"}, {eva, "Eva"}, {dani, "Dani"}};
    // Slot 3 is Luis and slot 1 is Ana; the list order, not the slot number, decides the order of
    // the cards.
    room.state->room_friend_requests = {{3, settings_store::UserId{9}}, {1, settings_store::UserId{8}}};
    size(300, 700);
    for (int i = 0; i < 3; ++i) draw(room);
    const ImGuiWindow* panel = ImGui::FindWindowByName("##peticiones-sala");
    ASSERT_TRUE(panel);
    EXPECT_FLOAT_EQ(panel->Size.x, 268);
    // The panel keeps 16 from the right edge: 300 less 16 less 268 puts its left edge at 16 too.
    EXPECT_FLOAT_EQ(panel->Pos.x, 300 - 16 - 268);
    // One card each, knocks first, in their order.
    const char* marks[] = {"peticion-entrar-0", "peticion-entrar-1", "peticion-entrar-2", "peticion-aceptar-0",
                           "peticion-aceptar-1"};
    float above = 0;
    for (const char* mark : marks) {
        SCOPED_TRACE(mark);
        const auto button = dialogs::drawn_button(mark);
        ASSERT_TRUE(button);
        // Each card's button must start strictly lower than the one before. Dani's repeated knock
        // still has a card of its own, so three knock cards come before the two friend requests.
        EXPECT_GT(button->min.y, above);
        above = button->min.y;
    }

    // Letting Dani in takes both of Dani's cards; the App hears one answer.
    press(room, "peticion-entrar-0");
    EXPECT_EQ(room.state->knocks, (std::vector<FriendEntry>{{eva, "Eva"}}));
    ASSERT_EQ(room.state->knock_answers.size(), 1u);
    EXPECT_EQ(room.state->knock_answers[0].id, dani);
    EXPECT_TRUE(room.state->knock_answers[0].accept);
    // The marks count positions in the current list, so with Dani's entries gone index 0 is now
    // Eva.
    press(room, "peticion-no-entrar-0");
    EXPECT_TRUE(room.state->knocks.empty());
    ASSERT_EQ(room.state->knock_answers.size(), 2u);
    EXPECT_EQ(room.state->knock_answers[1].id, eva);
    EXPECT_FALSE(room.state->knock_answers[1].accept);

    // "Not now" only drops the request; "Accept" answers it in the call.
    room.sent();
    press(room, "peticion-ahora-no-0");
    ASSERT_EQ(room.state->room_friend_requests.size(), 1u);
    // Index 0 was Luis in slot 3; dropping him moves Ana in slot 1 up to index 0, which is the
    // card the next press accepts.
    EXPECT_EQ(room.state->room_friend_requests[0].slot, 1);
    EXPECT_TRUE(room.sent_of<wire::guest::FriendRequest>().empty());
    press(room, "peticion-aceptar-0");
    EXPECT_TRUE(room.state->room_friend_requests.empty());
    const auto sent = room.sent_of<wire::guest::FriendRequest>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, 1);
    EXPECT_EQ(room.toast_texts().back(), "Ana and you are now friends");
    // One more frame with both lists empty, after which the panel's window is still on record but
    // no longer active.
    draw(room);
    EXPECT_FALSE(ImGui::FindWindowByName("##peticiones-sala")->Active);
}

TEST_F(RoomDialogs, AcceptingThroughAnOlderHostKeepsTheRequest) {
    ScriptedRoom room(Role::Guest, 3);
    room.state->own_identity = settings_store::UserId{2};
    room.state->room_friend_requests = {{3, settings_store::UserId{9}}};
    draw(room);
    press(room, "peticion-aceptar-0");
    // The accept could not be passed on, so the request stays listed and the toast offers another
    // way.
    EXPECT_EQ(room.state->room_friend_requests.size(), 1u);
    EXPECT_EQ(room.toast_texts(), std::vector<std::string>{"The host's Tolvenar is older and can't pass friend requests "
                                                           "on yet. Use your friend link instead."});
}

}  // namespace
}  // namespace tolvenar::room_screen
