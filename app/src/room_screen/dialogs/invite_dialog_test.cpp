/*
 * Drives the room invite dialog without a real window: each test sets fields of a scripted room's
 * state, draws frames through room_dialogs_ui and clicks buttons where they were last drawn. The
 * outcome is read back from the state's friend sets and queues, the clipboard and the toasts.
 * Button records are kept across frames, so a check that a button is absent needs them cleared
 * first.
 */
#include "call/harness_test_support.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/dialogs/invite_parts.h"
#include "room_screen/dialogs/room_dialogs.h"
#include "room_screen/room_test_support.h"
#include "widgets/headless_gui.h"

namespace tolvenar::room_screen {
namespace {

using testing::Role;
using testing::ScriptedRoom;
using namespace call::harness;

class InviteDialog : public widgets::testing::HeadlessGui {
protected:
    void draw(ScriptedRoom& room) {
        frame([&] { room_dialogs_ui(*room.state, *context); });
    }
    // A missing mark ends only this helper, because ASSERT returns from the function it stands in;
    // the calling test goes on to its own checks.
    void press(ScriptedRoom& room, std::string_view mark) {
        // Auto-sized layers settle over a frame or two before their buttons stay put.
        for (int i = 0; i < 3; ++i) draw(room);
        const auto button = dialogs::drawn_button(mark);
        ASSERT_TRUE(button) << mark;
        click(button->centre(), [&] { draw(room); });
    }
};

TEST_F(InviteDialog, InviteWaitsForTheLinkAndAnInvitedFriendStaysInvited) {
    ScriptedRoom room(Role::Host);  // a hosted room whose address is not ready
    const FriendEntry friend_entry{settings_store::UserId{1, 2, 3}, "Bea"};
    room.state->invitable_friends = {friend_entry};
    // An empty text is an open dialog still waiting for its link, while an unset one is a closed
    // dialog.
    room.state->invite_text = "";
    draw(room);
    EXPECT_EQ(room.state->invite_text, std::optional<std::string>(""));
    EXPECT_TRUE(take_repaint_request());  // polls for the link
    ASSERT_TRUE(dialogs::drawn_button("invitar"));
    EXPECT_FALSE(dialogs::drawn_button("invitar")->enabled);
    EXPECT_FALSE(dialogs::drawn_button("renovar-invitacion")->enabled);
    // A click on a disabled "Invite" marks and queues nothing.
    press(room, "invitar");
    EXPECT_TRUE(room.state->invited_friends.empty());
    EXPECT_TRUE(room.state->invites_to_send.empty());

    room.state->invite_text = "https://pages.example/#sala/abc";
    draw(room);
    EXPECT_TRUE(dialogs::drawn_button("invitar")->enabled);
    press(room, "invitar");
    EXPECT_EQ(room.state->invites_to_send, std::vector<FriendEntry>{friend_entry});
    EXPECT_TRUE(room.state->invited_friends.contains(friend_entry.id));

    // Closed and opened again: still "Invited", and nothing more is queued.
    room.state->invites_to_send.clear();
    // The frame drawn with the text unset lets the dialog pass through its closed state before it
    // opens again.
    room.state->invite_text.reset();
    draw(room);
    room.state->invite_text = "https://pages.example/#sala/abc";
    draw(room);
    EXPECT_TRUE(room.state->invited_friends.contains(friend_entry.id));
    EXPECT_TRUE(room.state->invites_to_send.empty());
}

TEST_F(InviteDialog, AGuestCopiesItsLinkAndIsOfferedNoRenewal) {
    ScriptedRoom room(Role::Guest);
    room.state->invite_text = "https://pages.example/#sala/xyz";
    // A hosting test run earlier in the same process may have drawn the renewal button, and its
    // old record would make the absence check fail.
    dialogs::forget_drawn_buttons();
    draw(room);
    EXPECT_TRUE(dialogs::drawn_button("copiar-enlace"));
    EXPECT_FALSE(dialogs::drawn_button("renovar-invitacion"));
    EXPECT_FALSE(dialogs::renew_room_invite(*room.state));
    press(room, "copiar-enlace");
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), "https://pages.example/#sala/xyz");
    EXPECT_FALSE(room.state->invite_text);
    EXPECT_TRUE(room.state->composer_focus_request);
    EXPECT_EQ(room.toast_texts(), std::vector<std::string>{"Link copied"});
}

}  // namespace
}  // namespace tolvenar::room_screen
