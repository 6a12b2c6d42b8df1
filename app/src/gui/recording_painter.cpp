/*
 * Turns drawing calls into a list of plain records instead of pixels, then compares such lists or
 * writes them as JSON. Each drawing call that is kept goes through add(), which stamps the record
 * with the clip on top of the stack, so clips must be pushed before the shapes they bound. Text is
 * measured by a fixed formula rather than a real font, which makes layouts repeatable. Equality of
 * single records and comparison of whole lists share one routine, records_match.
 */
#include "gui/recording_painter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tolvenar::gui {

namespace recording_parts {
namespace {

// The a == b test is for equal infinities: their difference is NaN, which fails the tolerance
// test. A NaN on either side matches nothing.
bool near(float a, float b, float tolerance) { return std::fabs(a - b) <= tolerance || (a == b); }
bool near(ImVec2 a, ImVec2 b, float tolerance) { return near(a.x, b.x, tolerance) && near(a.y, b.y, tolerance); }

// Counts characters, not bytes: "a…" is four bytes but counts as 2. A broken sequence adds one for
// each byte stepped over.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += utf8_char_length(text, at)) ++count;
    return count;
}

void append_float(std::string& out, float value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.4f", static_cast<double>(value));
    out += buffer;
}

void append_escaped(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
            out += buffer;
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace
}  // namespace recording_parts
using namespace recording_parts;

// Zero tolerance means coordinates must compare equal, and the clip and font count as well as the
// shape itself.
bool ShapeRecord::operator==(const ShapeRecord& other) const { return records_match({*this}, {other}, 0.f); }

// This first clip is the bottom of the stack; pop_clip never removes it, so m_clips.back() is
// valid in every method.
RecordingPainter::RecordingPainter(ClipRect clip) { m_clips.push_back(clip); }

void RecordingPainter::push_clip(ImVec2 min, ImVec2 max) {
    const ClipRect& outer = m_clips.back();
    // The narrowed rectangle is built in full before push_back can move the storage that outer
    // refers to. With an outer x range of 0 to 10, pushing 5 to 20 gives 5 to 10. Rectangles that
    // don't overlap give a min greater than the max, which is stored as it is.
    m_clips.push_back(ClipRect{ImVec2(std::max(min.x, outer.min.x), std::max(min.y, outer.min.y)),
                               ImVec2(std::min(max.x, outer.max.x), std::min(max.y, outer.max.y))});
}

void RecordingPainter::pop_clip() {
    // A pop without a matching push is ignored.
    if (m_clips.size() > 1) m_clips.pop_back();
}

// The reference points into m_records, so the caller must finish filling the record before another
// is added.
ShapeRecord& RecordingPainter::add(ShapeKind kind) {
    ShapeRecord& record = m_records.emplace_back();
    record.kind = kind;
    record.clip = m_clips.back();
    return record;
}

void RecordingPainter::circle(ImVec2 centre, float radius, Rgba fill, float outline_width, Rgba outline) {
    ShapeRecord& record = add(ShapeKind::Circle);
    record.points = {centre};
    record.radii = {radius};
    record.widths = {outline_width};
    // Fill and outline are both stored, in this order, even when one is transparent or the outline
    // width is 0; the disc and ring helpers therefore yield records of the same layout.
    record.colors = {fill, outline};
}

void RecordingPainter::line(ImVec2 from, ImVec2 to, float width, Rgba color) {
    // A stroke that would leave no mark gets no record, so it can't make two lists differ in
    // length.
    if (width <= 0 || color == Rgba{}) return;
    ShapeRecord& record = add(ShapeKind::Line);
    record.points = {from, to};
    record.widths = {width};
    record.colors = {color};
}

void RecordingPainter::polyline(std::span<const ImVec2> points, float width, Rgba color) {
    // Fewer than two points make no segment.
    if (width <= 0 || color == Rgba{} || points.size() < 2) return;
    ShapeRecord& record = add(ShapeKind::Polyline);
    record.points.assign(points.begin(), points.end());
    record.widths = {width};
    record.colors = {color};
}

void RecordingPainter::convex_fill(std::span<const ImVec2> points, Rgba fill, float outline_width, Rgba outline) {
    ShapeRecord& record = add(ShapeKind::ConvexFill);
    record.points.assign(points.begin(), points.end());
    record.widths = {outline_width};
    record.colors = {fill, outline};
}

void RecordingPainter::rounded_rect(ImVec2 min, ImVec2 max, float rounding, Rgba fill) {
    ShapeRecord& record = add(ShapeKind::RoundedRect);
    record.points = {min, max};
    record.radii = {rounding};
    record.colors = {fill};
}

void RecordingPainter::mesh(std::span<const ImVec2> positions, std::span<const Rgba> colors,
                            std::span<const std::uint16_t> indices) {
    ShapeRecord& record = add(ShapeKind::Mesh);
    record.points.assign(positions.begin(), positions.end());
    record.colors.assign(colors.begin(), colors.end());
    record.indices.assign(indices.begin(), indices.end());
}

float RecordingPainter::text_width(TextFont font, std::string_view text) const {
    // Every character is 0.55 of the font size wide: at size 10, four characters measure 22,
    // whatever the family.
    return 0.55f * font.size * static_cast<float>(char_count(text));
}

float RecordingPainter::row_height(TextFont font) const { return 1.25f * font.size; }

void RecordingPainter::draw_text(ImVec2 at, TextFont font, std::string_view text, Rgba color) {
    // When not even one character fits beside the ellipsis, text() passes an empty prefix here;
    // only the ellipsis is then recorded.
    if (text.empty()) return;
    ShapeRecord& record = add(ShapeKind::Text);
    record.points = {at};
    record.colors = {color};
    // The record owns a copy, since the view may point at text that is gone by the time the
    // records are read.
    record.text = std::string(text);
    record.font = font;
}

std::string_view shape_kind_name(ShapeKind kind) {
    switch (kind) {
    case ShapeKind::Circle: return "circle";
    case ShapeKind::Line: return "line";
    case ShapeKind::Polyline: return "polyline";
    case ShapeKind::ConvexFill: return "convex_fill";
    case ShapeKind::RoundedRect: return "rounded_rect";
    case ShapeKind::Mesh: return "mesh";
    case ShapeKind::Text: return "text";
    }
    // Reached only by a value outside the enumerators above.
    return "?";
}

// Writes one record per line inside a JSON array, with floats at four decimals, so smaller
// differences don't show in the output.
std::string records_json(const std::vector<ShapeRecord>& records) {
    std::string out = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ShapeRecord& r = records[i];
        if (i) out += ",";
        out += "\n{\"kind\":\"";
        out += shape_kind_name(r.kind);
        out += "\",\"points\":[";
        for (std::size_t k = 0; k < r.points.size(); ++k) {
            if (k) out += ",";
            out += "[";
            append_float(out, r.points[k].x);
            out += ",";
            append_float(out, r.points[k].y);
            out += "]";
        }
        // The key is written even for an empty list, as "radii":[], unlike the indices, which are
        // left out when there are none.
        auto floats = [&](const char* name, const std::vector<float>& values) {
            out += ",\"";
            out += name;
            out += "\":[";
            for (std::size_t k = 0; k < values.size(); ++k) {
                if (k) out += ",";
                append_float(out, values[k]);
            }
            out += "]";
        };
        floats("radii", r.radii);
        floats("widths", r.widths);
        out += ",\"colors\":[";
        for (std::size_t k = 0; k < r.colors.size(); ++k) {
            if (k) out += ",";
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "[%u,%u,%u,%u]", r.colors[k].r, r.colors[k].g, r.colors[k].b,
                          r.colors[k].a);
            out += buffer;
        }
        out += "]";
        if (!r.indices.empty()) {
            out += ",\"indices\":[";
            for (std::size_t k = 0; k < r.indices.size(); ++k) {
                if (k) out += ",";
                out += std::to_string(r.indices[k]);
            }
            out += "]";
        }
        if (r.kind == ShapeKind::Text) {
            out += ",\"text\":";
            append_escaped(out, r.text);
            out += ",\"family\":" + std::to_string(static_cast<int>(r.font.family)) + ",\"size\":";
            append_float(out, r.font.size);
        }
        out += ",\"clip\":[";
        append_float(out, r.clip.min.x);
        out += ",";
        append_float(out, r.clip.min.y);
        out += ",";
        append_float(out, r.clip.max.x);
        out += ",";
        append_float(out, r.clip.max.y);
        out += "]}";
    }
    out += "\n]\n";
    return out;
}

