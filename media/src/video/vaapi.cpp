// The graphics card's H.264 encoder through VA-API: one render node, a
// low-delay stream of IDR and P pictures with one reference (a key frame
// every four seconds and whenever asked for), the driver writing the
// parameter sets and slice headers. The rate is the driver's own constant
// bit-rate control, told the target rate with every picture.
#include <fcntl.h>
#include <unistd.h>
#include <va/va.h>
#include <va/va_drm.h>
#include <va/va_enc_h264.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "video/hardware.h"
#include "video/vaapi.h"

namespace tolvenar::video {

namespace {

// Compresses NV12 pictures to H.264 on the graphics card, one at a time. The backend's open walks
// the render nodes, and the first device that starts is handed to the caller. Each encode call
// uploads a picture into the input surface, submits it with freshly built parameters, and collects
// the coded bytes before a deadline. A picture that misses its deadline stays pending, and the
// next call collects it instead of taking a new one. Frame numbers, order counts and the reference
// surface move on only in collect, so they follow the pictures that really came out.
constexpr std::uint32_t MAX_FRAME_NUM = 1u << 16;  // log2_max_frame_num = 16
// Both limits must match the log2 fields that submit writes into the sequence: 12 there plus the
// implied 4 gives 16 bits, so the counters wrap at 65536. Changing one side alone would break the
// numbering a decoder follows.
constexpr std::uint32_t MAX_POC_LSB = 1u << 16;    // log2_max_pic_order_cnt_lsb = 16

Error va_error(const char* what, VAStatus status) {
    return Error{std::string(what) + ": " + vaErrorStr(status)};
}

struct Choice {
    VAProfile profile = VAProfileNone;
    VAEntrypoint entrypoint = VAEntrypointEncSlice;
};

// The first H.264 profile the device encodes, the simplest first.
std::optional<Choice> h264_encoding(VADisplay display) {
    // The order is the preference, and profile counts before entry point: a card with Constrained
    // Baseline only in low-power form and Main in full form gets low-power Constrained Baseline.
    const std::array<VAProfile, 3> profiles = {VAProfileH264ConstrainedBaseline, VAProfileH264Main,
                                               VAProfileH264High};
    // vaQueryConfigEntrypoints writes into the caller's array without being told its size, so the
    // array must hold the driver's stated maximum.
    const int most = vaMaxNumEntrypoints(display);
    if (most <= 0) return std::nullopt;
    std::vector<VAEntrypoint> entrypoints(static_cast<std::size_t>(most));
    for (const VAProfile profile : profiles) {
        int count = 0;
        if (vaQueryConfigEntrypoints(display, profile, entrypoints.data(), &count) != VA_STATUS_SUCCESS) continue;
        // A low-power entry point is only remembered while the scan goes on, since a full one may
        // follow in the same profile's list and is taken at once.
        std::optional<Choice> low_power;
        for (int i = 0; i < count; ++i) {
            const VAEntrypoint entry = entrypoints[static_cast<std::size_t>(i)];
            if (entry == VAEntrypointEncSlice) return Choice{profile, entry};
            if (entry == VAEntrypointEncSliceLP) low_power = Choice{profile, entry};
        }
        if (low_power) return low_power;
    }
    return std::nullopt;
}

// Fills an unused reference slot. Zeroing alone is not enough, because 0 can be a real surface id;
// the invalid id and the invalid flag both mark the slot as empty.
VAPictureH264 no_picture() {
    VAPictureH264 picture{};
    picture.picture_id = VA_INVALID_SURFACE;
    picture.flags = VA_PICTURE_H264_INVALID;
    return picture;
}

// Owns the file descriptor, the VA display and everything made on them. After start succeeds,
// encode may be called repeatedly. There is one input surface and one coded buffer, so at most one
// picture can be in the card, and m_pending records whether one is.
class VaapiDevice final : public HardwareDevice {
public:
    VaapiDevice(int fd, VADisplay display) : m_fd(fd), m_display(display) {}
    // Releases in the reverse order of creation, with the descriptor last because the display
    // works through it. Each handle is tested first, so a device whose start stopped halfway is
    // cleaned up by the same path.
    ~VaapiDevice() override {
        // Never an endless wait, even for a card that hangs.
        if (m_pending)
            vaSyncSurface2(m_display, m_input,
                           static_cast<std::uint64_t>(std::chrono::nanoseconds(HARDWARE_CALL_LIMIT).count()));
        if (m_coded != VA_INVALID_ID) vaDestroyBuffer(m_display, m_coded);
        if (m_context != VA_INVALID_ID) vaDestroyContext(m_display, m_context);
        if (m_surfaces_made) vaDestroySurfaces(m_display, m_surfaces.data(), static_cast<int>(m_surfaces.size()));
        if (m_config != VA_INVALID_ID) vaDestroyConfig(m_display, m_config);
        vaTerminate(m_display);
        ::close(m_fd);
    }

