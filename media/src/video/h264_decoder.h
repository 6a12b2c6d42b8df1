// The software H.264 decoder (OpenH264) for received streams and the
// self-test, and the conversion of its pictures to RGBA. A parameter set
// that declares a picture larger than MAX_DECODED_SIDE on a side never
// reaches the library, which would allocate for it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "result/result.h"

class ISVCDecoder;

namespace tolvenar::video {

inline constexpr std::uint32_t MAX_DECODED_SIDE = 4096;

// Planes owned by the decoder, valid until its next call.
struct DecodedPicture {
    const std::uint8_t* y = nullptr;
    const std::uint8_t* u = nullptr;
    const std::uint8_t* v = nullptr;
    int y_stride = 0;
    int uv_stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

enum class DecodeStatus : std::uint8_t {
    Picture,    // `picture` holds it
    NoPicture,  // the decoder needs more data
    Failed,     // a broken stream, or a parameter set that does not parse
    TooLarge,   // refused before the library saw it
};

class SoftwareDecoder {
public:
    static Result<SoftwareDecoder> create();
    SoftwareDecoder(SoftwareDecoder&& other) noexcept;
    SoftwareDecoder& operator=(SoftwareDecoder&& other) noexcept;
    ~SoftwareDecoder();

    DecodeStatus decode(std::span<const std::uint8_t> access_unit, DecodedPicture& picture);

private:
    SoftwareDecoder() = default;
    ISVCDecoder* m_decoder = nullptr;
};

// Limited-range BT.709, as the encoders convert: R, G, B, A bytes, rows packed.
void picture_to_rgba(const DecodedPicture& picture, std::vector<std::uint8_t>& rgba);

}  // namespace tolvenar::video
