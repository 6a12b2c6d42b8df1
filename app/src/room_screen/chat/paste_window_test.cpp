// Ctrl+V in a real window on the test's own X server: the picture comes
// from a real clipboard owner (xclip) through the X11 selection code, the
// keys from xdotool through the window system.
#include "room_screen/chat/paste.h"

#include "gui/person_input.h"
#include "netlab/child.h"
#include "netlab/x_server.h"
#include "room_screen/chat/test_pictures.h"
#include "room_screen/frame_driver.h"
#include "room_screen/room_test_support.h"
#include "testing/temp_dir.h"
#include "text/text_rules.h"

#include <gtest/gtest.h>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace tolvenar::room_screen::chat {
namespace {

using namespace std::chrono_literals;
using room_screen::testing::ScriptedRoom;

class PasteApp final : public gui::ShellApp {
public:
    explicit PasteApp(RoomScreenState& state) : m_state(state) {}
    // The pasted pictures arrive with the workers' results.
    void frame_logic(gui::GuiFrame&) override { (void)room_frame_update(m_state); }
    void frame_ui(gui::GuiFrame& frame) override {
        focused = frame.focused;
        for (const gui::InputEvent& event : frame.events)
            if (const auto* paste = std::get_if<gui::PasteEvent>(&event);
                paste && !text::trim_white_space(paste->text).empty())
                ++text_pastes;
        // Generous waits: the test is about what is read, not how fast.
        paste_clipboard_picture(m_state, PasteInput{frame.events, frame.focused, false, false},
                                [] { return platform::read_clipboard_picture({.wait = 5s, .max_bytes = platform::MAX_CLIPBOARD_PICTURE_BYTES, .display = std::nullopt}); });
    }
    void on_exit() override {}

    bool focused = false;
    std::size_t text_pastes = 0;

private:
    RoomScreenState& m_state;
};

struct Step {
    std::function<bool()> act;   // runs once; false fails the test
    std::function<bool()> done;  // checked after each frame
};

class Steps final : public gui::ShellObserver {
public:
    explicit Steps(std::vector<Step> steps) : m_steps(std::move(steps)) {}
    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        if (frame == 1) {
            dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            this->window = glfwGetX11Window(window);
        }
        if (frame > 100'000) return fail("ran out of frames at step " + std::to_string(m_step));
        if (m_started && !m_steps[m_step].done()) return true;
        if (m_started) ++m_step;
        if (m_step == m_steps.size()) return false;
        m_started = true;
        if (!m_steps[m_step].act()) return fail("step " + std::to_string(m_step) + " could not act");
        return true;
    }
    bool fail(std::string why) {
        failure = std::move(why);
        return false;
    }

    Window window = 0;
    std::optional<std::string> failure;
    std::size_t finished() const { return m_step; }

private:
    std::vector<Step> m_steps;
    std::size_t m_step = 0;
    bool m_started = false;
};

TEST(PasteWindow, CtrlVPastesOncePerPressAndTextWins) {
    auto server = netlab::XServer::start();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    ::setenv("DISPLAY", server->display().c_str(), 1);
    const netlab::SpawnOptions on_display{.environment = {server->display_variable()}};
    tolvenar::testing::TempDir dir;
    const auto picture = dir.path() / "foto.png";
    const auto png = testing::png_bytes(2, 2);
    std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));

    // The owner serves the picture until it is stopped.
    auto owner = netlab::Child::spawn(
        {"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", picture.string()}, on_display);
    ASSERT_TRUE(owner) << owner.error().text;
    std::optional<netlab::Child> owner_process(owner.release_value());
    auto clipboard_offers = [&](std::string_view what, std::vector<std::string> argv) {
        for (int attempt = 0; attempt < 600; ++attempt) {
            auto out = netlab::run_command(argv, on_display, {}, 5s);
            if (out && out->find(what) != std::string::npos) return true;
            // Polls the owner's state; nothing else would tell us it is ready.
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    ASSERT_TRUE(clipboard_offers("image/png", {"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}));

    ScriptedRoom room;
    PasteApp* app = nullptr;
    auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return netlab::run_command(args, on_display, {}, 30s).has_value();
    };
    Steps* steps_ptr = nullptr;
    auto pending = [&] { return room.state->pending_pictures.size(); };
    std::vector<Step> steps = {
        {[&] { return xdotool({"windowfocus", "--sync", std::to_string(steps_ptr->window)}); }, [&] { return app->focused; }},
        // Held down: one paste, whatever the key repeat does.
        {[&] { return xdotool({"keydown", "ctrl", "v"}); }, [&] { return pending() == 1; }},
        // V again with Ctrl still held.
        {[&] { return xdotool({"keyup", "v", "keydown", "v"}); }, [&] { return pending() == 2; }},
        // A press and release that come between two frames.
        {[&] { return xdotool({"keyup", "v", "keyup", "ctrl", "key", "ctrl+v"}); }, [&] { return pending() == 3; }},
        // Text on the clipboard now: it wins, and by then every earlier key was seen.
        {[&] {
             owner_process.reset();
             auto text_owner = netlab::Child::spawn({"xclip", "-quiet", "-selection", "clipboard", "-i"}, on_display);
             if (!text_owner) return false;
             text_owner->write("hola");
             text_owner->close_stdin();
             owner_process.emplace(text_owner.release_value());
             return clipboard_offers("hola", {"xclip", "-o", "-selection", "clipboard"}) &&
                    xdotool(gui::testing::key_tap("ctrl+v"));
         },
         [&] { return app->text_pastes == 1; }},
    };
    Steps driver(std::move(steps));
    steps_ptr = &driver;
    gui::WindowOptions options;
    options.width = 400;
    options.height = 300;
    options.min_width = 200;
    options.min_height = 200;
    auto ran = gui::run_gui_shell(
        options,
        [&](const gui::CreationContext& creation) {
            // The workers' reports wake the window, as in the App.
            room.state->repaint = creation.context;
            auto made = std::make_unique<PasteApp>(*room.state);
            app = made.get();
            return made;
        },
        &driver);
    ASSERT_TRUE(ran) << ran.error().text;
    EXPECT_FALSE(driver.failure) << *driver.failure;
    EXPECT_EQ(driver.finished(), 5u);
    EXPECT_EQ(pending(), 3u);
}

}  // namespace
}  // namespace tolvenar::room_screen::chat
