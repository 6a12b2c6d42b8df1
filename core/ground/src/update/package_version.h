// The program's own version: one text, parsed where it is used.
#pragma once

#include <string_view>

#include "util/formats.h"

namespace tolvenar::update {

inline constexpr std::string_view PACKAGE_VERSION = "0.6.8";

// The built-in text parsed; a text that does not parse is a broken build.
util::Version own_version();

}  // namespace tolvenar::update
