#include "shell/version.h"

namespace tolvenar::shell {
const char* program_version() { return "0.6.8"; }
}  // namespace tolvenar::shell
