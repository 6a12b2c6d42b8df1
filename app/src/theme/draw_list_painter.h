// The painter over a toolkit draw list: the one place where the painters'
// premultiplied colours become the draw list's.
#pragma once

#include "gui/painter.h"

namespace tolvenar::theme {

// Holds no drawing state of its own: clips and shapes go straight into the list, so several
// painters over one list share its clip stack and drawing order.
class DrawListPainter final : public gui::Painter {
public:
    explicit DrawListPainter(ImDrawList* draw) : m_draw(draw) {}

    // The new rectangle is intersected with the current one, so a nested clip can only shrink the
    // visible area. Each push needs its own pop_clip on the same list.
    void push_clip(ImVec2 min, ImVec2 max) override { m_draw->PushClipRect(min, max, true); }
    void pop_clip() override { m_draw->PopClipRect(); }
    gui::ClipRect clip() const override { return {m_draw->GetClipRectMin(), m_draw->GetClipRectMax()}; }
    void circle(ImVec2 centre, float radius, gui::Rgba fill, float outline_width, gui::Rgba outline) override;
    void line(ImVec2 from, ImVec2 to, float width, gui::Rgba color) override;
    void polyline(std::span<const ImVec2> points, float width, gui::Rgba color) override;
    void convex_fill(std::span<const ImVec2> points, gui::Rgba fill, float outline_width, gui::Rgba outline) override;
    void rounded_rect(ImVec2 min, ImVec2 max, float rounding, gui::Rgba fill) override;
    void mesh(std::span<const ImVec2> positions, std::span<const gui::Rgba> colors,
              std::span<const std::uint16_t> indices) override;
    float text_width(gui::TextFont font, std::string_view text) const override;
    float row_height(gui::TextFont font) const override;
    void draw_text(ImVec2 at, gui::TextFont font, std::string_view text, gui::Rgba color) override;

    ImDrawList* draw_list() const { return m_draw; }

private:
    // Not owned and not tested for null; it must stay valid for as long as the painter is used.
    ImDrawList* m_draw;
};

}  // namespace tolvenar::theme
