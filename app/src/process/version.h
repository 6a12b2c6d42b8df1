// The program's own version, as shown and as reported.
#pragma once

namespace tolvenar::process {
const char* program_version();
}  // namespace tolvenar::process
