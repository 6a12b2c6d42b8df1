// The theme file "tema.css" as read: colours for the palette, background
// picture layers and the messages that tell the user what can't be used.
#pragma once

#include "theme/theme_colors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvenar::theme {

inline constexpr std::size_t THEME_FILE_MAX_BYTES = 262'144;
inline constexpr std::size_t MAX_THEME_MESSAGES = 20;

enum class LayerTarget : std::uint8_t { AllScreens = 0, HomeScreen = 1, CallScreen = 2 };
enum class SizeMode : std::uint8_t { Cover = 0, Contain = 1, Stretch = 2, Tile = 3 };

struct SheetLayer {
    LayerTarget target = LayerTarget::AllScreens;
    std::optional<std::string> picture;  // none: the file said "none"
    float x = 0.5f, y = 0.5f;
    float opacity = 1.f;
    float brightness = 1.f;
    float blur = 0.f;
    SizeMode size = SizeMode::Cover;
};

enum class DiagnosticKind : std::uint8_t {
    Brace = 0,
    NotUnderstood = 1,
    BadSelector = 2,
    NotChangeable = 3,
    StrayVariable = 4,
    VariableOutsideRoot = 5,
    NotAColor = 6,
    VarWithoutValue = 7,
    InvalidValue = 8,
    RemotePicture = 9,
    FileTooBig = 10,
};

// The English message of a kind; its one placeholder receives the text.
std::string_view diagnostic_message(DiagnosticKind kind);
std::string_view diagnostic_placeholder(DiagnosticKind kind);

struct ThemeDiagnostic {
    DiagnosticKind kind = DiagnosticKind::Brace;
    std::string text;
    std::uint32_t line = 1;
};

struct ThemeSheet {
    std::vector<std::pair<int, Rgba>> colors;  // palette order
    std::vector<SheetLayer> layers;            // order of first mention
    std::vector<ThemeDiagnostic> messages;     // by line, at most 20
};

ThemeSheet parse_theme_css(std::string_view text);

// Value syntax, exposed for the reader and for tests.
std::optional<float> parse_css_number(std::string_view text);
std::optional<float> parse_fraction(std::string_view text);
std::optional<float> parse_percentage(std::string_view text);
std::optional<std::pair<float, float>> parse_background_position(std::string_view lowered);
bool is_position_token(std::string_view token);
std::optional<std::string_view> find_url_function(std::string_view value);
bool is_remote_picture(std::string_view text);
std::array<std::uint8_t, 3> hsl_to_rgb(float hue, float saturation, float lightness);
Rgba premultiply_rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
std::string clip_for_message(std::string_view text);

// Text helpers shared by the reader: Unicode white space, ASCII lower case.
std::string_view trim_space(std::string_view text);
std::string ascii_lower(std::string_view text);

}  // namespace tolvenar::theme
