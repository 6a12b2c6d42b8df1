// The shell's input events from real X input on a private server: the back
// key and button, the pointer and the wheel, in the order they happened.
#include "gui/input_events.h"

#include "netlab/x_server.h"

#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::gui {
namespace {

constexpr std::uint64_t FRAME_GUARD = 20'000;

// Records what each frame brought; draws nothing of its own.
class Recorder : public ShellApp {
public:
    explicit Recorder(std::vector<InputEvent>& seen) : m_seen(seen) {}
    void frame_logic(GuiFrame& frame) override {
        m_seen.insert(m_seen.end(), frame.events.begin(), frame.events.end());
        // Keep frames coming while the driver waits for its helpers.
        frame.context.request_repaint_after(std::chrono::milliseconds(5));
    }
    void frame_ui(GuiFrame&) override {}
    void on_exit() override {}

private:
    std::vector<InputEvent>& m_seen;
};

struct Step {
    std::vector<std::string> xdotool;  // window coordinates after "mousemove"
    std::function<bool(const std::vector<InputEvent>&)> done;
};

class Driver : public ShellObserver {
public:
    Driver(const netlab::XServer& server, const std::vector<InputEvent>& seen, std::vector<Step> steps)
        : m_server(server), m_seen(seen), m_steps(std::move(steps)) {}
    std::vector<std::string> failures;
    std::size_t finished = 0;

    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        // Keep the driver loaded after the window goes, so leak reports name it.
        if (frame == 1) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        if (frame >= FRAME_GUARD) {
            failures.push_back("ran out of frames at step " + std::to_string(finished));
            return false;
        }
        if (m_helper && m_helper->wait(std::chrono::milliseconds(0))) m_helper.reset();
        if (m_started && m_steps[finished].done(m_seen)) {
            ++finished;
            m_started = false;
        }
        if (finished == m_steps.size()) return false;
        if (m_started || m_helper) return true;
        int x = 0, y = 0;
        glfwGetWindowPos(window, &x, &y);
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), m_steps[finished].xdotool.begin(), m_steps[finished].xdotool.end());
        for (std::size_t i = 1; i + 2 < argv.size(); ++i) {
            if (argv[i] != "mousemove") continue;
            argv[i + 1] = std::to_string(std::stoi(argv[i + 1]) + x);
            argv[i + 2] = std::to_string(std::stoi(argv[i + 2]) + y);
        }
        auto started = netlab::Child::spawn(argv, netlab::SpawnOptions{.environment = {m_server.display_variable()}});
        if (!started) {
            failures.push_back(started.error().text);
            return false;
        }
        m_helper.emplace(started.release_value());
        m_started = true;
        return true;
    }

private:
    const netlab::XServer& m_server;
    const std::vector<InputEvent>& m_seen;
    std::vector<Step> m_steps;
    bool m_started = false;
    std::optional<netlab::Child> m_helper;
};

template <class Event>
std::vector<Event> all_of(const std::vector<InputEvent>& seen) {
    std::vector<Event> out;
    for (const InputEvent& e : seen)
        if (const auto* found = std::get_if<Event>(&e)) out.push_back(*found);
    return out;
}

TEST(InputEvents, BackKeyButtonPointerAndWheelFromTheWindowSystem) {
    auto server = netlab::XServer::start();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    ::setenv("DISPLAY", server->display().c_str(), 1);

    std::vector<InputEvent> seen;
    auto moved_to = [](float x, float y) {
        return [x, y](const std::vector<InputEvent>& s) {
            for (const auto& m : all_of<PointerMoveEvent>(s))
                if (m.x == x && m.y == y) return true;
            return false;
        };
    };
    std::vector<Step> steps = {
        {{"mousemove", "200", "150"}, moved_to(200, 150)},
        {{"key", "XF86Back"}, [](const auto& s) { return back_key_pressed(s); }},
        {{"click", "8"}, [](const auto& s) { return back_button_pressed(s); }},
        {{"click", "4"}, [](const auto& s) { return !all_of<WheelEvent>(s).empty(); }},
        {{"keydown", "ctrl", "key", "XF86Back", "click", "8", "keyup", "ctrl"},
         [](const auto& s) { return all_of<PointerButtonEvent>(s).size() >= 4; }},
    };
    Driver driver(*server, seen, steps);
    WindowOptions window;
    window.width = 400;
    window.height = 300;
    window.min_width = 400;
    window.min_height = 300;
    auto result = run_gui_shell(
        window, [&](const CreationContext&) { return std::make_unique<Recorder>(seen); }, &driver);
    ASSERT_FALSE(result.is_error()) << result.error().text;
    ASSERT_TRUE(driver.failures.empty()) << driver.failures.front();
    ASSERT_EQ(driver.finished, steps.size());
    EXPECT_NE(back_key_scancode(), 0);

    // One back key and one back button counted; the ones with Ctrl held not.
    std::size_t back_keys = 0, back_buttons = 0;
    for (const InputEvent& e : seen) {
        back_keys += is_back_key_press(e);
        back_buttons += is_back_button_press(e);
    }
    EXPECT_EQ(back_keys, 1u);
    EXPECT_EQ(back_buttons, 1u);

    // The button carries where the pointer was; the wheel away from the user is positive.
    const auto buttons = all_of<PointerButtonEvent>(seen);
    ASSERT_GE(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].button, GLFW_MOUSE_BUTTON_4);
    EXPECT_TRUE(buttons[0].pressed);
    EXPECT_FALSE(buttons[1].pressed);
    EXPECT_EQ(buttons[0].x, 200);
    EXPECT_EQ(buttons[0].y, 150);
    const auto wheel = all_of<WheelEvent>(seen);
    ASSERT_FALSE(wheel.empty());
    EXPECT_EQ(wheel[0].unit, WheelUnit::Line);
    EXPECT_EQ(wheel[0].dy, 1.0f);
}

TEST(InputEvents, WheelUnitsBecomeLines) {
    struct Row {
        const char* name;
        WheelUnit unit;
        float delta, lines;
    };
    const Row rows[] = {
        {"lines as they are", WheelUnit::Line, -2, -2},
        {"a page is three lines", WheelUnit::Page, 1, 3},
        {"forty points a line", WheelUnit::Point, 100, 2.5f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FLOAT_EQ(wheel_lines(row.unit, row.delta), row.lines);
    }
}

}  // namespace
}  // namespace tolvenar::gui
