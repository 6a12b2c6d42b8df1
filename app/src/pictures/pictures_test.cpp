/*
 * Tests the crop and resize functions, the JPEG quality ladder and the reading of picture files.
 * The pictures are built in memory, flat or filled with noise from fixed seeds, so that each run
 * sees the same pixels. Most cases sit right at a boundary, with one row that just fits and
 * another that misses by one. The JPEG tests also decode what was encoded, so encoder and decoder
 * check each other.
 */
#include "pictures/jpeg.h"
#include "pictures/picture_file.h"
#include "pictures/resample.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

namespace tolvenar::pictures {
namespace {

gui::Picture filled(int w, int h, std::array<std::uint8_t, 4> colour) {
    gui::Picture p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (std::size_t i = 0; i < p.rgba.size(); i += 4) std::copy(colour.begin(), colour.end(), p.rgba.begin() + i);
    return p;
}

// Opaque noise: each fourth byte is alpha and stays 255. Noise compresses badly, which makes the
// JPEG sizes differ clearly between qualities.
gui::Picture noise(int w, int h) {
    std::mt19937 random(5);
    gui::Picture p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (std::size_t i = 0; i < p.rgba.size(); ++i) p.rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(random());
    return p;
}

TEST(FitPicture, CropsTheCentredWindowOfTheTargetsAspect) {
    struct Row {
        const char* name;
        int w, h, target_w, target_h;
        CropRect crop;
    };
    // A 600 x 240 banner has the aspect 2.5. From 2000 x 500 that takes 500 * 2.5 = 1250 columns,
    // starting at (2000 - 1250) / 2 = 375; from 500 x 2000 it takes 500 / 2.5 = 200 rows, starting
    // at 900. In the last two rows the window is held to at least one pixel, and an odd remainder
    // rounds down: (40 - 1) / 2 gives 19.
    const Row rows[] = {
        {"a wide picture as banner", 2000, 500, 600, 240, {375, 0, 1250, 500}},
        {"a tall picture as banner", 500, 2000, 600, 240, {0, 900, 500, 200}},
        {"a square to a square", 300, 300, 96, 96, {0, 0, 300, 300}},
        {"an empty side counts as one", 0, 40, 96, 96, {0, 19, 1, 1}},
        {"a line", 1, 1000, 720, 450, {0, 499, 1, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CropRect c = fit_crop(row.w, row.h, row.target_w, row.target_h);
        EXPECT_EQ(c.left, row.crop.left);
        EXPECT_EQ(c.top, row.crop.top);
        EXPECT_EQ(c.width, row.crop.width);
        EXPECT_EQ(c.height, row.crop.height);
    }
}

TEST(FitPicture, ResizingKeepsFlatColoursAndLendsNothingFromTransparentPixels) {
    for (Filter filter : {Filter::Lanczos3, Filter::Triangle}) {
        SCOPED_TRACE(static_cast<int>(filter));
        const gui::Picture flat = fit_picture(filled(37, 23, {200, 40, 90, 255}), 96, 96, filter);
        // Stops here on a wrong size, since the loop below reads four bytes at a time.
        ASSERT_EQ(flat.rgba.size(), 96u * 96 * 4);
        for (std::size_t i = 0; i < flat.rgba.size(); i += 4)
            ASSERT_EQ((std::array<std::uint8_t, 4>{flat.rgba[i], flat.rgba[i + 1], flat.rgba[i + 2], flat.rgba[i + 3]}),
                      (std::array<std::uint8_t, 4>{200, 40, 90, 255}));

        // Left half opaque red, right half transparent blue: the colour of
        // every pixel that shows stays red.
        gui::Picture half = filled(20, 20, {255, 0, 0, 255});
        for (int y = 0; y < 20; ++y)
            for (int x = 10; x < 20; ++x) {
                std::uint8_t* px = &half.rgba[(static_cast<std::size_t>(y) * 20 + x) * 4];
                // Green is already 0 from the fill. The blue lies under alpha 0, so it must not
                // count in any average.
                px[0] = 0, px[2] = 255, px[3] = 0;
            }
        // 20 columns do not divide evenly into 7, so the middle ones blend pixels from both
        // halves.
        const gui::Picture small = fit_picture(half, 7, 7, filter);
        for (std::size_t i = 0; i < small.rgba.size(); i += 4) {
            // Pixels this faint hardly show, and their colour is not tested.
            if (small.rgba[i + 3] < 8) continue;
            EXPECT_GE(small.rgba[i], 250);
            EXPECT_LE(small.rgba[i + 2], 5) << "blue leaked from a transparent pixel";
        }
    }
}

TEST(FitPicture, EveryRowIsResizedOnItsOwnWhateverTheHeight) {
    // At the source's height nothing mixes rows: each row of the result is
    // that row resized alone, also in a last short group of rows.
    std::mt19937 random(11);
    // The heights cover even and odd counts. If rows are worked on in fours, for instance, 5, 7
    // and 9 leave one, three and one over.
    for (int height : {1, 2, 3, 4, 5, 7, 9}) {
        SCOPED_TRACE(height);
        gui::Picture p{53, height, std::vector<std::uint8_t>(53u * static_cast<std::size_t>(height) * 4)};
        // Alpha is random as well, so a mix-up between rows would show in the weighting of the
        // colours too.
        for (std::uint8_t& byte : p.rgba) byte = static_cast<std::uint8_t>(random());
        // The crop is the whole picture and the height stays the same, so just the width changes,
        // from 53 to 17.
        const gui::Picture whole = resize(p, CropRect{0, 0, 53, height}, 17, height, Filter::Lanczos3);
        for (int y = 0; y < height; ++y) {
            const std::size_t row_bytes = 53u * 4;
            const auto from = p.rgba.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * row_bytes);
            const gui::Picture row{53, 1, std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(row_bytes))};
            const gui::Picture alone = resize(row, CropRect{0, 0, 53, 1}, 17, 1, Filter::Lanczos3);
            const auto got = whole.rgba.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * 17 * 4);
            // Compares the bytes exactly, with no tolerance: a row must not depend on its place in
            // the picture.
            EXPECT_TRUE(std::equal(alone.rgba.begin(), alone.rgba.end(), got)) << "row " << y;
        }
    }
}

TEST(JpegLadder, TakesTheFirstQualityThatFitsElseRefuses) {
    const gui::Picture banner = noise(600, 240);
    const auto best = encode_jpeg(banner, 86);
    const auto next = encode_jpeg(banner, 78);
    ASSERT_TRUE(best && next);
    // The second row below depends on this: a limit one byte under the best size must still admit
    // the next quality.
    ASSERT_GT(best->size(), next->size());
    struct Row {
        const char* name;
        std::size_t limit;
        std::optional<std::size_t> size;
    };
    // The expected sizes come from the encoder itself, so they hold whatever it produces. A limit
    // equal to the size is still accepted; one byte less rejects quality 86 and leads to 78. The
    // last limit is too small for noise of this size even at quality 60.
    const Row rows[] = {
        {"the best quality fits", best->size(), best->size()},
        {"one byte less takes the next", best->size() - 1, next->size()},
        {"nothing fits", 3000, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto encoded = encode_jpeg_ladder(banner, BANNER_QUALITIES, row.limit);
        ASSERT_EQ(encoded.has_value(), row.size.has_value());
        if (!encoded) {
            // The comparison relies on tr giving back the English text in the test run.
            EXPECT_EQ(encoded.error(), "the image is too big");
            continue;
        }
        EXPECT_EQ(encoded->size(), *row.size);
        EXPECT_TRUE(starts_with_jpeg_magic(*encoded));
        // It reads back at its size.
        const auto decoded = decode_picture(*encoded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, 600);
        EXPECT_EQ(decoded->height, 240);
    }
}

TEST(PictureFile, SizeAndPixelLimitsComeFromTheFileAndTheHeader) {
    tolvenar::testing::TempDir dir;
    const auto jpeg = encode_jpeg(filled(64, 48, {10, 20, 30, 255}), 90);
    ASSERT_TRUE(jpeg);
    {
        // The block closes the stream, so the bytes are in the file before the cases below read
        // it.
        std::ofstream out(dir.path() / "a.jpg", std::ios::binary);
        out.write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    }
    struct Row {
        const char* name;
        std::size_t max_file;
        DecodeLimits limits;
        std::optional<PictureFailure> failure;
    };
    // The picture is 64 x 48, which decodes to 64 * 48 * 4 = 12288 bytes. The third row allows a
    // width of 63, the fourth one byte less than those 12288; in both, the remaining limits are
    // wide enough, so that a single check decides.
    const Row rows[] = {
        {"fits", jpeg->size(), {}, std::nullopt},
        {"one byte over the file limit", jpeg->size() - 1, {}, PictureFailure::FileTooBig},
        {"wider than allowed", jpeg->size(), {63, 100, 1 << 20}, PictureFailure::TooLarge},
        {"more pixels than allowed", jpeg->size(), {100, 100, 64 * 48 * 4 - 1}, PictureFailure::TooLarge},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto loaded = load_picture_file(dir.path() / "a.jpg", row.max_file, row.limits);
        ASSERT_EQ(loaded.is_error(), row.failure.has_value());
        if (row.failure) {
            EXPECT_EQ(loaded.error().failure, *row.failure);
        }
    }
    // The folder exists but is not a regular file, while the name in the next line does not exist
    // at all; the two must give different kinds.
    EXPECT_EQ(load_picture_file(dir.path(), 100).error().failure, PictureFailure::NotAFile);
    EXPECT_EQ(load_picture_file(dir.path() / "none", 100).error().failure, PictureFailure::System);
    // Nine bytes are too short for the WebP test, so this goes to stb_image, which finds no format
    // it knows.
    const std::uint8_t junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'};
    EXPECT_EQ(decode_picture(junk).error().failure, PictureFailure::Unreadable);
}

}  // namespace
}  // namespace tolvenar::pictures
