// The sample of the compact call window that the user drags where the real
// one should stand: four pills drawn at the size factor, a grip that
// changes that factor and "Done". The view only reports; its caller moves
// the window that holds it and stores what the user chose.
#pragma once

#include "gui/fonts.h"
#include "gui/texture.h"
#include "theme/theme_colors.h"

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::settings_screen {

struct PlacementItem {
    enum class Kind : std::uint8_t { Person = 0, Text = 1, ResizeHandle = 2, DoneButton = 3 };
    Kind kind = Kind::Text;
    std::string text;                      // the person's name, the line of text
    const gui::Texture* picture = nullptr;  // the person's, when there is one
};
using PlacementItems = std::array<PlacementItem, 4>;

// Written only on a user action.
struct PlacementResult {
    std::optional<float> resized;      // the new size factor
    std::optional<ImVec2> done;        // the window's outer top-left, in points
};

// What the view leaves to the window that holds it.
struct PlacementPointer {
    bool moving = false;  // a row other than the grip is dragged: the window follows the pointer
};

inline constexpr float PLACEMENT_MIN_SIZE = 0.8f;
inline constexpr float PLACEMENT_MAX_SIZE = 1.6f;

// The size factor after dragging the grip by (dx, dy) points.
float resized_factor(float size, float dx, float dy);

// The box of row `index` at size `s`, from the content's top-left.
struct PlacementRow {
    ImVec2 min, max;
};
PlacementRow placement_row(ImVec2 origin, std::size_t index, PlacementItem::Kind kind, float text_width, float s);

// Lays the text out once, puts its vertical middle on `at.y` (and its
// horizontal middle on `at.x` when `centred`, else its left edge), paints
// it and returns where it went.
PlacementRow placement_text(ImDrawList* draw, ImVec2 at, bool centred, std::string_view text, gui::FontId font,
                            theme::Rgba color);

// Draws the rows from `origin` in the current window and senses the
// pointer. `outer_position` is the holding window's top-left when known;
// `mark_offset` turns the rows' places into the main window's, for the
// marks the tests read.
PlacementPointer placement_preview_ui(ImVec2 origin, const PlacementItems& items, float size,
                                      std::optional<ImVec2> outer_position, PlacementResult& result,
                                      ImVec2 mark_offset = ImVec2(0, 0));

// The rows as the last frame drew them, by their marks ("colocar-persona",
// "colocar-texto", "colocar-tamano", "colocar-hecho"), in the main
// window's points; none once the sample is gone.
std::optional<PlacementRow> drawn_placement_row(std::string_view mark);
void forget_placement_rows();

}  // namespace tolvenar::settings_screen
