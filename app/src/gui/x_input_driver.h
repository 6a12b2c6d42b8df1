// For tests only: drives a shell window on the test's own X server with
// helper programs (xdotool, xclip), one step after another. Each step's
// helper starts after a drawn frame; the step is over once its condition
// holds, checked after every frame. `mousemove X Y` pairs are given in
// window coordinates.
#pragma once

#include "gui/gui_shell.h"
#include "netlab/child.h"
#include "netlab/x_server.h"

#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::gui::testing {

// Starts a helper program on the display; the `mousemove X Y` pairs of its
// arguments are given in the window's coordinates and made the screen's.
inline Result<netlab::Child> start_in_window(GLFWwindow* window, const std::string& display_variable,
                                             std::vector<std::string> argv) {
    int x = 0, y = 0;
    glfwGetWindowPos(window, &x, &y);
    for (std::size_t i = 0; i + 2 < argv.size(); ++i) {
        if (argv[i] != "mousemove") continue;
        argv[i + 1] = std::to_string(std::stoi(argv[i + 1]) + x);
        argv[i + 2] = std::to_string(std::stoi(argv[i + 2]) + y);
    }
    return netlab::Child::spawn(argv, netlab::SpawnOptions{.environment = {display_variable}});
}

struct XStep {
    // A helper with these arguments (none: only wait for the condition).
    XStep(std::vector<std::string> argv, std::function<bool()> done, std::string name = {})
        : argv(std::move(argv)), done(std::move(done)), name(std::move(name)) {}
    // A helper whose arguments are made as the step starts, from the
    // layout drawn by then.
    XStep(std::function<std::vector<std::string>()> make_argv, std::function<bool()> done, std::string name)
        : done(std::move(done)), make_argv(std::move(make_argv)), name(std::move(name)) {}

    std::vector<std::string> argv;
    std::function<bool()> done;
    std::function<std::vector<std::string>()> make_argv;
    std::string name;  // for the failure that names an unfinished step
};

class XInputDriver : public gui::ShellObserver {
public:
    explicit XInputDriver(const netlab::XServer& server, std::uint64_t frame_guard = 20'000)
        : m_server(server), m_guard(frame_guard) {}
    XInputDriver(const netlab::XServer& server, std::vector<XStep> steps, std::uint64_t frame_guard = 20'000)
        : m_server(server), m_steps(std::move(steps)), m_guard(frame_guard) {}
    void set_steps(std::vector<XStep> steps) { m_steps = std::move(steps); }
    // Frames drawn between one step's end and the next step's helper, so
    // that a window opened by the last step has its final layout when the
    // next step reads it.
    void set_settle_frames(int frames) { m_settle_frames = frames; }

    std::vector<std::string> failures;
    std::size_t finished = 0;

    // The window of the frame just drawn, before its swap.
    GLFWwindow* window() const { return m_window; }
    bool helper_running() const { return m_helper.has_value(); }
    // Adds a failure for every step that did not finish.
    void report_unfinished() const {
        for (std::size_t i = finished; i < m_steps.size(); ++i)
            ADD_FAILURE() << "not done: step " << i << " " << m_steps[i].name;
    }

    // A guard, not a timing: a step that waits this long in real time
    // without its condition fails, rather than leave the test waiting on an
    // idle window for good.
    static constexpr std::chrono::seconds STEP_IDLE_LIMIT{60};
    bool wants_a_frame() override {
        return m_started && std::chrono::steady_clock::now() - m_step_started_at > STEP_IDLE_LIMIT;
    }

    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        // Keep the driver loaded after the window goes, so leak reports name it.
        if (frame == 1) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        m_window = window;
        if (frame >= m_guard) {
            failures.push_back("ran out of frames at step " + std::to_string(finished));
            return false;
        }
        if (m_helper && m_helper->wait(std::chrono::milliseconds(0))) m_helper.reset();
        if (m_started && m_steps[finished].done()) {
            ++finished;
            m_started = false;
            m_settled = 0;
        }
        if (finished == m_steps.size()) return false;
        if (m_started && wants_a_frame()) {
            failures.push_back("step " + std::to_string(finished) + " " + m_steps[finished].name + " waited " +
                               std::to_string(STEP_IDLE_LIMIT.count()) + " s");
            return false;
        }
        if (m_started || m_helper) return true;
        if (m_settled++ < m_settle_frames) return true;
        m_started = true;
        m_step_started_at = std::chrono::steady_clock::now();
        const XStep& step = m_steps[finished];
        std::vector<std::string> argv = step.make_argv ? step.make_argv() : step.argv;
        if (argv.empty()) return true;
        auto started = start_in_window(window, m_server.display_variable(), std::move(argv));
        if (!started) {
            failures.push_back(started.error().text);
            return false;
        }
        m_helper.emplace(started.release_value());
        return true;
    }

private:
    const netlab::XServer& m_server;
    std::vector<XStep> m_steps;
    std::uint64_t m_guard;
    bool m_started = false;
    int m_settle_frames = 0;
    int m_settled = 0;
    std::optional<netlab::Child> m_helper;
    std::chrono::steady_clock::time_point m_step_started_at;
    GLFWwindow* m_window = nullptr;
};

// Steps that are often needed.
// Moves the pointer to a point of the window (outside it parks it, so that
// nothing shows hovered); over once the helper has ended.
inline XStep move_pointer(const XInputDriver& driver, int x, int y) {
    return XStep(std::vector<std::string>{"xdotool", "mousemove", std::to_string(x), std::to_string(y)},
                 [&driver] { return !driver.helper_running(); }, "move the pointer");
}
// Keeps the picture of the frame drawn `frames` frames later, once the
// layout has settled.
inline XStep take_still(const XInputDriver& driver, std::optional<gui::Picture>& into, int frames = 5) {
    auto left = std::make_shared<int>(frames);
    return XStep(
        std::vector<std::string>{},
        [&driver, &into, left] {
            if (--*left > 0) return false;
            into = gui::read_back_buffer(driver.window());
            return true;
        },
        "take a still");
}

}  // namespace tolvenar::gui::testing