// Order matters: records are compared pairwise by position. The tolerance applies to each
// coordinate, radius, width, font size and clip edge on its own, so with 0.5 an x of 10 matches
// 10.4 but not 10.6.
bool records_match(const std::vector<ShapeRecord>& a, const std::vector<ShapeRecord>& b, float tolerance) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const ShapeRecord& x = a[i];
        const ShapeRecord& y = b[i];
        // Colours, indices and text must be identical whatever the tolerance. The size checks also
        // guard the loops below, which index y by the lengths of x.
        if (x.kind != y.kind || x.colors != y.colors || x.indices != y.indices || x.text != y.text ||
            x.font.family != y.font.family || x.points.size() != y.points.size() || x.radii.size() != y.radii.size() ||
            x.widths.size() != y.widths.size())
            return false;
        for (std::size_t k = 0; k < x.points.size(); ++k)
            if (!near(x.points[k], y.points[k], tolerance)) return false;
        for (std::size_t k = 0; k < x.radii.size(); ++k)
            if (!near(x.radii[k], y.radii[k], tolerance)) return false;
        for (std::size_t k = 0; k < x.widths.size(); ++k)
            if (!near(x.widths[k], y.widths[k], tolerance)) return false;
        if (!near(x.font.size, y.font.size, tolerance) || !near(x.clip.min, y.clip.min, tolerance) ||
            !near(x.clip.max, y.clip.max, tolerance))
            return false;
    }
    return true;
}

}  // namespace tolvenar::gui
