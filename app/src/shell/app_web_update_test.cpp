// The web update through the App: the check's schedule against a loopback
// page, what a portable and an installed copy do with what it announces,
// and the countdown that restarts the installed copy.
#include "shell/headless_test_support.h"
#include "testing/hanging_listener.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <GLFW/glfw3.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "settings_screen/settings_parts.h"
#include "update/release_signing.h"
#include "update/release_slot.h"
#include "updates/relaunch.h"
#include "updates/update_paths.h"
#include "util/page_links.h"
#include "web/testing/maker_service_stub.h"

namespace tolvenar::shell {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using web::testing::MakerServiceStub;

std::string signed_release(const std::string& content, util::Version version, const crypto::Ed25519KeyPair& signer) {
    const auto bytes = update::make_release_bytes(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()), version,
        signer);
    return std::string(bytes.begin(), bytes.end());
}

std::string manifest(const std::string& version, const std::string& file) {
    return R"({"version":")" + version + R"(","linux":{"file":")" + file + R"("}})";
}

// A stand-in for the program that writes the arguments it was given, one a
// line, to "argv" beside it.
void write_recorder(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/argv.tmp\"\n"
                           "mv \"$(dirname \"$0\")/argv.tmp\" \"$(dirname \"$0\")/argv\"\n";
    fs::permissions(path, fs::perms::owner_all);
}

// The recorder's arguments once it has run.
std::optional<std::vector<std::string>> recorded_args(const fs::path& program) {
    const fs::path file = program.parent_path() / "argv";
    const auto guard = std::chrono::steady_clock::now() + seconds(30);
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > guard) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool closes(const std::vector<gui::ViewportCommand>& commands) {
    return std::find(commands.begin(), commands.end(), gui::ViewportCommand::Close) != commands.end();
}

