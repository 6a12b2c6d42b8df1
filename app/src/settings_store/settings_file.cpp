#include "settings_store/settings_file.h"

#include <cerrno>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include "i18n/i18n.h"
#include "platform/data_folder.h"
#include "settings_store/identity_file.h"
#include "settings_store/json_value.h"
#include "settings_store/settings_codec.h"
#include "settings_store/store_notices.h"

namespace tolvenar::settings_store {
namespace fs = std::filesystem;

namespace {

// Far above any real settings file; a larger one is treated as unreadable.
constexpr std::size_t MAX_SETTINGS_BYTES = 64u << 20;

// A refused file that could not be set aside at load: no write may replace
// it until it has been.
std::mutex g_guard_mutex;
std::optional<fs::path> g_unsaved_refusal;
// The settings file last read or written whole: the one a write may keep
// as the previous copy.
std::optional<fs::path> g_good_file;

void set_good(const fs::path& file, bool good) {
    std::lock_guard lock(g_guard_mutex);
    if (good) g_good_file = file;
    else if (g_good_file == file) g_good_file.reset();
}

// Where the file went, or nothing when it stays in place.
std::optional<fs::path> set_aside_refused(const fs::path& file) {
    auto kept = platform::set_aside(file, "rechazado");
    std::lock_guard lock(g_guard_mutex);
    if (g_good_file == file) g_good_file.reset();
    if (kept.has_value()) {
        if (g_unsaved_refusal == file) g_unsaved_refusal.reset();
        return kept.release_value();
    }
    g_unsaved_refusal = file;
    return std::nullopt;
}

// `to` becomes a second name for the file `from`, in one step: nothing is
// copied, and `to` is whole whenever it is there.
bool link_over(const fs::path& from, const fs::path& to) {
    const fs::path staged = to.string() + ".nuevo";
    ::unlink(staged.c_str());
    if (::link(from.c_str(), staged.c_str()) == 0) {
        if (::rename(staged.c_str(), to.c_str()) == 0) return true;
        ::unlink(staged.c_str());
        return false;
    }
    // A file system without second names: a copy, written whole.
    auto bytes = platform::read_whole_file(from, MAX_SETTINGS_BYTES);
    return bytes.has_value() && platform::write_file_atomic(to, bytes.value()).has_value();
}

// The good file about to be replaced becomes the previous copy.
void keep_previous(const fs::path& file) {
    {
        std::lock_guard lock(g_guard_mutex);
        if (g_good_file != file) return;
    }
    (void)link_over(file, file.parent_path() / PREVIOUS_SETTINGS_FILE);
}

// Before a write: a refused file still in place is set aside now, or the
// write does not happen.
Result<void> guard_refused(const fs::path& file) {
    {
        std::lock_guard lock(g_guard_mutex);
        if (g_unsaved_refusal != file) return {};
    }
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 && errno == ENOENT) {
        std::lock_guard lock(g_guard_mutex);
        g_unsaved_refusal.reset();
        return {};
    }
    if (auto kept = set_aside_refused(file)) record_set_aside(SetAsideKind::Settings, *kept);
    std::lock_guard lock(g_guard_mutex);
    if (g_unsaved_refusal == file) {
        return fail(Error{std::string(tr("the settings file that could not be read could not be set aside"))});
    }
    return {};
}

bool has_member(const JsonValue& object, std::string_view key) {
    for (const JsonMember& member : object.members) {
        if (member.key == key) return true;
    }
    return false;
}

bool is_old_default(const std::optional<Hotkey>& hotkey, std::uint16_t key) {
    return hotkey && hotkey->key == key && hotkey->ctrl && hotkey->shift && !hotkey->alt && !hotkey->win;
}

// Files of earlier versions: no "language" meant Spanish, and without
// "default_hotkeys_removed" the old default shortcuts were still set.
void adjust_old_file(const JsonValue& object, Stored& stored) {
    if (!has_member(object, "language")) stored.language = Language::Es;
    if (!has_member(object, "default_hotkeys_removed")) {
        if (is_old_default(stored.hotkey_mute, 0x4D)) stored.hotkey_mute.reset();
        if (is_old_default(stored.hotkey_deafen, 0x44)) stored.hotkey_deafen.reset();
    }
}

std::optional<Picture> read_picture(const fs::path& folder) {
    auto bytes = platform::read_whole_file(folder / PICTURE_FILE, PICTURE_BYTES);
    if (bytes.is_error() || bytes.value().size() != PICTURE_BYTES) return std::nullopt;
    return bytes.release_value();
}

Stored read_settings_bytes(const fs::path& folder, std::span<const std::uint8_t> bytes, bool& refused) {
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) bytes = bytes.subspan(3);
    auto parsed = parse_json(bytes);
    Stored stored;
    if (parsed.has_value()) {
        const JsonValue& value = parsed.value();
        if (value.kind == JsonValue::Kind::Object || value.kind == JsonValue::Kind::Array) {
            auto read = read_stored_value(value, folder);
            if (read.has_value()) {
                stored = read.release_value();
            } else {
                refused = true;
            }
        } else {
            refused = true;
        }
        // The adjustments look only at which members the object has, also
        // when the record itself was refused.
        if (value.kind == JsonValue::Kind::Object) adjust_old_file(value, stored);
    } else {
        refused = true;
    }
    return stored;
}

}  // namespace

