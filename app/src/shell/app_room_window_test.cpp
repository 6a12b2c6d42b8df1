// The home screen's join box and the room screen in a real window on a
// private X server: typing lands in the App's invite input, the empty
// room's "Copy code" puts the code on the clipboard another program reads,
// a leave request leaves the room, and the layouts are seen at both
// widths. With TOLVENAR_SCREENSHOT_DIR set, the pictures are kept there.
#include "shell/app.h"
#include "shell/update_test_support.h"

#include "gui/person_input.h"
#include "links/test_support.h"
#include "netlab/x_server.h"
#include "platform/temp_home_for_tests.h"
#include "records/code_publisher.h"
#include "room_screen/room_test_support.h"
#include "theme/theme_colors.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <GLFW/glfw3.h>
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "testing/png_write.h"

namespace tolvenar::shell {
namespace {

constexpr std::uint64_t FRAME_GUARD = 3'000;
constexpr const char* TYPED = "ABC-DEF";
constexpr const char* CODE = "ABCDEFGH";

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    bool empty() const { return x1 < 0; }
    int cx() const { return (x0 + x1) / 2; }
    int cy() const { return (y0 + y1) / 2; }
};

// Where the picture holds the colour (within 2 per channel).
Box find_colour(const gui::Picture& p, theme::Rgba c) {
    Box box;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const auto* px = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
            if (std::abs(px[0] - c.r) > 2 || std::abs(px[1] - c.g) > 2 || std::abs(px[2] - c.b) > 2) continue;
            box.x0 = std::min(box.x0, x);
            box.y0 = std::min(box.y0, y);
            box.x1 = std::max(box.x1, x);
            box.y1 = std::max(box.y1, y);
        }
    return box;
}

// The middle of the longest horizontal run of the colour; a box is a row
// of it, the rounded corners of other panels only a pixel here and there.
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

void keep(const gui::Picture& p, const char* name) {
    const char* dir = std::getenv("TOLVENAR_SCREENSHOT_DIR");
    if (!dir) return;
    const auto path = std::filesystem::path(dir) / name;
    stbi_write_png(path.c_str(), p.width, p.height, 4, p.rgba.data(), p.width * 4);
}

class Driver : public gui::ShellObserver {
public:
    explicit Driver(const netlab::XServer& server) : m_server(server) {}

    App* app = nullptr;
    std::shared_ptr<gui::GuiContext> context;
    room_screen::RoomScreenState* state = nullptr;
    std::optional<gui::Picture> wide, narrow, home;
    std::optional<std::string> clipboard;
    std::optional<std::string> typed;
    bool left = false;
    int wide_copy_x = -1, narrow_copy_x = -1;
    std::vector<std::string> failures;

    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        if (frame == 1) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        if (frame >= FRAME_GUARD)
            return fail("ran out of frames in phase " + std::to_string(static_cast<int>(m_phase)) +
                        ", the join box holding \"" + app->invite_input() + "\" " + m_note + " mouse " +
                        std::to_string(ImGui::GetIO().MousePos.x) + "," + std::to_string(ImGui::GetIO().MousePos.y) +
                        " focus " + std::to_string(glfwGetWindowAttrib(window, GLFW_FOCUSED)));
        // The helpers run while the loop answers the X server.
        context->request_repaint_after(std::chrono::milliseconds(10));
        if (m_helper && !m_helper->wait(std::chrono::milliseconds(0))) return true;
        switch (m_phase) {
        case Phase::Home:
            if (!std::holds_alternative<RoomSlotNone>(app->room())) return true;
            if (++m_settled < 5) return true;
            home = gui::read_back_buffer(window);
            keep(*home, "home.png");
            {
                // Without a window manager nobody gives the window the keyboard.
                glfwFocusWindow(window);
                // Into the join box, a little way in from its left end.
                int start = 0;
                const auto field = longest_run(*home, theme::DEFAULT_PALETTE[theme::Field], start);
                if (!field) return fail("no join box on the home screen");
                // Its height, down the clean margin at its left.
                int bottom = field->second;
                const theme::Rgba f = theme::DEFAULT_PALETTE[theme::Field];
                while (bottom + 1 < home->height) {
                    const auto* px = &home->rgba[(static_cast<std::size_t>(bottom + 1) * home->width + start + 8) * 4];
                    if (std::abs(px[0] - f.r) > 2 || std::abs(px[1] - f.g) > 2 || std::abs(px[2] - f.b) > 2) break;
                    ++bottom;
                }
                Box at;
                at.x0 = at.x1 = start + 60;
                at.y0 = at.y1 = (field->second + bottom) / 2;
                m_note = "clicked at " + std::to_string(at.cx()) + "," + std::to_string(at.cy());
                std::vector<std::string> then{"sleep", "0.5"};
                gui::testing::append(then, gui::testing::typed(TYPED));
                if (!click(window, at, std::move(then))) return false;
            }
            next(Phase::Typed);
            return true;
        case Phase::Typed:
            m_helper.reset();
            if (app->invite_input() != TYPED) return true;
            typed = app->invite_input();
            enter_room();
            next(Phase::Wide);
            return true;
        case Phase::Wide: {
            if (++m_settled < 5) return true;
            wide = gui::read_back_buffer(window);
            // The link's "Copy" is the one accent button: there is no code.
            // "Copy code" is the longest run of the accent: the host alone
            // sees the code, and the link is not ready.
            int start = 0;
            const auto copy = longest_run(*wide, theme::DEFAULT_PALETTE[theme::Accent], start);
            if (!copy) return fail("no Copy code button on the room screen");
            wide_copy_x = start;
            Box at;
            at.x0 = at.x1 = copy->first;
            at.y0 = at.y1 = copy->second;
            if (!click(window, at)) return false;
            next(Phase::Copied);
            return true;
        }
        case Phase::Copied: {
            m_helper.reset();
            const bool toasted = std::any_of(state->toasts.items.begin(), state->toasts.items.end(),
                                             [](const widgets::Toast& t) { return t.text == "Code ABCD-EFGH copied"; });
            if (!toasted) return true;
            if (!spawn({"xclip", "-o", "-selection", "clipboard"})) return false;
            next(Phase::Clipboard);
            return true;
        }
        case Phase::Clipboard:
            clipboard = m_helper->read_all(std::chrono::seconds(5));
            m_helper.reset();
            glfwSetWindowSize(window, 600, 700);
            next(Phase::Narrow);
            return true;
        case Phase::Narrow: {
            int width = 0, height = 0;
            glfwGetFramebufferSize(window, &width, &height);
            if (width != 600 || ++m_settled < 5) return true;
            narrow = gui::read_back_buffer(window);
            int start = 0;
            if (!longest_run(*narrow, theme::DEFAULT_PALETTE[theme::Accent], start))
                return fail("no Copy code button on the narrow room screen");
            narrow_copy_x = start;
            // What the call bar's Leave asks for.
            state->leave_requested = true;
            next(Phase::Left);
            return true;
        }
        case Phase::Left:
            m_helper.reset();
            if (!std::holds_alternative<RoomSlotNone>(app->room())) return true;
            state = nullptr;  // it ended with the call
            left = true;
            return false;
        }
        return false;
    }

