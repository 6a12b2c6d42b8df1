// The member preview that follows the invite in a room's code record: how
// many people are in the room and the first few of their names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::records {

inline constexpr std::uint8_t PREVIEW_MARKER = 0x4C;  // "L"
inline constexpr std::size_t PREVIEW_NAMES = 5;

struct MemberPreview {
    std::uint8_t member_count = 0;  // 255 stands for 255 or more
    std::vector<std::string> names;  // at most five, each cleaned
    bool operator==(const MemberPreview&) const = default;
};

// One line, runs of white space as one blank, at most 16 characters.
std::string clean_name_16(std::string_view text);

// The preview bytes of a room with `member_count` people whose names, in
// slot order (present members first, then held slots), are `names`.
std::vector<std::uint8_t> member_preview_bytes(std::size_t member_count, std::span<const std::string> names);

// Nothing when the bytes are not a preview; bytes after the last name are ignored.
std::optional<MemberPreview> read_member_preview(std::span<const std::uint8_t> bytes);

}  // namespace tolvenar::records
