/*
 * Removes the crash marker from the data folder, so that no later pass finds it to upload.
 */
#include "presence/crash_report.h"

#include <system_error>

namespace tolvenar::presence {

void discard_pending_crash_report(const std::optional<std::filesystem::path>& data_dir) {
    if (!data_dir) return;
    std::error_code ignored;
    std::filesystem::remove(*data_dir / CRASH_MARKER_NAME, ignored);
}

}  // namespace tolvenar::presence
