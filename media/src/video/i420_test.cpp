#include "video/i420.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "video/pattern.h"

namespace tolvenar::video {
namespace {

struct Yuv {
    double y, u, v;
};

// The BT.709 limited-range definition, in floating point.
Yuv bt709(double r, double g, double b) {
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {16 + 219 * y / 255, 128 + 224 * ((b - y) / 1.8556) / 255, 128 + 224 * ((r - y) / 1.5748) / 255};
}

std::vector<std::uint8_t> flat_picture(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                                       std::uint8_t b, PixelFormat order) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = order == PixelFormat::Bgra ? b : r;
        px[i + 1] = g;
        px[i + 2] = order == PixelFormat::Bgra ? r : b;
        px[i + 3] = 255;
    }
    return px;
}

TEST(Converter, MatchesTheColourTableInBothChannelOrders) {
    struct Row {
        const char* name;
        std::uint8_t r, g, b;
    } rows[] = {{"black", 0, 0, 0},        {"white", 255, 255, 255}, {"red", 255, 0, 0},
                {"green", 0, 255, 0},      {"blue", 0, 0, 255},      {"grey", 128, 128, 128},
                {"orange", 240, 150, 30},  {"teal", 40, 200, 210},   {"dark purple", 60, 20, 90}};
    // 34 × 4: the vector path for the first 32 columns, the plain one after.
    const std::uint32_t w = 34, h = 4;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Yuv want = bt709(row.r, row.g, row.b);
        for (PixelFormat order : {PixelFormat::Bgra, PixelFormat::Rgba}) {
            I420Frame frame;
            const auto px = flat_picture(w, h, row.r, row.g, row.b, order);
            ASSERT_TRUE(scale_to_i420(frame, px, w, h, w, h, order));
            for (std::uint8_t y : frame.y) EXPECT_NEAR(y, want.y, 1.0);
            for (std::uint8_t u : frame.u) EXPECT_NEAR(u, want.u, 1.0);
            for (std::uint8_t v : frame.v) EXPECT_NEAR(v, want.v, 1.0);
        }
    }
}

TEST(Converter, AveragesEachTwoByTwoBlockWhereverItFalls) {
    // Random pixels: every column keeps to the definition, whichever width
    // of vector or plain code it falls to (32, then 16, then the rest).
    const std::uint32_t w = 53, h = 5;
    std::mt19937 random(7);
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (auto& b : px) b = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> y(w * h), u((w / 2) * (h / 2)), v((w / 2) * (h / 2));
    convert_to_i420(px.data(), w * 4, w, h, PixelFormat::Bgra, y.data(), u.data(), v.data());
    auto at = [&](std::uint32_t x, std::uint32_t row, int c) { return px[(row * w + x) * 4 + c]; };
    for (std::uint32_t row = 0; row < h; ++row)
        for (std::uint32_t x = 0; x < w; ++x)
            ASSERT_NEAR(y[row * w + x], bt709(at(x, row, 2), at(x, row, 1), at(x, row, 0)).y, 1.0) << x << "," << row;
    for (std::uint32_t row = 0; row < h / 2; ++row) {
        for (std::uint32_t x = 0; x < w / 2; ++x) {
            double mean[3] = {0, 0, 0};
            for (int c = 0; c < 3; ++c)
                for (std::uint32_t dy = 0; dy < 2; ++dy)
                    for (std::uint32_t dx = 0; dx < 2; ++dx) mean[c] += at(2 * x + dx, 2 * row + dy, c) / 4.0;
            const Yuv want = bt709(mean[2], mean[1], mean[0]);
            // Rounded averages of averages lean up by at most one step.
            ASSERT_NEAR(u[row * (w / 2) + x], want.u, 2.0) << x << "," << row;
            ASSERT_NEAR(v[row * (w / 2) + x], want.v, 2.0) << x << "," << row;
        }
    }
}

