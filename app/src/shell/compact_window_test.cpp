// A copy of the program hosting a call with a harness member, on its own X
// server and private session bus: with another window holding the keyboard,
// Ctrl+M mutes the call (the tray menu shows it), and the member's voice
// brings up the compact call window with their name, which must look as
// the drawing code paints it (TOLVENAR_WRITE_COMPACT_REFERENCES=1 keeps the
// picture for review).
#include <gtest/gtest.h>

#include "shell/two_copies_support.h"

#include "desktop/compact_overlay.h"
#include "settings_store/settings_codec.h"
#include "settings_store/settings_file.h"
#include "shell/app_compact.h"
#include "testing/reference_image.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Last: its macros would change the headers above.
#include <X11/Xlib.h>

namespace tolvenar::shell {
namespace compact_window_tests {

using namespace two_copies;
namespace fs = std::filesystem;

const fs::path REFERENCES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/shell/compact_references";

class CompactWindowOnX : public ::testing::Test {
protected:
    void SetUp() override {
        TOLVENAR_REQUIRE_PULSE();
        fakes.add("xdg-open");
        fakes.add("zenity");
        servers = call::harness::servers_listening(
            call::harness::start({SERVIDOR_PATH, "--relay", "127.0.0.1:0", "--directory", "127.0.0.1:0"}));
        ASSERT_TRUE(servers);
        relay = "http://127.0.0.1:" + std::to_string(servers->relay_port);
        auto bus_started = netlab::Child::spawn({"dbus-daemon", "--session", "--nofork", "--print-address"});
        ASSERT_TRUE(bus_started) << bus_started.error().text;
        bus.emplace(bus_started.release_value());
        auto address = bus->read_line(GUARD);
        ASSERT_TRUE(address && !address->empty());
        ana.add_variable("DBUS_SESSION_BUS_ADDRESS=" + *address);
        ASSERT_TRUE(ana.prepare(relay));
        auto started = netlab::Child::spawn({DESKTOP_BUS_FAKES_PATH},
                                            {.environment = {"DBUS_SESSION_BUS_ADDRESS=" + *address}});
        ASSERT_TRUE(started) << started.error().text;
        bus_fakes.emplace(started.release_value());
        ASSERT_TRUE(call::harness::read_line_equal(*bus_fakes, "ready"));

        auto loaded = settings_store::read_settings_file(ana.data_folder());
        settings_store::Stored settings = loaded.stored;
        settings.close_to_tray = true;
        settings.compact = true;
        settings.hotkey_mute = settings_store::Hotkey{0x4D, true, false, false, false};
        if (placed_at) {
            settings.compact_anchor = settings_store::CompactAnchor::Custom;
            settings.compact_position = *placed_at;
        }
        auto text = settings_store::write_stored_text(settings, ana.data_folder());
        ASSERT_TRUE(text) << text.error().text;
        std::ofstream(ana.data_folder() / "ajustes.json") << *text;

        std::string invite;
        ASSERT_TRUE(host_and_copy_link(ana, program, invite));
        vera = call::harness::start({ROOM_HARNESS_PATH, "join", invite, "Vera", "--relay", relay});
        ASSERT_TRUE(vera);
        ASSERT_TRUE(call::harness::read_after(*vera, "you "));
        ASSERT_TRUE(ana.wait_for(
            [](const std::vector<Mark>& marks) { return find_mark(marks, "item", "ocultar") != nullptr; },
            "the room screen"));
        ASSERT_NO_FATAL_FAILURE(focus_another_window());
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
        if (program) {
            program->send_signal(SIGTERM);
            program->wait(GUARD);
        }
        if (bus_fakes) bus_fakes->send_signal(SIGTERM);
        if (bus) {
            bus->send_signal(SIGTERM);
            bus->wait(GUARD);
        }
    }
    // A window of another client takes the keyboard.
    void focus_another_window() {
        display = XOpenDisplay(ana.display().c_str());
        ASSERT_NE(display, nullptr);
        const Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 600, 600, 200, 100, 0, 0, 0);
        XMapRaised(display, other);
        XSync(display, False);
        XSetInputFocus(display, other, RevertToParent, CurrentTime);
        XSync(display, False);
    }
    std::optional<std::string> next_line(std::string_view text) {
        const auto deadline = std::chrono::steady_clock::now() + GUARD;
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = bus_fakes->read_line(std::chrono::seconds(1));
            if (line && line->find(text) != std::string::npos) return line;
        }
        return std::nullopt;
    }