    // Stores the settings, then creates config, surfaces, context and coded buffer in that order,
    // as each needs the ones before it. On failure it returns at once and leaves what was made to
    // the destructor.
    Result<void> start(Choice choice, std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate,
                       std::uint32_t bit_rate) {
        m_choice = choice;
        m_width = width;
        m_height = height;
        // A zero rate would make gop_size zero, turning every picture into a key frame, and would
        // put a zero time scale in the stream.
        m_frame_rate = std::max<std::uint32_t>(frame_rate, 1);
        m_bit_rate = std::max<std::uint32_t>(bit_rate, 1);
        // H.264 codes whole 16-pixel macroblocks, so sizes round up: 1920x1080 becomes 120 by 68
        // blocks, a coded picture of 1920x1088.
        m_mb_width = (width + 15) / 16;
        m_mb_height = (height + 15) / 16;
        if (const char* vendor = vaQueryVendorString(m_display)) m_name = vendor;

        std::array<VAConfigAttrib, 2> attribs{};
        attribs[0].type = VAConfigAttribRTFormat;
        attribs[1].type = VAConfigAttribRateControl;
        if (auto status = vaGetConfigAttributes(m_display, choice.profile, choice.entrypoint, attribs.data(), 2);
            status != VA_STATUS_SUCCESS)
            return fail(va_error("vaGetConfigAttributes", status));
        // The unsupported marker is itself a bit pattern, so it is ruled out before the value is
        // read as a mask of formats.
        if (attribs[0].value == VA_ATTRIB_NOT_SUPPORTED || !(attribs[0].value & VA_RT_FORMAT_YUV420))
            return fail(Error{"el codificador no toma YUV 4:2:0"});
        // The query returned a mask of all the formats on offer; creating the config needs the one
        // chosen, so the same entry is overwritten. The rate control entry is treated likewise
        // below.
        attribs[0].value = VA_RT_FORMAT_YUV420;
        const std::uint32_t modes = attribs[1].value == VA_ATTRIB_NOT_SUPPORTED ? 0 : attribs[1].value;
        // Constant rate is preferred and variable rate is the fallback. A driver offering neither
        // is refused, because the target given with each picture would then have no control mode
        // to act on.
        if (modes & VA_RC_CBR) m_rate_control = VA_RC_CBR;
        else if (modes & VA_RC_VBR) m_rate_control = VA_RC_VBR;
        else return fail(Error{"el codificador no controla la tasa de bits"});
        attribs[1].value = m_rate_control;
        if (auto status = vaCreateConfig(m_display, choice.profile, choice.entrypoint, attribs.data(), 2, &m_config);
            status != VA_STATUS_SUCCESS)
            return fail(va_error("vaCreateConfig", status));

        const unsigned surface_width = m_mb_width * 16, surface_height = m_mb_height * 16;
        if (auto status = vaCreateSurfaces(m_display, VA_RT_FORMAT_YUV420, surface_width, surface_height,
                                           m_surfaces.data(), static_cast<unsigned>(m_surfaces.size()), nullptr, 0);
            status != VA_STATUS_SUCCESS)
            return fail(va_error("vaCreateSurfaces", status));
        // The surface array starts as zeros, which does not mark it as unmade, so the destructor
        // relies on this flag instead of looking at the ids.
        m_surfaces_made = true;
        m_input = m_surfaces[0];
        if (auto status = vaCreateContext(m_display, m_config, static_cast<int>(surface_width),
                                          static_cast<int>(surface_height), VA_PROGRESSIVE, m_surfaces.data(),
                                          static_cast<int>(m_surfaces.size()), &m_context);
            status != VA_STATUS_SUCCESS)
            return fail(va_error("vaCreateContext", status));
        // Room for an uncompressed picture and then some: a coded picture never needs more.
        const unsigned coded_bytes = surface_width * surface_height * 3 / 2 + 64 * 1024;
        if (auto status = vaCreateBuffer(m_display, m_context, VAEncCodedBufferType, coded_bytes, 1, nullptr, &m_coded);
            status != VA_STATUS_SUCCESS)
            return fail(va_error("vaCreateBuffer", status));
        return {};
    }

