/*
 * Checks the GIF decoder, the encoder and the re-encoder against each other and against giflib.
 * Small animations are built from palette indices with make_gif and fed to the decoder, while
 * encoded output is read back through slurp, so mistakes shared by this program's own encoder and
 * decoder can still show. The helpers at the top build frames and pull raw facts out of a file,
 * such as the code size in front of each image. Random data comes from generators with fixed
 * seeds, so a failure repeats on the next run.
 */
#include "pictures/gif.h"

#include "pictures/gif_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tolvenar::pictures {
namespace {

using testing::make_gif;
using testing::slurp;
using testing::TestFrame;

// A frame that covers a whole w × h screen with one index. The delay is in hundredths of a second,
// as GIF stores it, unlike the milliseconds in GifFrame.
TestFrame full(int w, int h, std::uint8_t index, int delay_cs = 10) {
    return {0, 0, w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, index), delay_cs};
}

// Plain frames take red from the frame number and green from the pixel position, so neighbouring
// frames differ in red everywhere. Red wraps from frame 7 on: 7 × 40 = 280 becomes 24. Noisy
// frames draw all three colours from the generator.
std::vector<GifFrame> frames_of(std::size_t count, std::uint32_t width, std::uint32_t height, std::uint32_t delay,
                                bool noisy, std::uint8_t alpha = 255) {
    std::mt19937 random(7);
    std::vector<GifFrame> frames;
    for (std::size_t f = 0; f < count; ++f) {
        GifFrame frame{std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4), delay};
        for (std::size_t i = 0; i < frame.rgba.size(); i += 4) {
            const std::size_t pixel = i / 4;
            const std::uint8_t v = noisy ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(f * 40);
            frame.rgba[i] = v;
            frame.rgba[i + 1] = noisy ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(pixel % 200);
            frame.rgba[i + 2] = static_cast<std::uint8_t>(noisy ? random() : 90);
            frame.rgba[i + 3] = alpha;
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::vector<std::uint8_t> indices_of(const SavedImage& image) {
    return {image.RasterBits, image.RasterBits + image.ImageDesc.Width * image.ImageDesc.Height};
}

// The minimum code size stored before each frame's data, by walking the blocks.
std::vector<int> min_code_sizes(const std::vector<std::uint8_t>& gif) {
    std::vector<int> sizes;
    // Six signature bytes and seven of screen descriptor come first, then the global table. With
    // the flags 0xF7 the low three bits are 7, so the table takes 3 << 8 = 768 bytes and the first
    // block starts at 781.
    std::size_t at = 13 + ((gif[10] & 0x80) ? 3u << ((gif[10] & 7) + 1) : 0u);
    // Expects `at` on a size byte. Each step passes that byte and its data, and the final
    // increment passes the zero terminator.
    auto skip_blocks = [&] {
        while (at < gif.size() && gif[at] != 0) at += gif[at] + 1u;
        ++at;
    };
    while (at < gif.size()) {
        const std::uint8_t kind = gif[at++];
        if (kind == 0x21) {
            ++at;  // the label
            skip_blocks();
        } else if (kind == 0x2C) {
            // Nine bytes of position, size and flags. The code size follows directly only when the
            // image has no local colour table, which is how encode_gif_animation writes its
            // images.
            at += 9;
            sizes.push_back(gif[at++]);
            skip_blocks();
        } else {
            break;
        }
    }
    return sizes;
}

// Worked out separately from the encoder's bits_for, with the same floor of 2, so a test can
// compare the stored size with the indices giflib read back.
int bits_needed(const std::vector<std::uint8_t>& indices) {
    const int largest = *std::max_element(indices.begin(), indices.end());
    int bits = 2;
    while ((1 << bits) <= largest) ++bits;
    return bits;
}

GraphicsControlBlock control_of(const GifFileType* gif, int frame) {
    GraphicsControlBlock control{};
    EXPECT_EQ(DGifSavedExtensionToGCB(const_cast<GifFileType*>(gif), frame, &control), GIF_OK);
    return control;
}

TEST(GifDecode, DelaysScreensAndFrameCounts) {
    EXPECT_EQ(normalize_gif_delay(0), 100u);
    EXPECT_EQ(normalize_gif_delay(10), 20u);
    EXPECT_EQ(normalize_gif_delay(500), 500u);
    EXPECT_EQ(normalize_gif_delay(3000), 2000u);

    // Allows at most 3 frames of 4 × 4. decode_gif_frames does not look at the byte limit, so that
    // value has no effect here.
    const GifSpec spec{4, 4, 3, 1 << 20};
    auto frames = [](std::size_t n, int w = 4, int h = 4) {
        std::vector<TestFrame> out;
        // Index i + 1 gives each frame its own colour, and the delay of 0 leads to the 100 ms
        // default checked below.
        for (std::size_t i = 0; i < n; ++i) out.push_back(full(w, h, static_cast<std::uint8_t>(i + 1), 0));
        return out;
    };
    struct Row {
        const char* name;
        std::vector<std::uint8_t> gif;
        std::optional<std::size_t> frames;
    };
    std::vector<std::uint8_t> cut = make_gif(4, 4, frames(2));
    // Without the last 8 bytes the trailer is missing, so the decoder runs out of input instead of
    // reaching an end record.
    cut.erase(cut.end() - 8, cut.end());
    std::vector<TestFrame> outside = frames(2);
    outside[1].left = 2;  // 4 wide from x 2 on a 4-wide screen
    const Row rows[] = {
        {"two frames", make_gif(4, 4, frames(2)), 2},
        {"at the limit", make_gif(4, 4, frames(3)), 3},
        {"one over the limit is refused, not cut", make_gif(4, 4, frames(4)), std::nullopt},
        {"a still", make_gif(4, 4, frames(1)), std::nullopt},
        {"another screen size", make_gif(5, 4, frames(2, 5, 4)), std::nullopt},
        {"a frame outside the screen", make_gif(4, 4, outside), std::nullopt},
        {"cut short", cut, std::nullopt},
        {"not a GIF", std::vector<std::uint8_t>{'P', 'N', 'G', 0}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto decoded = decode_gif_frames(row.gif, spec);
        ASSERT_EQ(decoded.has_value(), row.frames.has_value());
        if (!decoded) continue;
        ASSERT_EQ(decoded->size(), *row.frames);
        for (const GifFrame& f : *decoded) {
            EXPECT_EQ(f.delay_ms, 100u);  // a delay of 0 shows for 100 ms
            EXPECT_EQ(f.rgba.size(), 64u);
        }
        // Index 1 of the test table is (1, 254, 0).
        EXPECT_EQ((std::vector<std::uint8_t>((*decoded)[0].rgba.begin(), (*decoded)[0].rgba.begin() + 4)),
                  (std::vector<std::uint8_t>{1, 254, 0, 255}));
    }
}

// Which damaged files still decode is left open. What counts is that an accepted one has from 2 to
// max_frames frames, each of the full size, and that no round crashes.
TEST(GifDecode, DamagedAnimationsFromOthersAreRefusedOrDecodedWithinTheirSpec) {
    // Frames of every disposal, a local rectangle and interlacing-free data:
    // then bytes flipped and the file cut, as a member could send them.
    std::vector<TestFrame> frames = {full(96, 96, 3)};
    // Every pixel carries the transparent index 9, so this frame draws nothing but still takes the
    // save and restore path. Its 30 × 40 rectangle needs 1,200 indices.
    frames.push_back({10, 20, 30, 40, std::vector<std::uint8_t>(1200, 9), 0, DISPOSE_PREVIOUS, 9});
    frames.push_back({0, 0, 96, 96, std::vector<std::uint8_t>(96 * 96, 5), 4, DISPOSE_BACKGROUND});
    const std::vector<std::uint8_t> good = make_gif(96, 96, frames);
    std::mt19937 random(17);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> bytes = good;
        for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
            bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
        // Every third round is also cut, to any length from 0 to one byte short of the whole.
        if (round % 3 == 0) bytes.resize(random() % bytes.size());
        // The undamaged screen matches only the talking size. The banner spec can accept a file
        // only if the damage happens to rewrite the screen to 400 × 160.
        for (const GifSpec& spec : {TALKING_GIF, BANNER_GIF}) {
            const auto decoded = decode_gif_frames(bytes, spec);
            if (!decoded) continue;
            ASSERT_GE(decoded->size(), 2u);
            ASSERT_LE(decoded->size(), spec.max_frames);
            for (const GifFrame& f : *decoded) ASSERT_EQ(f.rgba.size(), std::size_t{spec.width} * spec.height * 4);
        }
    }
}

TEST(GifDecode, FramesComposeOnOneCanvasWithTheirDisposals) {
    // 2 × 2: a full frame of index 10; one pixel of 20 at (1, 1), restored
    // afterwards; the top row with 30 and a transparent 40, cleared to the
    // background afterwards; one pixel of 50 at (1, 1).
    std::vector<TestFrame> frames = {full(2, 2, 10)};
    frames.push_back({1, 1, 1, 1, {20}, 10, DISPOSE_PREVIOUS});
    frames.push_back({0, 0, 2, 1, {30, 40}, 10, DISPOSE_BACKGROUND, 40});
    frames.push_back({1, 1, 1, 1, {50}, 10});
    std::vector<std::vector<std::uint8_t>> reds;
    const bool decoded = decode_gif(
        make_gif(2, 2, frames), [](int w, int h) { return w == 2 && h == 2; },
        [&](const GifCanvas& canvas, std::uint32_t) {
            std::vector<std::uint8_t> red;
            // The test table's red equals the index, so red alone tells which frame drew a pixel.
            // A transparent pixel is recorded as 0, an index none of these frames uses.
            for (std::size_t i = 0; i < 4; ++i) red.push_back(canvas.rgba[i * 4 + 3] ? canvas.rgba[i * 4] : 0);
            reds.push_back(red);
            return true;
        });
    ASSERT_TRUE(decoded);
    const std::vector<std::vector<std::uint8_t>> expected = {
        {10, 10, 10, 10},
        {10, 10, 10, 20},
        {30, 10, 10, 10},  // (1, 1) restored; (1, 0) transparent in the frame keeps 10
        {0, 0, 10, 50},    // the top row went back to the (transparent) background
    };
    EXPECT_EQ(reds, expected);
}

TEST(GifEncode, LzwRoundTripsThroughGiflibAtEveryCodeSize) {
    std::mt19937 random(3);
    struct Row {
        const char* name;
        int width, height;
        std::uint8_t largest;
    };
    // Sides stay below 256 because the header below writes only their low byte. At code size 8,
    // strings get the codes 258 to 4094, so a table is full after 3,837 of them and 30,000 noise
    // pixels need several clear codes.
    const Row rows[] = {
        {"two colours at the smallest code size", 7, 5, 1},
        {"four colours", 16, 16, 3},
        {"noise long enough to fill the table several times", 200, 150, 255},
        {"one pixel", 1, 1, 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::uint8_t> indices(static_cast<std::size_t>(row.width) * row.height);
        for (auto& i : indices) i = static_cast<std::uint8_t>(random() % (row.largest + 1u));
        // Random values could miss the largest index, so it is planted first. In the one-pixel row
        // it is the only index, which covers the path where the encoder's loop does not run.
        indices[0] = row.largest;
        int bits = 2;
        while ((1 << bits) <= row.largest) ++bits;
        // A minimal file around the data: header, table, one image.
        std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', static_cast<std::uint8_t>(row.width), 0,
                                         static_cast<std::uint8_t>(row.height), 0, 0xF7, 0, 0};
        // Adds the 256-entry colour table that 0xF7 announces. It can stay black, since the test
        // compares indices and not colours.
        gif.resize(gif.size() + 768, 0);
        gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, static_cast<std::uint8_t>(row.width), 0,
                               static_cast<std::uint8_t>(row.height), 0, 0});
        const auto data = lzw_encode(indices, bits);
        EXPECT_EQ(data.front(), bits);
        EXPECT_EQ(data.back(), 0);
        gif.insert(gif.end(), data.begin(), data.end());
        gif.push_back(0x3B);
        const auto read = slurp(gif);
        ASSERT_TRUE(read);
        ASSERT_EQ(read->ImageCount, 1);
        EXPECT_EQ(indices_of(read->SavedImages[0]), indices);
    }
}

