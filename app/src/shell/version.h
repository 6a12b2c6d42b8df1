// The program's own version, as shown and as reported.
#pragma once

namespace tolvenar {
const char* program_version();
}
