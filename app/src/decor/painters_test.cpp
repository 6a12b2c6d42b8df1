/*
 * Checks the decoration painters by recording the shapes they emit and comparing the records, with
 * no window or pixels involved. The helper functions each run one painter on a fresh
 * RecordingPainter with fixed positions and colours, so two calls differ only in the arguments a
 * test changes. The tests then go from shared arithmetic and shapes, through properties that hold
 * for whole catalogue categories, to exact counts, colours and places for single items. Many
 * expected numbers depend on the helpers' defaults, so changing a default means working those
 * numbers out again.
 */
#include "decor/painters.h"

#include "decor/unlocks.h"
#include "gui/recording_painter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tolvenar::decor {
namespace {

using gui::RecordingPainter;
using gui::ShapeKind;
using gui::ShapeRecord;
using Records = std::vector<ShapeRecord>;

// Both differ from UNKNOWN_WEARER; the check on which frames use the wearer's colours compares the
// two pairs and relies on that.
constexpr std::pair<Rgba, Rgba> COLORS{Rgba{0x3D, 0xD6, 0x8C, 255}, Rgba{0x80, 0x40, 0xC0, 255}};
constexpr float STILL = 2.6f;

// The disc has centre (100, 120) and radius 19, which the grid check for frame 14 uses again.
Records frame_records(std::uint8_t kind, float t, std::pair<Rgba, Rgba> colors = COLORS) {
    RecordingPainter painter;
    paint_avatar_frame(painter, kind, 100, 120, 19, colors, t);
    return painter.records();
}

// The default area is 340 wide, so effect_scale is 1. The default clip is far larger than the area
// and cuts nothing from it.
Records effect_records(std::uint8_t kind, float t, ImVec2 min = {0, 0}, ImVec2 max = {340, 220},
                       gui::ClipRect clip = {ImVec2(-1e6f, -1e6f), ImVec2(1e6f, 1e6f)}, ImVec2 anchor = {60, 60}) {
    RecordingPainter painter(clip);
    paint_decor_effect(painter, kind, min, max, anchor, COLORS, t);
    return painter.records();
}

// The default rectangle is 240 by 44, which makes plate_scale 1 and the corner radius 10.
Records plate_records(std::uint8_t kind, float t, ImVec2 min = {10, 10}, ImVec2 max = {250, 54},
                      gui::ClipRect clip = {ImVec2(-1e6f, -1e6f), ImVec2(1e6f, 1e6f)},
                      std::pair<Rgba, Rgba> colors = COLORS) {
    RecordingPainter painter(clip);
    paint_name_plate(painter, kind, min, max, Rgba{30, 32, 36, 255}, colors, t);
    return painter.records();
}

// Names start at (5, 5) in a 14-point base font, and the default width of 1000 leaves the short
// names uncut. Only the first own colour can be changed; the second stays COLORS.second. A
// non-null size receives what paint_styled_name returned.
Records name_records(std::uint8_t style, std::uint8_t font, std::string_view name, float t, float max_width = 1000,
                     Rgba c1 = COLORS.first, ImVec2* size = nullptr) {
    RecordingPainter painter;
    const ImVec2 drawn = paint_styled_name(painter, ImVec2(5, 5), name, 14, gui::TextFont{gui::Family::Medium, 14},
                                           Rgba{230, 230, 230, 255}, NameLook{c1, COLORS.second, style, font}, t,
                                           max_width);
    if (size) *size = drawn;
    return painter.records();
}

// With points at 0 every record of the kind counts, otherwise only those with exactly that many
// points. The point count tells meshes apart: a plate corner has 10, a sparkle 9.
std::size_t count_kind(const Records& records, ShapeKind kind, std::size_t points = 0) {
    return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [&](const ShapeRecord& r) {
        return r.kind == kind && (points == 0 || r.points.size() == points);
    }));
}

