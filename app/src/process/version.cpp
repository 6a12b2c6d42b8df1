/*
 * Returns the update module's package version, so both share one constant.
 */
#include "process/version.h"

#include "update/package_version.h"

namespace tolvenar::process {
const char* program_version() { return update::PACKAGE_VERSION.data(); }
}  // namespace tolvenar::process
