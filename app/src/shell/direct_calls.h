// The application's records of direct calls beside the link layer's: the
// call to a friend waiting for its room's invite, and what the task that
// places a call reports back to the logic pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pairing/link_requests.h"
#include "settings_store/shared_types.h"

namespace tolvenar::shell {

// A call to a friend whose invitation goes out once the hosted room can
// hand out its invite.
struct PendingCall {
    std::string callee_name;
    settings_store::UserId callee{};
    bool room_made_for_call = false;  // the room was started for this call
};

// How the call with this id to this callee went out: delivered as a call or
// as a room invitation, else the error's text.
struct CallOutcome {
    settings_store::UserId callee{};
    std::uint64_t call = 0;
    std::optional<pairing::CallDelivery> delivered;
    std::string error;
};

// For tests: where the direct-call window drew its button under the mark
// (its widget mark) in the last frame; none when it was not drawn.
struct DrawnCallButton {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
std::optional<DrawnCallButton> drawn_call_button(std::string_view mark);

}  // namespace tolvenar::shell
