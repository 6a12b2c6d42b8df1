/*
 * Hands out the version constant's own characters, without a copy.
 */
#include "shell/version.h"

#include "update/package_version.h"

namespace tolvenar::shell {
const char* program_version() { return update::PACKAGE_VERSION.data(); }
}  // namespace tolvenar::shell
