/*
 * Runs loading, saving and discarding against a temporary home and checks both the records that
 * come back and the files left in the data folder. Most tests follow one path: put bytes on disk,
 * call load_settings or a write, then look at the record, the notices and the folder. The notices
 * outlive a single load, so a test has to take them to count its own. The comparison test at the
 * end touches no files and needs no fixture.
 */
#include "settings_store/settings_file.h"

#include <gtest/gtest.h>

#include <limits>

#include "i18n/i18n.h"
#include "platform/temp_home_for_tests.h"
#include "settings_store/store_notices.h"

namespace tolvenar::settings_store {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public testing::TempHome {
protected:
    void SetUp() override {
        // Notices left by an earlier test would be counted by this one, so they are taken and
        // dropped here.
        TempHome::SetUp();
        (void)take_store_notices();
    }
    // One test switches to Spanish while others match English text, so the language is put back
    // after each.
    void TearDown() override {
        i18n::set_current_language(Language::En);
        TempHome::TearDown();
    }
    fs::path settings_path() const { return data_folder() / SETTINGS_FILE; }
};

// 77 is 0x4D and 68 is 0x44, the keys adjust_old_file looks for. One shortcut is in object form,
// where alt and win are left out, the other in array form, so both forms have to be recognised as
// the old default.
const char OLD_SHORTCUTS[] = R"("hotkey_mute": {"key": 77, "ctrl": true, "shift": true},
                                "hotkey_deafen": [68, true, true, false, false])";

TEST_F(SettingsFile, LoadsWithTheFallbacksAndAdjustmentsOfOldFiles) {
    using Check = bool (*)(const Stored&);
    struct Row {
        const char* name;
        std::optional<std::string> file;  // none: no file at all
        Check check;
        bool set_aside;
    };
    // Expected values turn on how far reading gets. A refused object still passes through
    // adjust_old_file, so it gives Spanish, while text that does not parse and an array get no
    // adjustment. What counts is that "default_hotkeys_removed" is present: with the value false
    // the shortcuts still stay. A lone byte-order mark is three bytes long, so it is set aside
    // like other refused content, unlike the file of zero bytes.
    const Row rows[] = {
        {"no file", std::nullopt, [](const Stored& s) { return settings_eq(s, Stored{}); }, false},
        {"empty file", "", [](const Stored& s) { return settings_eq(s, Stored{}); }, false},
        {"only a byte-order mark", "\xEF\xBB\xBF", [](const Stored& s) { return settings_eq(s, Stored{}); }, true},
        {"empty object means an old Spanish file", "{}",
         [](const Stored& s) { return s.language == Language::Es && s.name.empty(); }, false},
        {"empty array is not adjusted", "[]", [](const Stored& s) { return settings_eq(s, Stored{}); }, false},
        {"byte-order mark then a file", "\xEF\xBB\xBF{\"language\": \"fr\", \"name\": \"x\"}",
         [](const Stored& s) { return s.language == Language::Fr && s.name == "x"; }, false},
        {"language kept", R"({"language": "it", "default_hotkeys_removed": false})",
         [](const Stored& s) { return s.language == Language::It && s.default_hotkeys_removed; }, false},
        {"old default shortcuts removed", std::string("{\"language\": \"en\", ") + OLD_SHORTCUTS + "}",
         [](const Stored& s) { return !s.hotkey_mute && !s.hotkey_deafen; }, false},
        {"shortcuts kept once removed before",
         std::string("{\"language\": \"en\", \"default_hotkeys_removed\": false, ") + OLD_SHORTCUTS + "}",
         [](const Stored& s) { return s.hotkey_mute && s.hotkey_deafen; }, false},
        {"other shortcut kept", R"({"hotkey_mute": {"key": 77, "ctrl": true, "shift": true, "alt": true}})",
         [](const Stored& s) { return s.hotkey_mute.has_value() && s.language == Language::Es; }, false},
        {"array form never adjusted", R"(["n", null, null, true, true, true, -45.0, 2, true, true, false, "",
         "Six", [], "", true, 0.5, true, "en", "", {"key": 77, "ctrl": true, "shift": true}])",
         [](const Stored& s) { return s.hotkey_mute.has_value() && s.name == "n"; }, false},
        {"refused: name twice", R"({"name": "a", "name": "b"})",
         [](const Stored& s) { return s.language == Language::Es && s.name.empty(); }, true},
        {"refused: gate as text", R"({"gate_db": "loud"})",
         [](const Stored& s) { return s.language == Language::Es && s.gate_db == -45.0f; }, true},
        {"refused: not JSON", "ajustes", [](const Stored& s) { return settings_eq(s, Stored{}); }, true},
        {"refused: text after the value", "{} {}", [](const Stored& s) { return settings_eq(s, Stored{}); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts with no folder, so a refused file kept for the row before cannot satisfy
        // or disturb the checks of this one.
        fs::remove_all(data_folder());
        if (row.file) write_bytes(settings_path(), *row.file);
        LoadedSettings loaded = load_settings();
        EXPECT_TRUE(row.check(loaded.stored));
        // read_settings_file sets this last, so it holds even with no file and for the row that
        // says false.
        EXPECT_TRUE(loaded.stored.default_hotkeys_removed);
        std::vector<std::string> notes = take_store_notices();
        // An empty file is not kept, but the user hears of it.
        const bool empty = row.file && row.file->empty();
        EXPECT_EQ(notes.size(), row.set_aside || empty ? 1u : 0u);
        if (row.set_aside) {
            // Kept whole under a name that says so, and never overwritten.
            EXPECT_FALSE(fs::exists(settings_path()));
            EXPECT_EQ(read_bytes(data_folder() / "ajustes.rechazado.json"), *row.file);
            EXPECT_NE(notes[0].find("ajustes.rechazado.json"), std::string::npos);
        } else if (row.file) {
            // Loading alone leaves an accepted or empty file byte for byte as it was, even when
            // the record was adjusted in memory.
            EXPECT_EQ(read_bytes(settings_path()), *row.file);
        }
    }
}

