// The badge list the maker signs ("tolvenar-insignias/1"): which badges
// exist, their pictures, rewards and goals, and the verification marks of
// communities. The same badge lines build the badges of a status document.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/maker_key.h"
#include "wire/records.h"

namespace tolvenar::documents {

inline constexpr std::size_t MAX_BADGES = 64;
inline constexpr std::size_t MAX_REWARDS = 16;
inline constexpr std::size_t MAX_MARKS = 200;

// The document's colour words, by code; 6 stands for every other word.
enum class BadgeColour : std::uint8_t {
    Gold = 0,    // "oro"
    Orange = 1,  // "naranja"
    Green = 2,   // "verde"
    Blue = 3,    // "azul"
    Violet = 4,  // "violeta"
    Pink = 5,    // "rosa"
    Neutral = 6, // any other word
    Red = 7,     // "rojo"
};

// The symbol painted while no picture is loaded; 4 stands for every other word.
enum class BadgeIcon : std::uint8_t {
    Crown = 0,     // "corona"
    Bug = 1,       // "bicho"
    Rocket = 2,    // "cohete"
    Shield = 3,    // "escudo"
    Default = 4,   // any other word
    Heart = 5,     // "corazon"
    Bolt = 6,      // "rayo"
    Brush = 7,     // "pincel"
    Trophy = 8,    // "trofeo"
    Note = 9,      // "nota"
    Gamepad = 10,  // "mando"
    Diamond = 11,  // "diamante"
    Flame = 12,    // "llama"
    Gift = 13,     // "regalo"
    Flag = 14,     // "bandera"
    Sparkles = 15, // "chispas"
};

struct BadgeImage {
    bool tinted = false;  // recoloured with the badge's colour
    std::array<std::uint8_t, 32> digest{};  // the name the web service serves the picture under
    bool operator==(const BadgeImage&) const = default;
};

struct Badge {
    std::string name;  // at most 32 characters, never empty
    BadgeColour colour = BadgeColour::Neutral;
    BadgeIcon icon = BadgeIcon::Default;
    std::string label;        // at most 24 characters, never empty
    std::string description;  // at most 80 characters
    std::optional<BadgeImage> image;
    std::vector<std::string> rewards;  // at most 16 reward ids
    std::optional<std::uint64_t> goal;  // never 0
    bool operator==(const Badge&) const = default;
};

// The badges of the list in the order of their "insignia" lines; none when
// the frame check fails.
std::optional<std::vector<Badge>> parse_badge_catalogue(const wire::Signed& document, const MakerKey& key);

// The 32-byte values of the lines that begin with `prefix` ("verificada " or
// "bloqueada "), in line order, at most 200; none when the frame check fails.
std::optional<std::vector<std::array<std::uint8_t, 32>>> verify_badge_document(const wire::Signed& document,
                                                                                const MakerKey& key,
                                                                                std::string_view prefix);

const Badge* find_badge_by_name(const std::vector<Badge>& badges, std::string_view name);

BadgeColour badge_colour_from_word(std::string_view word);
BadgeIcon badge_icon_from_word(std::string_view word);

namespace detail {
// Applies one "insignia", "imagen", "premio" or (with goals) "objetivo" line
// to the badges read so far; any other key and every malformed line change
// nothing.
enum class GoalLines : std::uint8_t { Read, Skip };
void apply_badge_line(std::vector<Badge>& badges, std::string_view key, std::string_view value, GoalLines goals);
}  // namespace detail

}  // namespace tolvenar::documents