    // A place chosen by hand, stored before the program starts.
    std::optional<settings_store::Point> placed_at;
    tolvenar::testing::TempDir root;
    tolvenar::testing::FakePrograms fakes{root.path()};
    std::optional<call::harness::Servers> servers;
    std::string relay;
    Copy ana{root.path(), "Ana", TOLVENAR_PATH};
    std::optional<netlab::Child> bus, bus_fakes, program, vera;
    Display* display = nullptr;
};

// What the view that places the window by hand stores: anchor 8 and a place.
class CompactWindowPlacedByHand : public CompactWindowOnX {
protected:
    CompactWindowPlacedByHand() { placed_at = settings_store::Point{412, 233}; }
};

TEST_F(CompactWindowPlacedByHand, TheWindowStandsWhereItWasPlaced) {
    ASSERT_TRUE(vera->write("/voz 1500\n"));
    std::string info;
    ASSERT_TRUE(until([&] {
        auto out = netlab::run_command({"xwininfo", "-name", "Tolvenar \u00B7 compacto"},
                                       netlab::SpawnOptions{.environment = {"DISPLAY=" + ana.display()}});
        info = out ? out.release_value() : std::string();
        return info.find("IsViewable") != std::string::npos;
    })) << info;
    // Its pills stand where the sample's did: 6 in, 9 down, the window's
    // own 3-point shadow margin around them.
    EXPECT_NE(info.find("Absolute upper-left X:  415\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  236\n"), std::string::npos) << info;
}

TEST_F(CompactWindowOnX, CtrlMMutesTheCallWhileAnotherWindowHasTheKeyboard) {
    ASSERT_TRUE(next_line("2:Mute me[ ]"));
    ASSERT_TRUE(ana.on_display({"xdotool", "keydown", "ctrl", "keydown", "m", "sleep", "0.2", "keyup", "m", "keyup",
                                "ctrl"}));
    EXPECT_TRUE(next_line("2:Mute me[x]"));
}

TEST_F(CompactWindowOnX, TheTalkingMemberShowsInTheCompactWindow) {
    ASSERT_TRUE(vera->write("/voz 1500\n"));
    std::string info;
    ASSERT_TRUE(until([&] {
        // Not there yet is no failure: asked without on_display.
        auto out = netlab::run_command({"xwininfo", "-name", "Tolvenar \u00B7 compacto"},
                                       netlab::SpawnOptions{.environment = {"DISPLAY=" + ana.display()}});
        info = out ? out.release_value() : std::string();
        return info.find("IsViewable") != std::string::npos;
    })) << info;
    EXPECT_NE(info.find("Absolute upper-left X:  19\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  19\n"), std::string::npos) << info;
    const auto id_at = info.find("Window id: ");
    ASSERT_NE(id_at, std::string::npos);
    const std::string id = info.substr(id_at + 11, info.find(' ', id_at + 11) - id_at - 11);

    // What the drawing code paints for Vera alone, at the default look.
    desktop::TextMaskRenderer renderer;
    desktop::CompactContent content;
    content.opacity = settings_store::Stored{}.compact_opacity;
    content.colors = overlay_colors();
    desktop::CompactPaint expected =
        desktop::paint_compact(content, {{"Vera", 1, nullptr}}, {0, 0, 1920, 1080}, renderer, std::nullopt);
    desktop::apply_window_alpha(expected.canvas, expected.alpha);
    tolvenar::testing::TempDir shots;
    const fs::path want = shots.path() / "expected.ppm", shot = shots.path() / "compact-vera.ppm";
    {
        std::ofstream out(want, std::ios::binary);
        out << "P6\n" << expected.canvas.width << " " << expected.canvas.height << "\n255\n";
        for (std::uint32_t p : expected.canvas.pixels)
            out << static_cast<char>((p >> 16) & 0xFF) << static_cast<char>((p >> 8) & 0xFF)
                << static_cast<char>(p & 0xFF);
    }
    // Painted once the window is up; the ring and name do not change while
    // Vera talks.
    long differing = -1;
    std::string output;
    until([&] {
        // PPM: the colour channels the window holds, without its alpha.
        if (!ana.on_display({"import", "-window", id, shot.string()})) return false;
        differing = tolvenar::testing::differing_pixels(want, shot, output);
        return differing == 0;
    });
    EXPECT_EQ(differing, 0) << output;
    if (std::getenv("TOLVENAR_WRITE_COMPACT_REFERENCES")) {
        fs::create_directories(REFERENCES);
        ASSERT_TRUE(ana.on_display({"convert", shot.string(), (REFERENCES / "compact-vera.png").string()}));
    }
}

}  // namespace compact_window_tests
}  // namespace tolvenar::shell
