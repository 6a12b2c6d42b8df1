// Badge pictures: small PNG files the web service serves by their SHA-256
// hash, kept in the data folder's "insignias", decoded off the GUI thread
// into one process-wide cache, recoloured in the badge's tint when it asks
// for that, and painted; a badge without its picture shows its glyph on a
// disc of its tint.
#pragma once

#include "documents/badges.h"
#include "gui/gui_shell.h"
#include "gui/texture.h"
#include "task/clock.h"
#include "task/runtime.h"
#include "theme/theme_colors.h"
#include "util/http_client.h"

#include <imgui.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvenar::badges {

inline constexpr std::size_t BADGE_PICTURE_MAX_BYTES = 49'152;
inline constexpr std::size_t BADGE_PICTURE_MIN_BYTES = 8;
inline constexpr std::size_t BADGE_FOLDER_MAX_FILES = 64;
inline constexpr std::chrono::seconds BADGE_PICTURE_RETRY{300};
// A picture declaring more is not decoded: the file cap alone lets a few
// kilobytes ask for gigabytes of pixels.
inline constexpr int BADGE_PICTURE_MAX_SIDE = 1024;
inline constexpr std::uint64_t BADGE_PICTURE_MAX_DECODED = 16u << 20;
inline constexpr std::string_view BADGE_PICTURE_PATH = "api/insignia-imagen";

using Hash = std::array<std::uint8_t, 32>;

struct BadgePictureRef {
    Hash hash{};
    bool recolour = false;
    auto operator<=>(const BadgePictureRef&) const = default;
};

// The colour of a tint (2 follows the current accent).
theme::Rgba badge_tint_color(documents::BadgeColour tint);

// Between 8 and 49,152 bytes, the PNG signature, and the hash as digest.
bool badge_picture_bytes_valid(std::span<const std::uint8_t> bytes, const Hash& hash);
// None for undecodable bytes, a declared size over the limits included.
std::optional<gui::Picture> decode_badge_picture(std::span<const std::uint8_t> bytes);
// Moves coloured pixels toward the tint, or makes a grey picture a
// monochrome one in it; alpha is kept.
void recolour_badge_picture(gui::Picture& picture, theme::Rgba tint);

// "<64 hex>.png"
std::string badge_picture_file_name(const Hash& hash);
// Keeps the newest files named by a hash, never `kept`; other files stay.
void prune_badge_folder(const std::filesystem::path& folder, const std::filesystem::path& kept);

// The texture of the badge's picture, or none while it is missing (the
// picture is then asked for) or undecodable. GUI thread only.
const gui::Texture* tinted_badge_texture(const documents::Badge& badge);
// The picture rounded, or the glyph on a tinted disc, faded by opacity.
void paint_badge_icon(ImDrawList* draw, ImVec2 min, ImVec2 max, const documents::Badge& badge, float opacity);

// The pictures painters asked for that are due a fetch now; they become
// pending. One per hash; none recently failed.
std::vector<BadgePictureRef> take_wanted_badge_pictures(task::SteadyTime now);
// One task fetching them in turn: from the folder when a valid file is
// there, else from the web service; each result goes into the cache and
// asks for a frame.
void fetch_badge_images(task::Runtime& runtime, std::vector<BadgePictureRef> wanted, util::SharedPageEndpoint endpoint,
                        std::optional<std::filesystem::path> folder);

// What the cache holds for a hash, for tests: none, decoded or undecodable.
enum class BadgePictureState : std::uint8_t { Absent, Pending, Failed, Decoded, Undecodable };
BadgePictureState badge_picture_state(const Hash& hash);
// Textures made so far in the run, and those held now.
struct BadgeTextureCounts {
    std::size_t made = 0;
    std::size_t held = 0;
};
BadgeTextureCounts badge_texture_counts();
// Frees the textures; before the drawing context goes.
void release_badge_textures();
// Empties the cache and the textures (tests start from nothing).
void reset_badge_pictures_for_testing();

}  // namespace tolvenar::badges