    std::string name() const override { return m_name; }

    // Takes effect with the next submitted picture, since submit reads m_bit_rate anew each time;
    // a picture already in the card keeps the rate it was sent with. Zero is raised to 1.
    void set_bit_rate(std::uint32_t bit_rate) override { m_bit_rate = std::max<std::uint32_t>(bit_rate, 1); }

    // Gives back coded bytes, an empty optional when none are ready by the deadline, or a failure.
    // The bytes may belong to an earlier picture than the one passed in, so the caller should ask
    // took_picture whether this one was accepted.
    Result<std::optional<HardwareOutput>> encode(std::span<const std::uint8_t> nv12, SampleTiming,
                                                 bool force_key_frame, const ThreadClock& clock,
                                                 SteadyTime deadline) override {
        // A picture still in the card from a call that ran out of time comes
        // out first; the new one is dropped rather than queued behind it.
        m_took = false;
        // Returning here also keeps m_idr, the counters and the input surface untouched while the
        // card works; collect still needs them to describe the pending picture.
        if (m_pending) return collect(clock, deadline);
        // NV12 takes a full plane of luma and half as much chroma: 1920x1080 needs 3,110,400
        // bytes. Rows are expected tightly packed at the visible width.
        if (nv12.size() < static_cast<std::size_t>(m_width) * m_height * 3 / 2)
            return fail(Error{"imagen NV12 demasiado pequeña"});
        if (auto uploaded = upload(nv12); !uploaded) return fail(uploaded.release_error());

        // Without a finished picture there is nothing to predict from, so the first one has to be
        // IDR. At 30 frames a second gop_size is 120: the count reads 1 after a key frame and
        // reaches 120 just before the picture that starts the next group.
        m_idr = force_key_frame || !m_have_reference || m_since_idr >= gop_size();
        // An IDR picture empties the decoder's references, and its frame number must be 0, so the
        // numbering restarts with it.
        if (m_idr) {
            m_since_idr = 0;
            m_frame_num = 0;
            m_poc = 0;
        }
        if (auto submitted = submit(); !submitted) return fail(submitted.release_error());
        // Set only once the card has accepted the picture, so neither collect nor the destructor
        // waits for one that never went in.
        m_pending = true;
        m_took = true;
        return collect(clock, deadline);
    }