class WebUpdateApp : public testing::Headless {
protected:
    void SetUp() override {
        web_checks = true;
        Headless::SetUp();
        update::release_slot().clear_for_testing();
        clock = std::make_shared<task::ManualClock>();
        stub.answer_path("/quieta/version.json", 200, manifest("0.6.8", "t.bin"));
        quiet = stub.base_url() + "quieta/";
    }
    void TearDown() override {
        reap_relaunched();
        Headless::TearDown();
        update::release_slot().clear_for_testing();
        util::set_page_base_url(previous_page_base);
        ::unsetenv("FLATPAK_ID");
    }
    // The copy the App restarted into has ended; waited for, it leaves no
    // zombie behind in the test process.
    void reap_relaunched() {
        if (!app || !app->relaunched_process()) return;
        const pid_t child = *app->relaunched_process();
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    void start(const std::string& page) {
        reap_relaunched();
        make_app(task::RuntimeOptions{0, 2, clock, clock, {}});
        app->settings().links_page = page;
    }
    // Frames until no check runs.
    void settle() {
        const auto guard = std::chrono::steady_clock::now() + seconds(60);
        for (;;) {
            frame();
            {
                auto& state = *app->update_records().state;
                std::lock_guard lock(state.mutex);
                if (!state.check_running) break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), guard);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        frame();  // takes in what the check left
    }
    std::size_t asked(const std::string& path) const { return stub.log_of(path).size(); }
    std::optional<update::PageRelease> page_release() {
        auto& state = *app->update_records().state;
        std::lock_guard lock(state.mutex);
        return state.page_release;
    }
    std::optional<bool> last_succeeded() {
        auto& state = *app->update_records().state;
        std::lock_guard lock(state.mutex);
        if (!state.last_check) return std::nullopt;
        return state.last_check->succeeded;
    }
    void install_copy(bool recorder = false) {
        const fs::path program = *updates::install_dir() / "tolvenar";
        if (recorder) write_recorder(program);
        else write_bytes(program, "old program");
        executable = program;
        release_key = signer.public_key();
    }

    const std::string previous_page_base = util::page_base_url();
    MakerServiceStub stub;
    std::shared_ptr<task::ManualClock> clock;
    std::string quiet;  // a page that announces this version
    crypto::Ed25519KeyPair signer = crypto::Ed25519KeyPair::generate();
};

// A portable copy only learns of the newer version; the page text it
// records is the configured one, trimmed.
TEST_F(WebUpdateApp, APortableCopyRecordsTheNewerVersionAndDownloadsNothing) {
    stub.answer_path("/descargas/version.json", 200, manifest("0.6.9", "Tolvenar-0.6.9.bin"));
    start("  " + stub.base_url() + "descargas  ");
    settle();
    const auto release = page_release();
    ASSERT_TRUE(release);
    EXPECT_EQ(release->page, stub.base_url() + "descargas");
    EXPECT_EQ(release->version, (util::Version{0, 6, 9}));
    EXPECT_EQ(asked("/descargas/Tolvenar-0.6.9.bin"), 0u);
    EXPECT_FALSE(app->ready_update());

    // The page now announces this version: the banner's record goes.
    stub.answer_path("/descargas/version.json", 200, manifest("0.6.8", "Tolvenar-0.6.8.bin"));
    clock->advance(seconds(600));
    settle();
    EXPECT_FALSE(page_release());
}

// The announced version is read as a version text: white space around it
// and a plus sign before a part are allowed, anything else is no version.
TEST_F(WebUpdateApp, TheAnnouncedVersionIsReadTrimmedWithItsPlusSigns) {
    struct Row {
        const char* name;
        std::string version;  // as it stands in the JSON text
        std::optional<util::Version> announced;
    };
    const Row rows[] = {
        {"line break and spaces around", " 0.6.9\\n", util::Version{0, 6, 9}},
        {"plus signs and a leading zero", "+0.+07.0", util::Version{0, 7, 0}},
        {"a no-break space", "\u00a00.6.10", util::Version{0, 6, 10}},
        {"a space inside", "0. 6.9", std::nullopt},
        {"a suffix", "0.6.9-beta", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stub.answer_path("/versiones/version.json", 200, manifest(row.version, "Tolvenar.bin"));
        start(stub.base_url() + "versiones/");
        settle();
        const auto release = page_release();
        EXPECT_EQ(release ? std::optional(release->version) : std::nullopt, row.announced);
        EXPECT_EQ(last_succeeded(), row.announced.has_value());
    }
}

// The installed copy fetches, verifies, names and offers a newer release;
// a refused one is not fetched again while the page announces the same.
TEST_F(WebUpdateApp, AnInstalledCopyFetchesVerifiesAndOffersOnce) {
    install_copy();
    const fs::path updates_folder = *updates::updates_dir();
    stub.answer_path("/descargas/version.json", 200, manifest("0.6.9", "Tolvenar-0.6.9.bin"));
    stub.answer_path("/descargas/Tolvenar-0.6.9.bin", 200, signed_release("new program", {0, 6, 9}, signer));
    start(stub.base_url() + "descargas/");
    settle();
    EXPECT_EQ(asked("/descargas/Tolvenar-0.6.9.bin"), 1u);
    EXPECT_EQ(read_bytes(updates_folder / "Tolvenar-0.6.9.exe").substr(0, 11), "new program");
    ASSERT_TRUE(update::release_slot().read());
    EXPECT_EQ(update::release_slot().read()->trailer.version, (util::Version{0, 6, 9}));
    EXPECT_EQ(app->ready_update(), (util::Version{0, 6, 9}));
    EXPECT_FALSE(page_release());

    // The slot holds the announced version: nothing more is fetched.
    clock->advance(seconds(600));
    settle();
    EXPECT_EQ(asked("/descargas/version.json"), 2u);
    EXPECT_EQ(asked("/descargas/Tolvenar-0.6.9.bin"), 1u);

    // A newer file signed by someone else is refused and deleted.
    stub.answer_path("/descargas/version.json", 200, manifest("0.7.0", "Tolvenar-0.7.0.bin"));
    stub.answer_path("/descargas/Tolvenar-0.7.0.bin", 200,
                     signed_release("other", {0, 7, 0}, crypto::Ed25519KeyPair::generate()));
    ::testing::internal::CaptureStderr();
    clock->advance(seconds(600));
    settle();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Tolvenar: no se pudo consultar la página de descargas: el ejecutable de la página no lleva la firma de "
              "quien publica Tolvenar\n");
    EXPECT_EQ(last_succeeded(), false);
    EXPECT_FALSE(fs::exists(updates_folder / "descargando-web.tmp"));
    EXPECT_FALSE(fs::exists(updates_folder / "Tolvenar-0.7.0.exe"));
    EXPECT_EQ(asked("/descargas/Tolvenar-0.7.0.bin"), 1u);

    // The same manifest again: checked on time, not downloaded again.
    clock->advance(seconds(120));
    settle();
    EXPECT_EQ(asked("/descargas/version.json"), 4u);
    EXPECT_EQ(asked("/descargas/Tolvenar-0.7.0.bin"), 1u);
    EXPECT_EQ(last_succeeded(), true);

    // A changed manifest downloads as before.
    stub.answer_path("/descargas/version.json", 200, manifest("0.7.0", "Tolvenar-0.7.0-b.bin"));
    stub.answer_path("/descargas/Tolvenar-0.7.0-b.bin", 200, signed_release("newer", {0, 7, 0}, signer));
    clock->advance(seconds(600));
    settle();
    EXPECT_EQ(asked("/descargas/Tolvenar-0.7.0-b.bin"), 1u);
    EXPECT_TRUE(fs::exists(updates_folder / "Tolvenar-0.7.0.exe"));
    EXPECT_EQ(app->ready_update(), (util::Version{0, 7, 0}));
}

// When checks run: the first frame, 600 s after a success, 120 s after a
// failure, at once for a new address, and after a minute when the window
// comes back; never for a packaged app.
TEST_F(WebUpdateApp, TheChecksSchedule) {
    stub.answer_path("/a/version.json", 200, manifest("0.6.8", "t.bin"));
    start(stub.base_url() + "a/");
    settle();
    EXPECT_EQ(asked("/a/version.json"), 1u);
    clock->advance(seconds(599));
    settle();
    EXPECT_EQ(asked("/a/version.json"), 1u);
    clock->advance(seconds(1));
    settle();
    EXPECT_EQ(asked("/a/version.json"), 2u);

    // A failure: 120 s.
    stub.answer_path("/b/version.json", 500, "");
    app->settings().links_page = stub.base_url() + "b/";
    ::testing::internal::CaptureStderr();
    settle();
    EXPECT_EQ(asked("/b/version.json"), 1u) << "a new address is checked at once";
    clock->advance(seconds(119));
    settle();
    EXPECT_EQ(asked("/b/version.json"), 1u);
    clock->advance(seconds(1));
    settle();
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(asked("/b/version.json"), 2u);

    // The window coming back after 59 s keeps the last check; after 60 s
    // it checks again.
    stub.answer_path("/b/version.json", 200, manifest("0.6.8", "t.bin"));
    clock->advance(seconds(120));
    settle();
    EXPECT_EQ(asked("/b/version.json"), 3u);
    const auto refocus = [&] {
        focused = false;
        frame();
        focused = true;
        settle();
    };
    clock->advance(seconds(59));
    refocus();
    EXPECT_EQ(asked("/b/version.json"), 3u);
    clock->advance(seconds(1));
    refocus();
    EXPECT_EQ(asked("/b/version.json"), 4u);

    // "Check for updates now" in the settings forgets the last check and
    // starts a new one while they stay open.
    settings_screen::keep_drawn_controls(true);
    app->open_settings(settings_screen::SettingsSection::Notifications);
    frame();
    const auto button = settings_screen::drawn_control("buscar-actualizaciones");
    ASSERT_TRUE(button);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((button->min.x + button->max.x) / 2, (button->min.y + button->max.y) / 2);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    io.MousePos = ImVec2(-100, -100);
    settings_screen::keep_drawn_controls(false);
    settle();
    ASSERT_TRUE(app->settings_state_for_testing());
    EXPECT_EQ(asked("/b/version.json"), 5u);
    EXPECT_TRUE(last_succeeded());
    // Closed, the schedule goes on from that check.
    app->settings_state_for_testing().reset();
    settle();
    EXPECT_EQ(asked("/b/version.json"), 5u);

    // A packaged app never checks.
    ::setenv("FLATPAK_ID", "org.example.Tolvenar", 1);
    start(stub.base_url() + "c/");
    for (int i = 0; i < 3; ++i) frame();
    clock->advance(seconds(600));
    frame();
    EXPECT_EQ(asked("/c/version.json"), 0u);
}

// An open settings screen holds the check, even one a new address makes due;
// closing the screen lets it run at once.
TEST_F(WebUpdateApp, AnOpenSettingsScreenHoldsTheCheckUntilItCloses) {
    stub.answer_path("/a/version.json", 200, manifest("0.6.8", "t.bin"));
    stub.answer_path("/b/version.json", 200, manifest("0.6.8", "t.bin"));
    start(stub.base_url() + "a/");
    settle();
    ASSERT_EQ(asked("/a/version.json"), 1u);

    app->open_settings(settings_screen::SettingsSection::Profile);
    frame();
    ASSERT_TRUE(app->settings_state());
    app->settings().links_page = stub.base_url() + "b/";
    clock->advance(seconds(600));
    for (int i = 0; i < 5; ++i) settle();
    EXPECT_EQ(asked("/a/version.json"), 1u);
    EXPECT_EQ(asked("/b/version.json"), 0u);

    events = {gui::KeyEvent{GLFW_KEY_ESCAPE, 0, GLFW_PRESS, 0}};
    frame();
    events.clear();
    ASSERT_FALSE(app->settings_state());
    settle();
    EXPECT_EQ(asked("/b/version.json"), 1u);
    EXPECT_EQ(asked("/a/version.json"), 1u);
}

// The countdown runs on the installed copy only while nothing is in the
// way, counts 5 s and restarts into the new copy with the options kept.
TEST_F(WebUpdateApp, TheCountdownRestartsWithTheArgumentsKept) {
    install_copy(true);
    args = {"--unirse", "no es un enlace", "--bandeja"};
    adjust_options = [](AppOptions& options) { options.start_hidden = true; };
    start(quiet);
    frame();
    frame();
    ASSERT_TRUE(app->hidden_in_tray());
    const auto downloaded = [&](util::Version version) {
        auto& list = *app->update_records().downloaded_versions;
        std::lock_guard lock(list.mutex);
        list.versions.push_back(version);
    };

    // In a room: a toast per version, the greater one ready, no countdown.
    app->room_slot_for_testing() = RoomSlotInRoom{std::make_unique<RoomScreenState>()};
    downloaded({0, 7, 0});
    downloaded({0, 6, 9});
    frame();
    EXPECT_EQ(app->ready_update(), (util::Version{0, 7, 0}));
    EXPECT_FALSE(app->restart_deadline());
    {
        const auto& toasts = std::get<RoomSlotInRoom>(app->room()).state->toasts.items;
        ASSERT_EQ(toasts.size(), 2u);
        EXPECT_EQ(toasts[0].text, "Tolvenar 0.7.0 downloaded. It will restart to update when you leave the call");
        EXPECT_EQ(toasts[1].text, "Tolvenar 0.6.9 downloaded. It will restart to update when you leave the call");
    }

    // Left the room, hidden in the tray: the countdown, then the restart.
    app->room_slot_for_testing() = RoomSlotNone{};
    focused = false;
    frame();
    ASSERT_TRUE(app->restart_deadline());
    EXPECT_EQ(*app->restart_deadline() - clock->steady_now(), seconds(5));
    clock->advance(std::chrono::milliseconds(4999));
    EXPECT_FALSE(closes(frame()));
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(closes(frame()));
    const auto argv = recorded_args(*executable);
    ASSERT_TRUE(argv);
    EXPECT_EQ(*argv, (std::vector<std::string>{"--unirse", "no es un enlace", "--bandeja", "--reinicio"}));
    // Closing now quits rather than hiding in the tray.
    const auto commands = frame(true);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), gui::ViewportCommand::CancelClose), 0);
}

