/*
 * Tests the focused view by running whole frames without a real window, and its pure helpers by
 * calling them directly. The fixture's `view` hands a frame its input events, while `pointer` sets
 * the mouse that ImGui sees, so a test can drive keys and clicks separately. Time comes from the
 * scripted room's clock, which the tests advance by hand, but the header's fade moves on with each
 * frame drawn.
 */
#include "room_screen/focused_view.h"

#include "gui/input_events.h"
#include "room_screen/room_test_support.h"
#include "widgets/headless_gui.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

namespace tolvenar::room_screen {
namespace {

using namespace std::chrono_literals;

// The key events below carry this scancode with GLFW_KEY_UNKNOWN, so SetUp has to register the
// same one for them to count as the back key.
constexpr int BACK_SCANCODE = 166;

class FocusedView : public widgets::testing::HeadlessGui {
protected:
    void SetUp() override {
        HeadlessGui::SetUp();
        gui::set_back_key_scancode(BACK_SCANCODE);
    }
    // Draws one frame with the given events and then clears them, so the next frame does not see
    // them again.
    FocusedViewOutcome view(std::vector<gui::InputEvent> events = {}) {
        FocusedViewOutcome out;
        room.state->frame_input = events;
        frame([&] { out = focused_view_ui(*room.state, room.state->stage_focus, ImVec2(0, 0), ImVec2(1000, 700)); });
        room.state->frame_input = {};
        return out;
    }
    testing::ScriptedRoom room;
};

TEST_F(FocusedView, TitlesNameWhatIsShown) {
    EXPECT_EQ(focused_title(*room.state, StageFocus::screen(3)), "Luis's screen");
    EXPECT_EQ(focused_title(*room.state, StageFocus::camera(3)), "Luis's camera");
    EXPECT_EQ(focused_title(*room.state, StageFocus::camera(2)), "Your camera");
    // Without the command channel the own slot is 0.
    testing::ScriptedRoom alone(testing::Role::NoCall);
    EXPECT_EQ(focused_title(*alone.state, StageFocus::camera(0)), "Your camera");
}

TEST_F(FocusedView, CameraKeepsItsAspect) {
    // The height is the limit: 500 / 480 is 1.0417, so the width becomes 666.67 and (1000 -
    // 666.67) / 2 leaves 166.67 on each side.
    const FittedPicture fitted = fit_picture(640, 480, ImVec2(0, 0), ImVec2(1000, 500));
    EXPECT_NEAR(fitted.max.x - fitted.min.x, 666.67f, 0.01f);
    EXPECT_NEAR(fitted.max.y - fitted.min.y, 500, 0.01f);
    EXPECT_NEAR(fitted.min.x, 166.67f, 0.01f);
    EXPECT_NEAR(fitted.min.y, 0, 0.01f);
}

TEST(FocusedViewExit, ControlKeepsClicksAndEscapeForTheRemoteScreen) {
    struct Row {
        const char* name;
        bool clicked, back, escape, controlling, exits;
    };
    // The last two rows show that back still leaves under control, also when a click comes in the
    // same frame.
    const Row rows[] = {
        {"nothing", false, false, false, false, false},
        {"a click", true, false, false, false, true},
        {"Escape", false, false, true, false, true},
        {"a click on a controlled screen", true, false, false, true, false},
        {"Escape on a controlled screen", false, false, true, true, false},
        {"the back key on a controlled screen", false, true, false, true, true},
        {"a click and the back key on a controlled screen", true, true, false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(focused_view_exits(row.clicked, row.back, row.escape, row.controlling), row.exits);
    }
}

TEST_F(FocusedView, ACameraIsLeftByAClickEscapeOrBack) {
    const gui::KeyEvent escape{GLFW_KEY_ESCAPE, 9, GLFW_PRESS, 0};
    const gui::KeyEvent back{GLFW_KEY_UNKNOWN, BACK_SCANCODE, GLFW_PRESS, 0};
    // The same key with a modifier must not count as back.
    const gui::KeyEvent back_with_ctrl{GLFW_KEY_UNKNOWN, BACK_SCANCODE, GLFW_PRESS, GLFW_MOD_CONTROL};
    const gui::PointerButtonEvent back_button{500, 400, GLFW_MOUSE_BUTTON_4, true, 0};
    struct Row {
        const char* name;
        std::vector<gui::InputEvent> events;
        bool click;
        bool exits;
    };
    const Row rows[] = {
        {"nothing happens", {}, false, false},
        {"a click", {}, true, true},
        {"Escape", {escape}, false, true},
        {"the back key", {back}, false, true},
        {"the back key with Ctrl", {back_with_ctrl}, false, false},
        {"the back button", {back_button}, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set again for each row, because a row that leaves the view clears the focus.
        room.state->stage_focus = StageFocus::camera(3);
        // A frame with the button up puts the pointer over the view before any press.
        pointer(ImVec2(500, 400), false);
        view();
        // A click needs a frame with the button down and one with it up. The second is the `view`
        // call below, and the pointer stays in place so that the press is no drag.
        if (row.click) {
            pointer(ImVec2(500, 400), true);
            view();
            pointer(ImVec2(500, 400), false);
        }
        const FocusedViewOutcome out = view(row.events);
        EXPECT_EQ(out.exited, row.exits);
        // The outcome and the state must agree: leaving also clears the focus.
        EXPECT_EQ(room.state->stage_focus == StageFocus::none(), row.exits);
    }
}

TEST_F(FocusedView, HeaderFadesAfterThePointerRests) {
    room.state->stage_focus = StageFocus::camera(3);
    pointer(ImVec2(500, 400), false);
    EXPECT_EQ(view({gui::PointerMoveEvent{500, 400}}).header_opacity, 1.0f);
    ASSERT_TRUE(room.state->focus_activity_at);
    // Drops the repaints asked so far, so the list read below comes from the next frame alone.
    room.repaint->take();

    room.clock->advance(2000ms);
    EXPECT_EQ(view().header_opacity, 1.0f);
    // It asks for the frame in which it starts to fade.
    const auto asked = room.repaint->take();
    // 2500 - 2000 leaves 500 ms. The list is searched because the camera asks for its own repaint
    // too.
    EXPECT_NE(std::find(asked.begin(), asked.end(), std::chrono::nanoseconds(500ms)), asked.end());

    // At 2499 ms the header is still whole; one more millisecond reaches the limit and the fade
    // begins.
    room.clock->advance(499ms);
    EXPECT_EQ(view().header_opacity, 1.0f);
    room.clock->advance(1ms);
    float opacity = 1;
    int frames = 0;
    // The cap of 60 frames makes a header that never fades fail the test instead of looping
    // forever.
    for (; frames < 60 && opacity > 0; ++frames) opacity = view().header_opacity;
    EXPECT_EQ(opacity, 0.0f);
    // The fade takes 0.15 s of frames at 60 a second.
    EXPECT_GE(frames, 8);
    // 0.15 s at 60 frames a second is 9 frames, and the bounds leave some room around that.
    EXPECT_LE(frames, 11);

    // Any movement brings it back.
    const float back = view({gui::PointerMoveEvent{501, 400}}).header_opacity;
    // The header fades in from zero, so its first frame back is only expected to be above 0, not
    // at 1.
    EXPECT_GT(back, 0.0f);
}

}  // namespace
}  // namespace tolvenar::room_screen
