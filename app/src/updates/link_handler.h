// The "tolvenar://" link class: its values in the registration store and
// their desktop form, a hidden desktop entry that xdg-mime makes the
// scheme's default handler.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "updates/registry_store.h"

namespace tolvenar::updates {

inline constexpr std::string_view LINK_DESKTOP_FILE = "tolvenar-enlace.desktop";
inline constexpr std::string_view LINK_SCHEME_TYPE = "x-scheme-handler/tolvenar";

// The path between double quotes.
std::string quoted_path(const std::filesystem::path& path);
// "\"<exe>\" \"%1\"": the command value naming this executable.
std::string link_command_text(const std::filesystem::path& executable);
// One argument of a desktop entry's Exec key, quoted and escaped by the
// entry format's rules, so that any path reaches the program whole.
std::string desktop_exec_argument(std::string_view argument);

// Writes the class, stopping at the first write that fails; the command
// value goes last, so a half-written class is rewritten at the next start.
// Does nothing when the stored command already names this executable.
void register_link_handler(const RegistryStore& store, const std::filesystem::path& executable);

// Removes the class and its desktop form, only when the stored command
// names this executable: another copy's handler is left alone.
void unregister_link_handler(const RegistryStore& store, const std::filesystem::path& executable);

}  // namespace tolvenar::updates
