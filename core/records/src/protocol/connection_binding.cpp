/*
 * Maps the agreed ALPN bytes to a version number by building each known identifier in turn and
 * comparing it whole.
 */
#include "protocol/connection_binding.h"

#include <algorithm>
#include <string>

namespace tolvenar::protocol {

std::uint8_t protocol_version_from_alpn(std::span<const std::uint8_t> alpn) {
    // Exact comparison only: "tolvenar/3.1" never matches the start of "tolvenar/3.10".
    for (std::uint8_t version = 1; version <= NEWEST_PROTOCOL_VERSION; ++version) {
        const std::string identifier = "tolvenar/3." + std::to_string(version);
        // Sizes are compared first because this form of std::equal reads as many identifier bytes
        // as alpn has, which would run past the end for a longer alpn.
        if (alpn.size() == identifier.size() &&
            std::equal(alpn.begin(), alpn.end(), identifier.begin(),
                       [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
            return version;
    }
    // Versions start at 1, which leaves 0 free to mean no match.
    return 0;
}

}  // namespace tolvenar::protocol
