// The update thread and the start-up view through the App.
#include "shell/headless_test_support.h"

#include <condition_variable>

#include "update/release_signing.h"
#include "updates/registry_store.h"
#include "updates/update_paths.h"

namespace tolvenar::shell::testing {
namespace {

namespace fs = std::filesystem;

std::string release_text(const std::string& content, util::Version version, const crypto::Ed25519KeyPair& signer) {
    const auto bytes = update::make_release_bytes(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
        version, signer);
    return std::string(bytes.begin(), bytes.end());
}

void wait_for_outcome(const App& app) {
    const auto& starting = std::get<RoomSlotStarting>(app.room());
    auto& channel = *starting.outcome_channel;
    std::unique_lock lock(channel.mutex);
    ASSERT_TRUE(channel.changed.wait_for(lock, std::chrono::seconds(60),
                                         [&] { return channel.outcome.has_value() || channel.closed; }));
}

// An installed copy's start installs the release waiting for it and
// registers the copy, then starts the new version: this one's bytes are no
// program, so the window says so and goes on.
TEST_F(Headless, TheStartInstallsTheWaitingReleaseAndRegistersTheCopy) {
    const auto signer = crypto::Ed25519KeyPair::generate();
    const fs::path install = *updates::install_dir();
    write_bytes(install / "tolvenar", release_text("old program", {0, 6, 8}, signer));
    write_bytes(install / "actualizaciones" / "Tolvenar-0.6.9.exe", release_text("new program", {0, 6, 9}, signer));
    real_update_thread = true;
    executable = install / "tolvenar";
    release_key = signer.public_key();
    make_app();
    wait_for_outcome(*app);
    frame();
    EXPECT_TRUE(std::holds_alternative<RoomSlotNone>(app->room()));
    EXPECT_EQ(app->error_line(), "Version 0.6.9 was installed, but it could not be opened: Exec format error");
    EXPECT_EQ(read_bytes(install / "tolvenar").substr(0, 11), "new program");
    EXPECT_EQ(mode_of(install / "tolvenar"), 0755u);
    EXPECT_FALSE(fs::exists(install / "actualizaciones" / "Tolvenar-0.6.9.exe"));
    EXPECT_EQ(updates::RegistryStore(data_folder()).read_string(updates::UNINSTALL_KEY, "DisplayVersion"), "0.6.8");
}

// A failed install shows in the error line once the thread has answered.
TEST_F(Headless, AFailedInstallShowsInTheErrorLine) {
    const auto signer = crypto::Ed25519KeyPair::generate();
    const fs::path install = *updates::install_dir();
    write_bytes(install / "tolvenar", release_text("old program", {0, 6, 8}, signer));
    write_bytes(install / "tolvenar.exe.old" / "held", "x");  // the old copy's place is taken
    write_bytes(install / "actualizaciones" / "Tolvenar-0.6.9.exe", release_text("new program", {0, 6, 9}, signer));
    real_update_thread = true;
    executable = install / "tolvenar";
    release_key = signer.public_key();
    make_app();
    wait_for_outcome(*app);
    frame();
    ASSERT_TRUE(app->error_line());
    EXPECT_EQ(app->error_line()->rfind("The update could not be installed: the current version could not be moved aside: ", 0),
              0u)
        << *app->error_line();
    EXPECT_TRUE(fs::exists(install / "actualizaciones" / "Tolvenar-0.6.9.exe"));
}

// The view appears only after 400 ms and, once shown, holds the start-up
// state 0.7 s; an answer within 400 ms never lets it appear.
TEST_F(Headless, TheStartUpViewShowsAfter400MsAndStaysAtLeast700Ms) {
    const auto far = gui::GuiContext::Clock::now() + std::chrono::hours(1);
    for (const bool slow : {true, false}) {
        SCOPED_TRACE(slow ? "a slow thread" : "an answer within 400 ms");
        auto clock = std::make_shared<task::ManualClock>();
        start_outcome.reset();
        make_app(task::RuntimeOptions{0, 2, clock, clock, {}});
        const auto shown = [&] { return std::get<RoomSlotStarting>(app->room()).shown_at.has_value(); };
        clock->advance(std::chrono::milliseconds(slow ? 450 : 100));
        frame();
        EXPECT_EQ(shown(), slow);
        answer_update_check(UpdateOutcome{});
        (void)context->take_due(far);
        frame();
        if (slow) {
            EXPECT_TRUE(std::holds_alternative<RoomSlotStarting>(app->room())) << "held for 0.7 s";
            ASSERT_TRUE(context->next_deadline());
            clock->advance(std::chrono::milliseconds(650));
            frame();
            EXPECT_TRUE(std::holds_alternative<RoomSlotStarting>(app->room()));
            clock->advance(std::chrono::milliseconds(50));
            frame();
        }
        EXPECT_TRUE(std::holds_alternative<RoomSlotNone>(app->room()));
    }
}

// The window coming back forgets a web check a minute old, not younger.
TEST_F(Headless, RegainedFocusForgetsAWebCheckOnlyOnceItIsAMinuteOld) {
    auto clock = std::make_shared<task::ManualClock>();
    // A packaged app runs no check of its own that would replace this one.
    ::setenv("FLATPAK_ID", "org.example.Tolvenar", 1);
    make_app(task::RuntimeOptions{0, 2, clock, clock, {}});
    ::unsetenv("FLATPAK_ID");
    frame();
    auto& state = *app->update_records().state;
    {
        std::lock_guard lock(state.mutex);
        state.last_check = update::LastCheck{"https://a", clock->steady_now(), true};
    }
    const auto refocus = [&] {
        focused = false;
        frame();
        focused = true;
        frame();
        std::lock_guard lock(state.mutex);
        return state.last_check.has_value();
    };
    clock->advance(std::chrono::seconds(59));
    EXPECT_TRUE(refocus());
    clock->advance(std::chrono::seconds(1));
    EXPECT_FALSE(refocus());
}

}  // namespace
}  // namespace tolvenar::shell::testing
