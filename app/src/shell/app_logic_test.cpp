// The application object's passes without a window: the toolkit runs
// headless and nothing is painted.
#include "shell/app.h"

#include "desktop/tray.h"
#include "gui/icon_table.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "community/test_support.h"
#include "identity/id_text.h"
#include "identity/user_id.h"
#include "invite/community_invite.h"
#include "invite/room_invite.h"
#include "links/test_support.h"
#include "pairing/link_requests.h"
#include "pairing/test_support.h"
#include "settings_store/identity_file.h"
#include "process/crash.h"
#include "shell/headless_test_support.h"
#include "process/version.h"
#include "task/clock.h"
#include "task/timer.h"
#include "theme/theme_colors.h"
#include "util/page_links.h"
#include "util/stamp.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace tolvenar::shell {
namespace {

using gui::ViewportCommand;

using testing::Headless;

TEST_F(Headless, HandedOverLinkShowsTheWindowAlsoWhileStarting) {
    start_outcome.reset();
    make_app();
    desktop::take_tray_actions();
    desktop::push_tray_action({desktop::TrayAction::Kind::Args, {"--unirse", "tolvenar://sala/abc"}});
    const auto commands = frame();
    EXPECT_TRUE(std::holds_alternative<RoomSlotStarting>(app->room()));
    EXPECT_EQ(commands, (std::vector<ViewportCommand>{ViewportCommand::Show, ViewportCommand::Restore,
                                                      ViewportCommand::Focus}));
    EXPECT_EQ(app->invite_input(), "tolvenar://sala/abc");
}

// A UDP port on loopback that takes packets and never answers: a join to it
// stays under way for as long as a test looks.
class SilentPort {
public:
    SilentPort() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no loopback UDP port";
        m_port = ntohs(address.sin_port);
    }
    ~SilentPort() {
        if (m_fd >= 0) ::close(m_fd);
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    // A well-formed invite of a host at this port.
    std::string invite() const {
        invite::RoomInvite room;
        room.addr.id = identity::IdentityKey::generate().user_id().bytes();
        room.addr.addrs.insert(invite::IpAddr::v4({127, 0, 0, 1}, m_port));
        room.key.mutable_bytes()[0] = 1;
        return invite::invite_link_text(room);
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// The command line's start action, or a second copy's arguments handed over,
// and where each lands. The update check answers at once, which on the
// stopped clock is before 400 ms; a hand-off comes after it, or while the
// check is still held back. Nothing but "--crear" and "--unirse" starts a
// call by itself.
TEST_F(Headless, StartActionsAndHandedOverLinksLandWhereTheyBelong) {
    const SilentPort silent;
    const std::string good = silent.invite();
    const std::string friend_link = "tolvenar://amigo/" + identity::id_text(identity::IdentityKey::generate().user_id());
    const std::string phone_link = "tolvenar://vincular/ABCDEFGH";
    // A real invite: a refused one would add its own warning.
    const std::string community_link = invite::community_invite_text(community::testing::Community().keys());
    const std::string room_link = "tolvenar://sala/abc";
    const std::string not_installed = "The update could not be installed: disk full";
    enum class Start { None, OwnRoom, ByLink };
    enum class Where { Home, InRoom, Starting };
    struct Row {
        const char* name;
        std::vector<std::string> args{};
        std::vector<std::string> handed{};  // none when empty
        Where where = Where::Home;
        std::optional<std::string> update_error{};
        // What it leaves.
        Start start = Start::None;
        std::string invite_input{};
        std::optional<std::string> error_line{};
        std::optional<std::string> room_toast{};
        std::string add_friend_text{};
        std::optional<std::string> phone_code{};  // shown on the settings' Phone page
    };
    const Row rows[] = {
        {.name = "--crear", .args = {"--crear"}, .start = Start::OwnRoom},
        {.name = "--unirse with an invite", .args = {"--unirse", good}, .start = Start::ByLink, .invite_input = good},
        {.name = "--unirse with a text that is no invite",
         .args = {"--unirse", "hola"},
         .invite_input = "hola",
         .error_line = "That text is not a Tolvenar invite or code"},
        {.name = "a room link at start waits in the join box", .args = {room_link}, .invite_input = room_link},
        {.name = "a friend link at start", .args = {friend_link}, .add_friend_text = friend_link},
        {.name = "a phone-link code at start", .args = {phone_link}, .phone_code = "ABCDEFGH"},
        {.name = "a community link at start stays out of the join box", .args = {community_link}},
        {.name = "an update that failed, answered before 400 ms",
         .update_error = "disk full",
         .error_line = not_installed},
        {.name = "a room link handed over at home clears the error line",
         .handed = {"--unirse", room_link},
         .update_error = "disk full",
         .invite_input = room_link},
        {.name = "a room link handed over while starting",
         .handed = {room_link},
         .where = Where::Starting,
         .invite_input = room_link},
        {.name = "a room link handed over in a room",
         .handed = {room_link},
         .where = Where::InRoom,
         .room_toast = "To join another room, leave this one first and open the link again"},
        {.name = "a friend link handed over at home", .handed = {friend_link}, .add_friend_text = friend_link},
        {.name = "a friend link handed over in a room",
         .handed = {friend_link},
         .where = Where::InRoom,
         .room_toast = "Leave the room to add your friend from the home screen",
         .add_friend_text = friend_link},
        {.name = "a community link handed over in a room",
         .handed = {community_link},
         .where = Where::InRoom,
         .room_toast = "The community invite is waiting for you in Communities"},
        {.name = "a phone-link code handed over", .handed = {phone_link}, .phone_code = "ABCDEFGH"},
        {.name = "a phone-link link handed over in a room",
         .handed = {"tolvenar://vincular/abcd-efgh/"},
         .where = Where::InRoom,
         .phone_code = "ABCDEFGH"},
        {.name = "only the first link of a hand-off counts, and no switch",
         .handed = {"--crear", room_link, friend_link},
         .invite_input = room_link},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto clock = std::make_shared<task::ManualClock>();
        args = row.args;
        start_outcome.reset();
        if (row.where != Where::Starting)
            start_outcome = row.update_error ? UpdateOutcome{UpdateOutcome::Kind::Failed, *row.update_error}
                                             : UpdateOutcome{};
        make_app(task::RuntimeOptions{0, 2, clock, clock, {}});
        desktop::take_tray_actions();
        if (row.where == Where::Starting) {
            desktop::push_tray_action({desktop::TrayAction::Kind::Args, row.handed});
            frame();
            EXPECT_TRUE(std::holds_alternative<RoomSlotStarting>(app->room()));
        } else {
            frame();
            ASSERT_FALSE(std::holds_alternative<RoomSlotStarting>(app->room()));
            if (row.where == Where::InRoom) app->room_slot_for_testing() = RoomSlotInRoom{std::make_unique<RoomScreenState>()};
            if (!row.handed.empty()) {
                desktop::push_tray_action({desktop::TrayAction::Kind::Args, row.handed});
                frame();
            }
        }

        const bool in_room = std::holds_alternative<RoomSlotInRoom>(app->room());
        switch (row.start) {
        case Start::None:
            EXPECT_FALSE(app->room_start_pending());
            EXPECT_EQ(in_room, row.where == Where::InRoom);
            break;
        case Start::OwnRoom:  // hosting on loopback may be done already
            EXPECT_TRUE((app->room_start_pending() && !app->room_start_by_link()) || in_room);
            break;
        case Start::ByLink:
            EXPECT_TRUE(app->room_start_pending());
            EXPECT_TRUE(app->room_start_by_link());
            break;
        }
        EXPECT_EQ(app->invite_input(), row.invite_input);
        EXPECT_EQ(app->error_line(), row.error_line);
        EXPECT_EQ(app->social().add_friend_text, row.add_friend_text);
        EXPECT_EQ(app->social().add_panel_open, !row.add_friend_text.empty());
        ASSERT_EQ(app->settings_state().has_value(), row.phone_code.has_value());
        if (row.phone_code) {
            EXPECT_EQ(app->settings_state()->current, settings_screen::SettingsSection::Phone);
            EXPECT_EQ(app->settings_state()->handed_phone_code, row.phone_code);
        }
        if (row.where == Where::InRoom) {
            const auto& toasts = std::get<RoomSlotInRoom>(app->room()).state->toasts.items;
            EXPECT_EQ(toasts.size(), row.room_toast ? 1u : 0u);
            if (row.room_toast && !toasts.empty()) {
                EXPECT_EQ(toasts[0].text, *row.room_toast);
                EXPECT_EQ(toasts[0].kind, widgets::ToastKind::Notice);
            }
        }
    }
}

// Until the update check answers, the pass wakes itself once, when 400 ms
// have passed since the start; the answer then carries the start action out
// in the frame it brings.
TEST_F(Headless, StartUpWaitsForTheUpdateCheckAndWakesOnceAt400Ms) {
    const auto far = gui::GuiContext::Clock::now() + std::chrono::hours(1);
    auto clock = std::make_shared<task::ManualClock>();
    args = {"tolvenar://sala/abc"};
    start_outcome.reset();
    make_app(task::RuntimeOptions{0, 2, clock, clock, {}});
    // No levels exchange: its answer, whenever it comes, brings a frame of its own.
    app->level_state().authority_key.reset();
    (void)context->take_due(far);
    // The App's own threads (the idle reader, the sleep keeper, the source
    // reader) may ask a frame at once whenever they answer: the window would
    // draw it at once, and so does this test, until only timed wakes are left.
    // What is left is the next timed wake, if any.
    auto frames_due_now = [&]() -> std::optional<gui::GuiContext::Clock::time_point> {
        for (int i = 0; i < 100; ++i) {
            const auto due = context->next_deadline();
            if (!due || *due > gui::GuiContext::Clock::now()) return due;
            (void)context->take_due(*due);
            logic_frame();
        }
        ADD_FAILURE() << "frames are asked at once without end";
        return std::nullopt;
    };
    const auto before = gui::GuiContext::Clock::now();
    logic_frame();
    const auto wake = frames_due_now();
    const auto after = gui::GuiContext::Clock::now();
    EXPECT_TRUE(std::holds_alternative<RoomSlotStarting>(app->room()));
    ASSERT_TRUE(wake);
    EXPECT_GE(*wake, before + LOADING_MINIMUM);
    EXPECT_LE(*wake, after + LOADING_MINIMUM);

    clock->advance(std::chrono::milliseconds(150));
    (void)context->take_due(far);
    logic_frame();
    const auto second = frames_due_now();
    ASSERT_TRUE(second);
    EXPECT_LE(*second, gui::GuiContext::Clock::now() + std::chrono::milliseconds(250));

    clock->advance(std::chrono::milliseconds(250));
    (void)context->take_due(far);
    logic_frame();
    EXPECT_FALSE(frames_due_now()) << "no timed wake is left";
    EXPECT_TRUE(std::holds_alternative<RoomSlotStarting>(app->room()));
    EXPECT_EQ(app->invite_input(), "");

    answer_update_check(UpdateOutcome{});
    logic_frame();
    EXPECT_TRUE(std::holds_alternative<RoomSlotNone>(app->room()));
    EXPECT_EQ(app->invite_input(), "tolvenar://sala/abc");
    EXPECT_FALSE(app->start_action());
}

// Before the update thread says anything, the start-up view's line is the
// program's own, in the saved language.
TEST_F(Headless, TheStartUpLineSaysGettingReadyInTheSavedLanguageUntilTheThreadWrites) {
    struct Row {
        i18n::Language language;
        std::string line;
    };
    for (const Row& row : {Row{i18n::Language::En, "Getting ready…"}, Row{i18n::Language::Es, "Preparando todo…"}}) {
        SCOPED_TRACE(row.line);
        app->settings().language = row.language;
        ASSERT_FALSE(settings_store::write_settings_file(app->settings(), std::nullopt).is_error());
        start_outcome.reset();
        std::shared_ptr<UpdateStatusText> handed;
        adjust_options = [&](AppOptions& options) {
            auto given = std::move(options.start_update);
            options.start_update = [&handed, given](std::shared_ptr<UpdateOutcomeChannel> channel,
                                                    std::shared_ptr<UpdateStatusText> status) {
                handed = status;
                return given(std::move(channel), std::move(status));
            };
        };
        make_app();
        ASSERT_TRUE(handed);
        EXPECT_EQ(updates::copy_update_status_text(*handed), row.line) << "as the thread is handed it";
        logic_frame();
        ASSERT_TRUE(std::holds_alternative<RoomSlotStarting>(app->room()));
        EXPECT_EQ(std::get<RoomSlotStarting>(app->room()).status, handed) << "the view reads the same line";
    }
    i18n::set_current_language(i18n::Language::En);
}

// "--crear" hosts a room of this device's own, private as the setting says.
TEST_F(Headless, CreateAtStartHostsARoomPrivateAsTheSettingSays) {
    pairing::testing::LinkServers servers;
    for (const bool private_rooms : {false, true}) {
        SCOPED_TRACE(private_rooms);
        args = {"--crear"};
        make_app();
        app->settings().private_rooms = private_rooms;
        ASSERT_TRUE(pairing::testing::eventually([&] {
            frame();
            return !app->room_start_pending();
        }));
        ASSERT_FALSE(app->error_line()) << *app->error_line();
        ASSERT_TRUE(std::holds_alternative<RoomSlotInRoom>(app->room()));
        EXPECT_EQ(std::get<RoomSlotInRoom>(app->room()).state->private_room, private_rooms);
        // Before the relay and the directory go.
        app.reset();
    }
}

TEST_F(Headless, ThePageAddressFollowsTheLinksPageSetting) {
    frame();
    EXPECT_EQ(util::page_base_url(), util::built_in_page_base_url());
    app->settings().links_page = "  http://127.0.0.1:8080/  ";
    frame();
    EXPECT_EQ(util::page_base_url(), "http://127.0.0.1:8080/");
    EXPECT_EQ(util::web_link_for_app_link("tolvenar://sala/abc"), "http://127.0.0.1:8080/#sala/abc");
    app->settings().links_page.clear();
    frame();
    EXPECT_EQ(util::page_base_url(), util::built_in_page_base_url());
}

TEST_F(Headless, CloseGoesToTheTrayOnlyWhenTheSettingSaysSo) {
    app->settings().close_to_tray = false;
    EXPECT_TRUE(frame(true).empty());
    app->settings().close_to_tray = true;
    // No tray host to bring a hidden window back: minimised instead.
    EXPECT_EQ(frame(true), (std::vector<ViewportCommand>{ViewportCommand::CancelClose, ViewportCommand::Minimize}));
    EXPECT_FALSE(app->hidden_in_tray());
}

TEST_F(Headless, ThemeFileAppliesOnceUnlocked) {
    std::filesystem::create_directories(data_folder() / "tema");
    std::ofstream(data_folder() / "tema" / "tema.css") << ":root { --accent: #ff0000; }";
    app->settings().appearance.css = true;
    app->set_hours_in_calls_for_testing(99);
    frame();
    EXPECT_EQ(theme::theme_color(theme::Accent), theme::DEFAULT_ACCENT);
    EXPECT_FALSE(last_icon);

    app->set_hours_in_calls_for_testing(100);
    frame();
    EXPECT_EQ(theme::theme_color(theme::Accent), (theme::Rgba{255, 0, 0, 255}));
    EXPECT_TRUE(last_icon);  // the icon follows the accent
    frame();
    EXPECT_FALSE(last_icon);

    // The accent of the settings needs 48 hours; the theme file's wins over it.
    app->settings().appearance.css = false;
    app->settings().appearance.accent = std::array<std::uint8_t, 3>{0, 0, 255};
    app->set_hours_in_calls_for_testing(47);
    frame();
    EXPECT_EQ(theme::theme_color(theme::Accent), theme::DEFAULT_ACCENT);
    app->set_hours_in_calls_for_testing(48);
    frame();
    EXPECT_EQ(theme::theme_color(theme::Accent), (theme::Rgba{0, 0, 255, 255}));
}

TEST_F(Headless, SwitchingCrashSharingOffDropsTheCrashStillToBeReported) {
    const auto marker = data_folder() / process::CRASH_MARKER_NAME;
    app->settings().share_crashes = true;
    frame();
    EXPECT_FALSE(process::crash_sharing_on());  // the saved settings count, not the ones being edited
    app->on_exit();
    frame();
    EXPECT_TRUE(process::crash_sharing_on());

    // While sharing stays on, the marker waits to be reported.
    write_bytes(marker, "1700000000\n0.1.0\na.cpp:1\nboom");
    frame();
    EXPECT_TRUE(std::filesystem::exists(marker));

    // Switched off and saved, it goes at once.
    app->settings().share_crashes = false;
    frame();
    EXPECT_TRUE(std::filesystem::exists(marker));
    app->on_exit();
    frame();
    EXPECT_FALSE(process::crash_sharing_on());
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(Headless, FirstStartWritesTheVersionAndTheIdentityThatTheNextStartReads) {
    EXPECT_EQ(app->saved_settings().seen_version, process::program_version());
    EXPECT_TRUE(std::filesystem::exists(data_folder() / settings_store::SETTINGS_FILE));
    EXPECT_TRUE(app->identity_saved());
    EXPECT_TRUE(app->name_missing());
    const auto id = app->identity().user_id();
    make_app();
    EXPECT_EQ(app->identity().user_id(), id);
}

// Each saved community's state costs a signature check per decree: the
// App derives them as it starts, on its blocking pool, so that the first
// frames that ask find them.
TEST_F(Headless, SavedCommunityStatesAreDerivedAsTheAppStarts) {
    community::testing::Community c;
    const auto sealed = c.seal(community::testing::sample_charter(), util::unix_seconds_now() * 1000 - 60'000);
    settings_store::SavedCommunity saved;
    const community::CommunityId id = c.id();
    std::vector<std::uint8_t> keys(id.begin(), id.end());
    keys.insert(keys.end(), c.secret.bytes().begin(), c.secret.bytes().end());
    saved.keys = settings_store::SecretText(communities::to_hex_lower(keys));
    saved.charter = communities::to_hex_lower(community::encode_signed_charter(sealed));
    for (int i = 0; i < 8; ++i)
        saved.decrees.push_back(communities::to_hex_lower(community::encode_signed_decree(community::sign_decree(
            c.owner, c.id(), sealed.charter.revision, sealed.charter.revision + 1 + i,
            community::decree::SetBoard{"tablón " + std::to_string(i)}))));
    app->settings().communities = {saved};
    app->on_exit();
    ASSERT_FALSE(communities::community_state_held(saved));
    make_app();
    ASSERT_EQ(app->settings().communities.size(), 1u);
    // Polled with a guard: no frame runs, the App's own start does it.
    bool held = false;
    for (int i = 0; i < 3000 && !held; ++i) {
        held = communities::community_state_held(app->settings().communities[0]);
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(held);
    task::RealClock clock;
    EXPECT_EQ(communities::community_state_cached(app->settings().communities[0], clock)->charter.board, "tablón 7");
}

TEST_F(Headless, ExitSavesOnlyWhatChanged) {
    const auto file = data_folder() / settings_store::SETTINGS_FILE;
    std::filesystem::remove(file);
    app->on_exit();
    EXPECT_FALSE(std::filesystem::exists(file));

    app->settings().name = "Ana";
    app->on_exit();
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(app->saved_settings().name, "Ana");
    make_app();
    EXPECT_EQ(app->settings().name, "Ana");
    EXPECT_FALSE(app->name_missing());
}

TEST_F(Headless, ExitLeavesTheCallAndAStalledGoodbyeEndsAtTheBound) {
    struct Case {
        const char* name;
        bool stalls;
    };
    for (const Case c : {Case{"goodbye answers", false}, Case{"network stalls", true}}) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<task::ManualClock>();
        make_app(task::RuntimeOptions{0, 2, clock, clock, {}});
        auto said = std::make_shared<std::optional<bool>>();
        auto state = std::make_unique<RoomScreenState>();
        state->close_for_everyone = true;
        state->call.emplace();
        state->call->close = [said, stalls = c.stalls](bool for_everyone) -> asio::awaitable<void> {
            if (stalls) co_await task::sleep_for(std::chrono::hours(1));
            *said = for_everyone;
        };
        app->room_slot_for_testing() = RoomSlotInRoom{std::move(state)};
        std::thread exiting([&] { app->on_exit(); });
        if (c.stalls) {
            clock->wait_for_timers(2);  // the goodbye's wait and the bound
            clock->advance(EXIT_CLOSE_LIMIT);
        }
        exiting.join();
        EXPECT_TRUE(std::holds_alternative<RoomSlotNone>(app->room()));
        EXPECT_EQ(*said, c.stalls ? std::nullopt : std::optional<bool>(true));
    }
}

TEST_F(Headless, OwnPicturesNeedTheirSizeAndSignature) {
    const std::string jpeg_head("\xFF\xD8\xFF", 3);
    struct Case {
        const char* name;
        const char* file;
        std::string bytes;
        bool taken;
    };
    const Case cases[] = {
        {"banner at its limit", "banner.jpg", jpeg_head + std::string(98'304 - 3, 'x'), true},
        {"banner one byte over", "banner.jpg", jpeg_head + std::string(98'304 - 2, 'x'), false},
        {"banner without the signature", "banner.jpg", std::string(100, 'x'), false},
        {"talking picture of the wrong size", "avatar-hablando.rgba", std::string(36'863, 'x'), false},
        {"talking picture", "avatar-hablando.rgba", std::string(36'864, 'x'), true},
        {"call background", "fondo-llamada.jpg", jpeg_head + "x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(data_folder() / c.file, c.bytes);
        const avatar::OwnPictures pictures = avatar::read_own_pictures(data_folder(), std::nullopt);
        const auto& got = std::string_view(c.file) == "banner.jpg" ? pictures.banner_jpeg
                          : std::string_view(c.file) == "fondo-llamada.jpg" ? pictures.call_background_jpeg
                                                                            : pictures.talking_rgba;
        EXPECT_EQ(got.has_value(), c.taken);
    }
    // A named pipe in a picture's place does not hold the start up.
    std::filesystem::remove(data_folder() / "banner.jpg");
    ASSERT_EQ(::mkfifo((data_folder() / "banner.jpg").c_str(), 0600), 0);
    EXPECT_FALSE(avatar::read_own_pictures(data_folder(), std::nullopt).banner_jpeg);
}

}  // namespace
}  // namespace tolvenar::shell

#include "gui/fonts.h"

namespace tolvenar::shell {
namespace {

TEST_F(Headless, EveryFamilyFallsBackToEmojiAndOnlyIconosHasIcons) {
    using gui::Family;
    const bool emoji = std::filesystem::exists("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf");
    for (int f = 0; f < gui::FAMILY_COUNT; ++f) {
        const auto family = static_cast<Family>(f);
        SCOPED_TRACE(f);
        for (float size : {12.f, 20.f, 40.f}) {
            const ImFont* font = gui::font_id(family, size).font;
            ASSERT_NE(font, nullptr);
            const bool icons = family == Family::Icons;
            EXPECT_EQ(font->FindGlyphNoFallback(tolvenar::icons::code::MICROPHONE) != nullptr, icons);
            EXPECT_EQ(font->FindGlyphNoFallback('A') != nullptr, !icons);
            // Greek is missing from the display fonts; Inter 600 stands in.
            EXPECT_EQ(font->FindGlyphNoFallback(U'α') != nullptr, !icons);
            if (!emoji) continue;
            const ImFontGlyph* smile = font->FindGlyphNoFallback(0x1F600);
            ASSERT_EQ(smile != nullptr, !icons);
            if (icons) continue;
            EXPECT_TRUE(smile->Colored);
            // Shrunk from the 109 px strike to the bake's em, which is
            // a little below its line height.
            EXPECT_GT(smile->X1 - smile->X0, font->FontSize * 0.4f);
            EXPECT_LT(smile->X1 - smile->X0, font->FontSize * 1.4f);
        }
    }
}

TEST_F(Headless, NameStylesScaleTheirFamilyAndStyleZeroFallsBack) {
    const gui::FontId fallback = gui::font_id(gui::Family::Medium, 14);
    EXPECT_EQ(gui::name_font_id(0, 14, fallback), fallback);
    EXPECT_EQ(gui::name_font_id(7, 14, fallback), fallback);
    EXPECT_EQ(gui::name_font_id(3, 20, fallback), gui::font_id(gui::Family::Name3, 20 * 0.66f));
    // Sizes are em sizes: a font with tall ascenders is drawn at a taller
    // line so that its letters match their neighbours'.
    const gui::FontId script = gui::name_font_id(2, 16, fallback);
    EXPECT_GT(script.size, gui::font_id(gui::Family::Proportional, 16 * 0.92f).size * 1.1f);
}

}  // namespace
}  // namespace tolvenar::shell

namespace tolvenar::shell {
namespace {

TEST_F(Headless, NoticesRepeatAsToastsOfTheRoomWhileInACall) {
    frame();
    app->push_notice({"Invite sent to Ana", true}, false);
    ASSERT_EQ(app->toasts().items.size(), 1u);
    EXPECT_EQ(app->toasts().items[0].kind, widgets::ToastKind::Notice);
    app->room_slot_for_testing() = RoomSlotInRoom{std::make_unique<RoomScreenState>()};
    app->push_notice({"Bruno didn't let you in", false}, false);
    EXPECT_EQ(app->toasts().items.size(), 1u);
    const auto& room = std::get<RoomSlotInRoom>(app->room()).state->toasts.items;
    ASSERT_EQ(room.size(), 1u);
    EXPECT_EQ(room[0].kind, widgets::ToastKind::Warning);
    EXPECT_EQ(app->notices().entries.size(), 2u);
    EXPECT_EQ(app->notices().entries.front().text, "Bruno didn't let you in");
    EXPECT_EQ(app->notices().unread, 2u);
}

// A friend over a real link: an invitation asks the window for a frame at
// once, and the logic pass alone takes it into the social state and the
// notices; the profile the friend is told is the one the logic pass wrote.
TEST_F(Headless, AFriendReachesTheAppByItsIdAlone) {
    pairing::testing::LinkServers servers;
    make_app({}, true);
    const identity::IdentityKey bea = identity::IdentityKey::generate();
    const pairing::PeerId own_id = app->identity().user_id().bytes();
    app->settings().friends.push_back(
        settings_store::Friend{pairing::testing::id_of(bea), "Bea", settings_store::FriendState::Mutual});
    app->settings().handle = "ana";
    app->settings().availability = settings_store::Availability::DoNotDisturb;
    ASSERT_TRUE(pairing::testing::eventually([&] {
        frame();
        return app->link().handle != nullptr;
    })) << app->link().link_error.value_or("");

    task::Runtime runtime(task::testing::options(2));
    auto bea_link = pairing::testing::listen(
        runtime, pairing::testing::inputs_for(bea, "Bea", {pairing::LinkFriend{own_id, pairing::FriendState::Mutual}}));
    ASSERT_TRUE(bea_link);
    // No frame is due now; the event must ask for one.
    (void)context->take_due(gui::GuiContext::Clock::now() + std::chrono::hours(1));
    auto sent = runtime.block_on(pairing::link_exchange_bound(
        bea_link, own_id, wire::LinkMessage(wire::link::InviteToRoom{"Bea", "tolvenar://sala/abc"})));
    ASSERT_TRUE(sent.has_value()) << to_text(sent.error());
    EXPECT_TRUE(std::holds_alternative<wire::link::Delivered>(*sent));
    EXPECT_TRUE(context->next_deadline().has_value());

    frame();
    ASSERT_EQ(app->social().incoming_invites.size(), 1u);
    EXPECT_EQ(app->social().incoming_invites[0].friend_name, "Bea");
    EXPECT_EQ(app->social().incoming_invites[0].invite, "tolvenar://sala/abc");
    EXPECT_EQ(app->social().incoming_invites[0].friend_id, pairing::testing::id_of(bea));
    ASSERT_FALSE(app->notices().entries.empty());
    EXPECT_EQ(app->notices().entries.front().text, "Bea invites you to their room");
    // What the logic pass wrote of the own profile is what friends are told.
    auto profile = runtime.block_on(pairing::link_exchange_bound(
        bea_link, own_id, wire::LinkMessage(wire::Profile4{"Bea", std::nullopt, {}, {}})));
    ASSERT_TRUE(profile.has_value()) << to_text(profile.error());
    const auto* own = std::get_if<wire::Profile4>(&*profile);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->card.handle, "ana");
    EXPECT_EQ(own->presence.availability, wire::Availability::DoNotDisturb);

    // Before the relay and the directory go.
    bea_link.reset();
    app.reset();
}

}  // namespace
}  // namespace tolvenar::shell
