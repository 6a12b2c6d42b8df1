/*
 * Turns counts and areas into rectangles, holding no state, so equal input gives equal boxes. The
 * two wide grids share one path: best_columns tries each column count through cells and score,
 * then the boxes are laid out row by row and last_row_shift centres an incomplete last row. The
 * strip, the camera row and the narrow view work out their sizes directly. Where a minimum size
 * wins over the space given, boxes run past the area instead of shrinking further.
 */
#include "room_screen/stage/stage_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvenar::room_screen {

namespace {

struct Cells {
    std::size_t columns = 1, rows = 1;
    float width = 0, height = 0;
};

// c must be at least 1. Rows round up, so three cells in two columns make two rows; in 1200 × 700
// each is (1200 - 8) / 2 = 596 by (700 - 8) / 2 = 346.
Cells cells(std::size_t n, std::size_t c, float width, float height) {
    Cells out;
    out.columns = c;
    out.rows = (n + c - 1) / c;
    out.width = (width - STAGE_GAP * static_cast<float>(c - 1)) / static_cast<float>(c);
    out.height = (height - STAGE_GAP * static_cast<float>(out.rows - 1)) / static_cast<float>(out.rows);
    return out;
}

// The width of the largest tile of that aspect the cell can hold, which lets cells of different
// shapes be compared by one number.
float score(const Cells& c, float aspect, float cap) { return std::min({c.width, c.height * aspect, cap}); }

// The last row's shift: half its empty cells' pitch.
float last_row_shift(std::size_t i, std::size_t n, const Cells& c, float pitch) {
    if (i / c.columns != c.rows - 1) return 0;
    // Cannot wrap below zero, since the rows were rounded up to hold n. Three in two columns leave
    // one empty cell, and a pitch of 604 shifts the third by 302.
    const std::size_t empty = c.rows * c.columns - n;
    return static_cast<float>(empty) * pitch / 2;
}

}  // namespace

std::size_t best_columns(std::size_t n, float width, float height, float aspect, float cap) {
    std::size_t best = 1;
    for (std::size_t c = 2; c <= n; ++c)
        if (score(cells(n, best, width, height), aspect, cap) <= score(cells(n, c, width, height), aspect, cap))
            best = c;
    return best;
}

std::vector<Box> screen_grid(std::size_t n, Box area) {
    std::vector<Box> out;
    if (n == 0) return out;
    const float inf = std::numeric_limits<float>::infinity();
    // With no cap, the aspect only decides the columns; the cells themselves are not cut to 16:9.
    const Cells c = cells(n, best_columns(n, area.w, area.h, 16.f / 9.f, inf), area.w, area.h);
    for (std::size_t i = 0; i < n; ++i) {
        const float shift = last_row_shift(i, n, c, c.width + STAGE_GAP);
        out.push_back({area.x + static_cast<float>(i % c.columns) * (c.width + STAGE_GAP) + shift,
                       area.y + static_cast<float>(i / c.columns) * (c.height + STAGE_GAP), c.width, c.height});
    }
    return out;
}

std::vector<Box> people_grid(std::size_t n, Box area) {
    std::vector<Box> out;
    if (n == 0) return out;
    constexpr float CAP = 420;
    const Cells c = cells(n, best_columns(n, area.w, area.h, 4.f / 3.f, CAP), area.w, area.h);
    // The same sum as the score, now as the tile's real width. Three people in 900 × 500 get cells
    // of 446 × 246, so tiles of 328 × 246.
    const float tw = std::min({c.width, c.height * 4.f / 3.f, CAP});
    const float th = 0.75f * tw;
    const float cx = area.x + area.w / 2, cy = area.y + area.h / 2;
    const float cols = static_cast<float>(c.columns), rows = static_cast<float>(c.rows);
    const float left = cx - (cols * tw + STAGE_GAP * (cols - 1)) / 2;
    const float top = cy - (rows * th + STAGE_GAP * (rows - 1)) / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const float shift = last_row_shift(i, n, c, tw + STAGE_GAP);
        out.push_back({left + static_cast<float>(i % c.columns) * (tw + STAGE_GAP) + shift,
                       top + static_cast<float>(i / c.columns) * (th + STAGE_GAP), tw, th});
    }
    return out;
}

