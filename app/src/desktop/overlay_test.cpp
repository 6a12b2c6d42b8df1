// The overlay windows' drawing and layout, in plain memory.
#include "desktop/compact_overlay.h"
#include "desktop/overlay_canvas.h"
#include "desktop/screen_overlay.h"
#include "netlab/x_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::desktop {
namespace {

constexpr std::uint32_t WHITE = rgb(255, 255, 255);

TEST(OverlayCanvas, BlendsPremultipliedWithRedInTheLowestByte) {
    struct Row {
        const char* name;
        std::uint32_t before, color;
        float coverage;
        std::uint32_t after;
    };
    // By blend_pixel's rounding, white at 0.5 over nothing is 127.5 + 0.5 = 128, so 0x80 in all
    // four bytes, alpha included. Black at 0.25 over white is 191.25 + 0.5, cut to 191 or 0xBF,
    // while alpha stays 255.
    const Row rows[] = {
        {"half white over transparent", 0, WHITE, 0.5f, 0x80808080u},
        {"red argument lands in bits 16-23", 0, rgb(255, 0, 0), 1, 0xFFFF0000u},
        {"blue argument lands in bits 0-7", 0, rgb(0, 0, 255), 1, 0xFF0000FFu},
        {"no coverage leaves the pixel", 0x11223344u, WHITE, 0, 0x11223344u},
        {"black at a quarter over opaque white", 0xFFFFFFFFu, 0, 0.25f, 0xFFBFBFBFu},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OverlayCanvas canvas(1, 1);
        canvas.pixels[0] = row.before;
        blend_pixel(canvas, 0, 0, row.color, row.coverage);
        EXPECT_EQ(canvas.pixels[0], row.after);
    }
}

TEST(OverlayCanvas, RoundedRectangles) {
    // A radius beyond half the height makes a pill: the same as radius h/2.
    OverlayCanvas pill(40, 20), exact(40, 20);
    fill_rounded_rect(pill, 0, 0, 40, 20, 500, WHITE, 1);
    fill_rounded_rect(exact, 0, 0, 40, 20, 10, WHITE, 1);
    EXPECT_EQ(pill.pixels, exact.pixels);
    // The corner pixel's centre (0.5, 0.5) is about 13.4 from the arc's centre (10, 10), well
    // beyond the radius of 10. The centre of (0, 10) is about 9.5 away, nearly half a pixel inside
    // the edge, and so almost fully covered.
    EXPECT_LT(pill.at(0, 0) >> 24, 40u);      // the round end leaves the corner out
    EXPECT_GT(pill.at(0, 10) >> 24, 240u);     // ... and fills the end's middle
    EXPECT_EQ(pill.at(20, 0) >> 24, 255u);

    // Radius 0 on half pixels: half coverage on the edge columns.
    OverlayCanvas square(5, 1);
    // The centres of columns 0 and 3 lie at 0.5 and 3.5, exactly on the edges, which gives
    // coverage 0.5. Column 4 has its centre a whole pixel outside and gets nothing.
    fill_rounded_rect(square, 0.5f, 0, 3.5f, 1, 0, WHITE, 1);
    EXPECT_EQ(square.at(0, 0), 0x80808080u);
    EXPECT_EQ(square.at(1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(square.at(3, 0), 0x80808080u);
    EXPECT_EQ(square.at(4, 0), 0u);

    // An outline under an opaque pill: leaving what the pill covers whole
    // changes nothing of the picture.
    OverlayCanvas whole(60, 30), under(60, 30);
    fill_rounded_rect(whole, 2.3f, 1.7f, 55.1f, 27.9f, 14.2f, rgb(0, 0, 0), 0.45f);
    fill_rounded_rect_under(under, 2.3f, 1.7f, 55.1f, 27.9f, 14.2f, rgb(0, 0, 0), 0.45f, 3.3f, 2.7f, 54.1f, 26.9f,
                            13.2f);
    // Full coverage overwrites a pixel, so what lay under it no longer matters. The pill's edge
    // pixels are only mixed, so the outline must be there for both canvases to agree.
    for (OverlayCanvas* c : {&whole, &under}) fill_rounded_rect(*c, 3.3f, 2.7f, 54.1f, 26.9f, 13.2f, WHITE, 1);
    EXPECT_EQ(whole.pixels, under.pixels);

    // Partly outside: only the visible part, nothing wraps to other rows.
    OverlayCanvas clipped(8, 4);
    fill_rounded_rect(clipped, -10, -10, 3, 2, 0, WHITE, 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(clipped.at(x, y), x < 3 && y < 2 ? 0xFFFFFFFFu : 0u) << x << "," << y;
}

// Every pixel painted by its own distance to the edge: what the fast paths
// (whole spans, skipped columns) must match exactly.
void reference_fill(OverlayCanvas& canvas, float x0, float y0, float x1, float y1, float radius, std::uint32_t color,
                    float opacity) {
    const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, hw = (x1 - x0) / 2, hh = (y1 - y0) / 2;
    // The radius stops at the shorter half side: 500 on a 40 × 20 box becomes 10. A negative one
    // becomes 0, square corners.
    const float r = std::max(0.0f, std::min({radius, hw, hh}));
    for (int row = std::max(0, static_cast<int>(std::floor(y0))); row < std::min(canvas.height, static_cast<int>(std::ceil(y1))); ++row)
        for (int col = std::max(0, static_cast<int>(std::floor(x0))); col < std::min(canvas.width, static_cast<int>(std::ceil(x1))); ++col) {
            // Offsets of the pixel's centre from the box shrunk by r on each side, positive when
            // beyond it on that axis. Where both are positive the edge is an arc.
            const float qx = std::abs(col + 0.5f - cx) - (hw - r), qy = std::abs(row + 0.5f - cy) - (hh - r);
            const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
            const float outside = ox > 0 && oy > 0 ? std::sqrt(ox * ox + oy * oy) : ox + oy;
            // Inside the shrunk box ox and oy are zero, and the larger of qx and qy, then
            // negative, tells how deep the pixel lies. Taking off r moves the zero line out to the
            // real edge.
            const float distance = outside + std::min(std::max(qx, qy), 0.0f) - r;
            // Coverage falls from 1 to 0 over one pixel across the edge: distance -0.5 gives 1, 0
            // gives 0.5 and 0.5 gives 0. Opacity is applied after the clamp, so it also scales the
            // fully covered pixels.
            blend_pixel(canvas, col, row, color, std::clamp(0.5f - distance, 0.0f, 1.0f) * opacity);
        }
}

// The comparison has no tolerance, so a shortcut in fill_rounded_rect must keep the same float
// results as reference_fill. A change to the coverage formula in one needs the same change in the
// other.
TEST(OverlayCanvas, FastFillsMatchPaintingEveryPixelByItsDistance) {
    struct Row {
        const char* name;
        float x0, y0, x1, y1, radius, opacity;
    };
    const Row rows[] = {
        {"the compact window's pill at its largest size", 3, 8.4f, 310.7f, 59.6f, 25.6f, 1},
        {"its shadow, see-through", 2, 7.4f, 311.7f, 60.6f, 26.6f, 0.45f},
        {"a letter circle", 12.1f, 19.6f, 40.9f, 48.4f, 14.4f, 1},
        {"square corners on half pixels", 0.5f, 0.5f, 30.5f, 9.5f, 0, 1},
        {"a radius under half a pixel", 1.2f, 1.7f, 20.9f, 12.3f, 0.3f, 0.8f},
        {"a tall narrow pill", 4.25f, 1.75f, 9.75f, 60.25f, 100, 1},
        {"reaching out of the canvas", -7.3f, -4.1f, 25.2f, 14.6f, 9.1f, 0.6f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OverlayCanvas fast(330, 70), slow(330, 70);
        // The index times an odd number gives each pixel its own start value, which helps a
        // skipped or twice blended pixel show up. These need not be valid premultiplied colours,
        // as blend_pixel mixes each byte by itself.
        for (OverlayCanvas* c : {&fast, &slow})
            for (std::size_t i = 0; i < c->pixels.size(); ++i) c->pixels[i] = static_cast<std::uint32_t>(i * 2654435761u);
        fill_rounded_rect(fast, row.x0, row.y0, row.x1, row.y1, row.radius, rgb(40, 200, 90), row.opacity);
        reference_fill(slow, row.x0, row.y0, row.x1, row.y1, row.radius, rgb(40, 200, 90), row.opacity);
        EXPECT_EQ(fast.pixels, slow.pixels);

        // A shadow left out under what an opaque shape then covers whole.
        OverlayCanvas under(330, 70), whole(330, 70);
        const float g = 1;
        fill_rounded_rect_under(under, row.x0 - g, row.y0 - g, row.x1 + g, row.y1 + g, row.radius + g, 0, 0.45f,
                                row.x0, row.y0, row.x1, row.y1, row.radius);
        reference_fill(whole, row.x0 - g, row.y0 - g, row.x1 + g, row.y1 + g, row.radius + g, 0, 0.45f);
        for (OverlayCanvas* c : {&under, &whole}) fill_rounded_rect(*c, row.x0, row.y0, row.x1, row.y1, row.radius, WHITE, 1);
        EXPECT_EQ(under.pixels, whole.pixels);
    }
}

TEST(OverlayCanvas, CrossAndWindowAlpha) {
    OverlayCanvas canvas(20, 20);
    draw_close_cross(canvas, 10, 10, 5, WHITE);
    EXPECT_EQ(canvas.at(10, 10) >> 24, 255u);  // on both diagonals
    EXPECT_EQ(canvas.at(13, 13) >> 24, 255u);
    EXPECT_EQ(canvas.at(10, 14), 0u);  // between the strokes' ends
    EXPECT_EQ(canvas.at(17, 17), 0u);  // beyond the half size
    OverlayCanvas white(1, 1);
    white.pixels[0] = 0xFFFFFFFFu;
    apply_window_alpha(white, 128);
    EXPECT_EQ(white.pixels[0], 0x80808080u);
}

TEST(TextMasks, CutWithAnEllipsisAndClearedWholeAt65) {
    TextMaskRenderer renderer;
    EXPECT_TRUE(renderer.own_font());
    EXPECT_EQ(renderer.render("", 13, 200), nullptr);
    const TextMask* short_text = renderer.render("Ana", 13, 200);
    ASSERT_NE(short_text, nullptr);
    EXPECT_GT(short_text->width, 10);
    EXPECT_LT(short_text->width, 40);
    const TextMask* cut = renderer.render("A name far too long to fit in the pill at all", 13, 60);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->width, 60);
    // Ink reaches the right part of the mask: the ellipsis.
    int rightmost = 0;
    for (int y = 0; y < cut->height; ++y)
        for (int x = 0; x < cut->width; ++x)
            if (cut->coverage[static_cast<std::size_t>(y) * cut->width + x] > 128) rightmost = std::max(rightmost, x);
    EXPECT_GT(rightmost, 45);

    TextMaskRenderer cache;
    for (int i = 0; i < 65; ++i) ASSERT_NE(cache.render("t" + std::to_string(i), 13, 100), nullptr);
    EXPECT_EQ(cache.cached(), 65u);
    const TextMask* again = cache.render("t3", 13, 100);  // a hit empties nothing
    EXPECT_EQ(cache.cached(), 65u);
    EXPECT_NE(again, nullptr);
    // The 66th text finds the cache full, which empties it whole before the new mask goes in: 65
    // becomes 1. Pointers from earlier renders may then be dead, so use a mask before rendering
    // more.
    ASSERT_NE(cache.render("one more", 13, 100), nullptr);
    EXPECT_EQ(cache.cached(), 1u);
}

std::vector<CompactPerson> people(int count) {
    std::vector<CompactPerson> list;
    for (int i = 0; i < count; ++i) list.push_back({"Person " + std::to_string(i), static_cast<std::uint16_t>(i), {}});
    return list;
}

TEST(CompactWindow, LayoutAndPlace) {
    TextMaskRenderer renderer;
    const PixelRect screen{0, 0, 1920, 1080};
    CompactContent content;
    content.more_text = "and 1 more";

    const CompactPaint one = paint_compact(content, people(1), screen, renderer, std::nullopt);
    // One row of 38 with a margin of 3 above and below makes 44; seven rows make 7 × 38 + 6 = 272.
    EXPECT_EQ(one.canvas.height, 44);
    // The box starts 16 in from the screen's corner and the pill 6 inside the box. The canvas
    // begins 3 before the pill, hence 16 + 6 - 3 = 19.
    EXPECT_EQ(one.x, 19);
    EXPECT_EQ(one.y, 19);
    ASSERT_EQ(one.zones.size(), 1u);

    const CompactPaint seven = paint_compact(content, people(7), screen, renderer, std::nullopt);
    EXPECT_EQ(seven.canvas.height, 272);
    EXPECT_EQ(seven.zones.size(), 6u);  // the extra row never closes
    // The extra row is painted: its pill sits under the sixth.
    EXPECT_GT(seven.canvas.at(10, 6 * 38 + 3 + 19) >> 24, 200u);

    // Right anchor on a 1920 × 1040 work area: pills flush right in the box.
    content.anchor = 4;
    const CompactPaint right = paint_compact(content, people(1), {0, 0, 1920, 1040}, renderer, std::nullopt);
    // The 300 wide box starts at 1920 - 300 - 16 = 1604, and the pill ends 6 before its right
    // edge, at 1898. The 278 high box is centred at (1040 - 278) / 2 = 381 and the pill is centred
    // inside it, at 501.
    EXPECT_EQ(right.x + right.canvas.width - 3, static_cast<int>(std::lround(1604 + 300 - 6)));
    EXPECT_EQ(right.y + 3, static_cast<int>(std::lround(381 + (278 - 38) / 2.0)));

    struct Case {
        const char* name;
        float opacity;
        std::uint8_t alpha;
    };
    // Opacity is held to 0.3..1 before scaling: 0.1 counts as 0.3, whose 76.5 rounds to 77, and
    // 0.5 gives 127.5, rounded to 128.
    for (const Case& c : {Case{"too low", 0.1f, 77}, Case{"too high", 1.5f, 255}, Case{"half", 0.5f, 128}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(overlay_alpha(c.opacity), c.alpha);
    }
    // 0.5 and 2 end at the limits 0.8 and 1.6. NaN compares false with both limits, so it needs
    // its own case and gives the neutral 1.
    EXPECT_EQ(compact_size_factor(0.5f), 0.8f);
    EXPECT_EQ(compact_size_factor(2), 1.6f);
    EXPECT_EQ(compact_size_factor(NAN), 1.0f);
    EXPECT_EQ(compact_box_origin(7, std::nullopt, 2, 0, 0, 1920, 1040),
              (std::pair{1920 - 300 * 1.6f - 16, 1040 - 278 * 1.6f - 16}));
    EXPECT_EQ(compact_box_origin(8, std::nullopt, 1, 5, 7, 100, 100), (std::pair{21.0f, 23.0f}));
    EXPECT_EQ(name_colour_index("ana"), 4u);
    EXPECT_EQ(name_colour_index("x"), 0u);
}

TEST(CompactWindow, PicturesOnlyAtTheirExactSizeAndTheCloseArea) {
    TextMaskRenderer renderer;
    CompactContent content;
    auto red = std::make_shared<std::vector<std::uint8_t>>(COMPACT_PICTURE_BYTES, 0);
    for (std::size_t i = 0; i < red->size(); i += 4) (*red)[i] = 255, (*red)[i + 3] = 255;
    auto short_one = std::make_shared<std::vector<std::uint8_t>>(*red);
    short_one->pop_back();
    const auto centre_of_circle = [&](OverlayPicture picture) {
        const CompactPaint paint = paint_compact(content, {{"ana", 1, std::move(picture)}}, {0, 0, 1920, 1080},
                                                 renderer, std::nullopt);
        return paint.canvas.at(3 + 16, 3 + 3 + 16);
    };
    EXPECT_EQ(centre_of_circle(red), 0xFFFF0000u);
    // Ignored: the letter circle of "ana", #3C242E, with its letter.
    const std::uint32_t letter = centre_of_circle(short_one);
    EXPECT_NE(letter, 0xFFFF0000u);
    EXPECT_EQ(centre_of_circle(nullptr), letter);

    const std::vector<CompactClickZone> zones{{4, 3, 6, 103, 38}};
    // At size 1 the area reaches back from x 103, itself outside, by at least 23 but less than 33
    // pixels. At size 2 it also takes in x 50, which is 53 back.
    EXPECT_TRUE(compact_close_hit(zones, 80, 20, 1));
    EXPECT_FALSE(compact_close_hit(zones, 70, 20, 1));
    EXPECT_TRUE(compact_close_hit(zones, 50, 20, 2));
    EXPECT_FALSE(compact_close_hit(zones, 103, 20, 1));
}

TEST(ScreenWindow, FramesReducedForTheBox) {
    // The width is 320 × 1.5 = 480. The height is 90 % of 1040, or 936, times 1.5 = 1404.
    const ScreenTargetBox box = screen_target_box(320, 1.5f, 1040);
    EXPECT_EQ(box, (ScreenTargetBox{480, 1404}));
    std::vector<std::uint8_t> big(1920u * 1080 * 4, 200);
    auto frame = reduce_screen_frame(big.data(), big.size(), 1920, 1080, box);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 480);
    EXPECT_EQ(frame->height, 270);
    // 200 is 0xC8. The source's fourth byte is 200 as well, yet the result is opaque: a frame's
    // own alpha is not taken over.
    EXPECT_EQ(frame->pixels[0], 0xFFC8C8C8u);
    EXPECT_EQ(screen_window_size(480, 270, 480, 1.5f, 1560), (std::pair{480, 270}));

    struct Skip {
        const char* name;
        int w, h;
        std::size_t bytes;
    };
    // The zero sizes come with 64 bytes, so a shortage is not what rejects them. A 4 × 4 frame
    // needs exactly 64, and 63 is one short.
    for (const Skip& s : {Skip{"0 x 0", 0, 0, 64}, Skip{"0 x 1080", 0, 1080, 64}, Skip{"1080 x 0", 1080, 0, 64},
                          Skip{"too few bytes", 4, 4, 63}}) {
        SCOPED_TRACE(s.name);
        std::vector<std::uint8_t> bytes(s.bytes, 1);
        EXPECT_FALSE(reduce_screen_frame(bytes.data(), bytes.size(), s.w, s.h, box));
    }

    // Each output pixel is the mean of four source pixels, R in bits 16-23.
    std::vector<std::uint8_t> checker(32u * 18 * 4);
    // Odd cells have red 255 and even ones blue 100, so each 2 × 2 block holds two of either. Red
    // averages 127.5, cut to 127 or 0x7F, green stays 10 and blue is 200 / 4 = 50, or 0x32.
    for (std::size_t i = 0; i < 32u * 18; ++i) {
        const bool odd = ((i % 32) + (i / 32)) % 2;
        checker[i * 4] = odd ? 255 : 0, checker[i * 4 + 1] = 10, checker[i * 4 + 2] = odd ? 0 : 100;
    }
    auto halved = reduce_screen_frame(checker.data(), checker.size(), 32, 18, {16, 9});
    ASSERT_TRUE(halved);
    EXPECT_EQ(halved->width, 16);
    EXPECT_EQ(halved->height, 9);
    EXPECT_EQ(halved->pixels[0], 0xFF7F0A32u);

    // A very tall frame: capped at 90 % of the work area, width shrinking
    // but not below 16.
    EXPECT_EQ(screen_window_size(100, 4000, 400, 1, 1000), (std::pair{23, 900}));
    // The case above gives 100 × 900 / 4000 = 22.5, rounded to 23. Here the width would be 10 ×
    // 900 / 40000 = 0.225, so the floor of 16 applies and the proportions are given up.
    EXPECT_EQ(screen_window_size(10, 40000, 400, 1, 1000), (std::pair{16, 900}));
    EXPECT_EQ(clamp_screen_width(5000), 1280);
    EXPECT_EQ(clamp_screen_width(NAN), 420);
    EXPECT_EQ(clamp_screen_scale(9), 4);
}

TEST(ScreenWindow, AtMostOneFrameEvery33Ms) {
    ScreenOverlayState& state = screen_overlay_state();
    {
        // screen_overlay_state() hands out shared state, so the test puts it into a known
        // condition first and empties it again afterwards.
        std::lock_guard lock(state.mutex);
        state.shown = ScreenShown{};
        state.frame.reset();
    }
    ScreenFeed feed;
    feed.box = ScreenTargetBox{64, 64};
    gui::Picture a{64, 36, std::vector<std::uint8_t>(64u * 36 * 4, 10)};
    gui::Picture b{64, 36, std::vector<std::uint8_t>(64u * 36 * 4, 20)};
    // Made-up times replace sleeping. The extra hour keeps t0 well away from a default time_point.
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    EXPECT_TRUE(publish_screen_frame(feed, t0, &a));
    // One nanosecond short of the interval, b is held back but kept, and the next call puts it out
    // without a picture of its own. The 0x14 found below is b's 20, not a's 10.
    EXPECT_FALSE(publish_screen_frame(feed, t0 + std::chrono::nanoseconds(33'333'332), &b));  // waits
    EXPECT_TRUE(publish_screen_frame(feed, t0 + std::chrono::nanoseconds(33'333'333), nullptr));
    {
        std::lock_guard lock(state.mutex);
        ASSERT_TRUE(state.frame);
        EXPECT_EQ(state.frame->pixels[0], 0xFF141414u);  // the waiting one
        state.shown.reset();
        state.frame.reset();
    }
    EXPECT_FALSE(publish_screen_frame(feed, t0 + std::chrono::seconds(1), nullptr));  // nothing new
}

TEST(OverlayWindowOnX, AServerThatGoesAwayEndsTheWindowNotTheProcess) {
    auto started = netlab::XServer::start();
    ASSERT_TRUE(started) << started.error().text;
    std::optional<netlab::XServer> server(started.release_value());
    auto window = OverlayWindow::open("TolvenarCompacto", "Tolvenar \u00B7 compacto", server->display().c_str());
    ASSERT_TRUE(window);
    OverlayCanvas canvas(10, 10);
    EXPECT_TRUE(window->present(canvas, 5, 5, 255));
    EXPECT_TRUE(window->visible());
    server.reset();
    OverlayWaker waker;
    // Up to 50 waits of 100 ms, about 5 s in all. The loss is noticed inside wait: the closed
    // connection wakes poll, and the Xlib call after it fails and sets the flag.
    for (int i = 0; i < 50 && !window->lost(); ++i)
        window->wait(waker, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    EXPECT_TRUE(window->lost());
    window.reset();
}

}  // namespace
}  // namespace tolvenar::desktop
