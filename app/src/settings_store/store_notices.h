// Notes for the user about files of the data folder that could not be used
// and were set aside with their content kept. Process-wide, because several
// loads may happen in one run (the start-up branches of main, then the
// application); each note is handed out once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::settings_store {

enum class SetAsideKind : std::uint8_t { Settings, IdentityKey };

void record_set_aside(SetAsideKind kind, const std::filesystem::path& kept_as);
// A settings file that could not be read at load: where it was set aside
// (none: it was empty, or could not be moved), and whether the copy kept at
// the save before took its place.
void record_unreadable_settings(const std::filesystem::path& file, const std::optional<std::filesystem::path>& kept_as,
                                bool empty, bool from_previous);

// The notes not yet taken, in the current language, oldest first.
std::vector<std::string> take_store_notices();

}  // namespace tolvenar::settings_store