    // False after a call that only collected an earlier picture, and after one that failed before
    // or during submission.
    bool took_picture() const override { return m_took; }

private:
    // Copies the picture into the input surface, writing straight into its memory if the driver
    // can derive an image from it, or else through a separate NV12 image that vaPutImage
    // transfers.
    Result<void> upload(std::span<const std::uint8_t> nv12) {
        VAImage image{};
        bool derived = vaDeriveImage(m_display, m_input, &image) == VA_STATUS_SUCCESS;
        if (!derived) {
            VAImageFormat format{};
            format.fourcc = VA_FOURCC_NV12;
            format.byte_order = VA_LSB_FIRST;
            format.bits_per_pixel = 12;
            if (auto status = vaCreateImage(m_display, &format, static_cast<int>(m_mb_width * 16),
                                            static_cast<int>(m_mb_height * 16), &image);
                status != VA_STATUS_SUCCESS)
                return fail(va_error("vaCreateImage", status));
        }
        void* mapped = nullptr;
        // The outcome is kept here rather than returned early, so that a failed mapping still
        // reaches vaDestroyImage at the end.
        Result<void> result;
        if (auto status = vaMapBuffer(m_display, image.buf, &mapped); status != VA_STATUS_SUCCESS) {
            result = fail(va_error("vaMapBuffer", status));
        } else {
            auto* base = static_cast<std::uint8_t*>(mapped);
            const std::size_t luma = static_cast<std::size_t>(m_width) * m_height;
            // Source rows are m_width apart, but the driver's rows are image.pitches apart and
            // often wider, so a single copy of the whole plane would skew the picture.
            for (std::uint32_t row = 0; row < m_height; ++row)
                std::memcpy(base + image.offsets[0] + static_cast<std::size_t>(row) * image.pitches[0],
                            nv12.data() + static_cast<std::size_t>(row) * m_width, m_width);
            // Chroma has half the rows, each as many bytes as a luma row because U and V are
            // interleaved. At 1920x1080 it begins at byte 2,073,600 of the source.
            for (std::uint32_t row = 0; row < m_height / 2; ++row)
                std::memcpy(base + image.offsets[1] + static_cast<std::size_t>(row) * image.pitches[1],
                            nv12.data() + luma + static_cast<std::size_t>(row) * m_width, m_width);
            // The mapping ends before vaPutImage, so the driver does not read the image while it
            // is still mapped for writing.
            vaUnmapBuffer(m_display, image.buf);
            if (!derived) {
                if (auto status = vaPutImage(m_display, m_input, image.image_id, 0, 0, m_width, m_height, 0, 0,
                                             m_width, m_height);
                    status != VA_STATUS_SUCCESS)
                    result = fail(va_error("vaPutImage", status));
            }
        }
        vaDestroyImage(m_display, image.image_id);
        return result;
    }

    // A key frame every four seconds besides those asked for.
    std::uint32_t gop_size() const { return 4 * m_frame_rate; }

    // The two surfaces after the input swap roles through m_current. At 0 the card writes surface
    // 1 and predicts from surface 2; at 1 it is the other way round. They must never name the same
    // surface, or the reference would be overwritten while being read.
    VASurfaceID reconstructed() const { return m_surfaces[1 + m_current]; }
    VASurfaceID reference() const { return m_surfaces[2 - m_current]; }

    // Makes a one-element buffer holding the structure's contents. vaCreateBuffer copies them, so
    // the caller's structure can be a local; the returned id has to be destroyed by the caller.
    template <typename T>
    Result<VABufferID> parameter_buffer(VABufferType type, T& value) {
        VABufferID id = VA_INVALID_ID;
        if (auto status = vaCreateBuffer(m_display, m_context, type, sizeof(T), 1, &value, &id);
            status != VA_STATUS_SUCCESS)
            return fail(va_error("vaCreateBuffer", status));
        return id;
    }

    // Miscellaneous parameters travel as a type header followed directly by their payload, so both
    // are packed into one block of bytes before the buffer is made.
    template <typename T>
    Result<VABufferID> misc_buffer(VAEncMiscParameterType type, const T& value) {
        std::vector<std::uint8_t> bytes(sizeof(VAEncMiscParameterBuffer) + sizeof(T));
        auto* misc = reinterpret_cast<VAEncMiscParameterBuffer*>(bytes.data());
        misc->type = type;
        std::memcpy(misc->data, &value, sizeof(T));
        VABufferID id = VA_INVALID_ID;
        if (auto status = vaCreateBuffer(m_display, m_context, VAEncMiscParameterBufferType,
                                         static_cast<unsigned>(bytes.size()), 1, bytes.data(), &id);
            status != VA_STATUS_SUCCESS)
            return fail(va_error("vaCreateBuffer", status));
        return id;
    }

