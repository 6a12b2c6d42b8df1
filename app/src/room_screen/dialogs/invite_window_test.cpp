// The room invite dialog in a real window on the test's own X server: a
// real click on the code's "Copy" puts the code, as the dialog shows it, on
// the clipboard that another program (xclip) reads.
#include "gui/person_input.h"
#include "netlab/child.h"
#include "netlab/x_server.h"
#include "records/code_publisher.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/dialogs/room_dialogs.h"
#include "room_screen/room_test_support.h"
#include "widgets/program_look.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <dlfcn.h>

#include <cstdlib>

namespace tolvenar::room_screen {
namespace {

using testing::Role;
using testing::ScriptedRoom;

// Bounds the run by frames, so a click that never arrives ends in a failure instead of a hang.
constexpr std::uint64_t FRAME_GUARD = 20'000;

// Draws nothing but the room dialogs. The state is held by reference and must outlive the app.
class DialogsApp final : public gui::ShellApp {
public:
    DialogsApp(const gui::CreationContext& creation, RoomScreenState& state) : m_state(state) {
        widgets::testing::apply_program_look();
        gui::set_gui_context(creation.context);
    }
    void frame_logic(gui::GuiFrame&) override {}
    void frame_ui(gui::GuiFrame& frame) override { room_dialogs_ui(m_state, frame.context); }
    void on_exit() override {}

private:
    RoomScreenState& m_state;
};

// Steps through the copy after each frame: click the button, wait for the dialog to close and
// start xclip, then read its output. Returning true keeps the loop running and false ends it;
// `failure` tells an error from a normal end.
class CopyDriver final : public gui::ShellObserver {
public:
    CopyDriver(const netlab::XServer& server, RoomScreenState& state) : m_server(server), m_state(state) {}

    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        // RTLD_NOLOAD loads nothing new, and RTLD_NODELETE keeps the library mapped until the
        // process ends if it is already loaded. Where it is not, the call has no effect, so its
        // result is ignored.
        if (frame == 1) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        if (frame >= FRAME_GUARD) return fail("ran out of frames at step " + std::to_string(m_step));
        // The helpers run while the loop answers the X server's questions.
        if (context) context->request_repaint_after(std::chrono::milliseconds(10));
        // Polls without blocking, because X keeps no copy of the clipboard: xclip has to get the
        // text from the window that owns it, which can answer only while this loop runs.
        if (m_helper && !m_helper->wait(std::chrono::milliseconds(0))) return true;
        switch (m_step) {
        case 0: {
            // Auto-sized layers settle over a few frames before their buttons stay put.
            const auto copy = dialogs::drawn_button("copiar-codigo");
            // Only frames with a recorded button count, so the click goes out on the fifth of
            // them.
            if (!copy || ++m_settled < 5) return true;
            int x = 0, y = 0;
            glfwGetWindowPos(window, &x, &y);
            // The button's centre is relative to the window, while xdotool clicks on the screen: a
            // window at x 100 and a centre at 200.5 give 300.
            const int cx = x + static_cast<int>(copy->centre().x);
            const int cy = y + static_cast<int>(copy->centre().y);
            if (!spawn(gui::testing::xdotool({gui::testing::held_click(cx, cy)}))) return false;
            ++m_step;
            return true;
        }
        case 1:
            m_helper.reset();
            // The click may be handled some frames after xdotool ends, so this step repeats until
            // the text is gone.
            if (m_state.invite_text) return true;  // the copy closes the dialog
            if (!spawn({"xclip", "-o", "-selection", "clipboard"})) return false;
            ++m_step;
            return true;
        default:
            clipboard = m_helper->read_all(std::chrono::seconds(5));
            m_helper.reset();
            return false;
        }
    }

    std::shared_ptr<gui::GuiContext> context;
    std::optional<std::string> clipboard;
    std::optional<std::string> failure;

private:
    bool fail(std::string why) {
        failure = std::move(why);
        return false;
    }
    bool spawn(std::vector<std::string> argv) {
        // The child gets the test server's display variable, so the click and the clipboard read
        // reach that server.
        auto started = netlab::Child::spawn(argv, netlab::SpawnOptions{.environment = {m_server.display_variable()}});
        if (!started) return fail(started.error().text);
        m_helper.emplace(started.release_value());
        return true;
    }

    const netlab::XServer& m_server;
    RoomScreenState& m_state;
    int m_step = 0;
    int m_settled = 0;
    std::optional<netlab::Child> m_helper;
};

TEST(InviteWindow, TheCodesCopyPutsItOnTheClipboardAsShown) {
    auto server = netlab::XServer::start();
    // A machine that cannot start an X server skips the test; other start errors fail it.
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    ::setenv("DISPLAY", server->display().c_str(), 1);

    ScriptedRoom room(Role::Host);
    room.hosted->code_state = std::make_shared<records::CodePublisher>(std::nullopt, codes::CodeMode::Room);
    room.hosted->code_state->state().set_code(records::CodeStatus::ready("K7M2QX"));
    room.state->invite_text = "https://pages.example/#sala/abc";

    CopyDriver driver(*server, *room.state);
    gui::WindowOptions window;
    window.width = 900;
    window.height = 700;
    window.min_width = 400;
    window.min_height = 400;
    auto ran = gui::run_gui_shell(
        window,
        [&](const gui::CreationContext& creation) {
            // The context exists only once the shell creates the app, so the driver receives it
            // here and checks for null before using it.
            driver.context = creation.context;
            return std::make_unique<DialogsApp>(creation, *room.state);
        },
        &driver);
    ASSERT_TRUE(ran) << ran.error().text;
    ASSERT_FALSE(driver.failure) << *driver.failure;
    // The code was stored without a hyphen, so this shows that the copy takes the grouped form.
    EXPECT_EQ(driver.clipboard, "K7M-2QX");
    EXPECT_EQ(room.toast_texts(), std::vector<std::string>{"Code K7M-2QX copied"});
}

}  // namespace
}  // namespace tolvenar::room_screen
