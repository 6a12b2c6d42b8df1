/*
 * Checks the invitation dialog by drawing it headless and clicking its buttons, and the renewal of
 * an invite against a real hosted room with guest processes. The dialog tests steer it through
 * invite_text: nullopt is closed, an empty string is open without a link, and other text is the
 * link. The last test draws nothing; it calls renew_room_invite and watches who can join and talk.
 */
#include "call/harness_test_support.h"
#include "call/hosting.h"
#include "room/dialogs/dialog_parts.h"
#include "room/dialogs/invite_parts.h"
#include "room/dialogs/room_dialogs.h"
#include "room/room_test_support.h"
#include "session/session.h"
#include "testing/headless_gui.h"
#include "util/page_links.h"

namespace tolvenar::room {
namespace {

using testing::Role;
using testing::ScriptedRoom;
using namespace call::harness;

class InviteDialog : public tolvenar::testing::HeadlessGui {
protected:
    void draw(ScriptedRoom& room) {
        frame([&] { room_dialogs_ui(*room.state, *context); });
    }
    // A missing button ends this helper, not the test that called it, since ASSERT_TRUE returns
    // just from the function it stands in.
    void press(ScriptedRoom& room, std::string_view mark) {
        // Auto-sized layers settle over a frame or two before their buttons stay put.
        for (int i = 0; i < 3; ++i) draw(room);
        const auto button = dialogs::drawn_button(mark);
        ASSERT_TRUE(button) << mark;
        const ImVec2 at((button->min.x + button->max.x) / 2, (button->min.y + button->max.y) / 2);
        // The pointer rests on the button for a frame, is held down for a frame and then released,
        // so the toolkit sees hover, press and release in separate frames, as with a real click.
        pointer(at, false);
        draw(room);
        pointer(at, true);
        draw(room);
        pointer(at, false);
        draw(room);
    }
};

TEST_F(InviteDialog, InviteWaitsForTheLinkAndAnInvitedFriendStaysInvited) {
    ScriptedRoom room(Role::Host);  // a hosted room whose address is not ready
    const FriendEntry friend_entry{ajustes::UserId{1, 2, 3}, "Bea"};
    room.state->invitable_friends = {friend_entry};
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
    // One click does two things: it queues the friend for sending and marks it as invited.
    EXPECT_EQ(room.state->invites_to_send, std::vector<FriendEntry>{friend_entry});
    EXPECT_TRUE(room.state->invited_friends.contains(friend_entry.id));

    // Closed and opened again: still "Invited", and nothing more is queued.
    room.state->invites_to_send.clear();
    // The mark in invited_friends has to outlive the closing, or the friend could be invited
    // twice.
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
    draw(room);
    // Refused for a guest even when called directly, without the button.
    EXPECT_FALSE(dialogs::renew_room_invite(*room.state));
    press(room, "copiar-enlace");
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), "https://pages.example/#sala/xyz");
    // Copying also closes the dialog and asks for the focus in the composer.
    EXPECT_FALSE(room.state->invite_text);
    EXPECT_TRUE(room.state->composer_focus_request);
    EXPECT_EQ(room.toast_texts(), std::vector<std::string>{"Link copied"});
}

// A hosted room of this process on loopback, with harness guests.
TEST(InviteRenewal, TheOldInviteNoLongerAdmitsAndTheMembersStay) {
    task::Runtime runtime{task::RuntimeOptions{}};
    net::RelaySettings settings;
    settings.relay = net::NoRelay{};
    auto hosting = runtime.block_on(
        call::host_and_attach(std::nullopt, std::move(settings), false, wire::Profile{"Ana", std::nullopt}, {}));
    ASSERT_TRUE(hosting) << to_text(hosting.error());
    LinkedCall linked = link_call(hosting.release_value());
    auto [events_tx, events_rx] = task::make_unbounded_channel<RoomEvent>();
    RoomStateStart room_start;
    room_start.runtime = runtime.executor();
    room_start.room_events = std::move(events_rx);
    auto state = begin_room_state(std::move(linked.link), std::move(room_start));
    const auto hosted = state->call->session->hosted_room();
    ASSERT_TRUE(hosted);
    // The invite text is read after the address is ready, as the guests have to connect with it.
    auto ready = hosted->address_ready;
    while (!ready.get()) ASSERT_TRUE(runtime.block_on(ready.changed()));
    const std::string old_invite = session::room_invite_text(*hosted);

    auto bea = joined(call::harness::start({ROOM_HARNESS_PATH, "join", old_invite, "Bea"}));
    ASSERT_TRUE(bea);
    // The dialog counts as open with the old link, so that the renewal can be seen to replace it.
    state->invite_text = util::web_link_for_app_link(old_invite);
    ASSERT_TRUE(dialogs::renew_room_invite(*state));
    const std::string new_invite = session::room_invite_text(*hosted);
    EXPECT_NE(new_invite, old_invite);
    EXPECT_EQ(state->invite_text, util::web_link_for_app_link(new_invite));

    // Started without joined(), since Eve is expected to print an error instead of entering.
    auto eve = call::harness::start({ROOM_HARNESS_PATH, "join", old_invite, "Eve"});
    ASSERT_TRUE(eve);
    EXPECT_TRUE(read_after(*eve, "error "));
    auto cai = joined(call::harness::start({ROOM_HARNESS_PATH, "join", new_invite, "Cai"}));
    ASSERT_TRUE(cai);
    // Bea, admitted with the old invite, is still in the room.
    ASSERT_TRUE(cai->process.write("hola Bea\n"));
    EXPECT_TRUE(read_after(bea->process, "chat " + cai->slot + " hola Bea"));

    for (Member* member : {&*bea, &*cai}) {
        member->process.close_stdin();
        EXPECT_EQ(member->process.wait(GUARD), 0);
    }
    // Eve's exit code is left unchecked, unlike the members', who must end with 0.
    eve->wait(GUARD);
    // Moving from an optional leaves it engaged, so the reset is needed for the state to hold no
    // call while the link closes.
    std::optional<CallLink> link = std::move(state->call);
    state->call.reset();
    runtime.block_on(close_call_link(std::move(link), false));
}

}  // namespace
}  // namespace tolvenar::room
