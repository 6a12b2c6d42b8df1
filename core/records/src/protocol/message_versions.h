// Which members a guest's message may reach: a member on an older version
// cannot decode what it does not know.
#pragma once

#include <cstdint>

#include "wire/guest_message.h"

namespace tolvenar::protocol {

// The lowest protocol version of a member that the host relays this
// message to; 0 when every member gets it.
std::uint32_t relay_min_version(const wire::GuestMessage& message);

}  // namespace tolvenar::protocol
