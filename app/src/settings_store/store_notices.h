// Notes for the user about files of the data folder that could not be used
// and were set aside with their content kept. Process-wide, because several
// loads may happen in one run (the start-up branches of main, then the
// application); each note is handed out once.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvenar::settings_store {

enum class SetAsideKind : std::uint8_t { Settings, IdentityKey };

void record_set_aside(SetAsideKind kind, const std::filesystem::path& kept_as);

// The notes not yet taken, in the current language, oldest first.
std::vector<std::string> take_store_notices();

}  // namespace tolvenar::settings_store
