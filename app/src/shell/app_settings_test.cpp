// The settings screen through the App: opened by the room's requests, its
// changes kept pending until Save, Ctrl + S or closing, Escape yielding to a
// control chosen in the same frame, and leaving the call closing it.
#include "shell/headless_test_support.h"

#include "audio/devices.h"
#include "audio/test_support.h"
#include "room_screen/room_test_support.h"
#include "settings_screen/settings_parts.h"
#include "settings_screen/settings_search.h"
#include "process/version.h"
#include "settings_store/settings_codec.h"
#include "settings_store/settings_file.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>
#include <sstream>

namespace tolvenar::shell {
namespace {

using settings_screen::drawn_control;
using settings_screen::SettingsSection;
using room_screen::testing::ScriptedRoom;

// Builds a key press with no matching release; tests hand it to `key_frame`, or to `press` when
// the key must share a frame with a click.
gui::InputEvent key(int code, int mods = 0) { return gui::KeyEvent{code, 0, GLFW_PRESS, mods}; }

// Drives the whole App headless: a test finds a control by its mark through `drawn_control`, feeds
// mouse and key input, and runs single frames to see what each one changed. Marks are kept only
// because SetUp switches `keep_drawn_controls` on, and TearDown switches it off again so that
// later fixtures don't inherit it.
class AppSettings : public testing::Headless {
protected:
    // The base SetUp must come first, since the lines after it already use `app`. The name goes
    // into the working settings only, not through a save.
    void SetUp() override {
        Headless::SetUp();
        settings_screen::keep_drawn_controls(true);
        app->settings().name = "Ana";
        frame();
    }
    void TearDown() override {
        settings_screen::keep_drawn_controls(false);
        Headless::TearDown();
    }
    // Reads the file on disk, not the app's copies, so tests can tell a pending change from a
    // saved one. A file that can't be opened gives an empty string, so a comparison with an
    // earlier text also notices the file being created.
    std::string settings_file() const {
        std::ifstream in(data_folder() / settings_store::SETTINGS_FILE);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A press and release on the named control of the screen, a frame each;
    // `during_release` joins the release frame's events.
    void press(std::string_view name, std::vector<gui::InputEvent> during_release = {}) {
        // Draws once more so that the rectangle looked up next matches the current layout, even if
        // the caller has just opened a page or changed a setting.
        frame();
        const std::optional<settings_screen::DrawnControl> drawn = drawn_control(name);
        // A missing mark ends only this helper, not the calling test: the failure is recorded and
        // the test carries on with its next line.
        ASSERT_TRUE(drawn) << name;
        const ImVec2 at((drawn->min.x + drawn->max.x) / 2, (drawn->min.y + drawn->max.y) / 2);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        // The pointer rests on the control for one frame before the button goes down, so that
        // ImGui already sees it as hovered when the press arrives.
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        // Set only now, after the frame of the press, so that these events reach the app together
        // with the mouse release and not before it.
        events = std::move(during_release);
        frame();
        events.clear();
        // Parks the pointer outside the window so that later frames hover nothing. No frame runs
        // here, so the app sees the new position only in the caller's next frame.
        io.MousePos = ImVec2(-100, -100);
    }
    // The event lives for exactly one frame; without the clear, every later frame would deliver
    // the same key again.
    void key_frame(gui::InputEvent event) {
        events = {event};
        frame();
        events.clear();
    }
};

// Follows one switch through two saves. The first flip is stored by Ctrl + S and leaves `!echo` in
// the file; the second flips it back and is stored by closing, so `echo` is the saved value at the
// end.
TEST_F(AppSettings, ChangesWaitForCtrlSAndClosingSavesThem) {
    app->open_settings(SettingsSection::VoiceAndAudio);
    const std::string before = settings_file();
    const bool echo = app->settings().echo_cancellation;
    press("ajuste-cancelacion-eco");
    // The screen compares the copies at the start of each frame.
    frame();
    EXPECT_EQ(app->settings().echo_cancellation, !echo);
    ASSERT_TRUE(app->settings_state());
    EXPECT_TRUE(app->settings_state()->unsaved);
    ASSERT_TRUE(drawn_control("barra-ajustes"));
    EXPECT_EQ(drawn_control("barra-ajustes")->state, "pendiente");
    // The working settings have changed by now, yet the file must still hold the text from before
    // the press.
    EXPECT_EQ(settings_file(), before);

    key_frame(key(GLFW_KEY_S, GLFW_MOD_CONTROL));
    // Saving with the shortcut must leave the screen open, unlike Escape further down.
    ASSERT_TRUE(app->settings_state());
    EXPECT_NE(settings_file(), before);
    EXPECT_EQ(app->saved_settings().echo_cancellation, !echo);
    ASSERT_TRUE(app->settings_state()->saved_at);
    frame();
    EXPECT_EQ(drawn_control("barra-ajustes")->state, "guardado");
    // Three seconds on the bar is gone.
    app->settings_state_for_testing()->saved_at = std::chrono::steady_clock::now() - std::chrono::seconds(3);
    frame();
    EXPECT_FALSE(drawn_control("barra-ajustes"));
    // Ctrl + S with nothing pending does nothing.
    key_frame(key(GLFW_KEY_S, GLFW_MOD_CONTROL));
    EXPECT_FALSE(drawn_control("barra-ajustes"));

    press("ajuste-cancelacion-eco");
    // Read after the second press on purpose: if the press itself wrote to disk, this text would
    // already hold the new value and the comparison after Escape would fail.
    const std::string saved_once = settings_file();
    key_frame(key(GLFW_KEY_ESCAPE));
    EXPECT_FALSE(app->settings_state());
    EXPECT_NE(settings_file(), saved_once);
    EXPECT_EQ(app->saved_settings().echo_cancellation, echo);
}

TEST_F(AppSettings, EscapeInTheFrameOfDiscardDiscardsAndStaysOpen) {
    app->open_settings(SettingsSection::Notifications);
    press("ajuste-avisar-llamadas");
    // Makes sure there is something to discard; if both copies were equal, the final comparison
    // would pass without Discard doing anything.
    ASSERT_NE(app->settings().notify_calls, app->saved_settings().notify_calls);
    // The click completes and Escape arrives in the same frame. Discard must win: if Escape were
    // handled as well, the screen would close and the next check would fail.
    press("descartar-ajustes", {key(GLFW_KEY_ESCAPE)});
    EXPECT_TRUE(app->settings_state());
    EXPECT_EQ(app->settings().notify_calls, app->saved_settings().notify_calls);
}

// What the program keeps in the record itself (levels, friends) may change
// while the screen is open: that is no unsaved change. Every edit of the
// screen, a phone's Unlink included, waits for a save and goes back with
// Discard.
TEST_F(AppSettings, TheProgramsOwnRecordsAreNoUnsavedChangeAndDiscardPutsBackEachEdit) {
    settings_store::LinkedDevice phone{{}, "Pixel"};
    phone.id.fill(4);
    // Placed in the working settings before the screen opens, so the phone counts as part of the
    // starting state and not as an edit made on the screen.
    app->settings().linked = {phone};
    app->open_settings(SettingsSection::VoiceAndAudio);
    key_frame(key(GLFW_KEY_S, GLFW_MOD_CONTROL));  // nothing pending: saves nothing
    // Drops the screen's state directly instead of pressing Escape; the app notices in the next
    // frame that the screen is gone and saves then.
    app->settings_state_for_testing().reset();
    frame();  // closing saves the phone
    ASSERT_EQ(app->saved_settings().linked.size(), 1u);

    app->open_settings(SettingsSection::VoiceAndAudio);
    frame();
    EXPECT_FALSE(app->settings_state()->unsaved);
    // Changes the record behind the screen's back, as the program does while the screen is open.
    // The next frame compares the copies and must ignore both this and the new friend.
    app->settings().levels = documents::Progress{.xp = 480, .level = 4, .done = {}};
    settings_store::Friend friend_entry{{}, "Bea", settings_store::FriendState::Mutual};
    friend_entry.id.fill(9);
    app->settings().friends.push_back(friend_entry);
    frame();
    EXPECT_FALSE(app->settings_state()->unsaved) << "the program's own records counted as the user's change";
    EXPECT_FALSE(drawn_control("barra-ajustes"));

    // Stands for Unlink: the phone is still in the saved copy, so this difference does count as
    // the user's change and brings up the bar that holds Discard.
    app->settings().linked.clear();
    frame();
    EXPECT_TRUE(app->settings_state()->unsaved);
    press("descartar-ajustes");
    // The unsaved mark is worked out at the start of a frame, so one more frame is needed after
    // Discard before it can read false.
    frame();
    EXPECT_EQ(app->settings().linked.size(), 1u);
    EXPECT_FALSE(app->settings_state()->unsaved);
    // The program's records stay as they came.
    ASSERT_TRUE(app->settings().levels);
    // Discard must not simply copy the saved record over the working one: that would bring the
    // phone back but lose the level and the friend, which were never saved.
    EXPECT_EQ(app->settings().levels->level, 4u);
    EXPECT_EQ(app->settings().friends.size(), 1u);
}

TEST_F(AppSettings, TheRoomOpensItAndLeavingTheCallClosesIt) {
    ScriptedRoom room;
    // Taken before the next line moves the owning pointer into the room slot. It is valid only
    // while the room lasts, so it must not be used after `leave_room`.
    RoomScreenState* state = room.state.get();
    app->room_slot_for_testing() = RoomSlotInRoom{std::move(room.state)};
    frame();
    // "Edit profile" on the own member card.
    state->settings_request = true;
    frame();
    ASSERT_TRUE(app->settings_state());
    EXPECT_EQ(app->settings_state()->current, SettingsSection::Profile);
    ASSERT_TRUE(app->settings_state()->call_card);
    frame();
    EXPECT_TRUE(drawn_control("volver-a-la-llamada"));
    // The request is used up when it is served; left set, it would open the settings again after
    // they were closed.
    EXPECT_FALSE(state->settings_request);

    // Left pending on purpose, with no Ctrl + S, to show that leaving the call saves it just as
    // closing by hand does.
    app->settings().notify_friends = !app->settings().notify_friends;
    app->leave_room(*context, std::monostate{});
    // Checked with no frame in between: `leave_room` itself has to close the screen and save, not
    // some later pass.
    EXPECT_FALSE(app->settings_state());
    EXPECT_EQ(app->saved_settings().notify_friends, app->settings().notify_friends);
}

TEST_F(AppSettings, ANarrowWindowShowsTheCardAndAClickOutsideCloses) {
    ImGui::GetIO().DisplaySize = ImVec2(600, 700);
    app->open_settings(SettingsSection::Profile);
    frame();
    frame();
    EXPECT_TRUE(drawn_control("inicio-voz-y-audio"));
    // The strip the card leaves at the side.
    ImGuiIO& io = ImGui::GetIO();
    // Three pixels from the left edge and halfway down the 700 pixel window, which is outside the
    // card but still inside the window.
    io.MousePos = ImVec2(3, 350);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    EXPECT_FALSE(app->settings_state());
}

TEST_F(AppSettings, ANameOfUnicodeSpacesCountsAsMissing) {
    settings_store::Stored stored;
    // An ideographic space, a no-break space and an em space. None of them is ASCII, so trimming
    // only ordinary spaces would leave a name that looks present but shows nothing.
    stored.name = "\u3000\u00a0\u2003";
    auto text = settings_store::write_stored_text(stored, data_folder());
    ASSERT_TRUE(text);
    write_bytes(data_folder() / settings_store::SETTINGS_FILE, *text);
    // The name has to arrive by way of the file, so a new app is made after the file is written.
    make_app();
    EXPECT_TRUE(app->name_missing());
}

// Records from two sources against the same gate of -45 dB: silence must stay below it and a tone
// must pass it, and each gives its own verdict. It needs a running sound server, which the first
// line requires.
TEST_F(AppSettings, TheMicrophoneTestListsTheDevicesAndJudgesATakeAgainstTheGate) {
    TOLVENAR_REQUIRE_PULSE();
    audio::test::ScopedNullSink quiet;
    audio::test::ScopedSineSource tone;
    ASSERT_TRUE(quiet.ok());
    ASSERT_TRUE(tone.ok());
    struct Row {
        const char* name;
        std::string source;
        // Compared with the whole state of the status line, not just with its ending.
        std::string ends_with;
    };
    const std::vector<Row> rows = {
        {"a silent source", quiet.monitor(), "Nothing went past the dot: speak louder or move it to the left."},
        {"a tone", tone.name(), "This is how the others hear you"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        app->settings().input_device = audio::device_id_for(row.source);
        app->settings().gate_db = -45;
        // The gate alone judges the take: a steady tone is what noise
        // reduction learns to take away.
        app->settings().noise_suppression = false;
        app->settings().echo_cancellation = false;
        app->settings().auto_gain = false;
        app->open_settings(SettingsSection::VoiceAndAudio);
        frame();
        // The picker lists the server's sources (monitors are not microphones).
        ASSERT_TRUE(app->settings_state());
        const auto& devices = app->settings_state()->input_devices;
        // The silent source is the monitor of a null sink: it works as the input device, yet the
        // picker must leave it out. So the device is expected in the list only in the tone's row.
        const bool listed =
            std::ranges::any_of(devices, [&](const auto& d) { return d.name == *app->settings().input_device; });
        EXPECT_EQ(listed, row.source == tone.name());
        ASSERT_TRUE(app->mic_test()) << app->mic_test_error().value_or("");
        frame();
        ASSERT_TRUE(drawn_control("grabar-y-escuchar"));
        press("grabar-y-escuchar");
        // Each attempt runs a frame first, because the status is read from what the app last drew
        // and would never change without new frames.
        const bool ended = audio::test::eventually(
            [&] {
                frame();
                const auto status = drawn_control("estado-prueba-microfono");
                return status && status->state == row.ends_with;
            },
            6000);
        // The fallback to an empty control lets the failure message be built even when the status
        // line was not drawn at all.
        EXPECT_TRUE(ended) << drawn_control("estado-prueba-microfono").value_or(settings_screen::DrawnControl{}).state
                           << " " << app->mic_test_error().value_or("");
        key_frame(key(GLFW_KEY_ESCAPE));
        // Closing the settings ends the test in the next logic pass.
        frame();
        EXPECT_FALSE(app->mic_test());
    }
}

// A window tall enough for the longest page, so that its last rows are in view.
class AppSettingsTall : public AppSettings {
protected:
    void SetUp() override {
        AppSettings::SetUp();
        // Set after the base SetUp has drawn its frame, so the new size applies from the next
        // frame on.
        ImGui::GetIO().DisplaySize = ImVec2(1180, 3200);
    }
    // Presses the same mark twice: the first press opens the confirmation, the second confirms it.
    // `press` looks the mark up afresh each time, so the second click lands wherever that control
    // is drawn by then.
    void delete_my_data() {
        app->open_settings(SettingsSection::FriendsAndPrivacy);
        press("borrar-mis-datos");
        ASSERT_TRUE(app->settings_state());
        ASSERT_TRUE(app->settings_state()->delete_confirmation_open);
        press("borrar-mis-datos");
    }
};

// An edited "ajustes.json" with values no control would store: every page
// shows them as they are (a slider's knob at its nearest end) and, only
// looked at, writes nothing, so that no unsaved change shows and nothing is
// saved.
TEST_F(AppSettingsTall, EveryPageShowsAnEditedFilesValuesWithoutWritingThem) {
    settings_store::Stored edited;
    edited.name = "Ana" + std::string(37, 'n');  // the field takes 32
    edited.bio = std::string(250, 'b');          // the editor takes 190
    edited.decor.pronouns = std::string(50, 'p');  // the field takes 40
    edited.card_theme = 9;                         // no swatch
    edited.gate_db = -200;
    edited.input_device = "pulse:desenchufado";
    edited.compact = true;
    edited.compact_opacity = 1.5f;
    edited.compact_size = 0.2f;
    edited.relay_url = "https://" + std::string(300, 'r') + ".example.org";  // the field takes 256
    edited.links_page = "http://127.0.0.1:9/" + std::string(300, 'l') + "/";
    edited.seen_version = process::program_version();
    edited.handle_hint_dismissed = true;
    // The running app goes away before the file is written, so that nothing it saves can replace
    // the edited values.
    app.reset();
    auto text = settings_store::write_stored_text(edited, data_folder());
    ASSERT_TRUE(text) << text.error().text;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before `make_app` reads it.
    std::ofstream(data_folder() / settings_store::SETTINGS_FILE) << *text;
    make_app();
    frame();
    // Proves that loading kept the odd values. If it had trimmed the name or clamped the opacity,
    // the pages below would have nothing out of range to show.
    ASSERT_EQ(app->saved_settings().name, edited.name);
    ASSERT_EQ(app->saved_settings().compact_opacity, 1.5f);
    // Taken after loading and one frame, so the comparison at the end covers only what visiting
    // the pages did.
    const std::string file = settings_file();

    // A section with an empty list is still opened and drawn; it only has no values of its own to
    // compare. The numbers come straight from the edited file: 1.5 shows as "150 %", 0.2 as "20
    // %", and 250 letters as "250/190".
    const struct Row {
        SettingsSection section;
        std::vector<std::pair<const char*, std::string>> shown;  // mark, its state
    } rows[] = {
        {SettingsSection::Profile,
         {{"campo-nombre-ajustes", edited.name},
          {"campo-sobre-mi", edited.bio},
          {"contador-sobre-mi", "250/190"},
          {"campo-pronombres-ajustes", edited.decor.pronouns}}},
        {SettingsSection::Levels, {}},
        {SettingsSection::Appearance, {}},
        {SettingsSection::VoiceAndAudio,
         {{"umbral-valor", "-200 dB"}, {"microfono", "System default"}, {"volumen-valor", "50 %"}}},
        {SettingsSection::Notifications, {}},
        {SettingsSection::ShortcutsAndWindow, {{"opacidad-compacta", "150 %"}, {"tamano-compacto", "20 %"}}},
        {SettingsSection::Connection,
         {{"campo-relay", edited.relay_url}, {"campo-pagina-enlaces", edited.links_page}}},
        {SettingsSection::Phone, {}},
        {SettingsSection::FriendsAndPrivacy, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(settings_screen::section_title(row.section));
        app->open_settings(row.section);
        for (int i = 0; i < 4; ++i) frame();
        for (const auto& [mark, state] : row.shown) {
            const auto drawn = drawn_control(mark);
            ASSERT_TRUE(drawn) << mark;
            EXPECT_EQ(drawn->state, state) << mark;
        }
        EXPECT_TRUE(settings_store::settings_eq(app->settings(), app->saved_settings()));
        ASSERT_TRUE(app->settings_state());
        EXPECT_FALSE(app->settings_state()->unsaved);
        EXPECT_FALSE(drawn_control("barra-ajustes"));
        // Closing saves whatever is pending, so a page that had quietly changed a value would also
        // show up in the file comparison after the loop.
        app->settings_state_for_testing().reset();
        frame();
    }
    EXPECT_EQ(settings_file(), file);

    // A NaN volume, which no file can hold, stays NaN and shows as 0 %.
    app->settings().sounds_volume = std::nanf("");
    app->open_settings(SettingsSection::VoiceAndAudio);
    for (int i = 0; i < 4; ++i) frame();
    ASSERT_TRUE(drawn_control("volumen-valor"));
    EXPECT_EQ(drawn_control("volumen-valor")->state, "0 %");
    // Tested with `isnan` because NaN equals nothing, itself included, so an ordinary comparison
    // could not show that the value was kept.
    EXPECT_TRUE(std::isnan(app->settings().sounds_volume));
}

TEST_F(AppSettingsTall, DeleteMyDataRemovesTheFolderAndStartsAfreshUnderANewIdentity) {
    frame();
    app->open_settings(SettingsSection::Notifications);
    press("ajuste-avisar-llamadas");
    key_frame(key(GLFW_KEY_S, GLFW_MOD_CONTROL));
    ASSERT_TRUE(std::filesystem::exists(data_folder() / settings_store::SETTINGS_FILE));
    // A file in a subfolder, so that the check below covers the removal of the whole tree and not
    // just of the settings file.
    write_bytes(data_folder() / "tema" / "tema.css", ":root {}");
    const auto old_id = app->identity().user_id().bytes();
    key_frame(key(GLFW_KEY_ESCAPE));

    delete_my_data();
    EXPECT_FALSE(app->settings_state());
    // Deleting also closes the screen, and closing normally saves; a save at that point would
    // bring the folder back and fail here.
    EXPECT_FALSE(std::filesystem::exists(data_folder()));
    EXPECT_EQ(app->settings().name, "");
    // Both copies must be reset together. If only the working one were, the difference would count
    // as a change waiting to be saved.
    EXPECT_TRUE(settings_store::settings_eq(app->settings(), app->saved_settings()));
    EXPECT_NE(app->identity().user_id().bytes(), old_id);
    // The new identity exists in memory only, in keeping with the data folder staying absent.
    EXPECT_FALSE(app->identity_saved());
}

TEST_F(AppSettingsTall, ALinkedDataFolderIsRefusedAndNothingIsReset) {
    // The data folder is a link to a folder of something else.
    const std::filesystem::path elsewhere = root() / "elsewhere";
    write_bytes(elsewhere / "keep.txt", "mine");
    // The real folder has to go first, since a link can't be created at a path that already
    // exists.
    std::filesystem::remove_all(data_folder());
    std::filesystem::create_directory_symlink(elsewhere, data_folder());
    const auto old_id = app->identity().user_id().bytes();

    delete_my_data();
    EXPECT_FALSE(app->settings_state());
    ASSERT_TRUE(app->error_line());
    // The refusal must come before anything is reset: the name and the identity checked next are
    // still the old ones, and both the link and the file behind it are still there.
    EXPECT_EQ(*app->error_line(),
              "Your data could not be deleted: the data folder is not a folder Tolvenar made");
    EXPECT_EQ(app->settings().name, "Ana");
    EXPECT_EQ(app->identity().user_id().bytes(), old_id);
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "keep.txt"));
    EXPECT_TRUE(std::filesystem::is_symlink(data_folder()));
}

TEST_F(AppSettingsTall, OnlyAnInstalledCopyFlipsStartingAtLogin) {
    const std::filesystem::path entry = root() / "home" / ".config" / "autostart" / "tolvenar.desktop";
    struct Row {
        const char* name;
        std::filesystem::path executable;
        bool flips;
    };
    // The portable copy runs first, so its check that no entry exists can't be upset by one the
    // installed copy wrote.
    const std::vector<Row> rows = {
        {"a portable copy", root() / "descargas" / "tolvenar", false},
        {"an installed copy", root() / "home" / ".local" / "share" / "Tolvenar" / "tolvenar", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set before `make_app`, so that the new app starts with this row's path as its own.
        executable = row.executable;
        make_app();
        app->settings().name = "Ana";
        app->open_settings(SettingsSection::ShortcutsAndWindow);
        press("ajuste-abrir-al-entrar");
        // For the portable copy the setting itself must stay off, not just the entry: a switch
        // shown as on with no entry behind it would be untrue.
        EXPECT_EQ(app->settings().start_with_windows, row.flips);
        EXPECT_EQ(std::filesystem::exists(entry), row.flips);
        if (row.flips) {
            std::ifstream in(entry);
            std::stringstream text;
            text << in.rdbuf();
            // The path is expected in quotes, which keeps a path with spaces together as one
            // argument, with the option outside them.
            EXPECT_NE(text.str().find("Exec=\"" + row.executable.string() + "\" --bandeja"), std::string::npos)
                << text.str();
            // Off again removes it.
            press("ajuste-abrir-al-entrar");
            EXPECT_FALSE(std::filesystem::exists(entry));
        }
    }
}

}  // namespace
}  // namespace tolvenar::shell
