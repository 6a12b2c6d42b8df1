// What a host of an older protocol version can read: commands it would not
// understand are rewritten into an older form or dropped before they reach
// the connection.
#pragma once

#include <cstdint>
#include <optional>

#include "wire/guest_message.h"

namespace tolvenar::guest {

// The lowest host version that reads this command as it is.
std::uint8_t min_host_version(const wire::GuestMessage& message);

// The command as a host of `version` gets it, or none when it is dropped.
std::optional<wire::GuestMessage> apply_version_rule(wire::GuestMessage message, std::uint8_t version);

}  // namespace tolvenar::guest
