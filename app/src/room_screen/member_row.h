// One member of the call as a 50-high row: picture with talking ring, name
// with tag and level, a status line, the state indicators and, for others,
// the more-options menu. The row changes nothing but its own rectangle in
// `row_rects`; what the user picked comes back as one action.
#pragma once

#include "room_screen/member_menu.h"
#include "room_screen/screen_state.h"
#include "theme/theme_colors.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tolvenar::room_screen {

inline constexpr float MEMBER_ROW_HEIGHT = 50;

enum class RowIndicator : std::uint8_t { Deafened, Muted, Talking, Watched, Sharing, Music, Link };
// The indicators a row shows, from its right end leftwards.
struct RowIndicators {
    std::array<RowIndicator, 4> items{};
    std::size_t count = 0;
};
RowIndicators row_indicators(const RoomScreenState& state, std::uint16_t slot);

// The colours of the three connection bars for a round trip.
std::array<theme::Slot, 3> link_bar_colors(std::uint16_t rtt_ms);

// The line under the name, first match wins; none when nothing applies.
struct RowStatus {
    std::string text;
    theme::Slot color = theme::Text3;
};
std::optional<RowStatus> row_status(const RoomScreenState& state, std::uint16_t slot);

// The decoration's time: the toolkit's while the pointer is over the row or
// the member talks, else the fixed pose; and whether it asks for frames.
struct RowDecorTime {
    float t = 2.6f;
    bool repaints = false;
};
RowDecorTime row_decor_time(bool pointer_over, bool talking, const wire::Decor& decor, double ui_time);

// Draws the member's row at the layout's cursor across the available width;
// None when the slot has no member or nothing was picked.
MemberAction member_row(RoomScreenState& state, gui::GuiContext& context, std::uint16_t slot);

}  // namespace tolvenar::room_screen