    // Describes the current picture from the member state and hands it to the card. It changes
    // none of that state: the counters move in collect, once the picture is done.
    Result<void> submit() {
        const bool baseline = m_choice.profile == VAProfileH264ConstrainedBaseline;

        VAEncSequenceParameterBufferH264 sequence{};
        sequence.level_idc = 41;
        sequence.intra_period = gop_size();
        sequence.intra_idr_period = gop_size();
        sequence.ip_period = 1;
        sequence.bits_per_second = m_bit_rate;
        // One reference and an ip_period of 1 mean no B pictures, so coding order equals display
        // order and no picture waits for a later one.
        sequence.max_num_ref_frames = 1;
        sequence.picture_width_in_mbs = static_cast<std::uint16_t>(m_mb_width);
        sequence.picture_height_in_mbs = static_cast<std::uint16_t>(m_mb_height);
        sequence.seq_fields.bits.chroma_format_idc = 1;
        sequence.seq_fields.bits.frame_mbs_only_flag = 1;
        sequence.seq_fields.bits.direct_8x8_inference_flag = 1;
        sequence.seq_fields.bits.log2_max_frame_num_minus4 = 12;
        sequence.seq_fields.bits.pic_order_cnt_type = 0;
        sequence.seq_fields.bits.log2_max_pic_order_cnt_lsb_minus4 = 12;
        if (m_width != m_mb_width * 16 || m_height != m_mb_height * 16) {
            // Crop offsets count chroma samples: two pixels each.
            sequence.frame_cropping_flag = 1;
            // For 1080 lines coded as 1088, the bottom offset is (1088 - 1080) / 2 = 4, which the
            // decoder turns back into 8 lines to hide.
            sequence.frame_crop_right_offset = (m_mb_width * 16 - m_width) / 2;
            sequence.frame_crop_bottom_offset = (m_mb_height * 16 - m_height) / 2;
        }
        sequence.vui_parameters_present_flag = 1;
        sequence.vui_fields.bits.timing_info_present_flag = 1;
        sequence.num_units_in_tick = 1;
        // H.264 timing counts two ticks for each frame: 30 frames a second gives a time scale of
        // 60.
        sequence.time_scale = 2 * m_frame_rate;

        VAEncPictureParameterBufferH264 picture{};
        picture.CurrPic.picture_id = reconstructed();
        picture.CurrPic.frame_idx = m_frame_num;
        picture.CurrPic.TopFieldOrderCnt = static_cast<std::int32_t>(m_poc);
        picture.CurrPic.BottomFieldOrderCnt = static_cast<std::int32_t>(m_poc);
        // Every slot is marked empty first; a P picture then fills slot 0 alone, and an IDR
        // picture leaves all of them empty.
        for (auto& frame : picture.ReferenceFrames) frame = no_picture();
        if (!m_idr) {
            picture.ReferenceFrames[0].picture_id = reference();
            // The reference is named by the numbers it was coded with, which collect saved, and
            // not by the current counters.
            picture.ReferenceFrames[0].frame_idx = m_reference_frame_num;
            picture.ReferenceFrames[0].flags = VA_PICTURE_H264_SHORT_TERM_REFERENCE;
            picture.ReferenceFrames[0].TopFieldOrderCnt = static_cast<std::int32_t>(m_reference_poc);
            picture.ReferenceFrames[0].BottomFieldOrderCnt = static_cast<std::int32_t>(m_reference_poc);
        }
        picture.coded_buf = m_coded;
        picture.frame_num = static_cast<std::uint16_t>(m_frame_num);
        picture.pic_init_qp = 26;
        picture.pic_fields.bits.idr_pic_flag = m_idr ? 1 : 0;
        // Every picture is kept as a reference, since the next P picture predicts from it.
        picture.pic_fields.bits.reference_pic_flag = 1;
        // Constrained Baseline does not allow CABAC, so it uses CAVLC; Main and High get CABAC,
        // which codes the same picture in fewer bits.
        picture.pic_fields.bits.entropy_coding_mode_flag = baseline ? 0 : 1;
        picture.pic_fields.bits.deblocking_filter_control_present_flag = 1;

        VAEncSliceParameterBufferH264 slice{};
        // One slice covers the whole picture: 120 by 68 blocks gives 8160.
        slice.num_macroblocks = m_mb_width * m_mb_height;
        slice.macroblock_info = VA_INVALID_ID;
        slice.slice_type = m_idr ? 2 : 0;  // I or P
        // Two IDR pictures in a row must carry different ids so that a decoder can tell them
        // apart; collect steps the id after each one.
        slice.idr_pic_id = static_cast<std::uint16_t>(m_idr_id);
        slice.pic_order_cnt_lsb = static_cast<std::uint16_t>(m_poc % MAX_POC_LSB);
        for (auto& frame : slice.RefPicList0) frame = no_picture();
        for (auto& frame : slice.RefPicList1) frame = no_picture();
        // The slice's list repeats the picture's reference entry, so the two descriptions cannot
        // disagree.
        if (!m_idr) slice.RefPicList0[0] = picture.ReferenceFrames[0];

        VAEncMiscParameterRateControl rate{};
        rate.bits_per_second = m_bit_rate;
        rate.target_percentage = 100;
        // The window is in milliseconds, so the rate is judged over one second.
        rate.window_size = 1000;
        VAEncMiscParameterFrameRate frame_rate{};
        frame_rate.framerate = m_frame_rate;
        VAEncMiscParameterHRD hrd{};
        // At 4,000,000 bits a second the buffer holds 2,000,000 bits and starts half full at
        // 1,000,000. A larger buffer would allow larger bursts and with them more delay.
        hrd.buffer_size = m_bit_rate / 2;  // half a second
        hrd.initial_buffer_fullness = m_bit_rate / 4;

        std::vector<VABufferID> buffers;
        // Destroys only the buffers listed so far, so it serves both a creation that failed midway
        // and the normal end. The coded buffer is not in the list and lives on for the next
        // picture.
        auto release = [&] {
            for (VABufferID id : buffers) vaDestroyBuffer(m_display, id);
        };
        auto add = [&](Result<VABufferID> id) {
            if (!id) return false;
            buffers.push_back(*id);
            return true;
        };
        // The chain stops at the first buffer that cannot be made, and the driver's own error text
        // gives way to the general message below.
        if (!add(parameter_buffer(VAEncSequenceParameterBufferType, sequence)) ||
            !add(parameter_buffer(VAEncPictureParameterBufferType, picture)) ||
            !add(parameter_buffer(VAEncSliceParameterBufferType, slice)) ||
            !add(misc_buffer(VAEncMiscParameterTypeRateControl, rate)) ||
            !add(misc_buffer(VAEncMiscParameterTypeFrameRate, frame_rate)) ||
            !add(misc_buffer(VAEncMiscParameterTypeHRD, hrd))) {
            release();
            return fail(Error{"el codificador no tomó sus parámetros"});
        }
        // Begin names the input surface as the picture to encode, while the reconstructed surface
        // is named in the picture parameters. Each step runs only if the one before succeeded.
        VAStatus status = vaBeginPicture(m_display, m_context, m_input);
        if (status == VA_STATUS_SUCCESS)
            status = vaRenderPicture(m_display, m_context, buffers.data(), static_cast<int>(buffers.size()));
        if (status == VA_STATUS_SUCCESS) status = vaEndPicture(m_display, m_context);
        release();
        if (status != VA_STATUS_SUCCESS) return fail(va_error("el codificador no aceptó la imagen", status));
        return {};
    }