TEST_F(SettingsFile, ARefusedFileIsKeptWhenTheDefaultsAreSaved) {
    write_bytes(settings_path(), R"({"name": "Ana", "rooms": "not a list"})");
    LoadedSettings loaded = load_settings();
    ASSERT_TRUE(write_settings_file(loaded.stored, std::nullopt).has_value());
    LoadedSettings again = load_settings();  // a second load refuses nothing
    // The count covers both loads: the first gives the notice, the second reads the newly written
    // file.
    EXPECT_TRUE(take_store_notices().size() == 1);
    EXPECT_EQ(read_bytes(data_folder() / "ajustes.rechazado.json"), R"({"name": "Ana", "rooms": "not a list"})");
    // Spanish comes from the refused object having no "language"; it went through the write and
    // back.
    EXPECT_EQ(again.stored.language, Language::Es);
}

// Reading a folder fails with an error other than a missing file, so it takes the set-aside path.
// It moves with its contents, which frees the name for the write below.
TEST_F(SettingsFile, AFolderInPlaceOfTheFileIsSetAsideToo) {
    fs::create_directories(settings_path() / "inside");
    EXPECT_FALSE(settings_file_exists());
    LoadedSettings loaded = load_settings();
    EXPECT_TRUE(settings_eq(loaded.stored, Stored{}));
    EXPECT_TRUE(fs::is_directory(data_folder() / "ajustes.rechazado.json" / "inside"));
    ASSERT_TRUE(write_settings_file(loaded.stored, std::nullopt).has_value());
    EXPECT_TRUE(settings_file_exists());
}

TEST_F(SettingsFile, ReadsAndWritesThePictureBesideTheSettings) {
    // A picture has exactly 96 × 96 × 4 = 36864 bytes, so 36863 and 36865 must both be turned
    // away.
    for (std::size_t size : {PICTURE_BYTES - 1, PICTURE_BYTES + 1}) {
        SCOPED_TRACE(size);
        write_bytes(data_folder() / PICTURE_FILE, std::string(size, 'p'));
        EXPECT_FALSE(load_settings().picture.has_value());
    }
    fs::remove_all(data_folder());
    Picture picture(PICTURE_BYTES, 7);
    ASSERT_TRUE(write_settings_file(Stored{}, picture).has_value());
    EXPECT_EQ(mode_of(data_folder() / PICTURE_FILE), 0600u);
    EXPECT_EQ(mode_of(settings_path()), 0600u);
    // The folder was removed above, so this mode is the one the write gave it.
    EXPECT_EQ(mode_of(data_folder()), 0700u);
    LoadedSettings loaded = load_settings();
    ASSERT_TRUE(loaded.picture.has_value());
    EXPECT_EQ(*loaded.picture, picture);

    // The content has to differ, because write_settings_file leaves an equal picture file alone.
    Picture other(PICTURE_BYTES, 9);
    ASSERT_TRUE(write_settings_file(Stored{}, other).has_value());
    EXPECT_EQ(*load_settings().picture, other);

    ASSERT_TRUE(write_settings_file(Stored{}, std::nullopt).has_value());
    EXPECT_FALSE(fs::exists(data_folder() / PICTURE_FILE));
    // Here unlink reports ENOENT, which counts as success.
    ASSERT_TRUE(write_settings_file(Stored{}, std::nullopt).has_value());  // nothing to delete
    // Beside it, the file the last write replaced.
    EXPECT_EQ(names_in(data_folder()), (std::vector<std::string>{PREVIOUS_SETTINGS_FILE, SETTINGS_FILE}));
}

