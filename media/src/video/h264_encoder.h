// The software H.264 encoder (OpenH264) as the encoder threads use it: made
// once per source with its starting rates, initialised for the size of the
// picture at hand, and told the rates the adaptation decides.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "result/result.h"
#include "video/i420.h"

class ISVCEncoder;

namespace tolvenar::video {

// OpenH264 refuses larger pictures; the text is its own limit's wording.
inline constexpr std::uint32_t MAX_ENCODED_LONG_SIDE = 3840;
inline constexpr std::uint32_t MAX_ENCODED_SHORT_SIDE = 2160;

// What OpenH264 was asked for: screen content, or camera video (also the
// 60-frames-per-second screen preset, whose motion suits it better).
enum class EncoderUsage : std::uint8_t {
    Screen,
    Camera,
};

enum class EncodedKind : std::uint8_t {
    Nothing,  // skipped by the rate control: nothing to send
    Picture,
    KeyPicture,
};

class SoftwareEncoder {
public:
    static Result<SoftwareEncoder> create(std::uint32_t frame_rate, std::uint32_t bit_rate, EncoderUsage usage);
    SoftwareEncoder(SoftwareEncoder&& other) noexcept;
    SoftwareEncoder& operator=(SoftwareEncoder&& other) noexcept;
    ~SoftwareEncoder();

    std::uint32_t starting_frame_rate() const { return m_frame_rate; }
    std::uint32_t starting_bit_rate() const { return m_bit_rate; }

    // The next picture comes out as an IDR picture.
    void force_intra_frame();
    // Initialises for the picture's size when it is new, encodes it and, on a
    // new size, applies the given rates. The bytes are in output().
    Result<EncodedKind> encode(const I420Frame& picture, std::uint32_t bit_rate, std::uint32_t frame_rate);
    // The last picture's access unit, start codes included.
    std::span<const std::uint8_t> output() const { return m_output; }
    // Tells the encoder new rates, once it has been used at some size.
    void apply_rates(std::uint32_t bit_rate, std::uint32_t frame_rate);

private:
    SoftwareEncoder() = default;
    Result<void> initialise(std::uint32_t width, std::uint32_t height);
    void set_rates(std::uint32_t bit_rate, std::uint32_t frame_rate);

    ISVCEncoder* m_encoder = nullptr;
    std::uint32_t m_frame_rate = 0;
    std::uint32_t m_bit_rate = 0;
    EncoderUsage m_usage = EncoderUsage::Screen;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> m_initialised;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> m_rates_applied;
    std::vector<std::uint8_t> m_output;
};

// The size rule: the longer side at most 3840, the shorter at most 2160.
bool encodable_size(std::uint32_t width, std::uint32_t height);

}  // namespace tolvenar::video
