// How the window is divided into panels, decided from its size and the
// room's state alone, so that every threshold can be checked as a table;
// and the small sums of the screens: the centred column, the call clock's
// next repaint, which dropped files are pictures.
#pragma once

#include "room_screen/screen_state.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::shell {

inline constexpr float HOME_WIDE_RAIL = 900;     // the navigation panel instead of the rail
inline constexpr float HOME_RIGHT_PANEL = 1120;  // the community panel beside the central area
inline constexpr float ROOM_NARROW_BELOW = 640;
inline constexpr float ROOM_PEOPLE_WITH_CHAT = 1040;  // the people panel beside an open chat
inline constexpr float CHAT_PANEL_DEFAULT = 340, CHAT_PANEL_MIN = 280, CHAT_PANEL_MAX = 480;

struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
    bool operator==(const Rect&) const = default;
};

struct Margins {
    float left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const Margins&) const = default;
};

enum class PanelSide : std::uint8_t { Left, Right, Top, Bottom, Central };
// `Background` is no fill at all while a theme picture shows; the other
// two are painted whatever is behind them.
enum class PanelFill : std::uint8_t { Background, Black, Surface };

enum class PanelRole : std::uint8_t {
    Navigation,
    CommunityPresence,
    CentralArea,
    StageFocus,
    TopBar,
    Capsule,
    ChatSheet,
    NarrowStage,
    People,
    Chat,
    Stage,
};

struct Panel {
    PanelRole role = PanelRole::CentralArea;
    const char* id = "";  // the toolkit's window name, stable per role
    PanelSide side = PanelSide::Central;
    Rect rect;
    Margins margins;
    PanelFill fill = PanelFill::Background;
    bool resizable = false;
    // The chat sheet: a 1-point `line` stroke and rounded top corners.
    bool stroke = false;
    float top_corner_radius = 0;
    Rect inner() const {
        return {rect.x0 + margins.left, rect.y0 + margins.top, rect.x1 - margins.right, rect.y1 - margins.bottom};
    }
};

struct ScreenLayout {
    std::optional<room_screen::RoomLayout> room;  // none: the home screens
    std::vector<Panel> panels;             // in the order they are added
    float toast_offset = 24;               // the lowest toast above the bottom edge
    // Home: the navigation is the wide panel; the central area has the
    // right panel beside it.
    bool navigation_wide = false;
    bool right_panel = false;
    std::optional<room_screen::NoticeAnchor> bell;  // the stage view's notices
    const Panel* find(PanelRole role) const;
};

// The content rectangle of the window, in points.
ScreenLayout home_layout(Rect content);

struct RoomLayoutInput {
    Rect content;
    bool focused = false;           // a camera or screen fills the room
    bool chat_open = false;         // the wide layout's chat panel
    bool narrow_chat_open = false;  // the narrow layout's chat sheet
    bool capsule_line = false;      // the capsule shows a chat or typing line
    float chat_width = CHAT_PANEL_DEFAULT;
};
RoomLayoutInput room_layout_input(const room_screen::RoomScreenState& state, Rect content, float chat_width);
ScreenLayout room_layout(const RoomLayoutInput& input);

// One line per panel: role, side, rectangle, margins and fill; then the
// toasts' offset and the bell. Stable, for tests and for looking.
std::string layout_dump(const ScreenLayout& layout);

// The body of the central area: a column at most 1180 wide with a margin
// of at least 28 on its left.
struct CentredColumn {
    float width = 0;
    float margin = 0;
};
CentredColumn centred_column(float available_width);

// The repaint that shows the call clock's next second.
std::chrono::milliseconds call_clock_delay(std::chrono::nanoseconds since_joined);

// A dropped file goes to the chat as a picture by its extension alone.
bool is_picture_path(std::string_view path);

}  // namespace tolvenar::shell