TEST(GifEncode, WritesTheStructureDecodersRelyOn) {
    struct Row {
        const char* name;
        std::vector<GifFrame> frames;
        int disposal;
    };
    std::vector<GifFrame> see_through = frames_of(3, 12, 8, 70, false);
    // This is the first pixel of the middle frame alone, yet transparency is decided for the whole
    // file, so all three frames must ask for clearing.
    see_through[1].rgba[3] = 10;  // one pixel below alpha 128
    const Row rows[] = {
        {"opaque frames are drawn over each other", frames_of(3, 12, 8, 70, false), DISPOSE_DO_NOT},
        {"transparency clears each frame first", see_through, DISPOSE_BACKGROUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::uint8_t> bytes = encode_gif_animation(row.frames, 12, 8);
        ASSERT_GE(bytes.size(), 13u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
        EXPECT_EQ(bytes[10], 0xF7);
        EXPECT_EQ(bytes.back(), 0x3B);
        // The search below gives its length as 16, 11 characters and 5 bytes, because a plain
        // literal would end at its first zero byte and the loop count would go unchecked.
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(text.find(std::string("NETSCAPE2.0\x03\x01\x00\x00\x00", 16)), std::string::npos) << "loops forever";

        const auto read = slurp(bytes);
        ASSERT_TRUE(read);
        const std::vector<int> code_sizes = min_code_sizes(bytes);
        ASSERT_EQ(code_sizes.size(), 3u);
        EXPECT_EQ(read->SWidth, 12);
        EXPECT_EQ(read->SHeight, 8);
        ASSERT_TRUE(read->SColorMap);
        EXPECT_EQ(read->SColorMap->ColorCount, 256);
        ASSERT_EQ(read->ImageCount, 3);
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE(f);
            const SavedImage& image = read->SavedImages[f];
            EXPECT_EQ(image.ImageDesc.Width, 12);
            EXPECT_EQ(image.ImageDesc.Height, 8);
            EXPECT_FALSE(image.ImageDesc.ColorMap);
            const GraphicsControlBlock control = control_of(read.get(), f);
            EXPECT_EQ(control.TransparentColor, 255);
            EXPECT_EQ(control.DisposalMode, row.disposal);
            EXPECT_EQ(control.DelayTime, 7);
            const auto indices = indices_of(image);
            EXPECT_EQ(code_sizes[static_cast<std::size_t>(f)], bits_needed(indices)) << "the frame's own largest index";
            if (row.disposal == DISPOSE_BACKGROUND) {
                // Pixel 0 is opaque in frames 0 and 2. When a file has transparency the encoder
                // does not replace unchanged pixels with 255, so index 255 may appear here in
                // frame 1 only.
                EXPECT_EQ(indices[0] == 255, f == 1) << "only the see-through pixel is transparent";
            }
        }
    }
}

TEST(GifEncode, UnchangedPixelsOfOpaqueFramesAreLeftTransparent) {
    std::vector<GifFrame> frames = frames_of(2, 6, 6, 100, false);
    // The second frame is a copy except for pixel 0, which goes from (0, 0, 90) to (255, 0, 90).
    // Of the 36 pixels, the other 35 must therefore be written as 255.
    frames[1].rgba = frames[0].rgba;
    frames[1].rgba[0] = 255;  // one pixel changes
    frames[1].rgba[1] = 0;
    const auto read = slurp(encode_gif_animation(frames, 6, 6));
    ASSERT_TRUE(read);
    const auto second = indices_of(read->SavedImages[1]);
    EXPECT_NE(second[0], 255);
    EXPECT_EQ(std::count(second.begin(), second.end(), 255), 35);
}

TEST(GifMerge, GroupsKeepTheFirstPicturesAndAddTheirDelays) {
    auto delays = [](const std::vector<GifFrame>& frames) {
        std::vector<std::uint32_t> out;
        for (const GifFrame& f : frames) out.push_back(f.delay_ms);
        return out;
    };
    const auto thirty = frames_of(30, 2, 2, 20, false);
    // 30 frames into 10 make groups of 3, so each lasts 3 × 20 = 60 ms and the second group starts
    // at frame 3.
    EXPECT_EQ(delays(merge_gif_frames(thirty, 10)), std::vector<std::uint32_t>(10, 60));
    EXPECT_EQ(merge_gif_frames(thirty, 10)[1].rgba, thirty[3].rgba);
    EXPECT_EQ(delays(merge_gif_frames(frames_of(4, 2, 2, 20, false), 2)), (std::vector<std::uint32_t>{40, 40}));
    // The groups hold 3 and 2 frames: 6,000 ms is capped at 4,000, while the second sum is exactly
    // 4,000.
    EXPECT_EQ(delays(merge_gif_frames(frames_of(5, 2, 2, 2000, false), 2)), (std::vector<std::uint32_t>{4000, 4000}));
    // A target of 0 counts as 1, so all frames fall into one group.
    EXPECT_EQ(merge_gif_frames(frames_of(3, 2, 2, 20, false), 0).size(), 1u);
}

// A picked GIF of `count` frames at `delay_cs` hundredths, width × height.
std::vector<std::uint8_t> picked(int count, int delay_cs, int width, int height, bool noisy) {
    std::mt19937 random(11);
    std::vector<TestFrame> frames;
    for (int f = 0; f < count; ++f) {
        // Successive frames get different indices. The value wraps at 256, so frame 86 has 258 −
        // 256 = 2.
        TestFrame frame = full(width, height, static_cast<std::uint8_t>(f * 3), delay_cs);
        if (noisy)
            for (auto& i : frame.indices) i = static_cast<std::uint8_t>(random());
        frames.push_back(std::move(frame));
    }
    return make_gif(width, height, frames);
}

TEST(GifReencode, FrameRateFrameCountAndSizeLadder) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> gif;
        GifSpec spec;
        std::optional<std::size_t> frames;  // none: not re-encoded
        std::uint32_t delay_cs;             // of the first frame
    };
    // The expected values follow from the rate step. 4 frames of 20 ms play at 50 fps, so step is
    // 3 and the target (4 + 2) / 3 = 2, which makes pairs of 40 ms. A delay of 0 is read as 100
    // ms, so 12 frames play at 10 fps and step stays 1. The 100 frames also have step 1, and the
    // limit of 60 drops the last 40.
    const Row rows[] = {
        {"50 fps becomes every third frame at 60 ms", picked(30, 2, 50, 50, false), TALKING_GIF, 10, 6},
        {"4 frames at 50 fps merge in pairs", picked(4, 2, 50, 50, false), TALKING_GIF, 2, 4},
        {"delays of 0 play at 10 fps and are not merged", picked(12, 0, 50, 50, false), TALKING_GIF, 12, 10},
        {"100 frames at 10 fps keep their first 60", picked(100, 10, 96, 96, false), TALKING_GIF, 60, 10},
        {"a still is not re-encoded", picked(1, 10, 50, 50, false), TALKING_GIF, std::nullopt, 0},
        {"a wide banner is fitted to 400 × 160", picked(3, 10, 1000, 200, false), BANNER_GIF, 3, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto encoded = reencode_gif(row.gif, row.spec);
        ASSERT_EQ(encoded.has_value(), row.frames.has_value());
        if (!encoded) continue;
        EXPECT_LE(encoded->size(), row.spec.max_bytes);
        const auto read = slurp(*encoded);
        ASSERT_TRUE(read);
        EXPECT_EQ(static_cast<std::uint32_t>(read->SWidth), row.spec.width);
        EXPECT_EQ(static_cast<std::uint32_t>(read->SHeight), row.spec.height);
        EXPECT_EQ(static_cast<std::size_t>(read->ImageCount), *row.frames);
        EXPECT_EQ(control_of(read.get(), 0).DelayTime, static_cast<int>(row.delay_cs));
        // What the program writes, its own decoder reads back.
        EXPECT_TRUE(decode_gif_frames(*encoded, row.spec));
    }

    // Noise that no palette compresses: the frame count shrinks by a third
    // per attempt (48, 32, 21, 14, …) until the banner fits its limit.
    const auto noisy = reencode_gif(picked(48, 10, 400, 160, true), BANNER_GIF);
    // 48 frames at 10 fps pass the rate step unchanged and just meet the banner's frame limit, so
    // only the byte limit can reduce them.
    ASSERT_TRUE(noisy);
    EXPECT_LE(noisy->size(), BANNER_GIF.max_bytes);
    const auto read = slurp(*noisy);
    ASSERT_TRUE(read);
    // 48 is not in the list, so the test also demands that the first attempt was too big.
    const std::size_t ladder[] = {32, 21, 14, 9, 6, 4, 2};
    const std::size_t count = static_cast<std::size_t>(read->ImageCount);
    EXPECT_NE(std::find(std::begin(ladder), std::end(ladder), count), std::end(ladder)) << count;
    // Each kept frame stands for ⌈48 / count⌉ frames of 100 ms.
    EXPECT_EQ(control_of(read.get(), 0).DelayTime, static_cast<int>((48 + count - 1) / count * 10));
}

}  // namespace
}  // namespace tolvenar::pictures
