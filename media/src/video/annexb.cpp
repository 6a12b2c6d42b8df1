/*
 * Walks H.264 byte streams in two ways. The NAL functions look for start codes and hand out views
 * into the caller's bytes, on which remembering and repairing parameter sets are built; the type
 * checks scan the bytes directly and stop at the first match. The size reader takes a single SPS
 * unit and decodes it bit by bit through BitReader, where a read past the end yields nothing and
 * ends the parse.
 */
#include "video/annexb.h"

#include <algorithm>

namespace tolvenar::video {

namespace {

constexpr std::uint8_t START_CODE[] = {0, 0, 0, 1};

// Exp-Golomb bits of a NAL payload, with the emulation-prevention bytes
// (00 00 03) taken out as they are read.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    // Gives the highest unread bit first; m_bit is the number of bits still unread in the current
    // byte.
    std::optional<std::uint32_t> bit() {
        if (m_bit == 0 && !load()) return std::nullopt;
        --m_bit;
        return (m_current >> m_bit) & 1u;
    }
    // A count of 0 gives 0 without reading, which ue() relies on for its shortest code.
    std::optional<std::uint32_t> bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            auto b = bit();
            if (!b) return std::nullopt;
            value = (value << 1) | *b;
        }
        return value;
    }
    // Counts the zeros before the first 1, then reads as many bits again: 00101 has two zeros and
    // the rest 01, so it is 4 - 1 + 1 = 4.
    std::optional<std::uint32_t> ue() {
        int zeros = 0;
        for (;;) {
            auto b = bit();
            if (!b) return std::nullopt;
            if (*b) break;
            // With at most 31 zeros the largest result is 2^32 - 2, which still fits the return
            // type.
            if (++zeros > 31) return std::nullopt;
        }
        auto rest = bits(zeros);
        if (!rest) return std::nullopt;
        return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + *rest);
    }
    // Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2.
    std::optional<std::int64_t> se() {
        auto code = ue();
        if (!code) return std::nullopt;
        const std::int64_t k = *code;
        return (k & 1) ? (k + 1) / 2 : -(k / 2);
    }

private:
    bool load() {
        if (m_pos >= m_bytes.size()) return false;
        std::uint8_t byte = m_bytes[m_pos++];
        // The bytes 00 00 03 01 are read as 00 00 01. The count of zeros starts afresh after the
        // dropped 03, so a following 00 00 03 is recognised as well.
        if (m_zeros >= 2 && byte == 3) {
            m_zeros = 0;
            if (m_pos >= m_bytes.size()) return false;
            byte = m_bytes[m_pos++];
        }
        m_zeros = byte == 0 ? m_zeros + 1 : 0;
        m_current = byte;
        m_bit = 8;
        return true;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
    int m_zeros = 0;
    std::uint32_t m_current = 0;
    int m_bit = 0;
};

// The values are tracked only to know how many codes to consume: once next is 0, no further delta
// is in the stream. A first delta of -8 gives (8 - 8 + 256) % 256 = 0, so that one code stands for
// the whole list.
bool skip_scaling_list(BitReader& reader, int size) {
    std::int64_t last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            auto delta = reader.se();
            if (!delta || *delta < -128 || *delta > 127) return false;
            next = (last + *delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

// Profiles whose SPS carries the chroma, bit-depth and scaling fields. A wrong answer here would
// make the size reader take every later field from the wrong bits.
bool high_profile(std::uint32_t profile) {
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        return true;
    default:
        return false;
    }
}

// The start code's first byte and where the unit after it begins, from `from` on.
struct StartCode {
    std::size_t begin;
    std::size_t payload;
};
std::optional<StartCode> next_start_code(std::span<const std::uint8_t> bytes, std::size_t from) {
    for (std::size_t i = from; i + 3 <= bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            // For 00 00 00 01 the match is at index 1 and begin moves back to 0. The test against
            // `from` keeps begin from falling before the payload of the preceding unit.
            const std::size_t begin = i > from && bytes[i - 1] == 0 ? i - 1 : i;
            return StartCode{begin, i + 3};
        }
    }
    return std::nullopt;
}

}  // namespace

void for_each_nal(std::span<const std::uint8_t> bytes, const std::function<void(std::span<const std::uint8_t>)>& visit) {
    auto code = next_start_code(bytes, 0);
    // Bytes before the first start code are passed over, and the last unit runs to the end of the
    // input.
    while (code) {
        auto next = next_start_code(bytes, code->payload);
        const std::size_t end = next ? next->begin : bytes.size();
        if (end > code->payload) visit(bytes.subspan(code->payload, end - code->payload));
        code = next;
    }
}

// The spans point into `bytes`, so they hold only while that buffer lives and is not changed.
std::vector<std::span<const std::uint8_t>> split_annexb_nals(std::span<const std::uint8_t> bytes) {
    std::vector<std::span<const std::uint8_t>> out;
    for_each_nal(bytes, [&](std::span<const std::uint8_t> nal) { out.push_back(nal); });
    return out;
}

bool contains_nal_type(std::span<const std::uint8_t> bytes, std::uint8_t type) {
    // The bound leaves room for the byte after the start code; a start code at the very end
    // matches nothing.
    for (std::size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (bytes[i + 3] & 0x1F) == type) return true;
    return false;
}

bool contains_coded_slice(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
        const std::uint8_t type = bytes[i + 3] & 0x1F;
        if (type >= NAL_SLICE && type <= NAL_IDR) return true;
    }
    return false;
}

