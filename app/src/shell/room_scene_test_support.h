// For tests only: the App drawn in a real window of a chosen size on the
// test's own X server, with no room (run_app_scene) or with the room screen
// of a scripted room (run_room_scene). A scene is a list of steps; each runs
// after every drawn frame until it answers true, then the next one starts.
// Steps take still pictures, run xdotool or xclip on the test's display
// (window coordinates become screen coordinates) and read the App's or the
// room's state in between.
#pragma once

#include "shell/app.h"
#include "shell/update_test_support.h"

#include "gui/person_input.h"
#include "gui/x_input_driver.h"
#include "links/test_support.h"
#include "netlab/child.h"
#include "netlab/x_server.h"
#include "room_screen/room_test_support.h"
#include "testing/temp_dir.h"
#include "widgets/interaction.h"
#include "widgets/test_marks.h"

#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::shell::testing {

class SceneRun;

struct SceneOptions {
    int width = 1180;
    int height = 760;
    // How far the window may shrink; 0: not below its size.
    int min_width = 0;
    int min_height = 0;
    // The painters' clock pinned, so that spinners and bars hold still.
    bool still = true;
    std::filesystem::path data_dir{};  // empty: a fresh folder for the scene
    // Runs after every frame, before the step: whatever else the scene
    // drives on the interface thread (another room's logic pass).
    std::function<void(SceneRun&)> every_frame = nullptr;
};

// A picture of bands and a diagonal, so that scaling and placement show.
inline gui::Picture pattern(int width, int height, std::uint8_t hue) {
    gui::Picture p{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            const bool line = std::abs(x * height / width - y) < 3;
            px[0] = line ? 255 : static_cast<std::uint8_t>(hue + x * 120 / width);
            px[1] = line ? 255 : static_cast<std::uint8_t>(40 + (y / 30 % 2) * 50);
            px[2] = line ? 255 : static_cast<std::uint8_t>(200 - x * 100 / width);
            px[3] = 255;
        }
    return p;
}

// Answers true when the step is done.
using SceneStep = std::function<bool(SceneRun&)>;

class SceneRun {
public:
    App* app = nullptr;
    gui::GuiContext* context = nullptr;
    room_screen::RoomScreenState* state = nullptr;  // a room scene's
    GLFWwindow* window = nullptr;
    std::uint64_t frame = 0;
    std::vector<std::string> failures;
    std::string display;  // "DISPLAY=:n" of the scene's server

    // The frame just drawn, before the swap.
    gui::Picture picture() const { return gui::read_back_buffer(window); }
    // Starts a helper program on the scene's display; `mousemove X Y` pairs
    // are given in window coordinates. False (with a failure) when it could
    // not start.
    bool run(std::vector<std::string> argv) {
        auto started = gui::testing::start_in_window(window, display, std::move(argv));
        if (!started) return fail(started.error().text);
        m_helper.emplace(started.release_value());
        return true;
    }
    // Moves the pointer over a point of the window and clicks as a hand does.
    bool click(ImVec2 at, int button = 1) {
        return run(gui::testing::xdotool(
            {gui::testing::held_click(static_cast<int>(at.x), static_cast<int>(at.y), button)}));
    }
    // A press and its release at once, for the tests that ask for one.
    bool instant_click(ImVec2 at) {
        return run(gui::testing::xdotool({gui::testing::instant_click(static_cast<int>(at.x), static_cast<int>(at.y))}));
    }
    // A widget the last frame marked (a test build's marks, with
    // TOLVENAR_TEST_MARKS naming the file), in window coordinates.
    struct Mark {
        ImVec2 min, max;
        std::string state;
        ImVec2 centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
    };
    std::optional<Mark> mark(std::string_view name) const {
        const char* file = std::getenv("TOLVENAR_TEST_MARKS");
        if (!file) return std::nullopt;
        int wx = 0, wy = 0;
        glfwGetWindowPos(window, &wx, &wy);
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string kind, mark_name;
            float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            if (!(words >> kind >> mark_name >> x0 >> y0 >> x1 >> y1) || mark_name != name) continue;
            Mark m{ImVec2(x0 - static_cast<float>(wx), y0 - static_cast<float>(wy)),
                   ImVec2(x1 - static_cast<float>(wx), y1 - static_cast<float>(wy)), {}};
            std::getline(words >> std::ws, m.state);
            return m;
        }
        return std::nullopt;
    }
    bool helper_running() {
        if (m_helper && m_helper->wait(std::chrono::milliseconds(0))) {
            m_output = m_helper->read_all(std::chrono::seconds(5));
            m_helper.reset();
        }
        return m_helper.has_value();
    }
    // What the last helper printed.
    const std::string& output() const { return m_output; }
    bool fail(std::string why) {
        failures.push_back(std::move(why));
        return false;
    }