    // Waits until `deadline` for the picture in the card and takes its bytes.
    Result<std::optional<HardwareOutput>> collect(const ThreadClock& clock, SteadyTime deadline) {
        auto waited = wait_for_card(
            [this](std::uint64_t nanos) { return vaSyncSurface2(m_display, m_input, nanos); }, clock, deadline);
        // Being late is not a failure: m_pending stays set, and the next encode comes straight
        // back here.
        if (waited && *waited == CardPicture::Late) return std::optional<HardwareOutput>{};
        m_pending = false;
        if (!waited) return fail(waited.release_error());

        HardwareOutput output;
        // m_idr still describes this picture, because encode does not reach the line that sets it
        // while one is pending.
        output.key_frame = m_idr;
        void* mapped = nullptr;
        if (auto status = vaMapBuffer(m_display, m_coded, &mapped); status != VA_STATUS_SUCCESS)
            return fail(va_error("vaMapBuffer", status));
        // The driver may split the coded picture into a chain of segments; they are joined in
        // order before the buffer is unmapped, after which their pointers are no longer valid.
        for (auto* segment = static_cast<VACodedBufferSegment*>(mapped); segment;
             segment = static_cast<VACodedBufferSegment*>(segment->next)) {
            const auto* bytes = static_cast<const std::uint8_t*>(segment->buf);
            output.bytes.insert(output.bytes.end(), bytes, bytes + segment->size);
        }
        vaUnmapBuffer(m_display, m_coded);

        // The picture just made is the next one's reference.
        m_reference_frame_num = m_frame_num;
        m_reference_poc = m_poc;
        // The surface just written becomes the reference, and the older one is free to be written
        // next.
        m_current = 1 - m_current;
        m_have_reference = true;
        ++m_since_idr;
        m_frame_num = (m_frame_num + 1) % MAX_FRAME_NUM;
        // The order count rises by 2 for each frame, one for each field: 0, 2, 4, and from 65534
        // back to 0.
        m_poc = (m_poc + 2) % MAX_POC_LSB;
        if (m_idr) m_idr_id = (m_idr_id + 1) % 65536;
        // A finished picture without bytes gives nothing to send, but the state above has already
        // moved on with it.
        if (output.bytes.empty()) return std::optional<HardwareOutput>{};
        return std::optional<HardwareOutput>(std::move(output));
    }