TEST(DecorShapes, SharedArithmetic) {
    EXPECT_NEAR(unit_random(0), 0.121077f, 1e-6f);
    EXPECT_NEAR(unit_random(1), 0.988472f, 1e-6f);
    EXPECT_NEAR(unit_random(2), 0.920437f, 1e-6f);
    // Halves round up, alpha included.
    EXPECT_EQ(times(Rgba{1, 3, 255, 255}, 0.5f), (Rgba{1, 2, 128, 128}));
    // 255 · 0.75 is 191.25, which rounds to 191, so the third argument is the share of the second
    // colour.
    EXPECT_EQ(mix(Rgba{0, 0, 0, 255}, Rgba{255, 255, 255, 255}, 0.75f), (Rgba{191, 191, 191, 255}));
    // Through linear light: (1, 0.28, 0.28) encodes to #FF9090.
    EXPECT_EQ(hsv(0, 0.72f, 1), (Rgba{0xFF, 0x90, 0x90, 255}));
    // A third of a turn in hue moves the full channel from red to green; the other two keep the
    // same encoded value.
    EXPECT_EQ(hsv(1.0f / 3, 0.72f, 1), (Rgba{0x90, 0xFF, 0x90, 255}));
    // Values outside the 32-bit range stop at its ends. A plain cast of such a float to an
    // unsigned integer would be undefined behaviour.
    EXPECT_EQ(step32(-3), 0u);
    EXPECT_EQ(step32(1e12f), 4294967295u);
    EXPECT_EQ(effect_scale(340), 1.f);
    // 100 / 340 is 0.29 and 600 / 340 is 1.76, so both widths go past a limit and are clamped. The
    // plate heights 22 and 88 land exactly on theirs, 0.5 and 2.
    EXPECT_EQ(effect_scale(100), 0.35f);
    EXPECT_EQ(effect_scale(600), 1.5f);
    EXPECT_EQ(plate_scale(22), 0.5f);
    EXPECT_EQ(plate_scale(88), 2.f);
    EXPECT_EQ(plate_scale(44), 1.f);
}

TEST(DecorShapes, ArcsRibbonsAndSparkles) {
    RecordingPainter painter;
    paint_arc(painter, 0, 0, 10, 0, 0.1f, 1, WHITE);
    paint_arc(painter, 0, 0, 100, 0, TAU, 1, WHITE);
    ASSERT_EQ(painter.records().size(), 2u);
    // Even a tiny arc keeps 7 points, that is 6 segments, while a full turn at radius 100 gets 96.
    EXPECT_EQ(painter.records()[0].points.size(), 7u);
    EXPECT_EQ(painter.records()[1].points.size(), 97u);

    painter.clear();
    // The sides have unequal lengths on purpose: the shorter one decides, so 12 points give 11
    // quads of 6 indices each.
    std::vector<ImVec2> left(19, ImVec2(0, 0)), right(12, ImVec2(1, 0));
    fill_ribbon(painter, left, right, WHITE);
    ASSERT_EQ(painter.records().size(), 1u);
    EXPECT_EQ(painter.records()[0].indices.size(), 11u * 6);
    // None of these four calls may add a record: a side with a single point, a colour with alpha
    // 0, a sparkle of size 0.3 and a fan with only two points. The count therefore stays at the 1
    // left by the ribbon above.
    fill_ribbon(painter, std::span(left.data(), 1), right, WHITE);
    fill_ribbon(painter, left, right, Rgba{10, 10, 10, 0});
    paint_sparkle(painter, 0, 0, 0.3f, WHITE);
    fill_fan(painter, ImVec2(0, 0), std::span(left.data(), 2), WHITE);
    EXPECT_EQ(painter.records().size(), 1u);

    // A hidden far half: the orbit breaks into runs, never through the disc.
    painter.clear();
    // With the last two arguments zero the orbit stays in one piece, a single record of 73 points.
    paint_orbit(painter, 0, 0, 30, 10, 1, WHITE, ImVec2(0, 0), 0);
    ASSERT_EQ(painter.records().size(), 1u);
    EXPECT_EQ(painter.records()[0].points.size(), 73u);
}