private:
    std::optional<netlab::Child> m_helper;
    std::string m_output;
};

// Steps that are often needed.
// Waits `frames` frames (the layout settles within two).
inline SceneStep settle(int frames = 4) {
    auto left = std::make_shared<int>(frames);
    return [left](SceneRun&) { return --*left <= 0; };
}
// Keeps the frame's picture.
inline SceneStep take_picture(std::optional<gui::Picture>& into) {
    return [&into](SceneRun& run) {
        into = run.picture();
        return true;
    };
}
// Parks the pointer outside the window, so that nothing shows hovered.
inline SceneStep park_pointer() {
    auto started = std::make_shared<bool>(false);
    return [started](SceneRun& run) {
        if (!*started) {
            *started = true;
            int w = 0, h = 0;
            glfwGetWindowSize(run.window, &w, &h);
            run.run({"xdotool", "mousemove", std::to_string(w + 40), std::to_string(h + 40)});
            return false;
        }
        return !run.helper_running();
    };
}
// Runs a helper and waits for it to end.
inline SceneStep helper(std::function<std::vector<std::string>(SceneRun&)> argv) {
    auto started = std::make_shared<bool>(false);
    return [started, argv = std::move(argv)](SceneRun& run) {
        if (!*started) {
            *started = true;
            if (!run.run(argv(run))) return true;
            return false;
        }
        return !run.helper_running();
    };
}
// Waits until the condition holds.
inline SceneStep until(std::function<bool(SceneRun&)> condition) { return condition; }
// Clicks the middle of a marked widget once it is marked, then waits for
// the helper to end.
inline SceneStep click_mark(std::string name) {
    auto started = std::make_shared<bool>(false);
    return [started, name = std::move(name)](SceneRun& run) {
        if (!*started) {
            const auto mark = run.mark(name);
            if (!mark) return false;
            *started = true;
            run.click(mark->centre());
            return false;
        }
        return !run.helper_running();
    };
}

class SceneDriver : public gui::ShellObserver {
public:
    SceneDriver(SceneRun& run, std::vector<SceneStep> steps, std::uint64_t guard)
        : m_run(run), m_steps(std::move(steps)), m_guard(guard) {}
    std::shared_ptr<gui::GuiContext> context;
    std::function<void()> every_frame;

    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        // Keep the driver loaded after the window goes, so leak reports name it.
        if (frame == 1) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        m_run.window = window;
        m_run.frame = frame;
        if (gui::ShellObserver* marks = widgets::test_marks_observer()) marks->after_frame(frame, window);
        if (frame >= m_guard) return m_run.fail("ran out of frames at step " + std::to_string(m_step));
        // Helpers run while the loop answers the X server.
        context->request_repaint_after(std::chrono::milliseconds(10));
        if (m_step == m_steps.size()) return false;
        if (every_frame) every_frame();
        if (m_steps[m_step](m_run)) ++m_step;
        return m_run.failures.empty() && m_step < m_steps.size();
    }

private:
    SceneRun& m_run;
    std::vector<SceneStep> m_steps;
    std::size_t m_step = 0;
    std::uint64_t m_guard;
};

// A scene's App: the seams every scene shares (no update check, the link
// listener held back, the data folder), then the test's own.
using AppTweak = std::function<void(AppOptions&)>;

// The tip of the day is the one of 2024-01-01, whenever the scene runs.
inline void pin_wall_clock_to_2024(AppOptions& options) {
    options.runtime.wall_clock =
        std::make_shared<task::ManualClock>(task::WallTime(std::chrono::seconds(19723LL * 86400 + 3600)));
}

