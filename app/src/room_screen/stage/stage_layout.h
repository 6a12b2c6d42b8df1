// The stage's geometry as plain sums, apart from any drawing: the grid of
// watched screens, the people grid, the people strip under the screens, the
// camera row and the narrow view's columns. Sizes are points.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace tolvenar::room_screen {

struct Box {
    float x = 0, y = 0, w = 0, h = 0;
    float right() const { return x + w; }
    float bottom() const { return y + h; }
    bool operator==(const Box&) const = default;
};

inline constexpr float STAGE_GAP = 8;

// The column count whose cell scores best, min(cell width, cell height ×
// aspect, cap); a later count that scores as well wins. One for n ≤ 1.
std::size_t best_columns(std::size_t n, float width, float height, float aspect, float cap);

// The watched screens' cells in the area: cells fill their share, the last
// row's cells centred.
std::vector<Box> screen_grid(std::size_t n, Box area);

// The people grid's 4:3 tiles, at most 420 wide, as a block centred in the
// area, the last row centred.
std::vector<Box> people_grid(std::size_t n, Box area);

// The people strip under the screens: 166.4 × 104 tiles 8 apart, as many
// as fit (at least one, at most `members`), the row centred.
inline constexpr float STRIP_HEIGHT = 104, STRIP_TILE_WIDTH = 166.4f, STRIP_PITCH = 174.4f;
std::vector<Box> people_strip(std::size_t members, Box strip);

// The camera row: g tiles of 4:3, at least 60 and at most `max_height`
// high, centred, running past the right edge when they do not fit.
std::vector<Box> camera_row(std::size_t g, float left, float top, float width, float max_height);

// The narrow people grid from the area's top-left: two columns from three
// tiles, else one column with tiles at most 1.4 × width high.
std::vector<Box> narrow_people_grid(std::size_t n, float left, float top, float width, float height);

// The height of each watched screen stacked in the narrow view.
float narrow_screen_height(std::size_t n, float width, float height);

// A tile's name plate in its bottom-left corner: room for the state icon,
// the label cut to fit, then the tag's 24 and the level pill.
struct NamePlate {
    Box plate;
    float name_width = 0;
    float label_x = 0;  // the label's left; the icon sits 8 inside the plate
    float tag_x = 0;    // the tag's anchor, at the label's right end
    float level_x = 0;  // the level pill's left: after the tag when there is one
};
inline constexpr float TAG_ROOM = 24;
// `level_room` is the pill's text width plus its padding and gap.
NamePlate tile_name_plate(Box tile, float label_width, float label_height, bool icon, bool tag,
                          std::optional<float> level_room);

}  // namespace tolvenar::room_screen
