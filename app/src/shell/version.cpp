#include "shell/version.h"

namespace tolvenar {
const char* program_version() { return "0.6.8"; }
}