TEST(ScaleToI420, ScalesConvertsAndRefusesWrongByteCounts) {
    I420Frame frame;
    // A screen larger than the preset is scaled first; the planes fit the target.
    const auto big = flat_picture(2560, 1440, 200, 30, 60, PixelFormat::Bgra);
    ASSERT_TRUE(scale_to_i420(frame, big, 2560, 1440, 1920, 1080, PixelFormat::Bgra));
    EXPECT_EQ(frame.y.size(), 2'073'600u);
    EXPECT_EQ(frame.u.size(), 518'400u);
    EXPECT_EQ(frame.v.size(), 518'400u);
    // The box filter's rounding may take a step off a flat colour.
    const Yuv want = bt709(200, 30, 60);
    EXPECT_NEAR(frame.y[1000], want.y, 2.0);
    EXPECT_NEAR(frame.v[1000], want.v, 2.0);

    // One byte short: the error names both counts and nothing changes.
    const std::vector<std::uint8_t> short_picture(1280 * 720 * 4 - 1);
    auto refused = scale_to_i420(frame, short_picture, 1280, 720, 1280, 720, PixelFormat::Bgra);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "3686399 bytes, se esperaban 3686400");
    EXPECT_EQ(frame.width, 1920u);
}

// Split with the helper, a large picture comes out byte for byte as it does
// alone: scaled or not, an odd height, a picture below the helper's size.
TEST(ScaleToI420, TheHelperGivesTheSameBytesAsOneThread) {
    auto helper = ConvertHelper::start();
    ASSERT_NE(helper, nullptr);
    struct Row {
        std::uint32_t sw, sh, dw, dh;
    } rows[] = {{2560, 1440, 1920, 1080}, {1920, 1080, 1920, 1080}, {1366, 769, 1280, 721},
                {1280, 720, 1280, 720},   {3840, 2160, 1920, 1080}, {640, 360, 320, 180}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.sw) + "x" + std::to_string(row.sh) + " to " + std::to_string(row.dw) + "x" +
                     std::to_string(row.dh));
        auto picture = make_pattern_picture(row.sw, row.sh);
        // Something that differs from row to row, so that a half left
        // unwritten or written from the wrong rows shows.
        for (std::size_t i = 0; i < picture.size(); i += 4) picture[i] = static_cast<std::uint8_t>(i / 4 * 7 / row.sw);
        I420Frame alone, helped;
        ASSERT_TRUE(scale_to_i420(alone, picture, row.sw, row.sh, row.dw, row.dh, PixelFormat::Rgba));
        ASSERT_TRUE(scale_to_i420(helped, picture, row.sw, row.sh, row.dw, row.dh, PixelFormat::Rgba, helper.get()));
        EXPECT_EQ(helped.y, alone.y);
        EXPECT_EQ(helped.u, alone.u);
        EXPECT_EQ(helped.v, alone.v);
    }
}

TEST(CopyI420, OddSizesKeepTheirRowsAndAreCropped) {
    // 5 × 3: Y rows of stride 5, U and V rows of stride 3; every byte names
    // its plane, row and column, so a sheared copy shows.
    const std::uint32_t w0 = 5, h0 = 3;
    std::vector<std::uint8_t> px;
    for (std::uint32_t r = 0; r < h0; ++r)
        for (std::uint32_t c = 0; c < w0; ++c) px.push_back(static_cast<std::uint8_t>(10 * r + c));
    for (std::uint8_t plane : {100, 200})
        for (std::uint32_t r = 0; r < 2; ++r)
            for (std::uint32_t c = 0; c < 3; ++c) px.push_back(static_cast<std::uint8_t>(plane + 10 * r + c));
    ASSERT_EQ(px.size(), i420_bytes(w0, h0));

    I420Frame frame;
    ASSERT_TRUE(copy_i420(frame, px, w0, h0, 4, 2));
    EXPECT_EQ(frame.y, (std::vector<std::uint8_t>{0, 1, 2, 3, 10, 11, 12, 13}));
    EXPECT_EQ(frame.u, (std::vector<std::uint8_t>{100, 101}));
    EXPECT_EQ(frame.v, (std::vector<std::uint8_t>{200, 201}));

    px.pop_back();
    auto refused = copy_i420(frame, px, w0, h0, 4, 2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "26 bytes, demasiado pequeña para 4x2");
}

TEST(CopyI420, APictureLargerThanTheTargetIsScaled) {
    const std::uint32_t w0 = 1280, h0 = 720;
    std::vector<std::uint8_t> px(i420_bytes(w0, h0));
    std::fill(px.begin(), px.begin() + w0 * h0, 90);
    std::fill(px.begin() + w0 * h0, px.end(), 160);
    I420Frame frame;
    ASSERT_TRUE(copy_i420(frame, px, w0, h0, 720, 404));
    EXPECT_EQ(frame.width, 720u);
    EXPECT_EQ(frame.y.size(), 720u * 404);
    EXPECT_EQ(frame.u.size(), 360u * 202);
    EXPECT_EQ(frame.y[5000], 90);
    EXPECT_EQ(frame.v[5000], 160);
}

}  // namespace
}  // namespace tolvenar::video
