/*
 * Encodes I420 pictures through one OpenH264 handle that follows the size of the pictures it is
 * given. encode() compares each picture with `m_initialised` and sets the library up, or
 * reconfigures it, when the size differs. That setup uses the starting rates from create(); the
 * caller's current rates follow after the first EncodeFrame at the new size, which
 * `m_rates_applied` records. The finished bytes are gathered in `m_output`, which the next
 * encode() that gets past the library call overwrites.
 */
#include "video/h264_encoder.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <climits>
#include <string>

namespace tolvenar::video {

namespace {

Error library_error(const char* call, int rc) { return Error{std::string(call) + " falló (" + std::to_string(rc) + ")"}; }

}  // namespace

bool encodable_size(std::uint32_t width, std::uint32_t height) {
    // Comparing the longer and the shorter side makes the rule the same for both orientations.
    // 2200x2161 fails on its shorter side, although both sides are under 3840.
    return std::max(width, height) <= MAX_ENCODED_LONG_SIDE && std::min(width, height) <= MAX_ENCODED_SHORT_SIDE;
}

Result<SoftwareEncoder> SoftwareEncoder::create(std::uint32_t frame_rate, std::uint32_t bit_rate, EncoderUsage usage) {
    SoftwareEncoder encoder;
    const int rc = WelsCreateSVCEncoder(&encoder.m_encoder);
    if (rc != 0 || !encoder.m_encoder) return fail(library_error("WelsCreateSVCEncoder", rc));
    // Quiet from the start: the library logs while it is set up.
    int quiet = WELS_LOG_QUIET;
    encoder.m_encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    encoder.m_frame_rate = frame_rate;
    encoder.m_bit_rate = bit_rate;
    encoder.m_usage = usage;
    return encoder;
}

// The optionals are copied, not cleared, in `other`. That does no harm at its end, because its
// null handle makes the destructor return before it looks at them.
SoftwareEncoder::SoftwareEncoder(SoftwareEncoder&& other) noexcept
    : m_encoder(std::exchange(other.m_encoder, nullptr)), m_frame_rate(other.m_frame_rate),
      m_bit_rate(other.m_bit_rate), m_usage(other.m_usage), m_initialised(other.m_initialised),
      m_rates_applied(other.m_rates_applied), m_output(std::move(other.m_output)) {}

SoftwareEncoder& SoftwareEncoder::operator=(SoftwareEncoder&& other) noexcept {
    if (this != &other) {
        // `dropped` takes the old handle with its `m_initialised` state and frees it at the end of
        // this block. `m_encoder` is null by then, so the swap leaves `other` without a handle.
        SoftwareEncoder dropped(std::move(*this));
        std::swap(m_encoder, other.m_encoder);
        m_frame_rate = other.m_frame_rate;
        m_bit_rate = other.m_bit_rate;
        m_usage = other.m_usage;
        m_initialised = other.m_initialised;
        m_rates_applied = other.m_rates_applied;
        m_output = std::move(other.m_output);
    }
    return *this;
}

SoftwareEncoder::~SoftwareEncoder() {
    if (!m_encoder) return;
    if (m_initialised) m_encoder->Uninitialize();
    WelsDestroySVCEncoder(m_encoder);
    m_encoder = nullptr;
}

void SoftwareEncoder::force_intra_frame() { m_encoder->ForceIntraFrame(true); }

Result<void> SoftwareEncoder::initialise(std::uint32_t width, std::uint32_t height) {
    // Refused before any library call, with a text the callers can show.
    if (!encodable_size(width, height))
        return fail(Error{"Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical"});
    SEncParamExt p{};
    // Fills the whole structure with the library's defaults; the lines below change only what
    // matters here.
    if (const int rc = m_encoder->GetDefaultParams(&p); rc != 0) return fail(library_error("GetDefaultParams", rc));
    // Clamped because the library takes a signed int: 3,000,000,000 becomes 2,147,483,647 instead
    // of a negative rate.
    const int bit_rate = static_cast<int>(std::min<std::uint32_t>(m_bit_rate, INT_MAX));
    const float frame_rate = static_cast<float>(m_frame_rate);
    p.iUsageType = m_usage == EncoderUsage::Camera ? CAMERA_VIDEO_REAL_TIME : SCREEN_CONTENT_REAL_TIME;
    p.iPicWidth = static_cast<int>(width);
    p.iPicHeight = static_cast<int>(height);
    p.iTargetBitrate = bit_rate;
    p.iRCMode = RC_BITRATE_MODE;
    p.fMaxFrameRate = frame_rate;
    p.iTemporalLayerNum = 1;
    p.iSpatialLayerNum = 1;
    // With a single spatial layer, layer 0 has to repeat the size and rates of the whole stream.
    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = static_cast<int>(width);
    layer.iVideoHeight = static_cast<int>(height);
    layer.fFrameRate = frame_rate;
    layer.iSpatialBitrate = bit_rate;
    layer.iMaxSpatialBitrate = bit_rate;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    layer.sSliceArgument.uiSliceNum = 1;
    // Lets the rate control leave pictures out, which encode() reports as Nothing.
    p.bEnableFrameSkip = true;
    p.bEnableSceneChangeDetect = true;
    p.bEnableDenoise = false;
    p.bEnableBackgroundDetection = false;
    p.bEnableAdaptiveQuant = false;
    p.bEnableLongTermReference = false;
    p.iComplexityMode = LOW_COMPLEXITY;
    p.iMultipleThreadIdc = 1;
    p.iMinQp = 0;
    p.iMaxQp = 51;
    // Zero means no periodic key frames. They come with a new size, through force_intra_frame() or
    // from scene change detection.
    p.uiIntraPeriod = 0;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    p.iLoopFilterDisableIdc = 0;
    // A library already set up is reconfigured in place. The forced intra frame is needed because
    // pictures of the new size cannot build on those of the old one.
    if (m_initialised) {
        if (const int rc = m_encoder->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &p); rc != 0)
            return fail(library_error("SetOption", rc));
        if (const int rc = m_encoder->ForceIntraFrame(true); rc != 0) return fail(library_error("ForceIntraFrame", rc));
    } else {
        if (const int rc = m_encoder->InitializeExt(&p); rc != 0) return fail(library_error("InitializeExt", rc));
        int quiet = WELS_LOG_QUIET;
        if (const int rc = m_encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet); rc != 0)
            return fail(library_error("SetOption", rc));
        int format = videoFormatI420;
        if (const int rc = m_encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format); rc != 0)
            return fail(library_error("SetOption", rc));
    }
    // Recorded only after every step worked, since encode() takes this value as proof that the
    // library is ready for the size.
    m_initialised = std::pair{width, height};
    return {};
}

