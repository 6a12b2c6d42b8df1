// Remote control through a real room on loopback: Ana hosts in this
// process, muted, and shares her screen; Bruno joins in this process too
// and drives the App's window on an X server of his own. What he does over
// Ana's picture reaches Ana's injector in order and lands on her X server,
// and nothing stays held there once he stops. Bruno's picture of her
// screen is a still one: what matters is the input, not the video.
#include "shell/room_scene_test_support.h"

#include "platform/input_injector.h"
#include "platform/temp_home_for_tests.h"
#include "room_screen/loopback_room.h"
#include "room_screen/member_row.h"
#include "room_screen/shared_operations.h"
#include "testing/own_x_server.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <fstream>

#include "testing/x_recording_window.h"

namespace tolvenar::shell::testing {
namespace {

namespace fs = std::filesystem;
using platform::InputRecord;
using platform::KeyRecord;
using platform::MouseRecord;

constexpr int DESKTOP_WIDTH = 1280, DESKTOP_HEIGHT = 720;
constexpr std::uint16_t VK_CONTROL = 0x11;

// Hands every record on to the desktop and keeps it, with whether Ana
// still let someone control her screen when it went in.
class KeepingInjector final : public platform::InputInjector {
public:
    explicit KeepingInjector(std::shared_ptr<platform::InputInjector> desktop) : m_desktop(std::move(desktop)) {}
    void send(const InputRecord& record) override {
        kept.push_back({record, state && state->controlled_by.has_value()});
        m_desktop->send(record);
    }
    platform::VirtualDesktop virtual_desktop() override { return m_desktop->virtual_desktop(); }
    bool key_down(std::uint16_t vk) override { return m_desktop->key_down(vk); }
    std::optional<std::uint64_t> active_window() override { return m_desktop->active_window(); }

