// "ajustes.json" and "avatar.rgba" in the data folder: loading with the
// fallbacks and adjustments of files from earlier versions, writing, and
// saving from the application with failures shown.
//
// A settings file that cannot be read or is refused is never overwritten:
// it is set aside first ("ajustes.rechazado.json") and the user is told
// once through take_store_notices(). Each write keeps the file it replaces,
// when that one was good, as "ajustes.anterior.json"; a file that cannot be
// read is replaced by that copy when the copy reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "result/result.h"
#include "settings_store/shared_types.h"
#include "settings_store/stored.h"

namespace tolvenar::settings_store {

inline constexpr const char* SETTINGS_FILE = "ajustes.json";
inline constexpr const char* PREVIOUS_SETTINGS_FILE = "ajustes.anterior.json";
inline constexpr const char* PICTURE_FILE = "avatar.rgba";
// 96 × 96 straight RGBA pixels, rows from the top, no header.
inline constexpr std::size_t PICTURE_BYTES = 96 * 96 * 4;

using Picture = std::vector<std::uint8_t>;

struct LoadedSettings {
    Stored stored;
    std::optional<Picture> picture;  // exactly PICTURE_BYTES when present
};

// Built-in defaults and no picture when there is no data folder; else
// read_settings_file of it. Never fails.
LoadedSettings load_settings();
LoadedSettings read_settings_file(const std::filesystem::path& folder);
// The record as the file holds it, or the defaults, with nothing set aside
// and nobody told: for a look before the application reads it.
Stored peek_settings();

// True when "ajustes.json" is a regular file (links followed) in the data folder.
bool settings_file_exists();

// Writes the record and the picture (or removes "avatar.rgba" when there is
// none). The error is a translated text or the system's text.
Result<void> write_settings_file(const Stored& stored, const std::optional<Picture>& picture);

// The part of the application object that saving reads and writes.
struct SettingsState {
    Stored current;
    Stored saved;  // what the file holds: the last successful write or load
    std::optional<Picture> picture;
    bool identity_key_stored = false;
    // The record of the last failed write: the same content failing again
    // (a retry at exit or on leaving a room) shows no second message.
    std::optional<Stored> failed;
};

// Writes the current record and picture. On success the saved record becomes
// a copy of the current one; on failure it stays, so that the next
// comparison finds the difference and writes again. Also stores the identity
// key while that has not succeeded in this run. Gives the message to show
// ("Settings could not be saved: …"): as an error toast when a room is open,
// else on the error line; none on success or for a failure already shown.
[[nodiscard]] std::optional<std::string> save_settings(SettingsState& state, const IdentityKey& identity);

// Puts back the saved values of the keys that the settings screen edits.
// Gives true when start_with_windows changed: the caller then sets the Run
// value to the restored one. The caller also clears the screen's pending
// handle entry. Nothing is written.
bool discard_settings_changes(SettingsState& state);

}  // namespace tolvenar::settings_store