// Started with "--bandeja" but shown (the setting off, or no tray to hide
// in): the window counts as shown, so an unfocused one holds the countdown
// and the restart does not hide the new copy.
TEST_F(WebUpdateApp, AShownWindowStartedWithTheTrayOptionIsNoHiddenOne) {
    install_copy(true);
    args = {"--bandeja"};
    start(quiet);
    frame();
    frame();
    EXPECT_FALSE(app->hidden_in_tray());
    {
        auto& list = *app->update_records().downloaded_versions;
        std::lock_guard lock(list.mutex);
        list.versions.push_back({0, 6, 9});
    }
    focused = false;
    frame();
    EXPECT_EQ(app->ready_update(), (util::Version{0, 6, 9}));
    EXPECT_FALSE(app->restart_deadline());
    focused = true;
    frame();
    ASSERT_TRUE(app->restart_deadline());
    clock->advance(seconds(5));
    EXPECT_TRUE(closes(frame()));
    const auto argv = recorded_args(*executable);
    ASSERT_TRUE(argv);
    EXPECT_EQ(*argv, (std::vector<std::string>{"--reinicio"}));
}

// Visible but unfocused, no countdown; a portable copy never counts; a
// failed relaunch shows its error and is not tried again.
TEST_F(WebUpdateApp, NoCountdownOutOfTurnAndAFailedRelaunchStops) {
    const auto ready = [&] {
        auto& list = *app->update_records().downloaded_versions;
        std::lock_guard lock(list.mutex);
        list.versions.push_back({0, 6, 9});
    };
    // A portable copy.
    start(quiet);
    ready();
    frame();
    EXPECT_EQ(app->ready_update(), (util::Version{0, 6, 9}));
    EXPECT_FALSE(app->restart_deadline());

    // Installed, but a program that cannot be started.
    install_copy();
    start(quiet);
    ready();
    focused = false;
    frame();
    EXPECT_FALSE(app->restart_deadline()) << "visible and unfocused";
    focused = true;
    frame();
    ASSERT_TRUE(app->restart_deadline());
    focused = false;
    frame();
    EXPECT_FALSE(app->restart_deadline()) << "unset when the moment passes";
    focused = true;
    frame();
    clock->advance(seconds(5));
    EXPECT_FALSE(closes(frame()));
    EXPECT_TRUE(app->restart_postponed());
    ASSERT_TRUE(app->error_line());
    EXPECT_EQ(*app->error_line(), "Tolvenar could not be restarted: Permission denied");
    clock->advance(seconds(5));
    frame();
    EXPECT_FALSE(app->restart_deadline());
}

