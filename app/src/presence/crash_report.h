// The marker of a crash not reported yet, which the crash hook leaves in the
// data folder while the user shares crash reports and the presence task
// uploads after an answer.
#pragma once

#include <filesystem>
#include <optional>

namespace tolvenar::presence {

inline constexpr const char* CRASH_MARKER_NAME = "fallo-por-contar.txt";

// Deletes the marker; without a data folder nothing happens, and a missing
// file or any other error is ignored.
void discard_pending_crash_report(const std::optional<std::filesystem::path>& data_dir);

}  // namespace tolvenar::presence
