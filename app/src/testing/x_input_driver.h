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

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::testing {

struct XStep {
    std::vector<std::string> argv;  // empty: only wait for the condition
    std::function<bool()> done;
};

class XInputDriver : public gui::ShellObserver {
public:
    XInputDriver(const netlab::XServer& server, std::vector<XStep> steps, std::uint64_t frame_guard = 20'000)
        : m_server(server), m_steps(std::move(steps)), m_guard(frame_guard) {}
    std::vector<std::string> failures;
    std::size_t finished = 0;

    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        // Keep the driver loaded after the window goes, so leak reports name it.
        if (frame == 1) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        if (frame >= m_guard) {
            failures.push_back("ran out of frames at step " + std::to_string(finished));
            return false;
        }
        if (m_helper && m_helper->wait(std::chrono::milliseconds(0))) m_helper.reset();
        if (m_started && m_steps[finished].done()) {
            ++finished;
            m_started = false;
        }
        if (finished == m_steps.size()) return false;
        if (m_started || m_helper) return true;
        m_started = true;
        if (m_steps[finished].argv.empty()) return true;
        int x = 0, y = 0;
        glfwGetWindowPos(window, &x, &y);
        std::vector<std::string> argv = m_steps[finished].argv;
        for (std::size_t i = 0; i + 2 < argv.size(); ++i) {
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
        return true;
    }

private:
    const netlab::XServer& m_server;
    std::vector<XStep> m_steps;
    std::uint64_t m_guard;
    bool m_started = false;
    std::optional<netlab::Child> m_helper;
};

}  // namespace tolvenar::testing
