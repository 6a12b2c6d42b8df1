// The one rule that every offered file name passes through before it is
// shown, relayed or proposed in a save dialog.
#pragma once

#include <string>
#include <string_view>

namespace tolvenar::transfer {

// The last path component without control, direction-changing and
// reserved characters, folded spaces, no dot or space at either end, at
// most 120 characters, never a reserved device name, never empty
// ("archivo"). Cleaning a clean name changes nothing.
std::string sanitize_file_name(std::string_view name);

}  // namespace tolvenar::transfer
