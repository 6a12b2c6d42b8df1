// Opening a web or mail link in the desktop's program for it: xdg-open
// started by its argument vector, the link always exactly one argument, so
// no shell ever reads it.
#pragma once

#include "result/result.h"

#include <string_view>

namespace tolvenar::platform {

// Only "https://", "http://" and "mailto:" links (ASCII case ignored) with
// no control character are handed over. The error is "that link cannot be
// opened" (translated) for a refused link or one xdg-open could not take.
Result<void> open_link(std::string_view text);

}  // namespace tolvenar::platform
