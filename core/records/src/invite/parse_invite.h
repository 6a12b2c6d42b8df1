// Reads whatever a user pastes to join a room: a room link, a web link that
// carries one, a "tolvenar2:" text or a short code.
#pragma once

#include <cstddef>
#include <string_view>
#include <variant>

#include "codes/short_code.h"
#include "errors/core_error.h"
#include "invite/room_invite.h"
#include "result/result.h"

namespace tolvenar::invite {

inline constexpr std::size_t MAX_INVITE_TEXT_BYTES = 2048;

// An invite, or a normalised short code to look up.
using ParsedInvite = std::variant<RoomInvite, codes::ShortCode>;

// Refusals are Notes with fixed texts ("that invite is too long", ...).
Result<ParsedInvite, CoreError> parse_invite_text(std::string_view text);

}  // namespace tolvenar::invite