void SoftwareEncoder::set_rates(std::uint32_t bit_rate, std::uint32_t frame_rate) {
    SBitrateInfo info{};
    info.iLayer = SPATIAL_LAYER_ALL;
    info.iBitrate = static_cast<int>(std::min<std::uint32_t>(bit_rate, INT_MAX));
    m_encoder->SetOption(ENCODER_OPTION_BITRATE, &info);
    float rate = static_cast<float>(frame_rate);
    m_encoder->SetOption(ENCODER_OPTION_FRAME_RATE, &rate);
}

void SoftwareEncoder::apply_rates(std::uint32_t bit_rate, std::uint32_t frame_rate) {
    // Before the first encode() there is nothing to update: the rates are dropped here, and
    // encode() brings its own.
    if (m_rates_applied) set_rates(bit_rate, frame_rate);
}

Result<EncodedKind> SoftwareEncoder::encode(const I420Frame& picture, std::uint32_t bit_rate,
                                            std::uint32_t frame_rate) {
    const std::uint32_t w = picture.width, h = picture.height;
    // An empty optional differs from every pair, so the first picture takes this path too.
    if (m_initialised != std::pair{w, h}) {
        if (auto r = initialise(w, h); !r) {
            m_initialised.reset();  // the next picture starts again
            return fail(r.release_error());
        }
    }
    SSourcePicture source{};
    source.iColorFormat = videoFormatI420;
    source.iPicWidth = static_cast<int>(w);
    source.iPicHeight = static_cast<int>(h);
    source.iStride[0] = static_cast<int>(w);
    // Planes are packed and chroma is half as wide: a 128-pixel row has 64 bytes each of U and V.
    source.iStride[1] = source.iStride[2] = static_cast<int>(w / 2);
    // The library's structure has non-const pointers, hence the casts.
    source.pData[0] = const_cast<std::uint8_t*>(picture.y.data());
    source.pData[1] = const_cast<std::uint8_t*>(picture.u.data());
    source.pData[2] = const_cast<std::uint8_t*>(picture.v.data());
    SFrameBSInfo info{};
    const int rc = m_encoder->EncodeFrame(&source, &info);
    // The first picture of a size is therefore coded at the starting rates, and the caller's rates
    // count from the next one. This runs even when EncodeFrame failed.
    if (m_rates_applied != std::pair{w, h}) {
        set_rates(bit_rate, frame_rate);
        m_rates_applied = std::pair{w, h};
    }
    if (rc != 0) return fail(library_error("EncodeFrame", rc));
    // Cleared before the frame type is looked at, so a skipped picture leaves output() empty.
    // After a failed EncodeFrame the previous bytes are still there.
    m_output.clear();
    EncodedKind kind;
    switch (info.eFrameType) {
    case videoFrameTypeIDR:
    case videoFrameTypeI:
        kind = EncodedKind::KeyPicture;
        break;
    case videoFrameTypeP:
    case videoFrameTypeIPMixed:
        kind = EncodedKind::Picture;
        break;
    default:
        return EncodedKind::Nothing;
    }
    for (int l = 0; l < info.iLayerNum; ++l) {
        const SLayerBSInfo& layer = info.sLayerInfo[l];
        std::size_t bytes = 0;
        // A layer's NALs lie back to back in its buffer, so their lengths add up to one block to
        // copy: 15 and 8 bytes make 23.
        for (int n = 0; n < layer.iNalCount; ++n) bytes += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
        m_output.insert(m_output.end(), layer.pBsBuf, layer.pBsBuf + bytes);
    }
    return kind;
}

}  // namespace tolvenar::video