private:
    enum class Phase { Home, Typed, Wide, Copied, Clipboard, Narrow, Left };

    void enter_room() {
        std::erase_if(m_room.state->members, [](const auto& m) { return m.first != 2; });
        m_room.hosted->code_state = std::make_shared<records::CodePublisher>(std::nullopt, codes::CodeMode::Room);
        m_room.hosted->code_state->state().set_code(records::CodeStatus::ready(CODE));
        // The goodbye at exit has nobody to reach.
        m_room.state->call->close = [](bool) -> asio::awaitable<void> { co_return; };
        state = m_room.state.get();
        app->room_slot_for_testing() = RoomSlotInRoom{std::move(m_room.state)};
    }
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
    bool click(GLFWwindow* window, const Box& box, std::vector<std::string> then = {}) {
        int x = 0, y = 0;
        glfwGetWindowPos(window, &x, &y);
        std::vector<std::string> argv = gui::testing::xdotool({gui::testing::held_click(x + box.cx(), y + box.cy())});
        argv.insert(argv.end(), then.begin(), then.end());
        return spawn(std::move(argv));
    }

    const netlab::XServer& m_server;
    room_screen::testing::ScriptedRoom m_room{room_screen::testing::Role::Host};
    Phase m_phase = Phase::Home;
    int m_settled = 0;
    std::optional<netlab::Child> m_helper;
    std::string m_note;
};

class RoomWindow : public tolvenar::testing::TempHome {};

TEST_F(RoomWindow, JoinBoxCopyAndLeaveUnderRealInput) {
    auto server = netlab::XServer::start();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    ::setenv("DISPLAY", server->display().c_str(), 1);

    Driver driver(*server);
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
            // The leave cue's own player thread can outlive the process's cue table.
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
    EXPECT_EQ(driver.typed, TYPED);  // the join box edits the App's invite input
    EXPECT_EQ(driver.clipboard, "ABCD-EFGH");
    EXPECT_TRUE(driver.left);

    ASSERT_TRUE(driver.home && driver.wide && driver.narrow);
    keep(*driver.wide, "room-wide.png");
    keep(*driver.narrow, "room-narrow.png");
    // The wide room: the people panel's background at the left edge, the
    // stage beside it with the call bar's Leave (its label in
    // `danger-text`); the narrow one's Leave is the capsule's last button,
    // in the bottom panel.
    const auto& palette = theme::DEFAULT_PALETTE;
    const Box wide_leave = find_colour(*driver.wide, palette[theme::DangerText]);
    const Box narrow_leave = find_colour(*driver.narrow, palette[theme::Danger]);
    ASSERT_FALSE(wide_leave.empty());
    ASSERT_FALSE(narrow_leave.empty());
    EXPECT_GT(wide_leave.x0, 258);
    EXPECT_GT(narrow_leave.y0, driver.narrow->height - 92);
    // The wide room has the people panel at its left, the stage beside it;
    // the narrow one has no panel beside its middle.
    EXPECT_GT(driver.wide_copy_x, 258);
    EXPECT_GE(driver.narrow_copy_x, 0);
    EXPECT_LT(driver.narrow_copy_x, 258);
}

}  // namespace
}  // namespace tolvenar::shell