// The ids come from the catalogue, so a new item is covered without touching this test. A
// tolerance of 0 asks for identical records, which a painter that kept state between calls or drew
// from a running random source would not give.
TEST(DecorPainters, EveryItemIsDeterministicAndOthersDrawNothing) {
    for (const std::uint8_t kind : decor_item_ids(DecorCategory::Frame)) {
        SCOPED_TRACE("frame " + std::to_string(kind));
        const Records first = frame_records(kind, STILL);
        EXPECT_FALSE(first.empty());
        EXPECT_TRUE(gui::records_match(first, frame_records(kind, STILL), 0.f));
    }
    for (const std::uint8_t kind : decor_item_ids(DecorCategory::Effect)) {
        SCOPED_TRACE("effect " + std::to_string(kind));
        // Time 0.1 falls within the first 0.35 s of effect 18's cycle, so that effect also has
        // something to draw. STILL is compared further down without asking for any shapes.
        const Records first = effect_records(kind, 0.1f);
        EXPECT_FALSE(first.empty());
        EXPECT_TRUE(gui::records_match(first, effect_records(kind, 0.1f), 0.f));
        EXPECT_TRUE(gui::records_match(effect_records(kind, STILL), effect_records(kind, STILL), 0.f));
    }
    for (const std::uint8_t kind : decor_item_ids(DecorCategory::Plate)) {
        SCOPED_TRACE("plate " + std::to_string(kind));
        const Records first = plate_records(kind, STILL);
        // The fade and the corners make 5 records, so more than 6 means at least two from the
        // plate's own painter.
        EXPECT_GT(first.size(), 6u);  // its layers, the fade and four corners
        EXPECT_TRUE(gui::records_match(first, plate_records(kind, STILL), 0.f));
    }
    for (const std::uint8_t style : decor_item_ids(DecorCategory::Style)) {
        SCOPED_TRACE("style " + std::to_string(style));
        EXPECT_TRUE(gui::records_match(name_records(style, 0, "Sparkle", STILL), name_records(style, 0, "Sparkle", STILL), 0.f));
    }
    // Each list holds 0, both ends of the gap below 200, the first id after the special ones and
    // 255. An item added at one of these edges, such as plate 20, has to leave its list and enter
    // plate_kind or effect_kind.
    for (const int kind : {0, 33, 199, 204, 255}) EXPECT_TRUE(frame_records(static_cast<std::uint8_t>(kind), STILL).empty());
    for (const int kind : {0, 22, 199, 203, 255}) EXPECT_TRUE(effect_records(static_cast<std::uint8_t>(kind), STILL).empty());
    for (const int kind : {0, 20, 199, 202, 255}) EXPECT_TRUE(plate_records(static_cast<std::uint8_t>(kind), STILL).empty());
    // The still frames.
    for (const std::uint8_t kind : {19, 23}) {
        SCOPED_TRACE("still frame " + std::to_string(kind));
        EXPECT_TRUE(gui::records_match(frame_records(kind, 0), frame_records(kind, 7.3f), 1e-3f));
    }
    // The counterpart to the still frames: frame 3 must differ between two times, which also shows
    // that records_match notices movement.
    EXPECT_FALSE(gui::records_match(frame_records(3, 0), frame_records(3, 2.6f), 1e-3f));
}

