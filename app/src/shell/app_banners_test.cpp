// The banner strip through the App: which rows show, in which order, and
// what their buttons do; the update row's texts; the what's-new dialog.
#include "shell/headless_test_support.h"

#include <imgui_internal.h>

#include <chrono>
#include <thread>

#include "home/navigation_rail.h"
#include "updates/banners.h"
#include "updates/update_paths.h"
#include "updates/update_row.h"
#include "util/page_links.h"
#include "web/testing/maker_service_stub.h"

namespace tolvenar::shell {
namespace {

using std::chrono::seconds;
// An index into ImGui's KeysDown array. KeyMap names it as Escape, so the tests press the key by
// setting that entry.
constexpr int ESCAPE_KEY = 256;

// Runs the app with its update check switched on and pointed at the stub. Tests then place
// invitations, versions and errors straight into the app's state and read back the rows the last
// frame drew.
class BannerStrip : public testing::Headless {
protected:
    void SetUp() override {
        // Set ahead of the base SetUp, which already builds an app.
        web_checks = true;
        Headless::SetUp();
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        ImGui::GetIO().KeyMap[ImGuiKey_Escape] = ESCAPE_KEY;
        clock = std::make_shared<task::ManualClock>();
        // With no version file on the page, the check ends without finding a release, so an update
        // row appears only when a test puts a version in place.
        stub.answer_path("/p/version.json", 404, "");
        // Replaces the app from the base SetUp. Both clock options get the same ManualClock, so
        // one advance moves them together.
        make_app(task::RuntimeOptions{0, 2, clock, clock, {}});
        // Without a name the app would show the welcome screen instead of the home screens that
        // carry the strip.
        app->settings().name = "Ana";
        // The "p/" must match the path stubbed above, since the version file is asked for beneath
        // this address.
        app->settings().links_page = stub.base_url() + "p/";
        ::testing::internal::CaptureStderr();
        // Stderr is captured around this so that whatever the failed check prints stays out of the
        // test output.
        settle();
        (void)::testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        Headless::TearDown();
        util::set_page_base_url(previous_page_base);
        ::unsetenv("TZ");
        ::tzset();
    }
    // Draws frames until the first update check is over, so that its result cannot arrive in the
    // middle of a test and change the rows.
    void settle() {
        const auto guard = std::chrono::steady_clock::now() + seconds(60);
        for (;;) {
            frame();
            auto& state = *app->update_records().state;
            // Taken after the frame, not around it, because the frame works on the same state. The
            // check itself runs on another thread.
            std::lock_guard lock(state.mutex);
            // Both parts are needed: before the check has begun it is not running either, and only
            // last_check tells the two cases apart.
            if (!state.check_running && state.last_check) break;
            ASSERT_LT(std::chrono::steady_clock::now(), guard);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Joins id and text so that one comparison covers the order, the ids and the wording.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (const auto& row : updates::drawn_banners()) out.push_back(row.id + ": " + row.text);
        return out;
    }
    // Presses a button where it was drawn, once its layer has settled.
    void click(std::string_view mark) {
        for (int i = 0; i < 3; ++i) frame();
        const auto button = updates::drawn_banner_button(mark);
        // A missing button ends this helper but not the calling test, which goes on to its own
        // checks.
        ASSERT_TRUE(button) << mark;
        Headless::click(ImVec2((button->x0 + button->x1) / 2, (button->y0 + button->y1) / 2));
        // Moves the pointer off the strip so that nothing stays hovered in the frames that follow.
        ImGui::GetIO().MousePos = ImVec2(-1, -1);
    }
    // Adds a version as if its download had finished, with no file behind it. The list is shared
    // with the update workers, hence the lock.
    void ready(util::Version version) {
        auto& list = *app->update_records().downloaded_versions;
        std::lock_guard lock(list.mutex);
        list.versions.push_back(version);
    }

    const std::string previous_page_base = util::page_base_url();
    web::testing::MakerServiceStub stub;
    std::shared_ptr<task::ManualClock> clock;
};

// Every row at once, in the strip's order, with its texts.
TEST_F(BannerStrip, TheRowsInOrderWithTheirTexts) {
    // Just two of the limits are set, so the row's second line must name links and screen sharing
    // and nothing else.
    documents::Sanction sanction;
    sanction.kind = documents::SanctionKind::Restriction;
    // The row prints this as a local date. SetUp sets the zone to UTC; in a zone west of it the
    // text would read 31/12/2099.
    sanction.until = 4102444800;  // 2100-01-01 00:00 UTC
    sanction.links = true;
    sanction.screen = true;
    documents::StatusDocument status{app->identity().user_id(), 0, 0, {}, {}, {}, sanction};
    app->signed_lists_for_testing().own_status = status;
    // The row names the friend and leaves out the invitation's text, which need not be a valid
    // invite to be shown.
    app->social().incoming_invites.push_back({"Bea", "no es una invitación", clock->steady_now(), {7}});
    ready({0, 6, 9});
    {
        auto& state = *app->update_records().state;
        std::lock_guard lock(state.mutex);
        // Newer than the downloaded 0.6.9, so both update rows appear: one for the version that is
        // ready, one for the version on the page.
        state.page_release = update::PageRelease{stub.base_url() + "p/", {0, 7, 0}};
    }
    app->show_error_text("Algo falló");
    frame();
    EXPECT_EQ(rows(), (std::vector<std::string>{
                          "banner-restriccion: Your use of Tolvenar is limited until 01/01/2100.\n"
                          "Turned off for you: links, screen sharing.",
                          "invitacion-0: Bea invites you to their room",
                          "banner-arroba: Choose your @\nIt's unique: your friends add you just by typing it, "
                          "without passing links around.",
                          "banner-actualizacion: Tolvenar 0.6.9 is ready\nIt will be installed when Tolvenar restarts.",
                          "banner-pagina: Tolvenar 0.7.0 is available.\nThis portable copy is updated by hand: "
                          "download the new one from the page.",
                          "linea-error: Algo falló",
                      }));

    // "Not now" hides the "@" prompt for good; "Close" clears the error.
    app->social().incoming_invites.clear();  // its card floats over the rows' right end
    click("arroba-ahora-no");
    // Looks at the stored settings, since the choice has to outlast this run.
    EXPECT_TRUE(app->saved_settings().handle_hint_dismissed);
    click("cerrar-error");
    EXPECT_FALSE(app->error_line());
    frame();
    // Other rows may remain, so the loop checks only that the two dismissed ones are gone.
    for (const std::string& row : rows()) {
        EXPECT_EQ(row.find("banner-arroba"), std::string::npos);
        EXPECT_EQ(row.find("linea-error"), std::string::npos);
    }
}

// Each of the four main screens carries the whole strip, and its buttons
// act there: the error line is a banner row, never the plain fallback line.
TEST_F(BannerStrip, EveryMainScreenCarriesTheStripAndItsButtonsAct) {
    // The rail positions are not in screen order. Home comes last, so its click too has to change
    // the screen, and the loop ends away from Friends, which is opened again below.
    const struct Row {
        const char* name;
        std::size_t rail_item;
        MainScreen screen;
    } screens[] = {
        {"My rooms", 1, MainScreen::MyRooms},
        {"Friends", 3, MainScreen::Friends},
        {"Communities", 2, MainScreen::Communities},
        {"Home", 0, MainScreen::Home},
    };
    // The version and the error are set once and must survive every change of screen. The
    // invitation is set anew in each round because the round ends by ignoring it.
    ready({0, 6, 9});
    app->show_error_text("Algo falló");
    for (const Row& row : screens) {
        SCOPED_TRACE(row.name);
        app->social().incoming_invites = {{"Bea", "uno", clock->steady_now(), {1}}};
        // Takes the rectangle from the last drawn frame, so the click lands wherever the layout
        // put the item.
        const room_screen::CardRect item = home::last_drawn_rail().items.at(row.rail_item);
        Headless::click(ImVec2((item.min_x + item.max_x) / 2, (item.min_y + item.max_y) / 2));
        ASSERT_EQ(app->screen(), row.screen);
        frame();
        std::vector<std::string> ids;
        for (const auto& drawn : updates::drawn_banners()) ids.push_back(drawn.id);
        // No restriction and no page release are set in this test, so those two rows are missing
        // and the rest keep their order.
        EXPECT_EQ(ids, (std::vector<std::string>{"invitacion-0", "banner-arroba", "banner-actualizacion",
                                                 "linea-error"}));
        // The floating card answers on this screen too.
        click("ignorar-invitacion-0");
        EXPECT_TRUE(app->social().incoming_invites.empty());
    }
    // "Close" on a screen that had no strip before clears the error.
    const room_screen::CardRect friends = home::last_drawn_rail().items.at(3);
    Headless::click(ImVec2((friends.min_x + friends.max_x) / 2, (friends.min_y + friends.max_y) / 2));
    ASSERT_EQ(app->screen(), MainScreen::Friends);
    click("cerrar-error");
    EXPECT_FALSE(app->error_line());
}

// Answering an invitation drops every one from that friend; "Join" opens
// the invitation's text as the join box would.
TEST_F(BannerStrip, AnsweredInvitationsGoWithTheirFriends) {
    // A reference to the app's own list, so the sizes checked below are those left by the button
    // clicks.
    auto& invites = app->social().incoming_invites;
    invites.push_back({"Bea", "uno", clock->steady_now(), {1}});
    invites.push_back({"Carla", "dos", clock->steady_now(), {2}});
    invites.push_back({"Bea", "tres", clock->steady_now(), {1}});
    // The number in a button's mark is the invitation's place in the list. Ignoring the first one
    // drops both from friend {1}, the first and the third, and leaves Carla's.
    click("ignorar-invitacion-0");
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(invites[0].friend_name, "Carla");
    invites.push_back({"Bea", "cuatro", clock->steady_now(), {1}});
    // Carla now has place 0 and Bea's new invitation place 1. Joining removes Bea's and leaves
    // Carla's unanswered.
    click("unirse-invitacion-1");
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(invites[0].friend_name, "Carla");
    EXPECT_EQ(app->invite_input(), "cuatro");
    EXPECT_TRUE(app->error_line()) << "no room has that invite";
}

// The countdown's banner: 5 … 1, "Later" stops it for the run.
TEST_F(BannerStrip, TheCountdownBannerAndLater) {
    // The running program has to lie in the install folder for the update to count down. In the
    // tests above the same ready version gives only the text about the next restart. The path must
    // be set before make_app.
    const std::filesystem::path program = *updates::install_dir() / "tolvenar";
    write_bytes(program, "old program");
    executable = program;
    make_app(task::RuntimeOptions{0, 2, clock, clock, {}});
    // The new app starts from its own settings, so the name and the page address are given again
    // as in SetUp.
    app->settings().name = "Ana";
    app->settings().links_page = stub.base_url() + "p/";
    ::testing::internal::CaptureStderr();
    settle();
    (void)::testing::internal::GetCapturedStderr();
    // Added after settling, so the countdown starts with the loop's first frame.
    ready({0, 6, 9});
    std::vector<std::string> shown;
    for (int second = 0; second < 5; ++second) {
        frame();
        for (const auto& row : updates::drawn_banners())
            if (row.id == "banner-actualizacion") shown.push_back(row.text.substr(row.text.find('\n') + 1));
        // The frames fall at 0, 1, 2, 3 and 4 seconds, showing 5 down to 1. The last round does
        // not advance, because a fifth second would reach the deadline and take away the button
        // clicked next.
        clock->advance(std::chrono::milliseconds(second == 4 ? 0 : 1000));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Tolvenar restarts in 5 s to install it.",
                                               "Tolvenar restarts in 4 s to install it.",
                                               "Tolvenar restarts in 3 s to install it.",
                                               "Tolvenar restarts in 2 s to install it.",
                                               "Tolvenar restarts in 1 s to install it."}));
    click("mas-tarde");
    EXPECT_TRUE(app->restart_postponed());
    EXPECT_FALSE(app->restart_deadline());
    // Well past the five seconds, so a deadline that had merely been hidden would have run out by
    // now.
    clock->advance(seconds(10));
    frame();
    EXPECT_FALSE(app->restart_deadline());
    EXPECT_FALSE(app->error_line()) << "no restart was tried";
    // The row stays with its restart button; only the choice to postpone is gone, having been
    // used.
    EXPECT_FALSE(updates::drawn_banner_button("mas-tarde"));
    EXPECT_TRUE(updates::drawn_banner_button("reiniciar-ahora"));
}

// Checks the text function on its own, without an app or a frame.
TEST(UpdateRow, TheStatusTextsAndTheReadyVersionWinning) {
    struct Row {
        const char* name;
        std::uint8_t code;
        std::optional<util::Version> ready;
        std::string text;
        theme::Slot color;
    };
    // Every row is given 0.7.1 as the version found, while the ready ones hold 0.7.0. The number
    // in the text therefore shows which of the two won.
    const Row rows[] = {
        {"packaged", 0, std::nullopt, "", theme::Text3},
        {"looking", 1, std::nullopt, "Looking for updates…", theme::Text3},
        {"downloading", 2, std::nullopt, "Downloading version 0.7.1…", theme::Text2},
        {"the latest", 3, std::nullopt, "You have the latest version.", theme::Text3},
        {"failed", 4, std::nullopt, "Couldn't check for updates. Trying again soon.", theme::Warning},
        {"on the page", 5, std::nullopt, "Version 0.7.1 is out: download it from the page.", theme::Accent},
        {"ready over downloading", 2, util::Version{0, 7, 0},
         "Version 0.7.0 is ready: it installs when you restart.", theme::Accent},
        {"ready over packaged", 0, util::Version{0, 7, 0}, "Version 0.7.0 is ready: it installs when you restart.",
         theme::Accent},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto line = updates::update_status_line_text({row.code, util::Version{0, 7, 1}, row.ready, "0.6.8"});
        EXPECT_EQ(line.text, row.text);
        // An empty line draws nothing, so its colour is not compared.
        if (!row.text.empty()) {
            EXPECT_EQ(line.color, row.color);
        }
    }
}

// The what's-new dialog: shown once after an update, hidden by nothing
// but its closing, which writes nothing.
class WhatsNewApp : public testing::Headless {};

TEST_F(WhatsNewApp, ShownOnceAfterAnUpdateAndClosedByEscape) {
    ImGui::GetIO().KeyMap[ImGuiKey_Escape] = ESCAPE_KEY;
    // The first start stored this version: nothing to show.
    EXPECT_TRUE(app->whats_new().empty());
    EXPECT_EQ(app->saved_settings().seen_version, "0.6.8");
    // A second start on the same data folder, where the first one left its version as seen.
    make_app();
    EXPECT_TRUE(app->whats_new().empty()) << "this version was seen";

    // A settings file without a seen version shows this version's notes.
    app->settings().name = "Ana";
    app->settings().seen_version.clear();
    // Written to disk before make_app, since the new app reads its settings from the file and not
    // from the old app.
    ASSERT_FALSE(settings_store::write_settings_file(app->settings(), std::nullopt).is_error());
    make_app();
    ASSERT_EQ(app->whats_new().size(), 1u);
    EXPECT_EQ(app->whats_new()[0].version, (util::Version{0, 6, 8}));
    // The version is stored at the start, before the dialog is closed, so the notes do not come
    // back on the next start even if they are never dismissed.
    EXPECT_EQ(app->saved_settings().seen_version, "0.6.8");
    frame();
    frame();
    EXPECT_EQ(app->whats_new().size(), 1u) << "it waits for its closing";
    // The first frames may store a level goal; closing stores nothing.
    const std::string written = read_bytes(data_folder() / settings_store::SETTINGS_FILE);
    // Held for one frame and released before the next, as a single key press.
    ImGui::GetIO().KeysDown[ESCAPE_KEY] = true;
    frame();
    ImGui::GetIO().KeysDown[ESCAPE_KEY] = false;
    frame();
    EXPECT_TRUE(app->whats_new().empty());
    EXPECT_EQ(read_bytes(data_folder() / settings_store::SETTINGS_FILE), written);
}

// A first run after an update (no name stored yet) shows the notes over the
// welcome screen, and Escape closes them there as on the home screens.
TEST_F(WhatsNewApp, AnUpdateBeforeANameIsStoredShowsTheNotesOverTheWelcomeScreen) {
    ImGui::GetIO().KeyMap[ImGuiKey_Escape] = ESCAPE_KEY;
    // Two spaces count as no name, as name_missing() confirms below.
    app->settings().name = "  ";
    app->settings().seen_version.clear();
    ASSERT_FALSE(settings_store::write_settings_file(app->settings(), std::nullopt).is_error());
    make_app();
    ASSERT_TRUE(app->name_missing());
    ASSERT_EQ(app->whats_new().size(), 1u);
    // ImGui keeps a window's record after it stops being drawn, so finding it by name is not
    // enough; Active tells whether the latest frame drew it.
    const auto dialog_drawn = [] {
        const ImGuiWindow* window = ImGui::FindWindowByName("##novedades");
        return window && window->Active;
    };
    frame();
    frame();
    EXPECT_TRUE(dialog_drawn());
    EXPECT_EQ(app->whats_new().size(), 1u);
    ImGui::GetIO().KeysDown[ESCAPE_KEY] = true;
    frame();
    ImGui::GetIO().KeysDown[ESCAPE_KEY] = false;
    frame();
    EXPECT_TRUE(app->whats_new().empty());
    // One more frame is needed: the dialog may still have been drawn in the frame that handled the
    // key, and Active changes only when a frame leaves it out.
    frame();
    EXPECT_FALSE(dialog_drawn());
}

}  // namespace
}  // namespace tolvenar::shell
