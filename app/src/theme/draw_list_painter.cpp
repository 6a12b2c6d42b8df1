/*
 * Draws by appending to an ImGui draw list, and measures text with the same font lookup that
 * drawing uses. Drawing methods first drop input that would leave no mark, such as zero alpha or
 * too few points, then convert the colour and append. Shapes stack in call order, so a fill goes
 * in before its outline. Only the mesh path writes vertices and indices by hand, so it has to keep
 * ImGui's reserve and index rules itself.
 */
#include "theme/draw_list_painter.h"

#include "theme/theme_style.h"

namespace tolvenar::theme {

namespace draw_list_parts {
namespace {

// A premultiplied colour with zero alpha can still add light, so {15, 15, 15, 0} counts as visible
// and only all four channels at zero do not.
bool visible(gui::Rgba color) { return color.a != 0 || color.r != 0 || color.g != 0 || color.b != 0; }

}  // namespace
}  // namespace draw_list_parts
using namespace draw_list_parts;

void DrawListPainter::circle(ImVec2 centre, float radius, gui::Rgba fill, float outline_width, gui::Rgba outline) {
    if (radius <= 0) return;
    if (fill.a != 0) m_draw->AddCircleFilled(centre, radius, to_draw_color(fill));
    if (outline_width > 0 && visible(outline)) m_draw->AddCircle(centre, radius, to_draw_color(outline), 0, outline_width);
}

void DrawListPainter::line(ImVec2 from, ImVec2 to, float width, gui::Rgba color) {
    if (width <= 0 || color.a == 0) return;
    m_draw->AddLine(from, to, to_draw_color(color), width);
}

void DrawListPainter::polyline(std::span<const ImVec2> points, float width, gui::Rgba color) {
    if (width <= 0 || color.a == 0 || points.size() < 2) return;
    m_draw->AddPolyline(points.data(), static_cast<int>(points.size()), to_draw_color(color), ImDrawFlags_None, width);
}

void DrawListPainter::convex_fill(std::span<const ImVec2> points, gui::Rgba fill, float outline_width,
                                  gui::Rgba outline) {
    if (points.size() < 3) return;
    if (fill.a != 0) m_draw->AddConvexPolyFilled(points.data(), static_cast<int>(points.size()), to_draw_color(fill));
    // The closed flag joins the last point to the first, so callers pass each corner once.
    if (outline_width > 0 && outline.a != 0)
        m_draw->AddPolyline(points.data(), static_cast<int>(points.size()), to_draw_color(outline), ImDrawFlags_Closed,
                            outline_width);
}

void DrawListPainter::rounded_rect(ImVec2 min, ImVec2 max, float rounding, gui::Rgba fill) {
    if (fill.a == 0) return;
    m_draw->AddRectFilled(min, max, to_draw_color(fill), rounding);
}

void DrawListPainter::mesh(std::span<const ImVec2> positions, std::span<const gui::Rgba> colors,
                           std::span<const std::uint16_t> indices) {
    if (positions.empty() || indices.empty() || colors.size() < positions.size()) return;
    const int vertices = static_cast<int>(positions.size());
    m_draw->PrimReserve(static_cast<int>(indices.size()), vertices);
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    // Read after PrimReserve, which may start a new vertex offset and reset this counter, and
    // before PrimWriteVtx, which advances it.
    const auto base = static_cast<ImDrawIdx>(m_draw->_VtxCurrentIdx);
    // Meshes are mostly of one colour: convert each run once.
    gui::Rgba last = colors[0];
    ImU32 packed = to_draw_color(last);
    for (int k = 0; k < vertices; ++k) {
        if (!(colors[k] == last)) {
            last = colors[k];
            packed = to_draw_color(last);
        }
        m_draw->PrimWriteVtx(positions[k], uv, packed);
    }
    // Mesh indices count from 0, the list's from base. One past the mesh's end falls back to its
    // first vertex: with base 100 and 4 vertices, index 7 becomes 100, so it can't reach another
    // shape's vertices.
    for (const std::uint16_t index : indices)
        m_draw->PrimWriteIdx(static_cast<ImDrawIdx>(base + (index < vertices ? index : 0)));
}

float DrawListPainter::text_width(gui::TextFont font, std::string_view text) const {
    const gui::FontId id = gui::font_id(font.family, font.size);
    if (!id.font || text.empty()) return 0;
    // The huge width limit and the wrap width of 0 keep the text on one unbroken line. The end
    // pointer is passed because a string_view need not end in a null.
    return id.font->CalcTextSizeA(id.size, 1e9f, 0, text.data(), text.data() + text.size()).x;
}

float DrawListPainter::row_height(gui::TextFont font) const {
    const gui::FontId id = gui::font_id(font.family, font.size);
    return id.font ? id.size : font.size;
}

void DrawListPainter::draw_text(ImVec2 at, gui::TextFont font, std::string_view text, gui::Rgba color) {
    const gui::FontId id = gui::font_id(font.family, font.size);
    if (!id.font || text.empty() || color.a == 0) return;
    m_draw->AddText(id.font, id.size, at, to_draw_color(color), text.data(), text.data() + text.size());
}

}  // namespace tolvenar::theme
