// The My rooms screen through the application object, reached from the
// Home screen's buttons: its forms, the confirmation that moves between
// rows, the give panel and what a gift's outcome makes of the room.
#include "shell/headless_test_support.h"

#include "codes/short_code.h"
#include "home/home_screen.h"
#include "home/my_rooms.h"
#include "util/formats.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <array>
#include <functional>

namespace tolvenar::shell {
namespace app_my_rooms_tests {

using settings_store::Friend;
using settings_store::FriendState;
using settings_store::SavedRoom;
namespace rr = social::room_request;

// Distinct ids, so that an online profile, a gift request or a gift in flight can be tied to
// exactly one friend of the give panel.
const settings_store::UserId BO{2}, CAI{3}, DEA{4};

// A room that holds its own keys. The two key arrays get neighbouring fills: with_keys("Casa", 1)
// has identity bytes of 1 and key bytes of 2. halves_of relies on that step of one, so change both
// together. Fills two apart, such as 1 and 3, give rooms that share no bytes.
SavedRoom with_keys(std::string name, std::uint8_t fill, bool group = false) {
    std::array<std::uint8_t, 32> identity, key;
    identity.fill(fill);
    key.fill(static_cast<std::uint8_t>(fill + 1));
    SavedRoom room;
    room.name = std::move(name);
    room.keys = social::saved_room_keys_text(identity, key);
    room.group = group;
    return room;
}

// A room known only by an invite code, with no keys. The flows expect such a row to offer Join and
// no copy button, and gift_outcome cannot take one because it reads the keys.
SavedRoom by_invite(std::string name) {
    SavedRoom room;
    room.name = std::move(name);
    room.invite = settings_store::SecretText("ABCDEF");
    return room;
}

// The code of with_keys(…, fill) in halves.
std::string halves_of(std::uint8_t fill, codes::CodeLength length) {
    std::array<std::uint8_t, 32> key;
    // The same fill + 1 as in with_keys. Only the key enters the code, not the identity.
    key.fill(static_cast<std::uint8_t>(fill + 1));
    std::string halves;
    util::fmt_short_code(codes::derive_short_code(key, length, codes::CodeMode::Room), halves);
    return halves;
}

// Drives the application frame by frame: a test writes to the ImGui input or straight into the
// app's state, runs frame(), then reads what the screen recorded while drawing. A state change
// shows in drawn() only after another frame.
class MyRooms : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        app->settings().name = "Ana";
        // The "@" prompt would push Home's rooms below the window's fold.
        app->settings().handle_hint_dismissed = true;
        frame();
    }
    const home::DrawnMyRooms& drawn() { return home::last_drawn_my_rooms(); }
    // Midpoint of each axis: an edge pair of 10 and 30 gives 20.
    static ImVec2 centre(const home::DrawnRect& r) { return ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2); }
    // The outcome of the frame in which the press is let go; one more frame
    // draws what the click changed.
    home::MyRoomsOutcome click(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        // A frame with the button still up, so ImGui sees the pointer over the item before the
        // press. A button fires by default on release, and only if the press began on it, hence
        // the separate down and up frames that follow.
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        // Copied, because drawn() is a reference to the last frame's record and the next frame
        // draws again.
        const home::MyRoomsOutcome outcome = drawn().outcome;
        frame();
        return outcome;
    }
    // The centre is worked out before the first frame of the click, so a rect inside the drawn
    // record may be passed even though the click redraws that record.
    home::MyRoomsOutcome click(const home::DrawnRect& r) { return click(centre(r)); }
    // From the Home screen: "See all" with rooms saved, else "New".
    void open_screen() {
        // Home has to be drawn with the settings the caller has just put in, since the button to
        // press is read from its record.
        frame();
        // A start that shows the change notes: Escape closes them first.
        if (!app->whats_new().empty()) {
            // ImGui looks Escape up through KeyMap, so the index stored here must be the one set
            // in KeysDown below. The key is held for one frame and released for another, so it is
            // not still down on the next screen.
            ImGui::GetIO().KeyMap[ImGuiKey_Escape] = 256;
            ImGui::GetIO().KeysDown[256] = true;
            frame();
            ImGui::GetIO().KeysDown[256] = false;
            frame();
        }
        const home::DrawnHome& home = home::last_drawn_home();
        click(home.see_all ? home.see_all->rect : home.new_room.rect);
        ASSERT_EQ(app->screen(), MainScreen::MyRooms);
        frame();
    }
    // Presence comes from a profile with a fresh time. A friend without one, like CAI in the give
    // flow, is drawn as Offline.
    void online(const settings_store::UserId& id) {
        pairing::FriendProfile profile;
        // Differs from the name in the friends list on purpose of the check: the panel is expected
        // to show "Bo", not this one.
        profile.name = "x";
        app->social().friend_profiles[id] = {profile, std::chrono::steady_clock::now()};
    }
    // Reads saved_settings() rather than settings(), in list order, so the flows check the saved
    // rooms and not just the live ones.
    std::vector<std::string> saved_names() {
        std::vector<std::string> names;
        for (const SavedRoom& room : app->saved_settings().rooms) names.push_back(room.name);
        return names;
    }
    void gift_outcome(const SavedRoom& room, bool delivered) {
        // The event names the room by its keys and name, not by its row. It is built before the
        // frame that handles it, so the room may be an element of the app's own list.
        ASSERT_TRUE(app->social().event_sender.try_send(
            social::social_event::RoomGiftResult{"Bo", *room.keys, room.name, delivered, BO}));
        frame();
    }
};