TEST(DecorPainters, FrameSpotChecks) {
    // "Pixels" steps to the next palette entry every quarter second.
    const Records pixels_now = frame_records(14, 0), pixels_next = frame_records(14, 0.25f);
    ASSERT_EQ(pixels_now.size(), 26u);
    EXPECT_EQ(pixels_now[0].colors[0], hex(0xFF5252));
    EXPECT_EQ(pixels_next[0].colors[0], hex(0xFFB84D));
    // Every square sits on the grid of 0.17 r.
    for (const ShapeRecord& square : pixels_now) {
        // The mean of two corners gives the square's centre. With g = 3.23 the disc's own centre
        // lies at 100 / 3.23 = 30.96 cells, not a whole number, so the grid is fixed to the origin
        // and not to the avatar.
        const float g = 0.17f * 19, cx = (square.points[0].x + square.points[1].x) / 2;
        EXPECT_NEAR(cx / g, std::round(cx / g), 1e-3f);
    }
    // Only the frames that use the wearer's colours change with them.
    const std::set<int> personal{1, 5, 16, 17, 19, 20, 27};
    for (const std::uint8_t kind : decor_item_ids(DecorCategory::Frame)) {
        SCOPED_TRACE("frame " + std::to_string(kind));
        const bool same = gui::records_match(frame_records(kind, STILL), frame_records(kind, STILL, UNKNOWN_WEARER), 0.f);
        EXPECT_EQ(same, !personal.contains(kind));
    }
    // "Neon" at t = 0: the outer ring's white alpha is round(255 · 0.546).
    const Records neon = frame_records(1, 0);
    ASSERT_EQ(neon.size(), 6u);
    // All four channels are 139, not only alpha, because fading a colour scales red, green and
    // blue along with it.
    EXPECT_EQ(neon.back().colors[1], (Rgba{139, 139, 139, 139}));
}

TEST(DecorPainters, EffectSpotChecks) {
    // "Snow": flakes 0, 6, …, 42 are six-armed flakes, the others discs.
    const Records snow = effect_records(1, STILL);
    // 8 of the 46 flakes are drawn with 18 lines each, which leaves 38 circles.
    EXPECT_EQ(count_kind(snow, ShapeKind::Line), 8u * 18);
    EXPECT_EQ(count_kind(snow, ShapeKind::Circle), 46u - 8);
    // Flake 0 takes records 0 to 17 and flake 1 is record 18, so this also fixes the drawing
    // order.
    EXPECT_EQ(snow[0].kind, ShapeKind::Line);
    EXPECT_EQ(snow[18].kind, ShapeKind::Circle);
    // "Lightning" strikes for the first 0.35 s of every 2.6 s.
    EXPECT_FALSE(effect_records(18, 0.1f).empty());
    // The end of the strike is exclusive: at 0.35 s nothing is drawn any more. 2.7 s is 0.1 s into
    // the second cycle, so the shapes are back.
    EXPECT_TRUE(effect_records(18, 0.35f).empty());
    EXPECT_TRUE(effect_records(18, 2.0f).empty());
    EXPECT_FALSE(effect_records(18, 2.7f).empty());
    // "Pixel rain" has 30 columns on a 340-point card, some left empty.
    std::set<int> columns;
    for (const ShapeRecord& square : effect_records(13, STILL)) {
        const float cx = (square.points[0].x + square.points[1].x) / 2;
        // Column j has its centre at (j + 0.5) · 11, and this solves for j. A centre of 38.5 gives
        // column 3.
        const float j = cx / 11 - 0.5f;
        EXPECT_NEAR(j, std::round(j), 1e-3f);
        // A column can hold several squares, so the set counts it once.
        columns.insert(static_cast<int>(std::round(j)));
    }
    std::size_t active = 0;
    // Repeats the painter's own choice of empty columns, so the seed offset 900 and the limit 0.45
    // must change in both places together.
    for (std::uint32_t j = 0; j < 30; ++j) active += unit_random(j + 900) >= 0.45f;
    EXPECT_EQ(columns.size(), active);
    EXPECT_LT(*columns.rbegin(), 30);
    // Narrower than 2.2 cells (11·s, here s = 0.35): no column at all.
    EXPECT_TRUE(effect_records(13, STILL, ImVec2(0, 0), ImVec2(3.8f, 100)).empty());
    EXPECT_FALSE(effect_records(13, STILL, ImVec2(0, 0), ImVec2(7.7f, 100)).empty());
    // Only "Waves" follows the anchor.
    for (const std::uint8_t kind : decor_item_ids(DecorCategory::Effect)) {
        SCOPED_TRACE("effect " + std::to_string(kind));
        // Everything but the anchor equals the defaults, so a difference can only come from moving
        // it from (60, 60) to (200, 90).
        const bool same = gui::records_match(effect_records(kind, STILL), effect_records(kind, STILL, ImVec2(0, 0),
                                             ImVec2(340, 220), {ImVec2(-1e6f, -1e6f), ImVec2(1e6f, 1e6f)}, ImVec2(200, 90)),
                                             0.f);
        // An effect that begins to use the anchor fails here until this condition names it.
        EXPECT_EQ(same, kind != 12);
    }
}

