// The small card that keeps a call in reach while the home screens show:
// the room's title and the own status, the first people of the call, and
// mute, deafen, leave and the way back. It only draws and says what was
// asked; the application goes back to the call or leaves.
#pragma once

#include "room_screen/callbar/call_controls.h"
#include "room_screen/member_card.h"
#include "room_screen/screen_state.h"

#include <imgui.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::room_screen {

// What the card's buttons asked for in one frame; both may be set.
struct CallCardRequests {
    bool back = false;   // back to the call screen
    bool leave = false;  // leave the call
};

inline constexpr float CALL_CARD_MAX_WIDTH = 272;
// The card's top above the content area's bottom.
inline constexpr float CALL_CARD_RAISED = 190;
inline constexpr std::size_t CALL_CARD_PEOPLE = 6;

// A community channel's room reads "channel · community", the reverse of
// its own name; a room without a name of its own is "Your room" or
// "{name}'s room"; any other room reads its own name.
std::string call_card_title(const RoomScreenState& state);

// The call pill with the title: the own status's dot, the call's duration
// and status, and "Back to the call", across the content width at the
// cursor.
void call_card_header(RoomScreenState& state, std::string_view title, CallCardRequests& requests);
// The row of call controls at the cursor, 34 high: mute, deafen, Leave and
// Back.
void call_card_controls(RoomScreenState& state, CallCardRequests& requests);

// The whole card in the bottom-right corner of the content area, over
// everything else there.
CallCardRequests call_card_ui(RoomScreenState& state, ImVec2 content_min, ImVec2 content_max);

// For tests: what the last card drawn on this thread showed, and where.
struct DrawnCardPerson {
    std::uint16_t slot = 0;
    std::string tooltip;  // the member's name, or "You"
    ImVec2 centre;
    bool talking = false, muted = false;
};
struct DrawnCallCard {
    std::string title;
    StatusLine status;
    std::string line;  // the duration and the status, as shown
    std::vector<DrawnCardPerson> people;
    std::optional<std::string> more;  // "+N" past the sixth member
    ImVec2 more_centre;
    CardRect card, back_to_call, leave, back;
};
const DrawnCallCard& last_drawn_call_card();

}  // namespace tolvenar::room_screen