namespace scene_detail {

// Runs the steps over the App in a window of the scene's size; `made` sees
// the App before its first frame.
inline void run_scene(const netlab::XServer& server, SceneOptions options, const AppTweak& tweak,
                      const std::function<void(App&, SceneRun&)>& made, std::vector<SceneStep> steps,
                      std::uint64_t frame_guard) {
    ::setenv("DISPLAY", server.display().c_str(), 1);
    std::optional<tolvenar::testing::TempDir> own_data;
    if (options.data_dir.empty()) options.data_dir = own_data.emplace().path();
    SceneRun run;
    run.display = server.display_variable();
    SceneDriver driver(run, std::move(steps), frame_guard);
    if (options.every_frame) driver.every_frame = [&run, every = std::move(options.every_frame)] { every(run); };
    gui::WindowOptions window;
    window.width = options.width;
    window.height = options.height;
    window.min_width = options.min_width > 0 ? options.min_width : options.width;
    window.min_height = options.min_height > 0 ? options.min_height : options.height;
    if (options.still) widgets::pin_ui_time(0.0);
    auto result = gui::run_gui_shell(
        window,
        [&](const gui::CreationContext& creation) {
            AppOptions app_options;
            app_options.start_update = testing::answer_nothing;
            app_options.data_dir = options.data_dir;
            app_options.link_listener_start = links::testing::held_back_listener();
            if (tweak) tweak(app_options);
            auto app = std::make_unique<App>(creation, std::move(app_options));
            run.app = app.get();
            run.context = creation.context.get();
            driver.context = creation.context;
            if (made) made(*app, run);
            return app;
        },
        &driver);
    widgets::pin_ui_time(std::nullopt);
    ASSERT_FALSE(result.is_error()) << result.error().text;
    for (const std::string& failure : run.failures) ADD_FAILURE() << failure;
}

}  // namespace scene_detail

// Opens the App in a window of the scene's size on the server, with no room,
// and runs the steps; `tweak` sets the test's own options (clocks, checks).
// Without a data folder in the options the scene makes a fresh one.
inline void run_app_scene(const netlab::XServer& server, SceneOptions options, const AppTweak& tweak,
                          std::vector<SceneStep> steps, std::uint64_t frame_guard = 3'000) {
    scene_detail::run_scene(server, std::move(options), tweak, nullptr, std::move(steps), frame_guard);
}

// Opens the App in a window of the scene's size on the server, puts the
// room's state in it and runs the steps. The state is the App's from then
// on: read it through `run.state` inside the steps. The call's goodbye is
// left out, as the App's exit would wait on it.
inline void run_room_scene(const netlab::XServer& server, std::unique_ptr<room_screen::RoomScreenState> room_state,
                           SceneOptions options, std::vector<SceneStep> steps, std::uint64_t frame_guard = 3'000) {
    const auto quiet = [](AppOptions& app_options) {
        app_options.call_media.play_cue = [](std::uint8_t, float, std::optional<std::string>) {};
    };
    const auto enter = [&room_state](App& app, SceneRun& run) {
        if (room_state->call) room_state->call->close = [](bool) -> asio::awaitable<void> { co_return; };
        run.state = room_state.get();
        app.room_slot_for_testing() = RoomSlotInRoom{std::move(room_state)};
    };
    scene_detail::run_scene(server, std::move(options), quiet, enter, std::move(steps), frame_guard);
}

// The same with the scripted room's state; read what it sent through the
// recorders the ScriptedRoom keeps.
inline void run_room_scene(const netlab::XServer& server, room_screen::testing::ScriptedRoom& room,
                           SceneOptions options, std::vector<SceneStep> steps, std::uint64_t frame_guard = 3'000) {
    run_room_scene(server, std::move(room.state), std::move(options), std::move(steps), frame_guard);
}

// A server large enough for the widest scene.
inline const std::vector<std::string> SCENE_SCREEN = {"-screen", "0", "1600x1000x24"};
inline Result<netlab::XServer, Error> scene_server() { return netlab::XServer::start(SCENE_SCREEN); }

}  // namespace tolvenar::shell::testing