LoadedSettings load_settings() {
    auto folder = platform::data_dir();
    if (!folder) return {};
    return read_settings_file(*folder);
}

LoadedSettings read_settings_file(const fs::path& folder) {
    LoadedSettings loaded;
    fs::path file = folder / SETTINGS_FILE;
    auto bytes = platform::read_whole_file(file, MAX_SETTINGS_BYTES);
    bool unreadable = false, empty = false;
    std::optional<fs::path> kept;
    if (bytes.has_value()) {
        bool refused = false;
        loaded.stored = read_settings_bytes(folder, bytes.value(), refused);
        // An empty file holds nothing to keep.
        empty = refused && bytes.value().empty();
        if (refused && !empty) kept = set_aside_refused(file);
        unreadable = refused;
        set_good(file, !refused);
    } else if (!bytes.error().missing()) {
        kept = set_aside_refused(file);
        unreadable = true;
    }
    if (unreadable) {
        // The copy the last write kept, when it reads; else the defaults.
        bool previous_refused = true;
        Stored previous;
        auto previous_bytes = platform::read_whole_file(folder / PREVIOUS_SETTINGS_FILE, MAX_SETTINGS_BYTES);
        if (previous_bytes.has_value() && !previous_bytes.value().empty()) {
            previous_refused = false;
            previous = read_settings_bytes(folder, previous_bytes.value(), previous_refused);
        }
        if (!previous_refused) {
            loaded.stored = std::move(previous);
            // The copy is the settings file again, so that a run that
            // changes nothing does not start over from nothing next time.
            if ((kept || empty) && link_over(folder / PREVIOUS_SETTINGS_FILE, file)) set_good(file, true);
        }
        record_unreadable_settings(file, kept, empty, !previous_refused);
    }
    loaded.picture = read_picture(folder);
    loaded.stored.default_hotkeys_removed = true;
    return loaded;
}

Stored peek_settings() {
    auto folder = platform::data_dir();
    if (!folder) return {};
    auto bytes = platform::read_whole_file(*folder / SETTINGS_FILE, MAX_SETTINGS_BYTES);
    if (!bytes.has_value()) return {};
    bool refused = false;
    Stored stored = read_settings_bytes(*folder, bytes.value(), refused);
    return refused ? Stored{} : std::move(stored);
}

bool settings_file_exists() {
    auto folder = platform::data_dir();
    if (!folder) return false;
    struct stat info {};
    return ::stat((*folder / SETTINGS_FILE).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Result<void> write_settings_file(const Stored& stored, const std::optional<Picture>& picture) {
    auto folder = platform::data_dir();
    if (!folder) return fail(Error{std::string(tr("the data folder was not found"))});
    TRY(platform::create_private_dir(*folder));
    // Saves happen on the main thread after every change; keeping the text's
    // storage between them spares allocating (and faulting in) it each time.
    static thread_local std::string kept_text;
    auto made = write_stored_text(stored, *folder, std::move(kept_text));
    if (made.is_error()) return fail(made.release_error());
    kept_text = made.release_value();
    const std::string& text = kept_text;
    fs::path file = *folder / SETTINGS_FILE;
    TRY(guard_refused(file));
    keep_previous(file);
    TRY(platform::write_file_atomic(file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    set_good(file, true);

    fs::path picture_file = *folder / PICTURE_FILE;
    if (picture) {
        // The picture rarely changes while settings do on every click: an
        // equal file is left as it is, which spares a flush to disk.
        auto current = platform::read_whole_file(picture_file, PICTURE_BYTES);
        if (current.has_value() && current.value() == *picture) return {};
        TRY(platform::write_file_atomic(picture_file, *picture));
    } else if (::unlink(picture_file.c_str()) != 0 && errno != ENOENT) {
        return fail(Error{platform::system_error_text(errno)});
    }
    return {};
}

std::optional<std::string> save_settings(SettingsState& state, const IdentityKey& identity) {
    std::optional<std::string> message;
    auto written = write_settings_file(state.current, state.picture);
    if (written.has_value()) {
        state.saved = clone_settings(state.current);
        state.failed.reset();
    } else {
        if (!state.failed || !settings_eq(*state.failed, state.current)) {
            message = tr_format("Settings could not be saved: {error}", {{"error", written.error().text}});
        }
        state.failed = clone_settings(state.current);
    }
    if (!state.identity_key_stored) state.identity_key_stored = save_identity_key(identity).has_value();
    return message;
}

bool discard_settings_changes(SettingsState& state) { return discard_settings_keys(state.current, state.saved); }

}  // namespace tolvenar::settings_store
