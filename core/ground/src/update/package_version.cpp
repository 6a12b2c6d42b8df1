/*
 * Parses the built-in version text on each call and ends in fatal when parsing fails.
 */
#include "update/package_version.h"

#include "result/result.h"

namespace tolvenar::update {

util::Version own_version() {
    const auto parsed = util::parse_version(PACKAGE_VERSION);
    if (!parsed) fatal("la versión del paquete es x.y.z");
    return *parsed;
}

}  // namespace tolvenar::update
