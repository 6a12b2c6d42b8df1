// H.264 access units in Annex B form: finding the NAL units, remembering
// parameter sets, putting them back in front of a key frame that lacks
// them, and reading the picture size a sequence parameter set declares.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tolvenar::video {

inline constexpr std::uint8_t NAL_SLICE = 1;
inline constexpr std::uint8_t NAL_IDR = 5;
inline constexpr std::uint8_t NAL_SPS = 7;
inline constexpr std::uint8_t NAL_PPS = 8;
inline constexpr std::uint8_t NAL_DELIMITER = 9;

inline std::uint8_t nal_type(std::span<const std::uint8_t> nal) { return nal.empty() ? 0 : nal[0] & 0x1F; }

// Calls `visit` with every NAL unit, start code excluded. A start code is
// 00 00 01, one byte longer when a 00 comes before it; empty units are
// skipped.
void for_each_nal(std::span<const std::uint8_t> bytes, const std::function<void(std::span<const std::uint8_t>)>& visit);
std::vector<std::span<const std::uint8_t>> split_annexb_nals(std::span<const std::uint8_t> bytes);

// True when some 00 00 01 is followed by a byte of that NAL type.
bool contains_nal_type(std::span<const std::uint8_t> bytes, std::uint8_t type);
// A slice of any kind (types 1 to 5).
bool contains_coded_slice(std::span<const std::uint8_t> bytes);
inline bool contains_idr_slice(std::span<const std::uint8_t> bytes) { return contains_nal_type(bytes, NAL_IDR); }

// The last SPS and PPS seen, without their start codes.
struct ParameterSets {
    std::optional<std::vector<std::uint8_t>> sps;
    std::optional<std::vector<std::uint8_t>> pps;
};
void remember_parameter_sets(ParameterSets& sets, std::span<const std::uint8_t> bytes);

// An IDR access unit without its SPS or PPS, when both are remembered, is
// rewritten with 4-byte start codes and the two sets inserted before the
// first unit that is not an access-unit delimiter. Returns whether it did.
bool repair_access_unit(const ParameterSets& sets, std::vector<std::uint8_t>& access_unit);

// The size in macroblocks, times 16, that an SPS declares (cropping is
// ignored: the decoder allocates for the whole). Nothing when the unit does
// not parse.
struct DeclaredSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
std::optional<DeclaredSize> sps_declared_size(std::span<const std::uint8_t> sps_nal);

}  // namespace tolvenar::video
