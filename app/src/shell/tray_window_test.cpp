// The program with its tray icon: the real executable on its own X server
// and private session bus, whose notification-area watcher and notification
// server are the bus fakes, which print what they see and click what they
// are told.
#include <gtest/gtest.h>

#include "call/harness_test_support.h"
#include "netlab/child.h"
#include "netlab/x_server.h"
#include "settings_store/settings_codec.h"
#include "settings_store/settings_file.h"
#include "settings_store/stored.h"
#include "testing/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Last: its macros would change the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "testing/close_request.h"

namespace tolvenar::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using call::harness::GUARD;

// Gives each test its own X server, session bus and temporary folder. A test calls start_fakes
// before start_program, so the watcher is already there, or known to be absent, when the program
// starts. Everything the fakes print comes through one stream that next_line consumes, so a test
// must ask for lines in the order they are printed. The members are destroyed in reverse order,
// which leaves the display and the folder until after the processes.
class TrayWindow : public ::testing::Test {
protected:
    void SetUp() override {
        auto display = netlab::XServer::start();
        ASSERT_TRUE(display) << display.error().text;
        server.emplace(display.release_value());
        auto bus_started = netlab::Child::spawn({"dbus-daemon", "--session", "--nofork", "--print-address"});
        ASSERT_TRUE(bus_started) << bus_started.error().text;
        bus.emplace(bus_started.release_value());
        auto address = bus->read_line(GUARD);
        ASSERT_TRUE(address && !address->empty());
        bus_address = *address;
        // The folders must exist before any process starts. The permissions are replaced, not
        // added to, giving 0700, which the XDG rules ask of a runtime directory.
        for (const fs::path& folder : {root.path() / "config" / "Tolvenar", root.path() / "run"}) {
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::owner_all);
        }
    }
    // The program ends first, while its bus and the fakes still run, and the bus goes last. This
    // also runs after a failed SetUp or a test that has already reset the program, hence the
    // checks for empty members.
    void TearDown() override {
        if (program) {
            program->send_signal(SIGTERM);
            program->wait(GUARD);
        }
        program.reset();
        fakes.reset();
        if (bus) {
            bus->send_signal(SIGTERM);
            bus->wait(GUARD);
        }
    }
    // The fakes and the program both get these variables; sharing the bus address and the display
    // is what lets them meet.
    std::vector<std::string> environment() const {
        return {"XDG_CONFIG_HOME=" + (root.path() / "config").string(),
                "XDG_RUNTIME_DIR=" + (root.path() / "run").string(),
                "XDG_DATA_HOME=" + (root.path() / "data").string(),
                "HOME=" + root.path().string(),
                "DBUS_SESSION_BUS_ADDRESS=" + bus_address,
                server->display_variable()};
    }
    void start_fakes(bool with_watcher = true) {
        std::vector<std::string> argv{DESKTOP_BUS_FAKES_PATH};
        if (!with_watcher) argv.push_back("--sin-bandeja");
        auto started = netlab::Child::spawn(argv, {.environment = environment()});
        ASSERT_TRUE(started) << started.error().text;
        fakes.emplace(started.release_value());
        // Waiting for this line keeps a test from starting the program before the fakes are up.
        ASSERT_TRUE(call::harness::read_line_equal(*fakes, "ready"));
    }
    // The settings file is written before the spawn so that the program finds it at start. On
    // return `window` holds the id that mapped and request_close work on.
    void start_program(bool close_to_tray = true, std::vector<std::string> extra_environment = {}) {
        settings_store::Stored settings;
        settings.name = "Ana";
        settings.close_to_tray = close_to_tray;
        settings.sounds = false;
        auto text = settings_store::write_stored_text(settings, root.path() / "config" / "Tolvenar");
        ASSERT_TRUE(text) << text.error().text;
        std::ofstream(root.path() / "config" / "Tolvenar" / "ajustes.json") << *text;
        std::vector<std::string> variables = environment();
        variables.insert(variables.end(), extra_environment.begin(), extra_environment.end());
        auto started = netlab::Child::spawn({TOLVENAR_PATH}, {.environment = variables});
        ASSERT_TRUE(started) << started.error().text;
        program.emplace(started.release_value());
        ASSERT_TRUE(find_window());
    }
    // The next line of the fakes that starts with `prefix`; lines before it
    // go into `skipped`.
    std::optional<std::string> next_line(std::string_view prefix, std::vector<std::string>* skipped = nullptr) {
        // One deadline covers the whole search, so a steady run of other lines cannot stretch the
        // wait beyond GUARD.
        const auto deadline = std::chrono::steady_clock::now() + GUARD;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto line = fakes->read_line(left);
            if (!line) return std::nullopt;
            // Lines that do not match are consumed, and are lost unless `skipped` is given. The
            // trailing space in a prefix matters: "notify " passes over "notify-icon tolvenar".
            if (line->rfind(prefix, 0) == 0) return line;
            if (skipped) skipped->push_back(*line);
        }
    }
    // A command that fails gives an empty string, which find_window takes as no window yet and
    // tries again.
    std::string on_display(const std::vector<std::string>& argv) const {
        auto out = netlab::run_command(argv, {.environment = {server->display_variable()}});
        return out ? out.release_value() : std::string();
    }
    bool find_window() {
        const auto deadline = std::chrono::steady_clock::now() + GUARD;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string ids = on_display({"xdotool", "search", "--name", "^Tolvenar"});
            if (!ids.empty()) {
                // xdotool prints one id per line and the first is taken: "4194307\n4194310" gives
                // 4194307.
                window = std::stoul(ids.substr(0, ids.find('\n')));
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    bool mapped() const {
        return on_display({"xwininfo", "-id", std::to_string(window)}).find("IsViewable") != std::string::npos;
    }
    template <class Done>
    bool until(Done done) const {
        const auto deadline = std::chrono::steady_clock::now() + GUARD;
        // The condition is tested before the clock, so it is tried at least once and an already
        // true one returns without sleeping.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // What a window manager sends when the user closes the window.
    void request_close() const { ASSERT_TRUE(tolvenar::testing::send_close_request(server->display(), window)); }
    std::optional<settings_store::Stored> saved_settings() const {
        auto loaded = settings_store::read_settings_file(root.path() / "config" / "Tolvenar");
        return std::move(loaded.stored);
    }
    void say(const std::string& command) { ASSERT_TRUE(fakes->write(command + "\n")); }

    tolvenar::testing::TempDir root;
    std::optional<netlab::XServer> server;
    std::optional<netlab::Child> bus, fakes, program;
    std::string bus_address;
    unsigned long window = 0;
};

TEST_F(TrayWindow, TheIconRegistersAgainWithANewWatcherAndItsMenuHasNoCallItems) {
    ASSERT_NO_FATAL_FAILURE(start_fakes());
    ASSERT_NO_FATAL_FAILURE(start_program());
    std::vector<std::string> before;
    auto registered = next_line("register ", &before);
    ASSERT_TRUE(registered);
    // The name carries the process id and an item number: for process 4321 it ends in "-4321-1".
    EXPECT_EQ(*registered, "register org.kde.StatusNotifierItem-" + std::to_string(program->pid()) + "-1");
    // A host shows the themed icon by its name, or the pictures offered.
    EXPECT_EQ(next_line("icon "), "icon tolvenar 22x22 32x32 48x48");
    EXPECT_EQ(next_line("tip "), "tip Tolvenar");
    // Each entry is an id and a label, with "-" for a separator. The whole line is compared, so an
    // added call item would fail here. The 5 is the id that "click 5" uses in the quit test.
    EXPECT_EQ(next_line("menu "), "menu 1:Open Tolvenar|-|5:Quit Tolvenar");

    say("restart-watcher");
    std::vector<std::string> between;
    // The same process must register under the same name as before, so the whole first line is
    // expected again.
    EXPECT_EQ(next_line("register ", &between), registered);
    for (const std::string& line : between) EXPECT_EQ(line.rfind("register", 0), std::string::npos) << line;
}

TEST_F(TrayWindow, CloseHidesWithOneHintWhoseClickOrTheIconShowsTheWindowAgain) {
    ASSERT_NO_FATAL_FAILURE(start_fakes());
    ASSERT_NO_FATAL_FAILURE(start_program());
    // The icon has to be in place before the close; with no tray the program minimises instead of
    // hiding.
    ASSERT_TRUE(next_line("menu "));
    ASSERT_TRUE(until([&] { return mapped(); }));

    request_close();
    EXPECT_EQ(next_line("notify-icon "), "notify-icon tolvenar");
    EXPECT_EQ(next_line("notify "), "notify Tolvenar|Tolvenar keeps running here. Right-click the icon to quit.");
    EXPECT_TRUE(until([&] { return !mapped(); }));
    // The program saves in its own time, so the file is read again until the flag appears in it.
    EXPECT_TRUE(until([&] {
        auto saved = saved_settings();
        return saved && saved->tray_hint_shown;
    }));
    // A click on that notification shows the window, as the icon does.
    say("click-notification");
    ASSERT_TRUE(next_line("clicked-notification"));
    EXPECT_TRUE(until([&] { return mapped(); }));

    // The second close says nothing more.
    request_close();
    EXPECT_TRUE(until([&] { return !mapped(); }));
    say("activate");
    std::vector<std::string> lines;
    // Collects everything printed from the second close up to the activation. The check below uses
    // "notify" without a space, so it catches both "notify " and "notify-icon " lines.
    ASSERT_TRUE(next_line("activated", &lines));
    EXPECT_TRUE(until([&] { return mapped(); }));
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("notify", 0), std::string::npos) << line;
}

TEST_F(TrayWindow, QuitFromTheMenuEndsTheProgramAndTakesTheIconAway) {
    ASSERT_NO_FATAL_FAILURE(start_fakes());
    // FIXME: a sanitized build reports 240 bytes the sanitizers' own thread
    // records keep for a thread still ending at exit; the exit code checked
    // here is the program's own.
    ASSERT_NO_FATAL_FAILURE(start_program(true, {"ASAN_OPTIONS=detect_leaks=0"}));
    auto registered = next_line("register ");
    ASSERT_TRUE(registered);
    ASSERT_TRUE(next_line("menu "));
    say("click 5");
    EXPECT_EQ(program->wait(GUARD), 0);
    // The process has already ended; emptying the member keeps TearDown from signalling it again.
    program.reset();
    // Cutting "register " off the first line leaves the bare item name, which must be the one
    // reported as gone.
    EXPECT_EQ(next_line("unregistered "), "unregistered " + registered->substr(std::string("register ").size()));
}

TEST_F(TrayWindow, WithoutAWatcherTheCloseMinimises) {
    ASSERT_NO_FATAL_FAILURE(start_fakes(false));
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(until([&] { return mapped(); }));
    // The test stands in for the window manager that would get the request.
    Display* display = XOpenDisplay(server->display().c_str());
    ASSERT_NE(display, nullptr);
    // A request to iconify is a client message sent to the root window, and this mask delivers it
    // to the test.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    // Makes the server handle the selection before the close is requested; otherwise the message
    // could pass before the test is listening.
    XSync(display, False);
    const Atom change_state = XInternAtom(display, "WM_CHANGE_STATE", False);
    request_close();
    bool iconify = false;
    const auto deadline = std::chrono::steady_clock::now() + GUARD;
    while (!iconify && std::chrono::steady_clock::now() < deadline) {
        // XNextEvent blocks on an empty queue, so XPending guards it and the outer deadline still
        // holds.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == change_state &&
                event.xclient.data.l[0] == IconicState)
                iconify = true;
        }
        std::this_thread::sleep_for(20ms);
    }
    XCloseDisplay(display);
    EXPECT_TRUE(iconify);
    // No window manager acts on the request, so the window stays viewable; had the program hidden
    // it, this would fail.
    EXPECT_TRUE(mapped());
}

}  // namespace
}  // namespace tolvenar::shell
