// The program's own version, as shown and as reported.
#pragma once

namespace tolvenar::shell {
const char* program_version();
}  // namespace tolvenar::shell
