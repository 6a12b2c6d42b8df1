/*
 * Drives remote control and zooming in a headless window, with scripted events in place of a
 * person. The frame helpers put their events in the room state's `frame_input`, draw once and
 * empty it again. What remote control sends is read from the far end of the room's command
 * channel, while zooming is judged by the entry for slot 3 in `screen_zooms`. Reading the channel
 * empties it, so each check also sets the starting point of the next one.
 */
#include "room_screen/screen_control.h"

#include "protocol/facts.h"
#include "room_screen/room_events.h"
#include "room_screen/room_test_support.h"
#include "room_screen/watched_screens.h"
#include "widgets/headless_gui.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <functional>

namespace tolvenar::room_screen {
namespace {

using wire::RemoteInput;
using wire::remote::Button;
using wire::remote::Key;
using wire::remote::Move;
using wire::remote::Text;
using wire::remote::Wheel;

// The picture of Luis's screen, 800 × 400 at (100, 100) of the test window.
const ImVec2 PICTURE_MIN(100, 100), PICTURE_MAX(900, 500);
// Wider than the picture on every side, so a pointer such as (950, 600) can be in the region yet
// off the picture.
const ImVec2 REGION_MIN(0, 0), REGION_MAX(1000, 700);

class ScreenControl : public widgets::testing::HeadlessGui {
protected:
    void SetUp() override {
        HeadlessGui::SetUp();
        // The session's own kind of command channel, held by the test.
        auto [tx, rx] = task::make_channel<wire::GuestMessage>(protocol::COMMAND_CHANNEL_CAPACITY);
        // The room keeps the sending end and the fixture the receiving one, so messages wait in
        // the channel until a test reads them.
        room.state->call->commands = std::move(tx);
        commands = std::move(rx);
    }
    void control_frame(std::vector<gui::InputEvent> events) {
        room.state->frame_input = events;
        frame([&] { remote_control_capture_ui(*room.state, REGION_MIN, REGION_MAX, PICTURE_MIN, PICTURE_MAX, 3); });
        // Emptied before `events` goes out of scope, so the state keeps nothing of this frame's
        // input.
        room.state->frame_input = {};
    }
    void zoom_frame(std::vector<gui::InputEvent> events = {}) {
        room.state->frame_input = events;
        frame([&] {
            const widgets::Response cell =
                widgets::interact(ImGui::GetID("pantalla"), PICTURE_MIN, PICTURE_MAX, widgets::Sense::ClickAndDrag);
            screen_zoom_ui(*room.state, REGION_MIN, REGION_MAX, cell, PICTURE_MIN, PICTURE_MAX, PICTURE_MAX, 3);
        });
        room.state->frame_input = {};
    }
    // Every message sent since the last call.
    std::vector<wire::GuestMessage> sent() {
        std::vector<wire::GuestMessage> out;
        while (auto item = commands.try_recv()) out.push_back(std::move(*item));
        return out;
    }
    std::vector<RemoteInput> inputs_to(std::uint16_t sharer) {
        std::vector<RemoteInput> out;
        for (auto& message : sent()) {
            const auto* control = std::get_if<wire::guest::ControlInput>(&message);
            // Any message other than remote input fails the test and is skipped, so callers must
            // first drain whatever else was sent.
            EXPECT_TRUE(control) << "message " << message.index();
            if (!control) continue;
            EXPECT_EQ(control->sharer, sharer);
            out.push_back(control->input);
        }
        return out;
    }

