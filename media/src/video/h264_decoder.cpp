/*
 * Decodes one access unit at a time into the library's own I420 planes and turns them into packed
 * RGBA. decode() reads the declared sizes first and hands the unit to the library only if they
 * pass. Its result points into library memory, so picture_to_rgba() has to run before the next
 * decode(). The object owns the library handle, which is null after a move from it, and decode()
 * needs it set.
 */
#include "video/h264_decoder.h"

#include <libyuv.h>
#include <wels/codec_api.h>

#include <string>
#include <utility>

#include "video/annexb.h"

namespace tolvenar::video {

namespace {

// Every parameter set in the unit must parse and fit.
DecodeStatus check_parameter_sets(std::span<const std::uint8_t> access_unit) {
    // Picture stands for "nothing wrong so far", so a unit without an SPS passes. The first bad
    // SPS settles the result and later NALs are skipped.
    DecodeStatus status = DecodeStatus::Picture;
    for_each_nal(access_unit, [&](std::span<const std::uint8_t> nal) {
        if (status != DecodeStatus::Picture || nal_type(nal) != NAL_SPS) return;
        const auto size = sps_declared_size(nal);
        if (!size) status = DecodeStatus::Failed;
        else if (size->width > MAX_DECODED_SIDE || size->height > MAX_DECODED_SIDE) status = DecodeStatus::TooLarge;
    });
    return status;
}

}  // namespace

Result<SoftwareDecoder> SoftwareDecoder::create() {
    SoftwareDecoder decoder;
    const long created = WelsCreateDecoder(&decoder.m_decoder);
    if (created != 0 || !decoder.m_decoder)
        return fail(Error{"WelsCreateDecoder falló (" + std::to_string(created) + ")"});
    int quiet = WELS_LOG_QUIET;
    decoder.m_decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
    SDecodingParam param{};
    param.sVideoProperty.size = sizeof(param.sVideoProperty);
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    param.uiTargetDqLayer = 0xFF;
    // A broken stream waits for a key frame; concealed pictures would show
    // garbage instead.
    param.eEcActiveIdc = ERROR_CON_DISABLE;
    if (const long rc = decoder.m_decoder->Initialize(&param); rc != 0) {
        // Nulling the member keeps the destructor from uninitialising and destroying the same
        // handle again.
        WelsDestroyDecoder(std::exchange(decoder.m_decoder, nullptr));
        return fail(Error{"Initialize falló (" + std::to_string(rc) + ")"});
    }
    return decoder;
}

SoftwareDecoder::SoftwareDecoder(SoftwareDecoder&& other) noexcept
    : m_decoder(std::exchange(other.m_decoder, nullptr)) {}

SoftwareDecoder& SoftwareDecoder::operator=(SoftwareDecoder&& other) noexcept {
    // The old handle moves to `other`, whose destructor frees it.
    if (this != &other) std::swap(m_decoder, other.m_decoder);
    return *this;
}

SoftwareDecoder::~SoftwareDecoder() {
    if (!m_decoder) return;
    m_decoder->Uninitialize();
    WelsDestroyDecoder(m_decoder);
}

DecodeStatus SoftwareDecoder::decode(std::span<const std::uint8_t> access_unit, DecodedPicture& picture) {
    if (const DecodeStatus checked = check_parameter_sets(access_unit); checked != DecodeStatus::Picture)
        return checked;
    unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info{};
    const DECODING_STATE state =
        m_decoder->DecodeFrameNoDelay(access_unit.data(), static_cast<int>(access_unit.size()), planes, &info);
    if (state != dsErrorFree) return DecodeStatus::Failed;
    // No error and still no picture is normal, for example after a unit that holds only parameter
    // sets.
    if (info.iBufferStatus != 1) return DecodeStatus::NoPicture;
    const auto& buffer = info.UsrData.sSystemBuffer;
    // Checked while still signed: a negative size would turn into a huge unsigned one below.
    if (buffer.iWidth <= 0 || buffer.iHeight <= 0 || !planes[0] || !planes[1] || !planes[2]) return DecodeStatus::Failed;
    const auto width = static_cast<std::uint32_t>(buffer.iWidth);
    const auto height = static_cast<std::uint32_t>(buffer.iHeight);
    // The size the library reports is held to the same cap, which bounds the RGBA buffer at 4096 ×
    // 4096 × 4 = 67,108,864 bytes.
    if (width > MAX_DECODED_SIDE || height > MAX_DECODED_SIDE) return DecodeStatus::TooLarge;
    // U and V share one stride in this layout, so the second entry serves both.
    picture = DecodedPicture{planes[0], planes[1], planes[2], buffer.iStride[0], buffer.iStride[1], width, height};
    return DecodeStatus::Picture;
}

void picture_to_rgba(const DecodedPicture& picture, std::vector<std::uint8_t>& rgba) {
    // Four bytes a pixel without row padding: 128 × 96 gives 49,152 bytes.
    rgba.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
    // libyuv's "ABGR" is R, G, B, A in memory; "H" is BT.709.
    libyuv::H420ToABGR(picture.y, picture.y_stride, picture.u, picture.uv_stride, picture.v, picture.uv_stride,
                       rgba.data(), static_cast<int>(picture.width * 4), static_cast<int>(picture.width),
                       static_cast<int>(picture.height));
}

}  // namespace tolvenar::video
