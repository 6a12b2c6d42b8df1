// The desktop integration through the application object: the shortcuts
// it applies at start and attaches to a call, pressed on a private X server
// while nothing of the program has the keyboard.
#include "shell/headless_test_support.h"

#include "call/harness_test_support.h"
#include "desktop/hotkeys.h"
#include "desktop/idle.h"
#include "desktop/tray.h"
#include "encoding/hex.h"
#include "home/navigation_rail.h"
#include "identity/id_text.h"
#include "netlab/child.h"
#include "netlab/x_server.h"
#include "pairing/test_support.h"
#include "room_screen/remote_control.h"
#include "room_screen/room_test_support.h"
#include "room_screen/shared_operations.h"
#include "platform/spawn.h"
#include "settings_store/identity_file.h"
#include "settings_store/settings_file.h"
#include "task/clock.h"
#include "testing/temp_dir.h"
#include "theme/theme_colors.h"
#include "widgets/profile_card_body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <mutex>
#include <span>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Last: its macros would change the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tolvenar::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class DesktopApp : public testing::Headless {
protected:
    void SetUp() override {
        auto started = netlab::XServer::start({}, server_environment);
        ASSERT_TRUE(started) << started.error().text;
        server.emplace(started.release_value());
        if (const char* display = std::getenv("DISPLAY")) old_display = display;
        // The shortcut thread opens its connection when a call is attached.
        ::setenv("DISPLAY", server->display().c_str(), 1);
        Headless::SetUp();
    }
    void TearDown() override {
        Headless::TearDown();
        if (game_display) XCloseDisplay(game_display);
        if (old_display)
            ::setenv("DISPLAY", old_display->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }
    template <class Pred>
    bool frames_until(Pred pred) {
        // A guard against a hang: a loaded machine starts a window slowly.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            frame();
            if (pred()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return pred();
    }
    RoomScreenState* room_state() {
        auto* in_room = std::get_if<RoomSlotInRoom>(&app->room_slot_for_testing());
        return in_room ? in_room->state.get() : nullptr;
    }
    void enter_hosted_room() {
        ASSERT_TRUE(frames_until([&] { return std::holds_alternative<RoomSlotNone>(app->room()); }));
        net::RelaySettings relay;
        relay.relay = net::NoRelay{};
        auto hosted = runtime.block_on(
            call::host_and_attach(std::nullopt, std::move(relay), false, wire::Profile{"Ana", std::nullopt}, {}));
        ASSERT_TRUE(hosted) << to_text(hosted.error());
        auto [tx, rx] = make_room_start_channel();
        ASSERT_TRUE(tx.try_send(call::OpenedCall(hosted.release_value())));
        app->set_room_start_for_testing(std::move(rx), false);
        ASSERT_TRUE(frames_until([&] { return room_state() != nullptr; })) << app->error_line().value_or("");
    }
    // Down for a few polling cycles, then up.
    void press(const std::vector<std::string>& keys) {
        std::vector<std::string> down{"env", server->display_variable(), "xdotool"}, up = down;
        for (const auto& key : keys) down.insert(down.end(), {"keydown", key});
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) up.insert(up.end(), {"keyup", *it});
        desktop::Hotkeys& hotkeys = desktop::hotkeys();
        ASSERT_EQ(platform::run_program(down)->exit_code, 0);
        ASSERT_TRUE(hotkeys.wait_for_cycles(hotkeys.cycles() + 3, 10s));
        ASSERT_EQ(platform::run_program(up)->exit_code, 0);
        ASSERT_TRUE(hotkeys.wait_for_cycles(hotkeys.cycles() + 2, 10s));
    }

    // A game's window in the foreground of the private server, its process
    // 4242 in the made-up /proc under `proc`, started from a library folder.
    void show_game(const std::string& folder) {
        const fs::path process = proc.path() / "4242";
        fs::create_directories(process);
        std::ofstream(process / "stat") << "4242 (game) S 1 1";
        fs::create_symlink("/games/steamapps/common/" + folder + "/bin/game", process / "exe");
        game_display = XOpenDisplay(server->display().c_str());
        ASSERT_NE(game_display, nullptr);
        const Window root = DefaultRootWindow(game_display);
        game_window = XCreateSimpleWindow(game_display, root, 0, 0, 300, 200, 0, 0, 0);
        const unsigned long pid = 4242, active = game_window;
        XChangeProperty(game_display, game_window, XInternAtom(game_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        XChangeProperty(game_display, root, XInternAtom(game_display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&active), 1);
        XMapWindow(game_display, game_window);
        XSync(game_display, False);
    }

    std::vector<std::string> server_environment;  // for the server SetUp starts
    std::optional<netlab::XServer> server;
    std::optional<std::string> old_display;
    tolvenar::testing::TempDir proc;
    Display* game_display = nullptr;
    Window game_window = 0;
    task::Runtime runtime{task::RuntimeOptions{}};
};

TEST_F(DesktopApp, TheSavedShortcutsMuteAndDeafenTheCallFromAnotherProgram) {
    settings_store::Stored stored;
    stored.name = "Ana";
    stored.hotkey_mute = settings_store::Hotkey{0x4D, true, false, false, false};
    stored.hotkey_deafen = settings_store::Hotkey{0x44, true, false, false, false};
    stored.push_to_talk = true;
    stored.hotkey_talk = settings_store::Hotkey{0x20, true, false, false, false};
    ASSERT_TRUE(settings_store::write_settings_file(stored, std::nullopt));
    make_app();
    ASSERT_NO_FATAL_FAILURE(enter_hosted_room());
    RoomScreenState& state = *room_state();

    // Attached at the call's start, with its badge and hint.
    EXPECT_EQ(state.audio_shared->talk_mode.load(), audio::PUSH_TO_TALK_RELEASED);
    EXPECT_TRUE(std::any_of(state.toasts.items.begin(), state.toasts.items.end(), [](const auto& toast) {
        return toast.text == "Push to talk is on: hold Ctrl + Space to talk.";
    }));
    EXPECT_EQ(talk_hotkey_text(), "Ctrl + Space");
    EXPECT_EQ(hotkey_text(app->settings().hotkey_mute), "Ctrl + M");

    press({"ctrl", "m"});
    ASSERT_TRUE(frames_until([&] { return state.muted; }));
    EXPECT_FALSE(state.deafened);

    // Deafen, then undeafen back to muted.
    press({"ctrl", "d"});
    ASSERT_TRUE(frames_until([&] { return state.deafened; }));
    press({"ctrl", "d"});
    ASSERT_TRUE(frames_until([&] { return !state.deafened; }));
    EXPECT_TRUE(state.muted);

    // Mute while deafened unmutes and undeafens.
    press({"ctrl", "d"});
    ASSERT_TRUE(frames_until([&] { return state.deafened; }));
    press({"ctrl", "m"});
    ASSERT_TRUE(frames_until([&] { return !state.deafened; }));
    EXPECT_FALSE(state.muted);

    // A tap given in one go, as a hand gives it, down for as little as one
    // polling period: it mutes or unmutes once.
    desktop::Hotkeys& shortcuts = desktop::hotkeys();
    for (const char* hold : {"0.015", "0.05", "0.12"}) {
        SCOPED_TRACE(hold);
        const bool was = state.muted;
        ASSERT_EQ(platform::run_program({"env", server->display_variable(), "xdotool", "keydown", "ctrl", "keydown", "m",
                                         "sleep", hold, "keyup", "m", "keyup", "ctrl"})
                      ->exit_code,
                  0);
        ASSERT_TRUE(frames_until([&] { return state.muted != was; }));
        ASSERT_TRUE(shortcuts.wait_for_cycles(shortcuts.cycles() + 3, 10s));
        frame();
        EXPECT_NE(state.muted, was);
    }
    if (state.muted) {
        press({"ctrl", "m"});
        ASSERT_TRUE(frames_until([&] { return !state.muted; }));
    }

    // Push-to-talk drives the call's talk mode directly.
    std::vector<std::string> down{"env", server->display_variable(), "xdotool", "keydown", "ctrl", "keydown", "space"};
    ASSERT_EQ(platform::run_program(down)->exit_code, 0);
    desktop::Hotkeys& hotkeys = desktop::hotkeys();
    ASSERT_TRUE(hotkeys.wait_for_cycles(hotkeys.cycles() + 2, 10s));
    EXPECT_EQ(state.audio_shared->talk_mode.load(), audio::PUSH_TO_TALK_HELD);
    ASSERT_EQ(platform::run_program({"env", server->display_variable(), "xdotool", "keyup", "space", "keyup", "ctrl"})
                  ->exit_code,
              0);

    // Left: the thread stops polling and later presses are dropped.
    app->leave_room(*context, room_screen::LeaveQuiet{});
    frame();
    std::this_thread::sleep_for(50ms);  // a cycle under way ends
    const std::uint64_t reads = hotkeys.key_state_reads();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(hotkeys.key_state_reads(), reads);
}

TEST_F(DesktopApp, TheSleepInhibitOfACallWaitsForTheBusOffTheFrame) {
    // A system bus that takes the connection and never answers: the call's
    // inhibit request waits on it while the frames go on.
    tolvenar::testing::TempDir folder;
    const std::string path = (folder.path() / "bus").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    std::optional<std::string> old_bus;
    if (const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) old_bus = bus;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

    ASSERT_NO_FATAL_FAILURE(enter_hosted_room());
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 60'000), 1);
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    for (int i = 0; i < 5; ++i) frame();
    // The asker has not given up: it still waits for an answer, on a thread
    // that is not the frame's.
    char bytes[256];
    ssize_t got = 0;
    while ((got = ::recv(peer, bytes, sizeof bytes, MSG_DONTWAIT)) > 0) {
    }
    EXPECT_EQ(got, -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    ::close(peer);
    ::close(listener);
    if (old_bus)
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", old_bus->c_str(), 1);
    else
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    app->leave_room(*context, room_screen::LeaveQuiet{});
}

TEST_F(DesktopApp, TheTrayMenuFollowsTheCallAndItsItemsActOnIt) {
    using Kind = desktop::TrayAction::Kind;
    desktop::take_tray_actions();
    frame();
    EXPECT_EQ(desktop::tray_menu_state(), (desktop::TrayMenuState{true, false, false, false}));
    // Out of a room the call's items do nothing.
    desktop::push_tray_action({Kind::MuteMe, {}});
    desktop::push_tray_action({Kind::LeaveRoom, {}});
    EXPECT_TRUE(frame().empty());

    ASSERT_NO_FATAL_FAILURE(enter_hosted_room());
    RoomScreenState& state = *room_state();
    frame();  // the call began after this frame's first step
    EXPECT_EQ(desktop::tray_menu_state(), (desktop::TrayMenuState{true, true, false, false}));
    // Two actions of one frame, in their order.
    desktop::push_tray_action({Kind::MuteMe, {}});
    desktop::push_tray_action({Kind::DeafenMe, {}});
    frame();
    EXPECT_TRUE(state.muted);
    EXPECT_TRUE(state.deafened);
    frame();
    EXPECT_EQ(desktop::tray_menu_state(), (desktop::TrayMenuState{true, true, true, true}));
    desktop::push_tray_action({Kind::DeafenMe, {}});
    frame();
    EXPECT_FALSE(state.deafened);
    EXPECT_TRUE(state.muted);

    desktop::push_tray_action({Kind::Open, {}});
    EXPECT_EQ(frame(), (std::vector<gui::ViewportCommand>{gui::ViewportCommand::Show, gui::ViewportCommand::Restore,
                                                         gui::ViewportCommand::Focus}));
    // Alone in the own room: leaving asks nothing.
    desktop::push_tray_action({Kind::LeaveRoom, {}});
    frame();
    EXPECT_EQ(room_state(), nullptr);
    frame();
    EXPECT_EQ(desktop::tray_menu_state(), (desktop::TrayMenuState{true, false, false, false}));

    app->settings().close_to_tray = false;
    frame();
    EXPECT_FALSE(desktop::tray_menu_state().close_to_tray);
    desktop::push_tray_action({Kind::Quit, {}});
    EXPECT_EQ(frame(), std::vector<gui::ViewportCommand>{gui::ViewportCommand::Close});
}

// The foreground window's process, found in a made-up /proc, is a game by
// its library folder; it is looked for every 20 s while the setting is on.
TEST_F(DesktopApp, TheGameInTheForegroundBecomesTheActivityOnlyWhileSharingIsOn) {
    const fs::path process = proc.path() / "4242";
    ASSERT_NO_FATAL_FAILURE(show_game("Some Game"));

    auto clock = std::make_shared<task::ManualClock>();
    adjust_options = [&](AppOptions& options) { options.proc_root = proc.path(); };
    make_app(task::RuntimeOptions{0, 2, clock, clock, {}});
    frame();
    EXPECT_FALSE(app->activity().checked_at);  // off: nothing is looked at
    EXPECT_FALSE(app->activity().name);

    app->settings().share_activity = true;
    app->settings().name = "Ana";
    frame();
    EXPECT_EQ(app->activity().name, "Some Game");
    const auto since = app->activity().since;
    EXPECT_TRUE(since);

    // The own card shows it, with the time since it was first seen, which
    // later looks do not reset.
    clock->advance(std::chrono::seconds(125));
    app->own_card_anchor() = home::CardAnchor{{20, 20, 60, 60}, ImGui::GetFrameCount() + 1};
    frame();
    frame();
    EXPECT_EQ(app->activity().since, since);
    EXPECT_EQ(app->own_card_view().activity, "Some Game");
    const auto elapsed = app->own_card_view().activity_elapsed;
    EXPECT_TRUE(elapsed && *elapsed == std::chrono::seconds(125));
    EXPECT_TRUE(widgets::last_card_body().parts & widgets::PART_PLAYING);
    app->own_card_anchor().reset();

    // The game ends; the next look, 20 s later, clears it.
    fs::remove_all(process);
    clock->advance(std::chrono::seconds(19));
    frame();
    EXPECT_EQ(app->activity().name, "Some Game");
    clock->advance(std::chrono::seconds(1));
    frame();
    EXPECT_FALSE(app->activity().name);
    EXPECT_FALSE(app->activity().since);
    EXPECT_FALSE(app->own_card_view().activity);
    EXPECT_FALSE(app->own_card_view().activity_elapsed);

    app->settings().share_activity = false;
    frame();
    EXPECT_FALSE(app->activity().checked_at);
}

// A friend sees the game and "Away" as the program announces them: the link
// probe, a process of its own stored as a mutual friend, prints each profile
// the program sends it. The X server's clock reads a file, so that the
// session's ten idle minutes pass in a step instead of in real time.
class PresenceDesktopApp : public DesktopApp {
protected:
    PresenceDesktopApp() {
        set_server_clock("+0");
        server_environment = {std::string("LD_PRELOAD=") + FAKETIME_LIBRARY,
                              "FAKETIME_TIMESTAMP_FILE=" + clock_file().string(), "FAKETIME_NO_CACHE=1"};
    }
    // Moves the server's clocks, wall and monotonic, from the real ones by
    // an offset such as "+700" (seconds).
    void set_server_clock(const std::string& offset) { std::ofstream(clock_file()) << offset << "\n"; }
    fs::path clock_file() const { return clock_folder.path() / "reloj"; }

    // The lines the probe prints before its "ok".
    std::vector<std::string> command(const std::string& line) {
        return pairing::testing::probe_command(*probe, line, 30s);
    }
    // Frames until the probe has been sent a profile of the program holding
    // `fields`; `last` is the last one it was sent.
    bool profile_reaches(const std::string& fields, std::string& last) {
        const std::string prefix = "event profile " + identity::id_text(app->identity().user_id()) + " ";
        bool seen = false;
        return frames_until([&] {
            for (const std::string& line : command("events"))
                if (line.starts_with(prefix)) {
                    last = line;
                    seen = seen || line.find(fields) != std::string::npos;
                }
            return seen;
        });
    }

    tolvenar::testing::TempDir clock_folder;
    pairing::testing::LinkServers servers;
    std::optional<netlab::Child> probe;
};

TEST_F(PresenceDesktopApp, AFriendSeesTheGameThenAwayAfterTenIdleMinutesThenAvailableAfterInput) {
    ASSERT_NO_FATAL_FAILURE(show_game("Long Game"));

    // The program's identity is known beforehand, so that the probe takes it
    // as a friend before the program's first exchange.
    const std::vector<std::uint8_t> own_seed(32, 0x3C), seed(32, 0x5A);
    const auto own_key = identity::IdentityKey::from_seed(std::span<const std::uint8_t, 32>(own_seed.data(), 32));
    const auto key = identity::IdentityKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
    std::ofstream(data_folder() / settings_store::IDENTITY_FILE, std::ios::binary)
        .write(reinterpret_cast<const char*>(own_seed.data()), static_cast<std::streamsize>(own_seed.size()));
    auto child = netlab::Child::spawn({LINK_PROBE_PATH, "serve", "--seed", encoding::hex_encode(seed), "--name",
                                       "Sonda", "--relay", servers.relay.url(), "--directory",
                                       servers.directory.base()});
    ASSERT_TRUE(child);
    probe.emplace(child.release_value());
    ASSERT_TRUE(probe->read_until("ready", 30s));
    ASSERT_EQ(command("friend " + identity::id_text(own_key.user_id()) + " mutual"), std::vector<std::string>{});

    adjust_options = [&](AppOptions& options) { options.proc_root = proc.path(); };
    make_app({}, true);
    ASSERT_EQ(app->identity().user_id().bytes(), own_key.user_id().bytes());
    app->settings().name = "Ana";
    app->settings().share_activity = true;
    app->settings().friends.push_back(
        settings_store::Friend{key.user_id().bytes(), "Sonda", settings_store::FriendState::Mutual});

    // Playing: available, with the game's name (9 bytes), however long the
    // session has gone without input.
    set_server_clock("+700");
    const auto idle = desktop::query_session_idle_ms(server->display().c_str());
    ASSERT_TRUE(idle);
    ASSERT_GE(*idle, desktop::AWAY_AFTER_MS);
    std::string last;
    ASSERT_TRUE(profile_reaches("availability=0 activity=9 ", last)) << last;
    // The own screens say what friends see: the rail's line, the card's dot.
    const auto own_status = [&](const std::string& line, theme::Slot dot) {
        frame();
        EXPECT_EQ(home::last_drawn_rail().status_line, line);
        EXPECT_EQ(home::last_drawn_rail().status_dot, dot);
        EXPECT_EQ(app->own_card_view().dot_colour, theme::theme_color(dot));
    };
    own_status("Playing Long Game", theme::Online);

    // With the game no longer shared, ten idle minutes make it "Away".
    app->settings().share_activity = false;
    ASSERT_TRUE(profile_reaches("availability=1 activity=none ", last)) << last;
    own_status("Away", theme::Warning);
    EXPECT_EQ(app->settings().availability, settings_store::Availability::Available) << "the choice stays";

    // Input in another program's window, anywhere in the session, ends it.
    ASSERT_EQ(platform::run_program({"env", server->display_variable(), "xdotool", "mousemove", "--window",
                                     std::to_string(game_window), "20", "20"})
                  ->exit_code,
              0);
    ASSERT_TRUE(profile_reaches("availability=0 activity=none ", last)) << last;
    own_status("Available", theme::Online);

    probe->close_stdin();
    EXPECT_EQ(probe->wait(30s), 0);
    probe.reset();
}

// The room's balloons through the real tray thread of this process, on a
// private session bus whose notification server is the desktop fakes: they
// show only while the main window is out of sight.
class TrayBalloonApp : public testing::Headless {
protected:
    void SetUp() override {
        auto bus_started = netlab::Child::spawn({"dbus-daemon", "--session", "--nofork", "--print-address"});
        ASSERT_TRUE(bus_started) << bus_started.error().text;
        bus.emplace(bus_started.release_value());
        const auto address = bus->read_line(call::harness::GUARD);
        ASSERT_TRUE(address && !address->empty());
        if (const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_address = before;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        auto started = netlab::Child::spawn({DESKTOP_BUS_FAKES_PATH});
        ASSERT_TRUE(started) << started.error().text;
        fakes.emplace(started.release_value());
        ASSERT_TRUE(call::harness::read_line_equal(*fakes, "ready"));
        Headless::SetUp();
        ASSERT_TRUE(desktop::start_tray_thread());
        app->settings().name = "Ana";
        app->settings().close_to_tray = true;
        frame();
        // Read back once registered: from then on the icon is up.
        ASSERT_TRUE(next_line("register "));
        ASSERT_TRUE(next_line("tip "));
    }
    void TearDown() override {
        Headless::TearDown();
        fakes.reset();
        if (bus) {
            bus->send_signal(SIGTERM);
            bus->wait(call::harness::GUARD);
        }
        if (old_address)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", old_address->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    std::optional<std::string> next_line(std::string_view prefix) {
        const auto deadline = std::chrono::steady_clock::now() + call::harness::GUARD;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto line = fakes->read_line(left);
            if (!line) return std::nullopt;
            if (line->starts_with(prefix)) return line;
        }
    }
    // The body of the next notification the fakes were sent.
    std::optional<std::string> next_balloon() {
        auto line = next_line("notify ");
        if (!line) return std::nullopt;
        return line->substr(line->find('|') + 1);
    }

    std::optional<netlab::Child> bus, fakes;
    std::optional<std::string> old_address;
};

TEST_F(TrayBalloonApp, TheRoomsControlNoticesBecomeBalloonsOnlyWhileTheWindowIsOutOfSight) {
    using room_screen::testing::peer;
    app->room_slot_for_testing() = RoomSlotInRoom{std::make_unique<RoomScreenState>()};
    RoomScreenState& room = *std::get<RoomSlotInRoom>(app->room_slot_for_testing()).state;
    for (const auto& [slot, name] : {std::pair<std::uint16_t, std::string>{2, "Bruno"}, {3, "Carla"}})
        room.members.emplace(slot, room_screen::new_room_member(peer(slot, name)));
    room.screen_share_stop = std::make_unique<room_screen::testing::FakeShare>();
    room.share_target = room_screen::ScreenTarget{0};
    room.accepted_controller = 2;

    // In front and focused: the toast is enough.
    room_screen::on_control_requested(room, 2);
    frame();
    EXPECT_TRUE(room.control_notices.empty());

    // Another window has the keyboard: each text once, in order.
    focused = false;
    room_screen::on_controller(room, room_screen::own_slot(room), 2);
    frame();
    EXPECT_EQ(next_balloon(), "Bruno is controlling your screen. Ctrl+Alt+Esc takes it back.")
        << "the request asked while focused is not told again";
    room_screen::on_control_requested(room, 3);
    frame();
    EXPECT_EQ(next_balloon(), "Carla asks to control your screen");
}

}  // namespace
}  // namespace tolvenar::shell
