/*
 * Tests the encoder and decoder against each other, the size limits on both sides, and the Annex B
 * helpers that split and repair access units. Pictures come from the generated pattern, while
 * streams the encoder would not produce are written by hand, bit by bit or as byte lists. Every
 * test makes its own codecs, so none depends on the order they run in.
 */
#include <gtest/gtest.h>

#include "video/annexb.h"
#include "video/h264_decoder.h"
#include "video/h264_encoder.h"
#include "video/pattern.h"

namespace tolvenar::video {
namespace {

I420Frame pattern_i420(std::uint32_t w, std::uint32_t h) {
    I420Frame frame;
    const auto px = make_pattern_picture(w, h);
    // Source and target sizes are equal, so this only converts the colours. EXPECT is used because
    // ASSERT cannot return from a function with a result.
    EXPECT_TRUE(scale_to_i420(frame, px, w, h, w, h, PixelFormat::Bgra));
    return frame;
}

// Writes the bits of a parameter set, for hand-made streams.
class BitWriter {
public:
    // Highest bit first, as H.264 headers are read; `count` may be at most 32.
    void bits(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
    }
    // Exp-Golomb code: value + 1 in binary, after as many zeros as it has bits behind its leading
    // one. For 2 that is 3, binary 11, so one zero goes in front and 011 is written.
    void ue(std::uint32_t value) {
        const std::uint64_t v = std::uint64_t{value} + 1;
        int length = 0;
        while ((v >> length) > 1) ++length;
        bits(0, length);
        bits(static_cast<std::uint32_t>(v), length + 1);
    }
    std::vector<std::uint8_t> finish() {
        // The stop bit is written even on a full byte, and zeros then fill the last byte: 5 bits
        // become 5 + 1 + 2.
        bit(1);  // the stop bit
        while (m_count % 8) bit(0);
        return m_bytes;
    }

private:
    void bit(std::uint32_t b) {
        // Each new byte starts as zero, so only ones need setting. Bit number 10 lands in the
        // second byte with the mask 0x80 >> 2 = 0x20.
        if (m_count % 8 == 0) m_bytes.push_back(0);
        if (b) m_bytes.back() |= static_cast<std::uint8_t>(0x80 >> (m_count % 8));
        ++m_count;
    }
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_count = 0;
};

// A baseline SPS declaring width_mbs × height_mbs macroblocks, after a start code.
std::vector<std::uint8_t> baseline_sps(std::uint32_t width_mbs, std::uint32_t height_mbs) {
    BitWriter w;
    w.bits(66, 8);  // profile
    w.bits(0, 8);
    w.bits(40, 8);  // level
    w.ue(0);        // id
    w.ue(0);        // frame number bits - 4
    w.ue(2);        // picture order type
    w.ue(1);        // reference frames
    w.bits(0, 1);
    // Sizes are coded in macroblocks less one: 4096 pixels are 256 macroblocks, written as 255. A
    // size of 0 would wrap around.
    w.ue(width_mbs - 1);
    w.ue(height_mbs - 1);
    w.bits(1, 1);  // frames only
    w.bits(1, 1);  // direct 8x8
    w.bits(0, 1);  // no cropping
    w.bits(0, 1);  // no VUI
    // A four-byte start code and the NAL header, whose low five bits are 7 for an SPS. No
    // emulation prevention bytes are added to the body, so it must not contain 0, 0 followed by a
    // value up to 3; the sizes used below do not produce that.
    std::vector<std::uint8_t> out = {0, 0, 0, 1, 0x67};
    const auto body = w.finish();
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST(H264, EncodedPatternDecodesCloseToItself) {
    auto encoder = SoftwareEncoder::create(30, 1'000'000, EncoderUsage::Screen);
    ASSERT_TRUE(encoder) << encoder.error().text;
    auto decoder = SoftwareDecoder::create();
    ASSERT_TRUE(decoder) << decoder.error().text;
    // Both sides are multiples of 16, so the picture fills 8 × 6 macroblocks exactly.
    const I420Frame frame = pattern_i420(128, 96);

    auto first = encoder->encode(frame, 1'000'000, 30);
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_EQ(*first, EncodedKind::KeyPicture);
    // Copied because output() only views the encoder's buffer, which later encode() calls
    // overwrite.
    const std::vector<std::uint8_t> key(encoder->output().begin(), encoder->output().end());
    EXPECT_TRUE(contains_idr_slice(key));
    const auto nals = split_annexb_nals(key);
    ASSERT_FALSE(nals.empty());
    ASSERT_EQ(nal_type(nals[0]), NAL_SPS);
    const auto declared = sps_declared_size(nals[0]);
    ASSERT_TRUE(declared);
    EXPECT_EQ(declared->width, 128u);
    EXPECT_EQ(declared->height, 96u);

    DecodedPicture picture;
    ASSERT_EQ(decoder->decode(key, picture), DecodeStatus::Picture);
    std::vector<std::uint8_t> rgba;
    picture_to_rgba(picture, rgba);
    ASSERT_EQ(picture.width, 128u);
    const auto difference = pattern_difference(rgba, picture.width, picture.height);
    ASSERT_TRUE(difference);
    // Lossy coding and the colour conversions rule out an exact match, so the difference is only
    // bounded.
    EXPECT_LT(*difference, 8.0);

    // The next one follows from the first; a forced one is a key frame again.
    auto second = encoder->encode(frame, 1'000'000, 30);
    ASSERT_TRUE(second);
    // Not compared with Picture, because the rate control may also skip this one and answer
    // Nothing.
    EXPECT_NE(*second, EncodedKind::KeyPicture);
    encoder->force_intra_frame();
    auto third = encoder->encode(frame, 1'000'000, 30);
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, EncodedKind::KeyPicture);
}

TEST(H264, SizeLimitOfTheEncoder) {
    // The refused rows are each one pixel over on a single side: 3841 on the longer, 2161 on the
    // shorter.
    struct Row {
        std::uint32_t w, h;
        bool ok;
    } rows[] = {{3840, 2160, true}, {2160, 3840, true}, {3841, 2000, false}, {2200, 2161, false}, {2, 2, true}};
    for (const auto& row : rows) EXPECT_EQ(encodable_size(row.w, row.h), row.ok) << row.w << "x" << row.h;

    auto encoder = SoftwareEncoder::create(30, 1'000'000, EncoderUsage::Screen);
    ASSERT_TRUE(encoder);
    I420Frame wide;
    // The buffers only need the right size, since encode() refuses the picture before reading a
    // pixel.
    size_i420_buffers(wide, 3842, 2);
    auto refused = encoder->encode(wide, 1'000'000, 30);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical");
    // A refused size leaves the encoder usable for the next picture.
    auto next = encoder->encode(pattern_i420(64, 64), 1'000'000, 30);
    ASSERT_TRUE(next) << next.error().text;
    EXPECT_EQ(*next, EncodedKind::KeyPicture);
}

TEST(H264, ParameterSetsTheDecoderRefusesToReadOn) {
    auto decoder = SoftwareDecoder::create();
    ASSERT_TRUE(decoder);
    DecodedPicture picture;
    // 4112 pixels wide: more than the cap, refused before the library.
    EXPECT_EQ(decoder->decode(baseline_sps(257, 10), picture), DecodeStatus::TooLarge);
    EXPECT_EQ(decoder->decode(baseline_sps(10, 257), picture), DecodeStatus::TooLarge);
    // A parameter set cut short cannot be checked, so it counts as broken.
    auto cut = baseline_sps(20, 20);
    // Seven bytes are the start code, the NAL header and two bytes of the body, so the data ends
    // before the level.
    cut.resize(7);
    EXPECT_EQ(decoder->decode(cut, picture), DecodeStatus::Failed);

    // 4096 is within the cap.
    const auto at_cap_sps = baseline_sps(256, 256);
    // The helper takes a NAL without its start code, so the first four bytes are skipped.
    const auto at_cap = sps_declared_size(std::span(at_cap_sps).subspan(4));
    ASSERT_TRUE(at_cap);
    EXPECT_EQ(at_cap->width, 4096u);

    // The decoder still takes a real stream afterwards.
    auto encoder = SoftwareEncoder::create(30, 500'000, EncoderUsage::Camera);
    ASSERT_TRUE(encoder);
    ASSERT_TRUE(encoder->encode(pattern_i420(64, 32), 500'000, 30));
    EXPECT_EQ(decoder->decode(encoder->output(), picture), DecodeStatus::Picture);
}

TEST(AnnexB, UnitsBetweenStartCodes) {
    // Mixes three- and four-byte start codes. The two in a row before 0x65 enclose an empty unit,
    // which must not be counted, hence three units.
    const std::vector<std::uint8_t> bytes = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 1, 0, 0, 1, 0x65, 9, 9};
    const auto nals = split_annexb_nals(bytes);
    ASSERT_EQ(nals.size(), 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(nals[0].begin(), nals[0].end()), (std::vector<std::uint8_t>{0x67, 1, 2}));
    EXPECT_EQ(std::vector<std::uint8_t>(nals[1].begin(), nals[1].end()), (std::vector<std::uint8_t>{0x68, 3}));
    EXPECT_EQ(std::vector<std::uint8_t>(nals[2].begin(), nals[2].end()), (std::vector<std::uint8_t>{0x65, 9, 9}));
    EXPECT_TRUE(contains_idr_slice(bytes));
    EXPECT_TRUE(contains_coded_slice(bytes));
    // Types 7 and 8 are parameter sets, so this unit holds no coded slice.
    EXPECT_FALSE(contains_coded_slice(std::vector<std::uint8_t>{0, 0, 1, 0x67, 0, 0, 1, 0x68}));
}

TEST(AnnexB, AKeyFrameWithoutItsParameterSetsGetsThemBack) {
    ParameterSets sets;
    remember_parameter_sets(sets, std::vector<std::uint8_t>{0, 0, 1, 0x67, 7, 7, 0, 0, 1, 0x68, 8});
    // An access unit delimiter (0x09) and an IDR slice, without parameter sets. The delimiter has
    // to stay first, so the remembered sets go between the two, and the rebuilt unit has four-byte
    // start codes throughout.
    std::vector<std::uint8_t> unit = {0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x65, 5, 5};
    ASSERT_TRUE(repair_access_unit(sets, unit));
    EXPECT_EQ(unit, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 7, 7, 0, 0, 0, 1, 0x68, 8,
                                               0, 0, 0, 1, 0x65, 5, 5}));
    // A key frame that has its sets, and a plain frame, stay as they are.
    std::vector<std::uint8_t> complete = {0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x65, 3};
    EXPECT_FALSE(repair_access_unit(sets, complete));
    // 0x41 has type 1, a slice that is not IDR, so no sets are added.
    std::vector<std::uint8_t> plain = {0, 0, 1, 0x41, 3};
    EXPECT_FALSE(repair_access_unit(sets, plain));
}

}  // namespace
}  // namespace tolvenar::video