// A version installed at start restarts into it without carrying out the
// start action; a copy that cannot start shows why and carries it out.
TEST_F(WebUpdateApp, AnInstallAtStartRelaunchesOrSaysWhyNot) {
    install_copy(true);
    args = {"--crear"};
    start_outcome = UpdateOutcome{UpdateOutcome::Kind::Installed, {}, {0, 6, 9}};
    start(quiet);
    EXPECT_TRUE(closes(frame()));
    EXPECT_FALSE(app->room_start_pending());
    {
        auto& state = *app->update_records().state;
        std::lock_guard lock(state.mutex);
        EXPECT_FALSE(state.check_running || state.last_check) << "a copy on its way out leaves the check to the new one";
    }
    const auto argv = recorded_args(*executable);
    ASSERT_TRUE(argv);
    EXPECT_EQ(*argv, (std::vector<std::string>{"--crear", "--reinicio"}));

    fs::permissions(*executable, fs::perms::owner_read | fs::perms::owner_write);
    start(quiet);
    EXPECT_FALSE(closes(frame()));
    ASSERT_TRUE(app->error_line());
    EXPECT_EQ(*app->error_line(), "Version 0.6.9 was installed, but it could not be opened: Permission denied");
    EXPECT_FALSE(app->start_action()) << "the room is created all the same";
}