TEST(DecorPainters, EffectsAndPlatesClipToTheCallersClipAndTheirRect) {
    // Both rectangles stick out of this clip, so the expected one is the overlap. For effects,
    // (50, 20) to (390, 240) meets (0, 0) to (200, 100) in (50, 20) to (200, 100). A push_clip
    // that replaced the caller's clip would give 390 and 240.
    const gui::ClipRect caller{ImVec2(0, 0), ImVec2(200, 100)};
    for (const std::uint8_t kind : decor_item_ids(DecorCategory::Effect)) {
        // Time 0.1 again, because the loop checks nothing for an effect that records no shapes.
        for (const ShapeRecord& r : effect_records(kind, 0.1f, ImVec2(50, 20), ImVec2(390, 240), caller)) {
            SCOPED_TRACE("effect " + std::to_string(kind));
            EXPECT_EQ(r.clip.min.x, 50);
            EXPECT_EQ(r.clip.min.y, 20);
            EXPECT_EQ(r.clip.max.x, 200);
            EXPECT_EQ(r.clip.max.y, 100);
        }
    }
    for (const std::uint8_t kind : decor_item_ids(DecorCategory::Plate)) {
        // Here the caller limits only the left side, at 0 instead of -20; the other three sides
        // come from the plate.
        for (const ShapeRecord& r : plate_records(kind, STILL, ImVec2(-20, 30), ImVec2(150, 74), caller)) {
            SCOPED_TRACE("plate " + std::to_string(kind));
            EXPECT_EQ(r.clip.min.x, 0);
            EXPECT_EQ(r.clip.min.y, 30);
            EXPECT_EQ(r.clip.max.x, 150);
            EXPECT_EQ(r.clip.max.y, 74);
        }
    }
}

TEST(DecorPainters, PlateSpotChecks) {
    const Records yours =
        plate_records(13, STILL, ImVec2(0, 0), ImVec2(200, 44), {ImVec2(-1e6f, -1e6f), ImVec2(1e6f, 1e6f)},
                      {hex(0x646464), hex(0xFF0000)});
    ASSERT_FALSE(yours.empty());
    // The first own colour is darkened, from 0x64 (100) to 0x46 (70), while the second is used as
    // given.
    EXPECT_EQ(yours[0].colors, (std::vector<Rgba>{hex(0x464646), hex(0xFF0000), hex(0x464646), hex(0xFF0000)}));
    // The fade starts at 82 % of the panel, and four corners follow it.
    const ShapeRecord& fade = yours[yours.size() - 5];
    EXPECT_EQ(fade.colors[0], times(Rgba{30, 32, 36, 255}, 0.82f));
    EXPECT_NEAR(fade.points[1].x, 0.55f * 200, 1e-3f);
    EXPECT_EQ(count_kind(yours, ShapeKind::Mesh, 10), 4u);
    // "Constellation": eight lines and nine sparkles at any size.
    for (const float height : {16.f, 44.f, 120.f}) {
        const Records stars = plate_records(200, STILL, ImVec2(0, 0), ImVec2(300, height));
        EXPECT_EQ(count_kind(stars, ShapeKind::Line), 8u);
        EXPECT_EQ(count_kind(stars, ShapeKind::Mesh, 9), 9u);
    }
    // A plate too short for a corner draws none.
    EXPECT_EQ(count_kind(plate_records(2, STILL, ImVec2(0, 0), ImVec2(100, 1)), ShapeKind::Mesh, 10), 0u);
    // "Fire" narrower than one flame shows its gradient alone.
    const Records fire = plate_records(7, STILL, ImVec2(0, 0), ImVec2(10, 44));
    // Only convex fills are counted, because the fade and the corners are still drawn on a plate
    // this narrow.
    EXPECT_EQ(count_kind(fire, ShapeKind::ConvexFill), 0u);
}

