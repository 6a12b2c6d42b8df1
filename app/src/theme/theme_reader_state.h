// The state of one reading of the theme file, shared by the reader and the
// value parsers; not used elsewhere.
#pragma once

#include "theme/theme_sheet.h"

#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace tolvenar::theme::detail {

// NotMentioned is the starting value, which keeps a rule that says nothing about a picture apart
// from one that says "none".
enum class PictureState : std::uint8_t { NotMentioned, None, Text };

// The optional fields stay empty until set, so an opacity written as 1 can be told from one never
// written. SheetLayer, with its plain defaults, no longer shows that difference.
struct ParsedLayer {
    LayerTarget target = LayerTarget::AllScreens;
    PictureState picture_state = PictureState::NotMentioned;
    std::string picture;
    std::optional<float> opacity, brightness, blur;
    std::optional<std::pair<float, float>> position;
    std::optional<bool> repeat;
    std::optional<SizeMode> size;
};

struct ThemeReader {
    struct Variable {
        std::string value;
        std::uint32_t line = 1;
    };
    std::unordered_map<std::string, Variable> variables;
    std::unordered_set<std::string> referenced;
    // A reference to an element is good only until the vector grows; don't keep one while another
    // layer may be added.
    std::vector<ParsedLayer> layers;
    std::vector<ThemeDiagnostic> messages;

    void push(DiagnosticKind kind, std::string text, std::uint32_t line);
    ParsedLayer& layer(LayerTarget target);
};

std::optional<Rgba> parse_css_color(ThemeReader& reader, std::string_view value, std::uint32_t line,
                                    int depth);
void set_layer_picture(ThemeReader& reader, LayerTarget target, std::string_view url_text,
                       std::uint32_t line);

}  // namespace tolvenar::theme::detail
