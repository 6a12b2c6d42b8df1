// A chosen file made into a community picture: read within a size limit,
// decoded within pixel and memory limits, cut to its centred square,
// scaled to 96 × 96, flattened onto the theme's raised surface and encoded
// as a JPEG small enough for the community's records. Runs on the frame
// thread when the file is chosen; every input to it is bounded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/gui_shell.h"
#include "result/result.h"
#include "theme/theme_colors.h"

namespace tolvenar::communities {

inline constexpr std::uint64_t MAX_COMMUNITY_PICTURE_FILE = 33'554'432;  // 32 MiB
inline constexpr int COMMUNITY_PICTURE_SIDE = 96;
inline constexpr std::size_t MAX_COMMUNITY_JPEG = 3768;
inline constexpr int COMMUNITY_JPEG_QUALITIES[] = {88, 80, 72, 64, 56, 48};

// The JPEG bytes, or a translated error text (not capitalised).
Result<std::vector<std::uint8_t>, std::string> prepare_community_picture(const std::filesystem::path& path);

// The decoded picture's steps after the file: crop, scale, flatten, encode.
Result<std::vector<std::uint8_t>, std::string> community_picture_from(const gui::Picture& picture,
                                                                      theme::Rgba background);

}  // namespace tolvenar::communities
