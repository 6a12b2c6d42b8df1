/*
 * Draws small shapes through the CPU rasteriser into an 8 by 8 picture and compares chosen pixels
 * with values worked out by hand. Helpers build plain triangle corners, a table pairs them with a
 * clip rectangle, an optional texture and the expected pixels, and one loop turns each row into a
 * draw list with a single command.
 */
#include "testing/draw_list_raster.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace tolvenar::testing {
namespace {

// Half red shows double painting: one coat over nothing leaves alpha 128, a second would raise it
// to about 192.
constexpr ImU32 RED = IM_COL32(255, 0, 0, 255), HALF_RED = IM_COL32(255, 0, 0, 128), GREEN = IM_COL32(0, 255, 0, 255),
                BLUE = IM_COL32(0, 0, 255, 255);
const ImVec2 WHITE_UV(0, 0);

std::vector<ImDrawVert> triangle(ImVec2 a, ImVec2 b, ImVec2 c, ImU32 color) {
    return {{a, WHITE_UV, color}, {b, WHITE_UV, color}, {c, WHITE_UV, color}};
}

// Two triangles split along the diagonal from min to max, the left corners
// in one colour and the right ones in another.
std::vector<ImDrawVert> quad(ImVec2 min, ImVec2 max, ImU32 left, ImU32 right, ImVec2 uv = WHITE_UV) {
    const ImDrawVert tl{min, uv, left}, tr{ImVec2(max.x, min.y), uv, right}, br{max, uv, right},
        bl{ImVec2(min.x, max.y), uv, left};
    // The shared diagonal runs from br to tl in the first triangle and from tl to br in the
    // second, so the edge rule must give its pixels to just one of them.
    return {tl, tr, br, tl, br, bl};
}

std::vector<ImDrawVert> join(std::vector<std::vector<ImDrawVert>> shapes) {
    // Shapes keep their order, so later ones blend over earlier ones.
    std::vector<ImDrawVert> out;
    for (const auto& s : shapes) out.insert(out.end(), s.begin(), s.end());
    return out;
}

struct Pixel {
    int x, y;
    // Straight RGBA, not premultiplied.
    std::array<int, 4> rgba;
};

struct Row {
    const char* name;
    std::vector<ImDrawVert> vertices;  // triangles in drawing order
    // Pixels not listed here go unchecked.
    std::vector<Pixel> expected;
    ImVec4 clip = ImVec4(0, 0, 8, 8);
    std::vector<std::uint8_t> texture = {};  // one row of RGBA
};

TEST(DrawListRaster, PaintsWhatTheBackendWould) {
    const std::array<int, 4> none{0, 0, 0, 0}, red{255, 0, 0, 255}, half_red{255, 0, 0, 128}, green{0, 255, 0, 255};
    // In the interpolation row, pixel 4 has its centre at 4.5 of 8, so blue is 0.5625 × 255, about
    // 143, and red about 112. In the clip row, 5.4 ends x at pixel 4 and 5.6 ends y at pixel 5.
    // The texture is two texels wide, so u 0.25 and 0.75 fall on texel centres and nothing is
    // mixed between them.
    const std::vector<Row> rows = {
        {"a pixel half covered is painted only when the triangle holds its centre",
         triangle(ImVec2(0, 0), ImVec2(8, 0), ImVec2(0, 8), RED),
         {{3, 3, red}, {4, 3, none}, {3, 4, none}, {4, 4, none}}},
        {"centres on a top or left edge are painted, on a right or bottom one not",
         quad(ImVec2(0.5f, 0.5f), ImVec2(2.5f, 2.5f), RED, RED),
         {{0, 0, red}, {1, 1, red}, {2, 0, none}, {0, 2, none}, {2, 2, none}}},
        {"two triangles sharing an edge paint its pixels once",
         join({quad(ImVec2(0, 0), ImVec2(4, 4), HALF_RED, HALF_RED),
               quad(ImVec2(0, 5), ImVec2(2.5f, 7), HALF_RED, HALF_RED),
               quad(ImVec2(2.5f, 5), ImVec2(5, 7), HALF_RED, HALF_RED)}),
         {{1, 1, half_red}, {2, 2, half_red}, {2, 1, half_red}, {2, 5, half_red}, {2, 6, half_red}}},
        {"the clip rectangle keeps the pixels whose centres it holds",
         quad(ImVec2(0, 0), ImVec2(8, 8), GREEN, GREEN),
         {{1, 2, none}, {2, 1, none}, {2, 2, green}, {4, 5, green}, {5, 4, none}, {5, 5, none}},
         ImVec4(2, 2, 5.4f, 5.6f)},
        {"colours interpolate across the triangles",
         quad(ImVec2(0, 0), ImVec2(8, 2), RED, BLUE),
         {{0, 0, {239, 0, 16, 255}}, {4, 1, {112, 0, 143, 255}}, {7, 0, {16, 0, 239, 255}}}},
        {"a translucent colour goes over what is there",
         join({quad(ImVec2(0, 0), ImVec2(4, 4), BLUE, BLUE), quad(ImVec2(0, 0), ImVec2(4, 4), HALF_RED, HALF_RED)}),
         {{1, 1, {128, 0, 127, 255}}}},
        {"the texel multiplies the colour",
         join({quad(ImVec2(0, 0), ImVec2(2, 2), RED, RED, ImVec2(0.25f, 0.5f)),
               quad(ImVec2(4, 4), ImVec2(6, 6), RED, RED, ImVec2(0.75f, 0.5f))}),
         {{1, 1, none}, {5, 5, {128, 0, 0, 255}}},
         ImVec4(0, 0, 8, 8),
         {255, 255, 255, 0, 128, 255, 255, 255}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ImDrawList list(nullptr);
        for (const ImDrawVert& v : row.vertices) {
            // The index is taken before its vertex is pushed, so index k names vertex k; the other
            // way round, the last one would point past the end.
            list.IdxBuffer.push_back(static_cast<ImDrawIdx>(list.VtxBuffer.Size));
            list.VtxBuffer.push_back(v);
        }
        ImDrawCmd cmd;
        cmd.ClipRect = row.clip;
        cmd.ElemCount = static_cast<unsigned>(list.IdxBuffer.Size);
        list.CmdBuffer.push_back(cmd);
        // The texture borrows the row's bytes, four to a texel; an empty row gives a null pointer.
        const RgbaTexture texture{row.texture.empty() ? nullptr : row.texture.data(),
                                  static_cast<int>(row.texture.size() / 4), 1};
        const gui::Picture picture = rasterise_draw_list(list, 8, 8, texture);
        // Stops here on a wrong size, since the lookups below index the buffer directly.
        ASSERT_EQ(picture.rgba.size(), 8u * 8u * 4u);
        for (const Pixel& p : row.expected) {
            SCOPED_TRACE("pixel " + std::to_string(p.x) + ", " + std::to_string(p.y));
            const std::uint8_t* got = &picture.rgba[(static_cast<std::size_t>(p.y) * 8 + p.x) * 4];
            // A difference of 1 allows for float rounding.
            for (int c = 0; c < 4; ++c) EXPECT_LE(std::abs(got[c] - p.rgba[c]), 1) << "channel " << c;
        }
    }
}

}  // namespace
}  // namespace tolvenar::testing