TEST(RestartArguments, TheOptionsKeptInOrder) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        bool hidden;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"a link, the tray, an option, hidden", {"tolvenar://sala/x", "--bandeja", "--otra"}, true,
         {"--otra", "--bandeja", "--reinicio"}},
        {"the same, visible", {"tolvenar://sala/x", "--bandeja", "--otra"}, false, {"--otra", "--reinicio"}},
        {"a restart's own flag", {"--reinicio", "--crear"}, false, {"--crear", "--reinicio"}},
        {"a join keeps its text", {"--unirse", "https://example.org/#abc", "--bandeja"}, true,
         {"--unirse", "https://example.org/#abc", "--bandeja", "--reinicio"}},
        {"a join without its text", {"--unirse"}, false, {"--unirse", "--reinicio"}},
        {"bare dashes", {"--", "-x", "--Bandeja"}, false, {"--", "--Bandeja", "--reinicio"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(updates::restart_arguments(row.args, row.hidden), row.expected);
    }
}

// Asked in the open settings against a page where nothing listens and one
// that takes the connection and never answers, the check ends within the
// client's bound with its failure text, the settings still open.
TEST_F(WebUpdateApp, CheckNowEndsWithItsFailureTextWhenThePageIsSilentOrHangs) {
    const tolvenar::testing::HangingListener hanging;
    ASSERT_FALSE(hanging.url().empty());
    const std::string& hanging_page = hanging.url();
    ::testing::internal::CaptureStderr();
    for (const auto& [what, page] : {std::pair{"nothing listens", std::string("http://127.0.0.1:9/")},
                                     std::pair{"it never answers", hanging_page}}) {
        SCOPED_TRACE(what);
        reap_relaunched();
        make_app();  // the program's own clocks: the bound is the client's
        app->settings().links_page = page;
        // The check at start, which has failed by the time the user asks again.
        settle();
        ASSERT_EQ(last_succeeded(), std::optional<bool>(false));
        settings_screen::keep_drawn_controls(true);
        app->open_settings(settings_screen::SettingsSection::Notifications);
        frame();
        const auto button = settings_screen::drawn_control("buscar-actualizaciones");
        ASSERT_TRUE(button);
        click(ImVec2((button->min.x + button->max.x) / 2, (button->min.y + button->max.y) / 2));
        settings_screen::keep_drawn_controls(false);
        {
            auto& state = *app->update_records().state;
            std::lock_guard lock(state.mutex);
            EXPECT_TRUE(state.check_running || !state.last_check) << "the press did not forget the last check";
        }
        settle();
        ASSERT_TRUE(app->settings_state_for_testing());
        EXPECT_EQ(last_succeeded(), std::optional<bool>(false));
        EXPECT_EQ(update::update_status(*app->update_records().state, false).code, 4);
    }
    (void)::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace tolvenar::shell
