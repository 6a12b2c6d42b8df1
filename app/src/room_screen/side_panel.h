// The people column of the wide call screen: where the user is and how
// they are connected, the invite button, the room's code and privacy, and
// the member rows; in a community's voice channel, its channels with the
// people of the current one. Actions picked in the rows are carried out
// once the panel is drawn, in row order.
#pragma once

#include "room_screen/member_menu.h"
#include "room_screen/screen_state.h"
#include "theme/theme_colors.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tolvenar::room_screen {

using PendingMemberActions = std::vector<std::pair<std::uint16_t, MemberAction>>;

// The panel in its frame, filling the current window's content region.
void side_panel_frame_ui(RoomScreenState& state, gui::GuiContext& context);
// The panel's content in the current window.
void room_side_panel_ui(RoomScreenState& state, gui::GuiContext& context);

// Fills `invite_text` for the invite dialog: the community's invite, else
// the hosted room's link (empty while it cannot be handed out), else the
// link this device joined with; else nothing changes.
void open_invite_dialog(RoomScreenState& state);

// One member row per slot; picked actions are appended in row order.
void member_rows_ui(RoomScreenState& state, gui::GuiContext& context, std::span<const std::uint16_t> slots,
                    PendingMemberActions& pending);

// The code the chip shows, in halves ("ABC-DEF"): the hosted room's code
// once published (none while it is prepared or failed), else a code this
// device joined with; none for an invite link or nothing.
std::optional<std::string> side_panel_code(const RoomScreenState& state);
// "1 person", else "{count} people".
std::string people_count_text(std::size_t count);
// The community tile's glyph and colour by their indices; out of range
// gives the first of each.
const char* community_glyph(std::uint8_t index);
theme::Rgba community_color(std::uint8_t index);
// The unread pill's text: the count up to 99, then "99+".
std::string unread_pill_text(std::uint64_t count);
// The privacy chip's click: flips the room's privacy and says so.
void toggle_room_privacy(RoomScreenState& state);

}  // namespace tolvenar::room_screen