std::vector<Box> people_strip(std::size_t members, Box strip) {
    std::vector<Box> out;
    if (members == 0) return out;
    // The last tile needs no gap after it, hence the added one: 1008 / 174.4 gives five in 1000.
    // The lower bound is applied before the cast, as a negative float has no defined unsigned
    // value.
    const auto fit = static_cast<std::size_t>(std::max(1.f, std::floor((strip.w + STAGE_GAP) / STRIP_PITCH)));
    const std::size_t m = std::min(fit, members);
    const float mf = static_cast<float>(m);
    const float row = (mf - 1) * STAGE_GAP + mf * STRIP_TILE_WIDTH;
    const float first = strip.x + std::max(0.f, (strip.w - row) / 2);
    for (std::size_t i = 0; i < m; ++i)
        out.push_back({first + static_cast<float>(i) * STRIP_PITCH, strip.y, STRIP_TILE_WIDTH, STRIP_HEIGHT});
    return out;
}

std::vector<Box> camera_row(std::size_t g, float left, float top, float width, float max_height) {
    std::vector<Box> out;
    if (g == 0) return out;
    const float gf = static_cast<float>(g);
    // The floor of 60 is applied last and so beats max_height too. Four tiles in 600 get 144 ×
    // 0.75 = 108.
    const float h = std::max(60.f, std::min(max_height, (width - STAGE_GAP * (gf - 1)) / gf * 0.75f));
    const float w = 4 * h / 3;
    const float row = gf * w + STAGE_GAP * (gf - 1);
    const float first = left + std::max(0.f, (width - row) / 2);
    for (std::size_t i = 0; i < g; ++i) out.push_back({first + static_cast<float>(i) * (w + STAGE_GAP), top, w, h});
    return out;
}

std::vector<Box> narrow_people_grid(std::size_t n, float left, float top, float width, float height) {
    std::vector<Box> out;
    if (n == 0) return out;
    std::size_t c = 1;
    float t = 0;
    if (n >= 3) {
        c = 2;
        // From three tiles on the height is ignored, so the grid may be taller than its area.
        t = (width - STAGE_GAP) / 2 * 1.25f;
    } else {
        const float m = static_cast<float>(std::max<std::size_t>(n, 1));
        // The width limit is outermost and beats the 180 minimum: at width 100 a tile is 140 high.
        t = std::min(1.4f * width, std::max(180.f, (height - STAGE_GAP * (static_cast<float>(n) - 1)) / m));
    }
    const float w = (width - STAGE_GAP * static_cast<float>(c - 1)) / static_cast<float>(c);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({left + static_cast<float>(i % c) * (w + STAGE_GAP),
                       top + static_cast<float>(i / c) * (t + STAGE_GAP), w, t});
    return out;
}

float narrow_screen_height(std::size_t n, float width, float height) {
    const float nf = static_cast<float>(std::max<std::size_t>(n, 1));
    // A stack may outgrow the area: three in 400 × 300 would get about 95 each, but 16:9 of the
    // width asks for 225.
    return std::max((height - STAGE_GAP * (nf - 1)) / nf, width * 9 / 16);
}

NamePlate tile_name_plate(Box tile, float label_width, float label_height, bool icon, bool tag,
                          std::optional<float> level_room) {
    const float a = icon ? 20.f : 0.f;
    const float t = (tag ? TAG_ROOM : 0.f) + level_room.value_or(0.f);
    NamePlate out;
    // 32 is 8 outside and 8 inside the plate on both sides. If icon, tag and level alone are too
    // wide, the name drops to 0 and the plate outgrows the tile.
    out.name_width = std::max(0.f, std::min(label_width, tile.w - 32 - a - t));
    const float top = tile.bottom() - 16 - label_height;
    out.plate = Box{tile.x + 8, top, out.name_width + 16 + a + t, tile.bottom() - 8 - top};
    out.label_x = out.plate.x + 8 + a;
    out.tag_x = out.label_x + out.name_width;
    out.level_x = out.tag_x + (tag ? TAG_ROOM : 0.f);
    return out;
}

}  // namespace tolvenar::room_screen
