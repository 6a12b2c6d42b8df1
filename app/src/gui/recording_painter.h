// A painter that draws nothing and keeps every call as a shape record, for
// tests to compare and for the decoration tool to print. Text is measured
// with fixed metrics (0.55 of the size per character, rows 1.25 tall), so
// records are the same with or without fonts.
#pragma once

#include "gui/painter.h"

#include <string>
#include <vector>

namespace tolvenar::gui {

enum class ShapeKind : std::uint8_t { Circle, Line, Polyline, ConvexFill, RoundedRect, Mesh, Text };

struct ShapeRecord {
    ShapeKind kind = ShapeKind::Circle;
    std::vector<ImVec2> points;      // centre; ends; path; corners min, max; mesh positions; text origin
    std::vector<float> radii;        // circle radius; rect rounding
    std::vector<float> widths;       // outline or stroke width
    std::vector<Rgba> colors;        // fill then outline; stroke; mesh vertex colours; text colour
    std::vector<std::uint16_t> indices;  // mesh triangles
    std::string text;
    TextFont font;
    ClipRect clip;
    bool operator==(const ShapeRecord&) const;
};

class RecordingPainter final : public Painter {
public:
    explicit RecordingPainter(ClipRect clip = {ImVec2(-1e6f, -1e6f), ImVec2(1e6f, 1e6f)});

    void push_clip(ImVec2 min, ImVec2 max) override;
    void pop_clip() override;
    ClipRect clip() const override { return m_clips.back(); }
    void circle(ImVec2 centre, float radius, Rgba fill, float outline_width, Rgba outline) override;
    void line(ImVec2 from, ImVec2 to, float width, Rgba color) override;
    void polyline(std::span<const ImVec2> points, float width, Rgba color) override;
    void convex_fill(std::span<const ImVec2> points, Rgba fill, float outline_width, Rgba outline) override;
    void rounded_rect(ImVec2 min, ImVec2 max, float rounding, Rgba fill) override;
    void mesh(std::span<const ImVec2> positions, std::span<const Rgba> colors,
              std::span<const std::uint16_t> indices) override;
    float text_width(TextFont font, std::string_view text) const override;
    float row_height(TextFont font) const override;
    void draw_text(ImVec2 at, TextFont font, std::string_view text, Rgba color) override;

    const std::vector<ShapeRecord>& records() const { return m_records; }
    void clear() { m_records.clear(); }

private:
    ShapeRecord& add(ShapeKind kind);
    std::vector<ClipRect> m_clips;
    std::vector<ShapeRecord> m_records;
};

std::string_view shape_kind_name(ShapeKind kind);
// The records as a JSON array, one object per record.
std::string records_json(const std::vector<ShapeRecord>& records);
// Whether two record lists match: kinds, counts, colours and texts exactly,
// lengths within `tolerance` points.
bool records_match(const std::vector<ShapeRecord>& a, const std::vector<ShapeRecord>& b, float tolerance = 1e-3f);

}  // namespace tolvenar::gui
