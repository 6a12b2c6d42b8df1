// The stage's lists and the requests its header and screen toolbar raise,
// drawn without a window: the pointer is set where the toolbar's buttons
// sit and pressed through the toolkit's input.
#include "room_screen/stage/stage.h"

#include "room_screen/room_test_support.h"
#include "room_screen/stage/stage_notices.h"
#include "widgets/headless_gui.h"

#include <gtest/gtest.h>

namespace tolvenar::room_screen {
namespace {

using testing::Role;
using testing::ScriptedRoom;

// All three members share, and slot 2, the room's own, is missing from the first result. Watching
// 3 then leaves only 1, while member_slots still lists everyone, oneself and the watched included.
TEST(StageLists, UnwatchedSharersLeaveOutOneselfAndTheWatched) {
    ScriptedRoom room;
    RoomScreenState& state = *room.state;
    for (std::uint16_t s : {1, 2, 3}) state.members.at(s).share = testing::SCREEN;
    EXPECT_EQ(unwatched_sharers(state), (std::vector<std::uint16_t>{1, 3}));
    state.watched_screens = {3};
    EXPECT_EQ(unwatched_sharers(state), (std::vector<std::uint16_t>{1}));
    EXPECT_EQ(member_slots(state), (std::vector<std::uint16_t>{1, 2, 3}));
}

// Every copy of the target moves to the end: {2, 1, 2, 3} with target 2 becomes {1, 3, 2, 2}. A
// target that is not in the list, or an empty list, changes nothing.
TEST(StageLists, TheTargetGoesLastAndTheRestKeepTheirOrder) {
    struct Case {
        std::vector<std::uint16_t> in;
        std::uint16_t target;
        std::vector<std::uint16_t> out;
    } cases[] = {
        {{1, 2, 3}, 2, {1, 3, 2}},
        {{2, 1, 2, 3}, 2, {1, 3, 2, 2}},
        {{1, 3}, 2, {1, 3}},
        {{}, 0, {}},
    };
    // Taken by non-const reference because the sort works in place on the case's own input.
    for (Case& c : cases) {
        sort_ids_target_last(c.in, c.target);
        EXPECT_EQ(c.in, c.out);
    }
}

// Each case starts out watching 3 and 1 and controlling 3 with Ctrl held. The sent messages are
// compared in order, so a release sent after the list empties would fail.
TEST(StageHeader, RequestsApplyInTheirOrder) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, since none of the lambdas captures anything.
        void (*set)(HeaderRequests&);
        std::vector<std::size_t> sent;
        std::vector<std::uint16_t> watched;
        StageFocus focus;
        bool controlling;
    } cases[] = {
        // The control ends (Ctrl up, then the release) before the list empties.
        {"stop watching while controlling", [](HeaderRequests& r) { r.stop_watching = true; }, {22, 23, 11}, {}, StageFocus::none(), false},
        {"stop controlling alone", [](HeaderRequests& r) { r.stop_controlling = true; }, {22, 23}, {3, 1}, StageFocus::none(), false},
        {"full screen takes the first screen", [](HeaderRequests& r) { r.full_screen = true; }, {}, {3, 1}, StageFocus::screen(3), true},
        {"a switch adds the chosen screen", [](HeaderRequests& r) { r.switch_to = 4; }, {11}, {3, 1, 4}, StageFocus::none(), true},
        {"stop watching wins over a switch",
         [](HeaderRequests& r) {
             // With both set the list ends up empty, not {4}, and 11 is sent once: the switch is
             // dropped, not applied first and then undone.
             r.stop_watching = true;
             r.switch_to = 4;
         }, {22, 23, 11}, {},
         StageFocus::none(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRoom room;
        RoomScreenState& state = *room.state;
        // The switch needs a sharing member who is not watched yet, so a fourth one joins the
        // room.
        state.members.emplace(4, new_room_member(testing::peer(4, "Eva", testing::SCREEN)));
        state.members.at(1).share = testing::SCREEN;
        state.members.at(3).share = testing::SCREEN;
        // Slot 3 stands before 1 on purpose: full screen must take the first in watching order,
        // not the lowest slot.
        state.watched_screens = {3, 1};
        state.controlling = 3;
        // With Ctrl held, ending the control has a key to let go first, hence 22 before 23 in the
        // cases that end it.
        state.sent_modifiers.ctrl = true;
        StageOutcome outcome;
        HeaderRequests requests;
        c.set(requests);
        apply_stage_header_requests(state, requests, outcome);
        EXPECT_EQ(room.sent(), c.sent);
        EXPECT_EQ(state.watched_screens, c.watched);
        EXPECT_EQ(state.stage_focus, c.focus);
        EXPECT_EQ(state.controlling.has_value(), c.controlling);
        EXPECT_FALSE(outcome.hide_call);
    }
    // Hiding the call is the one request checked through the outcome instead of the room's state,
    // so it gets a fresh room and no list to compare.
    ScriptedRoom room;
    StageOutcome outcome;
    HeaderRequests hide;
    hide.hide_call = true;
    apply_stage_header_requests(*room.state, hide, outcome);
    EXPECT_TRUE(outcome.hide_call);
}

class StageToolbar : public widgets::testing::HeadlessGui {
protected:
    // Draws one frame with the pointer already in place. The outcome is thrown away with the
    // frame, so the tests read what a click did from the room's state and its sent messages.
    void draw(RoomScreenState& state, ImVec2 at, bool down) {
        pointer(at, down);
        frame([&] {
            StageOutcome outcome;
            room_stage_ui(state, outcome);
        });
    }
    // Hovered first, so that the toolbar shows, then pressed and let go.
    void click(RoomScreenState& state, ImVec2 at) {
        // The GUI lives through all of a test's cases while the room is new for each, so hover
        // could carry over.
        draw(state, ImVec2(-100, -100), false);  // away from whatever the last case hovered
        draw(state, at, false);
        draw(state, at, false);
        // Pressing and letting go need frames of their own, as ImGui sees a click only as a change
        // between frames. The pointer stays on the button for the release, where ImGui's buttons
        // fire by default.
        draw(state, at, true);
        draw(state, at, true);
        draw(state, at, false);
    }
};

// The window's content starts at the style's padding of 24; the header
// and its space take 52, so one watched screen's cell spans x 24..976 from
// y 76, and its toolbar's buttons end 14 in from its right edge, 32 wide
// and 4 apart, from y 84.
constexpr float TOOLBAR_Y = 100;
// Gives a button's centre, counted from the right: index 0 is at 976 - 14 - 16 = 946, and each
// further one lies 32 + 4 = 36 to the left, so index 4 is at 802.
float toolbar_button_x(int index) { return 976 - 14 - 16 - 36.f * static_cast<float>(index); }

// The sent list is compared even where it is empty: filling the window and compact mode change
// only the state on this side, while stopping to watch and asking for control each send one
// message.
TEST_F(StageToolbar, EachButtonDoesItsOneThing) {
    struct Case {
        const char* name;
        int button;
        std::vector<std::size_t> sent;
        std::function<void(const ScriptedRoom&)> check;
    } cases[] = {
        {"stop watching", 0, {11},
         [](const ScriptedRoom& r) { EXPECT_TRUE(r.state->watched_screens.empty()); }},
        {"fill the window", 1, {},
         [](const ScriptedRoom& r) { EXPECT_EQ(r.state->stage_focus, StageFocus::screen(3)); }},
        {"compact mode", 2, {},
         [](const ScriptedRoom& r) {
             EXPECT_EQ(r.state->compact_screen, std::uint16_t{3});
             EXPECT_EQ(r.toast_texts(), std::vector<std::string>{"When Tolvenar is in the background, this screen "
                                                                 "stays on top. Drag it wherever you want."});
         }},
        {"ask for control", 4, {20},
         [](const ScriptedRoom& r) {
             // A click only notes whom was asked; the check is on the pending request, not on
             // control being held.
             EXPECT_EQ(r.state->control_asked, std::uint16_t{3});
             EXPECT_EQ(r.toast_texts(), std::vector<std::string>{"You asked Luis to let you control their screen"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRoom room;
        RoomScreenState& state = *room.state;
        // Exactly one screen is watched, which the button positions above rely on: its cell then
        // takes the full width.
        state.members.at(3).share = testing::SCREEN;
        state.watched_screens = {3};
        click(state, ImVec2(toolbar_button_x(c.button), TOOLBAR_Y));
        EXPECT_EQ(room.sent(), c.sent);
        c.check(room);
    }
}

// Each case breaks one condition and keeps the other: 15 fps with host minor 14, then 30 fps with
// minor 3. Either one alone must be enough to leave the button out.
TEST_F(StageToolbar, NoControlButtonForA15FpsShareOrAnOldHost) {
    struct Case {
        const char* name;
        std::uint8_t fps, host_minor;
    } cases[] = {{"a share at 15 fps", 15, 14}, {"a host below minor 6", 30, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRoom room(Role::Guest, c.host_minor);
        RoomScreenState& state = *room.state;
        state.members.at(3).share = wire::ShareInfo{1920, 1080, c.fps, false};
        state.watched_screens = {3};
        // Clicks where the control button sits in the test above. Were it drawn, the click would
        // send 20 and fill control_asked, so both are checked to have stayed empty.
        click(state, ImVec2(toolbar_button_x(4), TOOLBAR_Y));
        EXPECT_TRUE(room.sent().empty());
        EXPECT_FALSE(state.control_asked);
    }
}

}  // namespace
}  // namespace tolvenar::room_screen
