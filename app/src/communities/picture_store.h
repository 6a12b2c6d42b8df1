// Community pictures: kept on disk under their picture id, checked before
// they are decoded, decoded within small limits and turned into textures
// once per id.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "community/name_records.h"
#include "gui/gui_shell.h"
#include "gui/texture.h"
#include "result/result.h"

namespace tolvenar::communities {

using PictureId = std::array<std::uint8_t, 32>;

inline constexpr int MAX_PICTURE_SIDE = 384;
inline constexpr std::uint64_t MAX_PICTURE_DECODE_BYTES = 8 * 1024 * 1024;

// "<data folder>/comunidades/<64 hex digits>.jpg"; none without a data folder.
std::optional<std::filesystem::path> community_picture_path(const PictureId& id);
// The file's bytes when they are at most 3768 and give the id; none otherwise.
std::optional<std::vector<std::uint8_t>> load_community_picture(const PictureId& id);
// A JPEG of 3 to 3768 bytes, at most 384 × 384, as RGBA; none otherwise.
std::optional<gui::Picture> decode_community_picture(std::span<const std::uint8_t> bytes);
// Stores the bytes under their own id. No length check: callers limit them.
Result<void, std::string> write_community_picture(std::span<const std::uint8_t> bytes);

struct ImportedPicture {
    PictureId id{};
    std::uint8_t chunks = 0;
};
// None given: nothing to do. Otherwise the stored picture's id and record
// count, or "the community picture is too big" or the write's text.
Result<std::optional<ImportedPicture>, std::string> import_community_picture(
    std::optional<std::span<const std::uint8_t>> bytes);

// Textures by picture id; an empty entry marks a picture that is missing or
// does not decode, so that it is not read again until its entry goes.
using CommunityPictureCache = std::map<PictureId, std::optional<gui::Texture>>;

// "comunidad-" and the first 8 bytes of the id in hex.
std::string community_picture_texture_name(const PictureId& id);
// The cached texture, or the picture loaded, decoded and registered; null
// when it is missing or does not decode.
const gui::Texture* community_picture_texture(CommunityPictureCache& cache, const PictureId& id);

}  // namespace tolvenar::communities
