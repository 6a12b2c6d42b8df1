// The fixed pieces around the stage's content: the header row (title,
// switch chips, icon buttons, connection pill, call timer), the contents
// of the banners, the notice about screens being shared and the panel the
// host sees alone in the room. Each piece reports the user's choice to its
// caller; only the copy buttons act on their own.
#pragma once

#include "room_screen/screen_state.h"
#include "theme/theme_colors.h"

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::room_screen {

// How the link to the room looks from here, as the header's pill says it.
struct ConnectionStatus {
    std::string text;
    theme::Slot color = theme::Text2;
    std::string hint;  // may be empty
};
// Changing host, hosting, then the own link's kind.
ConnectionStatus connection_status(const RoomScreenState& state);
// How many of the pill's three bars are lit.
int connection_bars(const RoomScreenState& state);

// mm:ss below an hour, h:mm:ss from one.
std::string call_timer_text(std::uint64_t seconds);

// What the header asks of the stage, applied after it.
struct HeaderRequests {
    bool stop_controlling = false;
    bool full_screen = false;
    bool stop_watching = false;
    std::optional<std::uint16_t> switch_to;
    bool hide_call = false;
};

// The 40-high header row across the available width.
void stage_header_ui(const std::string& title, const std::optional<std::string>& subtitle, RoomScreenState& state,
                     const std::vector<std::uint16_t>& unwatched, HeaderRequests& requests);
// A 34 × 34 icon button at the cursor; true when clicked.
bool stage_icon_button(const char* id, const char* icon, std::string_view hover_text);

// A banner: a frame in the colour's tint across the available width around
// a row `row_height` high, then 12 of space. The body draws the row from
// its top-left corner, `width` wide.
template <class Body>
void banner_ui(theme::Slot color, float row_height, Body body);
void paint_banner_frame(theme::Slot color, ImVec2 min, ImVec2 max);

// Banner rows; each `row_height` high from the cursor, `width` wide.
inline constexpr float BANNER_BUTTON_ROW = 32;
void host_change_banner_ui(const char* text, float width);
void sharing_banner_ui(const std::string& viewers, const std::string& title, bool& stop, float width);
void being_controlled_banner_ui(const std::string& name, bool& take_back, float width);
void sharing_notice_ui(const std::vector<std::uint16_t>& unwatched, RoomScreenState& state,
                       std::optional<std::uint16_t>& chosen, float width);
// "Nobody watching yet", "1 viewer" or "{count} viewers".
std::string viewers_text(std::uint16_t viewers);

// The room alone: the community's invite in a channel room, else the code
// and the link with their copy buttons (asking for repaints while either
// is still on its way).
void empty_room_panel_ui(RoomScreenState& state);

template <class Body>
void banner_ui(theme::Slot color, float row_height, Body body) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 end(at.x + width, at.y + 10 + row_height + 10);
    paint_banner_frame(color, at, end);
    ImGui::SetCursorScreenPos(ImVec2(at.x + 14, at.y + 10));
    body(width - 28);
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(width, end.y - at.y + 4));  // 12 with the item spacing
}

}  // namespace tolvenar::room_screen