    testing::ScriptedRoom room;
    task::Receiver<wire::GuestMessage> commands;
};

TEST_F(ScreenControl, PointerKeysPasteAndWheelGoOutInOrder) {
    room.state->controlling = 3;
    pointer(ImVec2(500, 300), false);
    control_frame({});  // the window appears under the pointer
    // A sweep within one frame goes out move by move, as it happened; a
    // report at the position already sent adds nothing.
    control_frame({gui::PointerMoveEvent{300, 200}, gui::PointerMoveEvent{400, 250}, gui::PointerMoveEvent{400, 250},
                   gui::PointerMoveEvent{500, 300}});
    // Positions are fractions of the picture scaled to 65535 and cut to whole numbers: x 300 is
    // 200 of 800 across, 0.25, hence 16383; 400 gives 0.375 and 24575; 500 gives 0.5 and 32767.
    EXPECT_EQ(inputs_to(3), (std::vector<RemoteInput>{Move{16383, 16383}, Move{24575, 24575}, Move{32767, 32767}}));

    // Ctrl+V, a key and text go nowhere until a click gives the picture focus.
    control_frame({gui::PasteEvent{"antes"}, gui::KeyEvent{GLFW_KEY_ENTER, 0, GLFW_PRESS, 0}, gui::TextEvent{U'x'}});
    EXPECT_TRUE(inputs_to(3).empty());

    pointer(ImVec2(100, 100), true);
    ImGui::GetIO().KeyCtrl = true;
    const std::string pasted(70, 'p');
    control_frame({gui::PointerButtonEvent{100, 100, GLFW_MOUSE_BUTTON_LEFT, true, 0},
                   gui::KeyEvent{GLFW_KEY_V, 0, GLFW_PRESS, GLFW_MOD_CONTROL}, gui::PasteEvent{pasted},
                   gui::WheelEvent{gui::WheelUnit::Line, 0, -2}});
    // Ctrl (17) goes down ahead of the click, and the click is preceded by a move to its own
    // position, the picture's corner. V is not sent as a key: the paste stands for it, split into
    // texts of 64 and 6 characters. Two wheel lines at 120 each make -240.
    const std::vector<RemoteInput> expected = {
        Key{17, true}, Move{0, 0}, Button{wire::MouseButton::Left, true},
        Text{std::string(64, 'p')}, Text{"pppppp"}, Wheel{-240},
    };
    EXPECT_EQ(inputs_to(3), expected);

    // The release counts wherever it happens; typing goes on while focused.
    ImGui::GetIO().KeyCtrl = false;
    ImGui::GetIO().KeyShift = true;
    pointer(ImVec2(950, 600), false);
    control_frame({gui::PointerMoveEvent{950, 600}, gui::PointerButtonEvent{950, 600, GLFW_MOUSE_BUTTON_LEFT, false, 0},
                   gui::TextEvent{U'A'}, gui::KeyEvent{GLFW_KEY_F5, 0, GLFW_PRESS, GLFW_MOD_SHIFT}});
    // Shift goes down before Ctrl comes up, and both precede the frame's own events. The move to
    // (950, 600) lies off the picture and sends nothing, but the button release there still does.
    EXPECT_EQ(inputs_to(3), (std::vector<RemoteInput>{Key{16, true}, Key{17, false},
                                                      Button{wire::MouseButton::Left, false}, Text{"A"}, Key{116, true}}));

    // Ending the control lets go of Shift, then releases the screen.
    stop_controlling_screen(*room.state);
    const auto last = sent();
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(std::get<wire::guest::ControlInput>(last[0]).input, RemoteInput(Key{16, false}));
    EXPECT_EQ(std::get<wire::guest::ReleaseControl>(last[1]).sharer, 3);
}

TEST_F(ScreenControl, ANewControlSendsItsFirstMoveWhereverTheLastOneWas) {
    namespace host = wire::host;
    struct Case {
        const char* what;
        std::function<void(RoomScreenState&)> end;
    };
    // `Controller` names the sharer, then who controls: {3, 2} gives this device Luis's screen,
    // {3, 1} gives it to another. The new host still lists Luis with his screen shared, so the
    // host change itself has to end the control.
    const Case cases[] = {
        {"stopped here", [](RoomScreenState& s) { stop_controlling_screen(s); }},
        {"given to someone else", [](RoomScreenState& s) { handle_room_event(s, host::Controller{3, 1}); }},
        {"ended by a new host",
         [](RoomScreenState& s) {
             handle_room_event(s, host::HostChanged{3, {testing::peer(2, "Yo"), testing::peer(3, "Luis", testing::SCREEN)}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        room.state->members.at(3).share = testing::SCREEN;
        handle_room_event(*room.state, host::Controller{3, 2});
        ASSERT_EQ(room.state->controlling, 3);
        // Drops whatever the grant sent, since `inputs_to` accepts nothing but remote input.
        sent();
        pointer(ImVec2(500, 300), false);
        control_frame({});
        control_frame({gui::PointerMoveEvent{500, 300}});
        EXPECT_EQ(inputs_to(3), (std::vector<RemoteInput>{Move{32767, 32767}}));

        c.end(*room.state);
        EXPECT_FALSE(room.state->controlling);
        handle_room_event(*room.state, host::Controller{3, 2});
        sent();
        // The pointer has not moved since the last control. Had its last sent position been kept,
        // this move would count as a repeat and the list would be empty.
        control_frame({gui::PointerMoveEvent{500, 300}});
        EXPECT_EQ(inputs_to(3), (std::vector<RemoteInput>{Move{32767, 32767}}));
        stop_controlling_screen(*room.state);
        sent();
    }
}

TEST_F(ScreenControl, WheelZoomsAndTheButtonShowsItWhole) {
    pointer(ImVec2(300, 200), false);
    zoom_frame();
    EXPECT_FALSE(room.state->screen_zooms.at(3).zoom > 1);

    // Five lines away from the user over a quarter across, a quarter down.
    zoom_frame({gui::WheelEvent{gui::WheelUnit::Line, 0, 5}});
    const ScreenZoom zoomed = room.state->screen_zooms.at(3);
    // Five lines count as 200, 40 a line, so the zoom is e to the 0.8, about 2.23.
    EXPECT_NEAR(zoomed.zoom, std::exp(0.004f * 200), 1e-4);
    // The point under the pointer stays put, so the centre is drawn from 0.5 towards 0.25, to
    // about 0.36 on each axis.
    EXPECT_LT(zoomed.centre_x, 0.5f);
    EXPECT_LT(zoomed.centre_y, 0.5f);

    // A drag moves the window with the pointer.
    pointer(ImVec2(300, 200), true);
    // The press needs a frame of its own before the pointer moves, so that the next frame sees a
    // drag of 40 to the right.
    zoom_frame();
    pointer(ImVec2(340, 200), true);
    zoom_frame();
    EXPECT_LT(room.state->screen_zooms.at(3).centre_x, zoomed.centre_x);
    pointer(ImVec2(340, 200), false);
    zoom_frame();

    // The reset button sits 10 in from the picture's bottom right corner.
    pointer(ImVec2(PICTURE_MAX.x - 20, PICTURE_MAX.y - 20), true);
    zoom_frame();
    // The press alone changes nothing; the click completes on release. The reset then removes the
    // entry altogether instead of setting its zoom to 1.
    EXPECT_TRUE(room.state->screen_zooms.contains(3));
    pointer(ImVec2(PICTURE_MAX.x - 20, PICTURE_MAX.y - 20), false);
    zoom_frame();
    EXPECT_FALSE(room.state->screen_zooms.contains(3));
}

}  // namespace
}  // namespace tolvenar::room_screen