TEST_F(SettingsFile, WithoutADataFolderEverySaveSaysSo) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_FALSE(settings_file_exists());
    EXPECT_TRUE(settings_eq(load_settings().stored, Stored{}));
    SettingsState state;
    state.current.name = "changed";
    IdentityKey identity = IdentityKey::generate();
    i18n::set_current_language(Language::Es);
    auto message = save_settings(state, identity);
    ASSERT_TRUE(message.has_value());
    // Both halves are translated: the frame by save_settings, the reason by write_settings_file.
    EXPECT_EQ(*message, "No se pudieron guardar los ajustes: no se encontró la carpeta de datos");
    // The key is tried even after the settings write failed, and it fails here too.
    EXPECT_FALSE(state.identity_key_stored);
}

TEST_F(SettingsFile, AFailedSaveIsNotRecordedAsSavedAndShowsOneMessagePerChange) {
    // A file where the data folder should be: every write fails.
    write_bytes(data_folder(), "in the way");
    SettingsState state;
    IdentityKey identity = IdentityKey::generate();
    state.current.name = "first";
    auto first = save_settings(state, identity);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->rfind("Settings could not be saved: ", 0), 0u);
    // A failed write leaves the saved record alone, so the difference remains for a later retry.
    EXPECT_FALSE(settings_eq(state.current, state.saved));

    // The comparison at exit or on leaving a room retries the same content:
    // still failing, it shows nothing new.
    EXPECT_FALSE(save_settings(state, identity).has_value());
    // New content no longer equals the record of the last failure, so the message is due again.
    state.current.name = "second";
    EXPECT_TRUE(save_settings(state, identity).has_value());

    fs::remove(data_folder());
    EXPECT_FALSE(save_settings(state, identity).has_value());
    EXPECT_TRUE(settings_eq(state.current, state.saved));
    // Each save retries the key until it is stored, so the first working save stores it.
    EXPECT_TRUE(state.identity_key_stored);
    EXPECT_EQ(load_settings().stored.name, "second");
}

TEST_F(SettingsFile, DiscardPutsBackOnlyTheKeysTheSettingsScreenEdits) {
    SettingsState state;
    state.saved.name = "saved";
    state.current = clone_settings(state.saved);
    state.current.name = "edited";
    state.current.gate_db = -30.0f;
    state.current.start_with_windows = true;
    state.current.compact_position = Point{1.0f, 2.0f};
    state.current.rooms = {SavedRoom{"r", {}, {}, false, false, {}}};
    // True reports the change of start_with_windows, not of the other keys.
    EXPECT_TRUE(discard_settings_changes(state));
    EXPECT_EQ(state.current.name, "saved");
    EXPECT_EQ(state.current.gate_db, -45.0f);
    EXPECT_FALSE(state.current.start_with_windows);
    EXPECT_TRUE(state.current.compact_position.has_value());
    EXPECT_EQ(state.current.rooms.size(), 1u);
    // The position and rooms still differ from the saved record, but start_with_windows no longer
    // does, so the result is false.
    EXPECT_FALSE(discard_settings_changes(state));
}

TEST(SettingsCompare, ComparesFloatsByValue) {
    Stored a;
    Stored b;
    a.gate_db = 0.0f;
    b.gate_db = -0.0f;
    EXPECT_TRUE(settings_eq(a, b));
    a.sounds_volume = std::numeric_limits<float>::quiet_NaN();
    // NaN is unequal even to itself, so a record holding one differs from its own copy.
    EXPECT_FALSE(settings_eq(a, a));
    Stored c;
    c.decor.pronouns = "x";
    EXPECT_FALSE(settings_eq(c, Stored{}));
    EXPECT_FALSE(decor_eq(c.decor, Decor{}));
}

}  // namespace
}  // namespace tolvenar::settings_store
