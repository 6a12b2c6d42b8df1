// A paste in a real window on a private X server: another program owns the
// clipboard, the text is read off the window's thread, and it lands in the
// home screen's join box where the caret was at Ctrl+V, between the keys
// typed before and after it. Copied from the field, the program's own window
// answers the next paste.
#include "shell/app.h"
#include "shell/update_test_support.h"

#include "gui/person_input.h"
#include "links/test_support.h"
#include "netlab/x_server.h"
#include "platform/temp_home_for_tests.h"
#include "theme/theme_colors.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <GLFW/glfw3.h>
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tolvenar::shell {
namespace paste_window_test {
namespace {

constexpr std::uint64_t FRAME_GUARD = 20'000;
constexpr const char* BEFORE = "AB";
constexpr const char* CLIPPED = "KLM";
constexpr const char* AFTER = "CD";

// The middle of the longest horizontal run of the colour and where it starts.
std::optional<std::pair<int, int>> longest_run(const gui::Picture& p, theme::Rgba c, int& run_start) {
    std::optional<std::pair<int, int>> best;
    int best_length = 0;
    for (int y = 0; y < p.height; ++y) {
        int length = 0;
        for (int x = 0; x <= p.width; ++x) {
            const auto* px = x < p.width ? &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4] : nullptr;
            const bool same = px && std::abs(px[0] - c.r) <= 2 && std::abs(px[1] - c.g) <= 2 && std::abs(px[2] - c.b) <= 2;
            if (same) {
                ++length;
                continue;
            }
            if (length > best_length) {
                best_length = length;
                best = std::pair{x - length / 2, y};
                run_start = x - length;
            }
            length = 0;
        }
    }
    return best;
}

class Driver : public gui::ShellObserver {
public:
    Driver(const netlab::XServer& server, std::filesystem::path clip_file)
        : m_server(server), m_clip_file(std::move(clip_file)) {}

    App* app = nullptr;
    std::shared_ptr<gui::GuiContext> context;
    std::optional<std::string> pasted, pasted_again;
    std::vector<std::string> failures;

    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        if (frame == 1) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        if (frame >= FRAME_GUARD)
            return fail("ran out of frames in phase " + std::to_string(static_cast<int>(m_phase)) +
                        ", the join box holding \"" + app->invite_input() + "\"");
        // The helpers run while the loop answers the X server.
        context->request_repaint_after(std::chrono::milliseconds(10));
        if (m_helper && !m_helper->wait(std::chrono::milliseconds(0))) return true;
        m_helper.reset();
        switch (m_phase) {
        case Phase::Clip:
            if (!std::holds_alternative<RoomSlotNone>(app->room()) || ++m_settled < 5) return true;
            // xclip reads the file, leaves a copy of itself owning the
            // clipboard, and exits.
            if (!spawn({"xclip", "-selection", "clipboard", "-i", m_clip_file.string()})) return false;
            next(Phase::Typing);
            return true;
        case Phase::Typing: {
            if (++m_settled < 5) return true;
            const gui::Picture home = gui::read_back_buffer(window);
            // Without a window manager nobody gives the window the keyboard.
            glfwFocusWindow(window);
            int start = 0;
            const auto field = longest_run(home, theme::DEFAULT_PALETTE[theme::Field], start);
            if (!field) return fail("no join box on the home screen");
            // Its height, down the clean margin at its left.
            int bottom = field->second;
            const theme::Rgba f = theme::DEFAULT_PALETTE[theme::Field];
            while (bottom + 1 < home.height) {
                const auto* px = &home.rgba[(static_cast<std::size_t>(bottom + 1) * home.width + start + 8) * 4];
                if (std::abs(px[0] - f.r) > 2 || std::abs(px[1] - f.g) > 2 || std::abs(px[2] - f.b) > 2) break;
                ++bottom;
            }
            int x = 0, y = 0;
            glfwGetWindowPos(window, &x, &y);
            gui::testing::XdoArgs then{"sleep", "0.5"};
            gui::testing::append(then, gui::testing::typed_keys(BEFORE));
            gui::testing::append(then, gui::testing::key_tap("ctrl+v"));
            gui::testing::append(then, gui::testing::typed(AFTER));
            if (!spawn(gui::testing::xdotool({gui::testing::held_click(x + start + 60, y + (field->second + bottom) / 2), then})))
                return false;
            next(Phase::Pasted);
            return true;
        }
        case Phase::Pasted: {
            // The last key typed is in: the paste has landed or never will.
            if (app->invite_input().find('D') == std::string::npos) return true;
            pasted = app->invite_input();
            // Now the program owns the clipboard: its own window answers the
            // read while the frames go on.
            gui::testing::XdoArgs keys = gui::testing::key_tap("ctrl+a");
            gui::testing::append(keys, gui::testing::key_tap("ctrl+c"));
            gui::testing::append(keys, gui::testing::key_tap("End"));
            gui::testing::append(keys, gui::testing::key_tap("ctrl+v"));
            if (!spawn(gui::testing::xdotool({keys}))) return false;
            next(Phase::PastedAgain);
            return true;
        }
        case Phase::PastedAgain:
            if (app->invite_input().size() <= pasted->size()) return true;
            pasted_again = app->invite_input();
            return false;
        }
        return false;
    }

private:
    enum class Phase { Clip, Typing, Pasted, PastedAgain };

    void next(Phase phase) {
        m_phase = phase;
        m_settled = 0;
    }
    bool fail(std::string why) {
        failures.push_back(std::move(why));
        return false;
    }
    bool spawn(std::vector<std::string> argv) {
        auto started = netlab::Child::spawn(argv, netlab::SpawnOptions{.environment = {m_server.display_variable()}});
        if (!started) return fail(started.error().text);
        m_helper.emplace(started.release_value());
        return true;
    }

    const netlab::XServer& m_server;
    std::filesystem::path m_clip_file;
    Phase m_phase = Phase::Clip;
    int m_settled = 0;
    std::optional<netlab::Child> m_helper;
};

class ClipboardTextWindow : public tolvenar::testing::TempHome {};

TEST_F(ClipboardTextWindow, AnotherProgramsTextLandsAtTheCaretBetweenTheKeysAroundCtrlV) {
    auto server = netlab::XServer::start();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    ::setenv("DISPLAY", server->display().c_str(), 1);
    const std::filesystem::path clip_file = root() / "recorte.txt";
    std::ofstream(clip_file) << CLIPPED;

    Driver driver(*server, clip_file);
    gui::WindowOptions window;
    window.width = 1000;
    window.height = 700;
    window.min_width = 400;
    window.min_height = 400;
    auto result = gui::run_gui_shell(
        window,
        [&](const gui::CreationContext& creation) {
            AppOptions options;
            options.start_update = testing::answer_nothing;
            options.data_dir = data_folder();
            options.link_listener_start = links::testing::held_back_listener();
            options.call_media.play_cue = [](std::uint8_t, float, std::optional<std::string>) {};
            auto app = std::make_unique<App>(creation, std::move(options));
            app->settings().name = "Ana";  // the home layout, not the welcome screen
            driver.app = app.get();
            driver.context = creation.context;
            return app;
        },
        &driver);
    ASSERT_FALSE(result.is_error()) << result.error().text;
    ASSERT_TRUE(driver.failures.empty()) << driver.failures.front();
    const std::string whole = std::string(BEFORE) + CLIPPED + AFTER;
    EXPECT_EQ(driver.pasted, whole);
    EXPECT_EQ(driver.pasted_again, whole + whole);
}

}  // namespace
}  // namespace paste_window_test
}  // namespace tolvenar::shell
