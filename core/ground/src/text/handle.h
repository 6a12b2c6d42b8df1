// The rules of "@" names in the name directory: the stored form and the
// format check.
#pragma once

#include <string>
#include <string_view>

#include "errors/core_error.h"
#include "result/result.h"

namespace tolvenar::text {

// Trims white space, drops every leading "@", lower-cases A to Z.
std::string normalize_handle_text(std::string_view text);
// 3 to 24 of a-z, 0-9, "." and "_"; starts and ends with a letter or digit;
// no "." or "_" right after another. Failure is HandleFormat.
Result<void, CoreError> check_handle_format(std::string_view handle);

}  // namespace tolvenar::text
