// Crash capture: a broken invariant, an uncaught exception or a fatal signal
// leaves "ultimo-error.txt" (shown at the next start) and, while the user
// shares crash reports, the marker "fallo-por-contar.txt" with the user's
// folders blanked out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presence/crash_report.h"

namespace tolvenar::process {

inline constexpr const char* CRASH_FILE_NAME = "ultimo-error.txt";
using presence::CRASH_MARKER_NAME;
using presence::discard_pending_crash_report;

// Installs the fatal() hook, the terminate handler and the signal handlers;
// with no data folder nothing is installed.
void install_crash_hook(const std::optional<std::filesystem::path>& data_dir);

// Set once by install_crash_hook; empty without a data folder.
std::optional<std::filesystem::path> crash_file_path();

void set_crash_sharing_on(bool on);
bool crash_sharing_on();

// The user folder values that redaction blanks, in order, from the environment.
std::vector<std::string> user_folder_values();

// Quoted spans (between backticks) become "…"; each folder value of at least
// four bytes becomes "~", compared without regard to ASCII case.
std::string redact_user_folders(std::string_view text, const std::vector<std::string>& folders);

// "ultimo-error.txt": message, " (", place, ")".
std::string crash_text(std::string_view message, std::string_view place);
// "fallo-por-contar.txt": time, version, redacted place, redacted one-line message.
std::string crash_marker_text(std::uint64_t unix_seconds, std::string_view version,
                              std::string_view place, std::string_view message,
                              const std::vector<std::string>& folders);

// Writes both files for a crash at place (marker only while sharing is on).
// Never fails loudly.
void write_crash_files(std::string_view message, std::string_view place);

inline constexpr std::size_t CRASH_TEXT_SHOWN_MAX = 2000;
// Reads the previous run's crash text (cut to a sane length) and deletes the file.
std::optional<std::string> take_crash_text(const std::optional<std::filesystem::path>& crash_file);

}  // namespace tolvenar::process