void remember_parameter_sets(ParameterSets& sets, std::span<const std::uint8_t> bytes) {
    for_each_nal(bytes, [&](std::span<const std::uint8_t> nal) {
        // The units are copied, since the sets have to outlive the bytes they came from.
        if (nal_type(nal) == NAL_SPS) sets.sps.emplace(nal.begin(), nal.end());
        if (nal_type(nal) == NAL_PPS) sets.pps.emplace(nal.begin(), nal.end());
    });
}

bool repair_access_unit(const ParameterSets& sets, std::vector<std::uint8_t>& access_unit) {
    if (!sets.sps || !sets.pps) return false;
    // These views point into access_unit, which is why the result is built in a separate buffer
    // and moved over only at the end.
    const auto nals = split_annexb_nals(access_unit);
    bool idr = false, sps = false, pps = false;
    for (const auto& nal : nals) {
        idr = idr || nal_type(nal) == NAL_IDR;
        sps = sps || nal_type(nal) == NAL_SPS;
        pps = pps || nal_type(nal) == NAL_PPS;
    }
    // When just one set is missing, both are still inserted, and the one already there stays
    // behind them.
    if (!idr || (sps && pps)) return false;
    std::vector<std::uint8_t> out;
    // The two inserted start codes take 8 of the 16 spare bytes; the others allow for units whose
    // 3-byte start code grows to 4. More growth merely reallocates.
    out.reserve(access_unit.size() + sets.sps->size() + sets.pps->size() + 16);
    auto append = [&](std::span<const std::uint8_t> nal) {
        out.insert(out.end(), std::begin(START_CODE), std::end(START_CODE));
        out.insert(out.end(), nal.begin(), nal.end());
    };
    bool inserted = false;
    for (const auto& nal : nals) {
        if (!inserted && nal_type(nal) != NAL_DELIMITER) {
            append(*sets.sps);
            append(*sets.pps);
            inserted = true;
        }
        append(nal);
    }
    access_unit = std::move(out);
    return true;
}

// Fields have no fixed position, so each one before the size must be read in order even when its
// value is not used. Tests such as `!r.bit()` ask whether the read succeeded, not whether the bit
// is 0.
std::optional<DeclaredSize> sps_declared_size(std::span<const std::uint8_t> sps_nal) {
    // Header, profile, constraint flags and level take one byte each.
    if (sps_nal.size() < 4 || nal_type(sps_nal) != NAL_SPS) return std::nullopt;
    BitReader r(sps_nal.subspan(1));
    const auto profile = r.bits(8);
    if (!profile || !r.bits(16)) return std::nullopt;  // constraint flags and level
    const auto id = r.ue();
    if (!id || *id > 31) return std::nullopt;
    if (high_profile(*profile)) {
        const auto chroma_format = r.ue();
        if (!chroma_format || *chroma_format > 3) return std::nullopt;
        if (*chroma_format == 3 && !r.bit()) return std::nullopt;
        // Declarators are evaluated from left to right, so luma is read before chroma; the same
        // holds for the size fields further down.
        const auto luma_depth = r.ue(), chroma_depth = r.ue();
        if (!luma_depth || *luma_depth > 6 || !chroma_depth || *chroma_depth > 6) return std::nullopt;
        if (!r.bit()) return std::nullopt;  // transform bypass
        const auto matrix = r.bit();
        if (!matrix) return std::nullopt;
        if (*matrix) {
            const int lists = *chroma_format != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i) {
                const auto present = r.bit();
                if (!present) return std::nullopt;
                // The first six lists have 16 entries, the rest 64.
                if (*present && !skip_scaling_list(r, i < 6 ? 16 : 64)) return std::nullopt;
            }
        }
    }
    const auto frame_num_bits = r.ue();
    if (!frame_num_bits || *frame_num_bits > 12) return std::nullopt;
    const auto poc_type = r.ue();
    if (!poc_type || *poc_type > 2) return std::nullopt;
    // Type 2 has no fields of its own, so it needs no branch.
    if (*poc_type == 0) {
        const auto lsb_bits = r.ue();
        if (!lsb_bits || *lsb_bits > 12) return std::nullopt;
    } else if (*poc_type == 1) {
        if (!r.bit() || !r.se() || !r.se()) return std::nullopt;
        const auto cycle = r.ue();
        if (!cycle || *cycle > 255) return std::nullopt;
        for (std::uint32_t i = 0; i < *cycle; ++i)
            if (!r.se()) return std::nullopt;
    }
    if (!r.ue() || !r.bit()) return std::nullopt;  // reference frames, gaps allowed
    const auto width_mbs = r.ue(), height_units = r.ue(), frame_mbs_only = r.bit();
    if (!width_mbs || !height_units || !frame_mbs_only) return std::nullopt;
    // Computed in 64 bits so that an absurd count is clamped below rather than wrapping to a small
    // size. A field of 119 gives 120 * 16 = 1920.
    const std::uint64_t width = (std::uint64_t{*width_mbs} + 1) * 16;
    // Without frame_mbs_only a unit covers two macroblock rows: 67 with the flag and 33 without it
    // both give 1088.
    const std::uint64_t height = (std::uint64_t{*height_units} + 1) * 16 * (*frame_mbs_only ? 1 : 2);
    constexpr std::uint64_t CLAMP = UINT32_MAX;
    return DeclaredSize{static_cast<std::uint32_t>(std::min(width, CLAMP)),
                        static_cast<std::uint32_t>(std::min(height, CLAMP))};
}

}  // namespace tolvenar::video