    int m_fd;
    VADisplay m_display;
    Choice m_choice;
    std::string m_name;
    std::uint32_t m_width = 0, m_height = 0, m_mb_width = 0, m_mb_height = 0;
    std::uint32_t m_frame_rate = 1, m_bit_rate = 1;
    std::uint32_t m_rate_control = VA_RC_CBR;
    VAConfigID m_config = VA_INVALID_ID;
    VAContextID m_context = VA_INVALID_ID;
    std::array<VASurfaceID, 3> m_surfaces{};  // input, then two reconstructed pictures taking turns
    bool m_surfaces_made = false;
    VASurfaceID m_input = VA_INVALID_SURFACE;
    VABufferID m_coded = VA_INVALID_ID;
    int m_current = 0;
    bool m_have_reference = false;
    bool m_pending = false;
    bool m_took = false;  // the last call's picture went into the card
    bool m_idr = true;
    std::uint32_t m_frame_num = 0, m_poc = 0, m_idr_id = 0, m_since_idr = 0;
    std::uint32_t m_reference_frame_num = 0, m_reference_poc = 0;
};

class VaapiBackend final : public HardwareBackend {
public:
    // Tries each node until a device starts completely. Nodes that do not open, initialise or
    // encode H.264 are passed over silently; a failure in start is remembered, the latest
    // replacing earlier ones, and returned if no other node works.
    Result<std::unique_ptr<HardwareDevice>> open(std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate,
                                                 std::uint32_t bit_rate) override {
        std::optional<Error> refused;
        // Linux numbers DRM render nodes from 128, so this covers renderD128 to renderD191.
        for (int node = 128; node < 192; ++node) {
            const std::string path = "/dev/dri/renderD" + std::to_string(node);
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) continue;
            VADisplay display = vaGetDisplayDRM(fd);
            int major = 0, minor = 0;
            if (!display || vaInitialize(display, &major, &minor) != VA_STATUS_SUCCESS) {
                ::close(fd);
                continue;
            }
            const auto choice = h264_encoding(display);
            if (!choice) {
                // The display has to end before its descriptor is closed, as it still uses it.
                vaTerminate(display);
                ::close(fd);
                continue;
            }
            // From this point a failed start needs no cleanup here: the device is destroyed at the
            // end of the loop step and its destructor ends the display and closes the descriptor.
            auto device = std::make_unique<VaapiDevice>(fd, display);  // owns both from here
            auto started = device->start(*choice, width, height, frame_rate, bit_rate);
            if (started) return std::unique_ptr<HardwareDevice>(std::move(device));
            refused = started.release_error();
        }
        return fail(refused ? *refused : Error{NO_HARDWARE_ENCODER});
    }
};

}  // namespace

Result<CardPicture> wait_for_card(const std::function<VAStatus(std::uint64_t)>& sync, const ThreadClock& clock,
                                  SteadyTime deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - clock.now()).count();
    // With 60 ms allowed and 20 ms gone, this passes 40,000,000 ns. A deadline already past gives
    // a negative number, which as unsigned would be an enormous wait, so it is held at 0 and
    // becomes a single look.
    const VAStatus status = sync(static_cast<std::uint64_t>(std::max<std::int64_t>(left, 0)));
    if (status == VA_STATUS_SUCCESS) return CardPicture::Ready;
    if (status == VA_STATUS_ERROR_TIMEDOUT) return CardPicture::Late;
    return fail(va_error("vaSyncSurface2", status));
}

std::shared_ptr<HardwareBackend> vaapi_backend() { return std::make_shared<VaapiBackend>(); }

}  // namespace tolvenar::video