TEST(DecorPainters, StyledNames) {
    // Dark own colours are lifted before use.
    const Records black = name_records(1, 0, "Ana", STILL, 1000, hex(0x000000));
    ASSERT_FALSE(black.empty());
    // Black comes out as a light grey. Red keeps its full channel and has the other two raised to
    // 70, so it stays recognisably red.
    EXPECT_EQ(black[0].colors[0], (Rgba{191, 191, 191, 255}));
    const Records red = name_records(1, 0, "Ana", STILL, 1000, hex(0xFF0000));
    EXPECT_EQ(red[0].colors[0], (Rgba{255, 70, 70, 255}));
    // Style 0 and unknown styles draw in the base colour, whole.
    for (const int style : {0, 16, 199}) {
        const Records plain = name_records(static_cast<std::uint8_t>(style), 0, "Ana", STILL);
        // One record means the whole name was laid out in a single piece, with no copies, outline
        // or separate characters.
        ASSERT_EQ(plain.size(), 1u);
        EXPECT_EQ(plain[0].colors[0], (Rgba{230, 230, 230, 255}));
        EXPECT_EQ(plain[0].font, (gui::TextFont{gui::Family::Medium, 14}));
    }
    // Font 3 at 14 is "nombre-3" at 9.24, centred on the base row, which is
    // the height returned.
    ImVec2 size;
    const Records pixel = name_records(0, 3, "Ana", STILL, 1000, COLORS.first, &size);
    ASSERT_EQ(pixel.size(), 1u);
    EXPECT_EQ(pixel[0].font.family, gui::Family::Name3);
    EXPECT_NEAR(pixel[0].font.size, 9.24f, 1e-4f);
    EXPECT_NEAR(size.y, 1.25f * 14, 1e-4f);
    // The base row is 17.5 high and the smaller text 11.55, so half the difference, 2.975, moves
    // it down from 5 to 7.975.
    EXPECT_NEAR(pixel[0].points[0].y, 5 + (1.25f * 14 - 1.25f * 9.24f) / 2, 1e-4f);
    // Font id 9 has no family, so the name keeps the base font at its full size.
    EXPECT_EQ(name_records(0, 9, "Ana", STILL)[0].font, (gui::TextFont{gui::Family::Medium, 14}));
    // A cut name ends in "…" within the width.
    const Records cut = name_records(2, 0, "Alexandrina", STILL, 40, COLORS.first, &size);
    // The ellipsis is a record of its own, drawn last, and these bytes are its UTF-8 form. The
    // returned width includes it and still has to fit into 40.
    EXPECT_EQ(cut.back().text, "\xE2\x80\xA6");
    EXPECT_LE(size.x, 40.f);
    // "Wave" lays out each character alone and cuts the same way.
    EXPECT_EQ(name_records(9, 0, "Anna", STILL).size(), 4u);
    const Records wave = name_records(9, 0, "Alexandrina", STILL, 40, COLORS.first, &size);
    EXPECT_EQ(wave.back().text, "\xE2\x80\xA6");
    EXPECT_LE(size.x, 40.f);
    // An empty name draws nothing, not even an ellipsis. The size still holds the cut name's width
    // from before, so the 0 checked next was written by this call.
    EXPECT_EQ(name_records(9, 0, "", STILL, 40, COLORS.first, &size).size(), 0u);
    EXPECT_EQ(size.x, 0.f);
    // "Glitch" outside a burst draws its copies 0.6 to each side.
    const Records glitch = name_records(12, 0, "Ana", 0.f);
    ASSERT_EQ(glitch.size(), 3u);
    // The two shifted copies are the first of three records, at x = 4.4 and 5.6 around the name's
    // start at 5.
    EXPECT_NEAR(glitch[0].points[0].x, 5 - 0.6f, 1e-4f);
    EXPECT_NEAR(glitch[1].points[0].x, 5 + 0.6f, 1e-4f);
}

}  // namespace
}  // namespace tolvenar::decor