    struct Kept {
        InputRecord record;
        bool controlled = false;
    };
    std::vector<Kept> kept;
    const room_screen::RoomScreenState* state = nullptr;

private:
    std::shared_ptr<platform::InputInjector> m_desktop;
};

// The records as words, Ctrl left out (a chord within one frame may or may
// not show it); a character's release half is left out too.
std::vector<std::string> described(const std::vector<KeepingInjector::Kept>& kept) {
    std::vector<std::string> out;
    for (const auto& [record, controlled] : kept) {
        std::string word;
        if (const auto* mouse = std::get_if<MouseRecord>(&record)) {
            if (mouse->flags & platform::MOUSE_MOVE) word = "move";
            else if (mouse->flags & platform::MOUSE_LEFT_DOWN) word = "left down";
            else if (mouse->flags & platform::MOUSE_LEFT_UP) word = "left up";
            else if (mouse->flags & platform::MOUSE_WHEEL) word = "wheel " + std::to_string(mouse->data);
            else word = "mouse " + std::to_string(mouse->flags);
        } else {
            const auto& key = std::get<KeyRecord>(record);
            const bool up = key.flags & platform::KEY_UP;
            if (key.flags & platform::KEY_UNICODE) {
                if (up) continue;
                word = "char " + std::string(1, static_cast<char>(key.scan));
            } else {
                if (key.vk == VK_CONTROL) continue;
                word = "key " + std::to_string(key.vk) + (up ? " up" : " down");
            }
        }
        if (!controlled) word += " after the end";
        out.push_back(std::move(word));
    }
    return out;
}

// A point of Ana's picture in Bruno's screen cell, in fractions of it: the
// picture is fitted into the cell and centred.
ImVec2 picture_point(const SceneRun::Mark& cell, float fx, float fy) {
    const float cw = cell.max.x - cell.min.x, ch = cell.max.y - cell.min.y;
    const float scale = std::min(cw / DESKTOP_WIDTH, ch / DESKTOP_HEIGHT);
    const float pw = DESKTOP_WIDTH * scale, ph = DESKTOP_HEIGHT * scale;
    const ImVec2 c = cell.centre();
    return ImVec2(c.x - pw / 2 + fx * pw, c.y - ph / 2 + fy * ph);
}

std::vector<std::string> xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return args;
}

class ControlChain : public tolvenar::testing::TempHome {};

TEST_F(ControlChain, BrunosInputReachesAnasDesktopInOrderAndNothingStaysHeld) {
    TOLVENAR_OWN_X_SERVER(ana_display, {"-screen", "0", "1280x720x24"});
    tolvenar::testing::RecordingWindow desktop(ana_display->display());
    ASSERT_TRUE(desktop);
    auto opened = platform::open_x11_injector(ana_display->display());
    ASSERT_TRUE(opened) << opened.error().text;
    auto injector = std::make_shared<KeepingInjector>(std::shared_ptr<platform::InputInjector>(opened.release_value()));

    // Ana hosts muted and shares her whole screen.
    room_screen::testing::LoopbackRoom ana;
    ana.injector = injector;
    ASSERT_TRUE(ana.host("Ana", wire::VoiceState{true, false}));
    room_screen::RoomScreenState& a = *ana.state;
    injector->state = &a;
    a.screen_share_stop = std::make_unique<room_screen::testing::FakeShare>();
    a.share_target = room_screen::ScreenTarget{1};
    a.share_services.target_rect = [](const room_screen::CaptureTarget&) {
        return std::optional<room_screen::TargetRect>(room_screen::TargetRect{0, 0, DESKTOP_WIDTH, DESKTOP_HEIGHT});
    };
    room_screen::send_to_host(a, wire::guest::StartShare{a.screen_share_stop->info()});
    const auto invite = ana.invite();
    ASSERT_TRUE(invite);
    const std::uint16_t ana_slot = a.call->own_slot;

    room_screen::testing::LoopbackRoom bruno;
    ASSERT_TRUE(bruno.join(*invite, "Bruno"));
    const std::uint16_t bruno_slot = bruno.state->call->own_slot;
    ASSERT_TRUE(bruno.drive_until([&] {
        const room_screen::RoomMemberView* host = bruno.member(ana_slot);
        return host && host->share;
    }));
    // The host who started muted shows muted in Bruno's rows.
    const room_screen::RowIndicators shown = room_screen::row_indicators(*bruno.state, ana_slot);
    ASSERT_EQ(shown.count, 2u);
    EXPECT_EQ(shown.items[0], room_screen::RowIndicator::Muted);
    EXPECT_EQ(shown.items[1], room_screen::RowIndicator::Sharing);

    auto server = scene_server();
    ASSERT_TRUE(server.has_value()) << server.error().text;
    const fs::path marks = data_folder() / "marcas.txt";
    ::setenv("TOLVENAR_TEST_MARKS", marks.c_str(), 1);
    // The text Bruno pastes, served by xclip on his display until it ends.
    tolvenar::testing::TempDir dir;
    std::ofstream(dir.path() / "pegar.txt") << "pegado";
    auto clipboard = netlab::Child::spawn({"xclip", "-selection", "clipboard", "-quiet", (dir.path() / "pegar.txt").string()},
                                          netlab::SpawnOptions{.environment = {server->display_variable()}});
    ASSERT_TRUE(clipboard) << clipboard.error().text;

    const std::string cell_mark = "pantalla-" + std::to_string(ana_slot);
    std::optional<SceneRun::Mark> cell;
    std::optional<std::pair<int, int>> pointed;
    auto at = [](float v) { return std::to_string(static_cast<int>(std::lround(v))); };
    auto pointer_near = [&](int x, int y) {
        const auto [px, py] = desktop.pointer();
        return std::abs(px - x) <= 3 && std::abs(py - y) <= 3;
    };
    auto injected = [&](const std::string& word) {
        const auto words = described(injector->kept);
        return std::find(words.begin(), words.end(), word) != words.end();
    };
    SceneOptions options{.still = false, .data_dir = data_folder(), .every_frame = [&](SceneRun&) { ana.frame(); }};
    run_room_scene(
        *server, std::move(bruno.state), options,
        {park_pointer(), click_mark("tarjeta-" + std::to_string(ana_slot)),
         until([&](SceneRun& run) {
             if (run.state->watched_screens != std::vector<std::uint16_t>{ana_slot}) return false;
             run.state->screen_textures.emplace(
                 ana_slot, gui::Texture::named("transmision-ana", pattern(DESKTOP_WIDTH, DESKTOP_HEIGHT, 20)));
             return true;
         }),
         // Over the picture its toolbar offers to ask for control.
         until([&](SceneRun& run) {
             cell = run.mark(cell_mark);
             return cell.has_value();
         }),
         helper([&](SceneRun&) { return xdotool({"mousemove", at(cell->centre().x), at(cell->centre().y)}); }),
         click_mark("controlar-" + std::to_string(ana_slot)),
         until([&](SceneRun&) {
             if (std::find(a.control_requests.begin(), a.control_requests.end(), bruno_slot) == a.control_requests.end())
                 return false;
             // What Ana's "Let them" does.
             std::erase(a.control_requests, bruno_slot);
             a.accepted_controller = bruno_slot;
             room_screen::send_to_host(a, wire::guest::GrantControl{bruno_slot});
             return true;
         }),
         until([&](SceneRun& run) { return run.state->controlling == ana_slot && a.controlled_by == bruno_slot; }),
         // A quarter across and down his picture is a quarter across and down her desktop.
         helper([&](SceneRun& run) {
             cell = run.mark(cell_mark);
             const ImVec2 p = picture_point(*cell, 0.25f, 0.25f);
             return xdotool({"mousemove", at(p.x), at(p.y)});
         }),
         until([&](SceneRun&) { return pointer_near(319, 179); }),
         helper([](SceneRun&) { return xdotool(gui::testing::held_press()); }),
         until([&](SceneRun&) { return injected("left up"); }),
         helper([](SceneRun&) { return xdotool(gui::testing::typed("hi")); }),
         until([&](SceneRun&) { return injected("char i"); }),
         helper([](SceneRun&) { return xdotool(gui::testing::key_tap("Tab")); }),
         until([&](SceneRun&) { return injected("key 9 up"); }),
         helper([](SceneRun&) { return xdotool(gui::testing::key_tap("ctrl+v")); }),
         until([&](SceneRun&) { return injected("char o"); }),
         helper([](SceneRun&) { return xdotool({"click", "4"}); }),
         until([&](SceneRun&) { return injected("wheel 120"); }),
         // Shift held when Bruno stops: it comes up on Ana's desktop.
         helper([](SceneRun&) { return xdotool({"keydown", "shift"}); }),
         until([&](SceneRun&) { return injected("key 16 down"); }),
         click_mark("dejar-de-controlar"),
         until([&](SceneRun& run) { return !run.state->controlling && !a.controlled_by; }),
         helper([](SceneRun&) { return xdotool({"keyup", "shift"}); }),
         until([&](SceneRun&) {
             pointed = desktop.pointer();
             return true;
         })},
        6'000);
    ::unsetenv("TOLVENAR_TEST_MARKS");

    const std::vector<std::string> expected = {
        "move",   "move",   "left down", "left up", "char h",    "char i",      "key 9 down", "key 9 up", "char p",
        "char e", "char g", "char a",    "char d",  "char o",    "wheel 120",   "key 16 down", "key 16 up",
    };
    std::vector<std::string> got = described(injector->kept);
    // The click on "Stop controlling" begins off the picture; its release
    // still goes to Ana, as every release does, unless the stop came first.
    if (const auto held = std::find(got.begin(), got.end(), "key 16 down"); held != got.end())
        got.erase(std::remove(held, got.end(), "left up"), got.end());
    EXPECT_EQ(got, expected);
    // On the desktop: the buttons and keys in that order, and nothing held.
    const std::vector<std::string> seen = desktop.until("release Shift_L");
    std::vector<std::string> fixed_keys;
    for (const std::string& line : seen)
        if (line.rfind("button", 0) == 0 || line == "press Tab" || line == "release Tab" || line.find("Shift") != std::string::npos)
            fixed_keys.push_back(line);
    EXPECT_EQ(fixed_keys, (std::vector<std::string>{"button 1 down", "button 1 up", "press Tab", "release Tab",
                                                    "button 4 down", "button 4 up", "press Shift_L", "release Shift_L"}));
    EXPECT_FALSE(desktop.any_key_held());
    EXPECT_EQ(desktop.buttons(), 0u);
    EXPECT_TRUE(pointed && std::abs(pointed->first - 319) <= 3 && std::abs(pointed->second - 179) <= 3);
}

}  // namespace
}  // namespace tolvenar::shell::testing