TEST_F(MyRooms, Flows) {
    using V = std::vector<std::string>;
    // Each flow states the rooms and friends to start from; run begins with the My rooms screen
    // open and one row drawn for each room.
    const struct Flow {
        const char* what;
        std::vector<SavedRoom> rooms;
        std::vector<Friend> friends;
        std::function<void()> run;
    } flows[] = {
        {"create a permanent room",
         {},
         {},
         [&] {
             // With no rooms the screen was reached through New, which arrives with the create
             // form already open.
             EXPECT_FALSE(drawn().no_rooms_text) << "the open form hides the empty line";
             ASSERT_TRUE(drawn().create);
             EXPECT_FALSE(drawn().create->enabled);
             app->social().new_room_name = "   ";
             frame();
             EXPECT_FALSE(drawn().create->enabled) << "a name of spaces";
             app->social().new_room_name = "  Cocina  ";
             {
                 // tx lives to the end of this block and keeps the channel open, so the start
                 // counts as under way. The name is already valid here, which leaves the start as
                 // the only reason for a disabled button.
                 auto [tx, rx] = make_room_start_channel();
                 app->set_room_start_for_testing(std::move(rx), false);
                 frame();
                 EXPECT_FALSE(drawn().create->enabled) << "while a start is under way";
             }
             frame();  // the start's end, its channel dropped
             ASSERT_FALSE(app->room_start_pending());
             frame();
             ASSERT_TRUE(drawn().create->enabled);
             const home::MyRoomsOutcome outcome = click(drawn().create->rect);
             // The spaces around the typed name are gone: "  Cocina  " is requested and saved as
             // "Cocina".
             EXPECT_EQ(outcome.request, social::RoomRequest(rr::CreatePermanent{"Cocina"}));
             EXPECT_FALSE(app->social().new_room_name);
             EXPECT_EQ(saved_names(), V{"Cocina"});
             ASSERT_EQ(app->saved_settings().rooms.size(), 1u);
             EXPECT_TRUE(social::saved_room_keys(app->saved_settings().rooms[0]));
             EXPECT_TRUE(app->room_start_pending()) << "the new room opens";
         }},
        {"save a friend's room by its code, trimmed and as typed",
         {},
         {},
         [&] {
             click(drawn().save_one.rect);
             ASSERT_TRUE(app->social().save_form);
             EXPECT_FALSE(app->social().new_room_name) << "one form at a time";
             // Only the outer spaces are dropped: " abc-def " is stored as "abc-def", with its
             // hyphen and lower case kept.
             app->social().save_form = social::SaveForm{"  Kitchen ", " abc-def "};
             frame();
             ASSERT_TRUE(drawn().save);
             EXPECT_TRUE(click(drawn().save->rect).changed);
             EXPECT_FALSE(app->social().save_form);
             ASSERT_EQ(app->saved_settings().rooms.size(), 1u);
             EXPECT_EQ(app->saved_settings().rooms[0].name, "Kitchen");
             EXPECT_EQ(app->saved_settings().rooms[0].invite->view(), "abc-def");
             frame();
             ASSERT_EQ(drawn().rows.size(), 1u);
             EXPECT_EQ(drawn().rows[0].subtitle, "Saved");
             EXPECT_EQ(drawn().rows[0].open.label, "Join");
             EXPECT_FALSE(drawn().rows[0].copy);
         }},
        {"a bad link is told before an empty name, and the form stays",
         {},
         {},
         [&] {
             click(drawn().save_one.rect);
             // Both fields are wrong, so the message shows which check comes first.
             app->social().save_form = social::SaveForm{"", "hola"};
             frame();
             click(drawn().save->rect);
             EXPECT_EQ(app->social().save_error, "that text is not a Tolvenar invite or code");
             // This link is accepted, so the blank name is the one error left.
             app->social().save_form->link = "ABCDEF";
             app->social().save_form->name = "  ";
             frame();
             click(drawn().save->rect);
             EXPECT_EQ(app->social().save_error, "Give it a name to find it later.");
             EXPECT_EQ(drawn().error, "Give it a name to find it later.");
             ASSERT_TRUE(app->social().save_form) << "the texts stay for another try";
             EXPECT_EQ(app->social().save_form->link, "ABCDEF");
             EXPECT_TRUE(app->settings().rooms.empty());
             ASSERT_TRUE(drawn().cancel);
             click(*drawn().cancel);
             EXPECT_FALSE(app->social().save_form);
             EXPECT_FALSE(app->social().save_error);
             EXPECT_TRUE(drawn().no_rooms_text);
         }},
        {"the confirmation moves to the last row clicked, which is deleted",
         {by_invite("R0"), by_invite("R1"), by_invite("R2"), by_invite("R3"), with_keys("R4", 1)},
         {},
         [&] {
             // Rows 0 to 3 hold invites and row 4 holds its own keys, which is why their hover
             // texts differ: taking row 4 away ends the room's code and link.
             click(drawn().rows[2].remove);
             ASSERT_TRUE(drawn().rows[2].confirm);
             EXPECT_EQ(drawn().rows[2].confirm->label, "Delete");
             EXPECT_EQ(drawn().rows[4].remove_hover, "Delete: its code and link will stop working forever");
             EXPECT_EQ(drawn().rows[3].remove_hover, "Remove from my rooms");
             click(drawn().rows[4].remove);
             EXPECT_FALSE(drawn().rows[2].confirm);
             ASSERT_TRUE(drawn().rows[4].confirm);
             EXPECT_TRUE(click(drawn().rows[4].confirm->rect).changed);
             EXPECT_EQ(saved_names(), (V{"R0", "R1", "R2", "R3"}));
             EXPECT_FALSE(app->social().confirm_row);
         }},
        {"the give panel lists the mutual friends, an offline one inert; a gift goes to the call start",
         {with_keys("Casa", 1)},
         {{BO, "Bo", FriendState::Mutual}, {CAI, "Cai", FriendState::Mutual}, {DEA, "Dea", FriendState::Sent}},
         [&] {
             online(BO);
             // Online but not mutual, so her absence from the panel can only come from the friend
             // state.
             online(DEA);
             ASSERT_TRUE(drawn().rows[0].share);
             click(*drawn().rows[0].share);
             // The value is a row index, so 0 means open on the first row; a closed panel is an
             // empty optional.
             EXPECT_EQ(drawn().give_panel, 0u);
             EXPECT_TRUE(drawn().rows[0].share_open);
             ASSERT_EQ(drawn().gifts.size(), 2u) << "only mutual friends";
             EXPECT_EQ(drawn().gifts[0].name, "Bo");
             EXPECT_EQ(drawn().gifts[0].status, "Online");
             EXPECT_TRUE(drawn().gifts[0].give.enabled);
             EXPECT_EQ(drawn().gifts[1].name, "Cai");
             EXPECT_EQ(drawn().gifts[1].status, "Offline");
             EXPECT_FALSE(drawn().gifts[1].give.enabled);
             EXPECT_EQ(drawn().gifts[1].give_hover, "They have to be connected to receive it.");
             EXPECT_EQ(click(drawn().gifts[0].give.rect).request, social::RoomRequest(rr::GiveRoom{0, BO}));
             EXPECT_EQ(drawn().give_panel, 0u) << "the panel stays open";
             // Put in by hand while BO is still online, so the gift under way is the only reason
             // for the button to be disabled.
             app->social().gifts_in_flight.insert(BO);
             frame();
             EXPECT_FALSE(drawn().gifts[0].give.enabled) << "a gift under way";
             // The same button closes the panel.
             click(*drawn().rows[0].share);
             EXPECT_FALSE(drawn().give_panel);
         }},
        {"a delivered gift makes the room a group room; a failed one leaves it",
         {with_keys("Casa", 1), with_keys("Patio", 3)},
         {{BO, "Bo", FriendState::Mutual}},
         [&] {
             gift_outcome(app->settings().rooms[1], false);
             gift_outcome(app->settings().rooms[0], true);
             EXPECT_TRUE(app->saved_settings().rooms[0].group);
             EXPECT_FALSE(app->saved_settings().rooms[1].group);
             frame();
             // Becoming a group room lengthens the code from six characters to eight, from the
             // same key. The two escaped bytes are the UTF-8 middle dot, and the space after them
             // ends the hex escape, which would otherwise take in the c of "code".
             EXPECT_EQ(drawn().rows[0].subtitle, "Group room \xc2\xb7 code " + halves_of(1, codes::CodeLength::Eight));
             EXPECT_EQ(drawn().rows[1].subtitle, "Yours \xc2\xb7 code " + halves_of(3, codes::CodeLength::Six));
         }},
        {"a group room from a friend: its eight-character code, copied, and Remove",
         {[] {
             // Built in a lambda called on the spot, because with_keys does not set who the room
             // came from.
             SavedRoom room = with_keys("Juegos", 5, true);
             room.from = "Bo";
             return room;
         }()},
         {},
         [&] {
             const std::string code = halves_of(5, codes::CodeLength::Eight);
             // Nine for an eight-character code: the split into halves adds one.
             ASSERT_EQ(code.size(), 9u);
             EXPECT_EQ(drawn().rows[0].subtitle, "Group room from Bo \xc2\xb7 code " + code);
             EXPECT_EQ(drawn().rows[0].open.label, "Open");
             EXPECT_EQ(drawn().rows[0].remove_hover, "Remove from my rooms: the rest of the group keeps it");
             // Overwritten first, so the text read back comes from the copy button and not from
             // earlier use.
             ImGui::SetClipboardText("");
             click(*drawn().rows[0].copy);
             EXPECT_EQ(std::string(ImGui::GetClipboardText()), code);
             EXPECT_EQ(click(drawn().rows[0].open.rect).request, social::RoomRequest(rr::OpenSaved{0}));
             click(drawn().rows[0].remove);
             ASSERT_TRUE(drawn().rows[0].confirm);
             EXPECT_EQ(drawn().rows[0].confirm->label, "Remove");
         }},
        {"removing a row above the open panel closes the panel",
         {by_invite("R0"), with_keys("Casa", 1)},
         {},
         [&] {
             click(*drawn().rows[1].share);
             ASSERT_EQ(drawn().give_panel, 1u);
             EXPECT_TRUE(drawn().add_friends_first);
             click(drawn().rows[0].remove);
             // Removing row 0 moves Casa from index 1 to 0. A panel still pointing at row 1 would
             // be past the end of the list.
             click(drawn().rows[0].confirm->rect);
             EXPECT_FALSE(app->social().give_row);
             EXPECT_FALSE(drawn().give_panel);
             EXPECT_EQ(saved_names(), V{"Casa"});
         }},
    };
    for (const Flow& flow : flows) {
        SCOPED_TRACE(flow.what);
        // A new application for each flow, so no form, confirmation or panel carries over. The
        // settings made in SetUp go with the old one and are set again here.
        make_app();
        app->settings().name = "Ana";
        app->settings().handle_hint_dismissed = true;
        // Must come before open_screen, which picks its Home button by whether rooms are saved.
        app->settings().rooms = flow.rooms;
        app->settings().friends = flow.friends;
        open_screen();
        // The flows index rows directly, so a wrong count ends the test here.
        ASSERT_EQ(drawn().rows.size(), flow.rooms.size());
        // A failed ASSERT inside a run leaves only that lambda; the flows after it still run.
        flow.run();
    }
}

}  // namespace app_my_rooms_tests
}  // namespace tolvenar::shell
