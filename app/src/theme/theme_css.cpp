/*
 * Reads a small subset of CSS into a ThemeSheet of palette colours, background layers and
 * messages. parse_theme_css blanks comments, walks the blocks and passes each block's inside to
 * read_declarations, which hands every declaration to apply_declaration once per target. These
 * steps only collect into one ThemeReader; finish_theme_sheet turns that into the result, so
 * colours are resolved after the whole text has been read. Bad input adds a message and reading
 * goes on where it can. Blanking keeps the text's length, so positions in it still give the right
 * line.
 */
#include "theme/theme_reader_state.h"

#include <algorithm>

namespace tolvenar::theme {

// The word in braces must be the one diagnostic_placeholder returns for the same kind, so a new
// kind needs an entry in both functions.
std::string_view diagnostic_message(DiagnosticKind kind) {
    switch (kind) {
    case DiagnosticKind::Brace: return "a curly bracket is missing or left over";
    case DiagnosticKind::NotUnderstood: return "this can't be understood: {text}";
    case DiagnosticKind::BadSelector: return "{name} isn't a part of Tolvenar (use :root, .app, .home or .room)";
    case DiagnosticKind::NotChangeable: return "{name} can't be changed";
    case DiagnosticKind::StrayVariable: return "--{name} isn't a Tolvenar color";
    case DiagnosticKind::VariableOutsideRoot: return "--{name} goes in :root";
    case DiagnosticKind::NotAColor: return "{value} isn't a color";
    case DiagnosticKind::VarWithoutValue: return "var(--{name}) has no value";
    case DiagnosticKind::InvalidValue: return "{value} isn't a valid value";
    case DiagnosticKind::RemotePicture: return "{url}: only pictures from this PC, not from the internet or the network";
    case DiagnosticKind::FileTooBig: return "the file is too big";
    }
    return "";
}

std::string_view diagnostic_placeholder(DiagnosticKind kind) {
    switch (kind) {
    case DiagnosticKind::NotUnderstood: return "text";
    case DiagnosticKind::BadSelector:
    case DiagnosticKind::NotChangeable:
    case DiagnosticKind::StrayVariable:
    case DiagnosticKind::VariableOutsideRoot:
    case DiagnosticKind::VarWithoutValue: return "name";
    case DiagnosticKind::NotAColor:
    case DiagnosticKind::InvalidValue: return "value";
    case DiagnosticKind::RemotePicture: return "url";
    // Brace and FileTooBig have no placeholder in their messages.
    default: return "";
    }
}

namespace detail {

// Past the limit, messages are dropped without notice. The ones kept are the first found, not
// those with the lowest lines, because sorting by line happens only at the end.
void ThemeReader::push(DiagnosticKind kind, std::string text, std::uint32_t line) {
    if (messages.size() < MAX_THEME_MESSAGES) messages.push_back({kind, std::move(text), line});
}

// Finds the target's layer or adds it, so there is at most one per target: a second .home block
// adds to the first one's settings. Layers stay in order of first use, and the finished sheet
// keeps that order.
ParsedLayer& ThemeReader::layer(LayerTarget target) {
    for (auto& l : layers)
        if (l.target == target) return l;
    ParsedLayer created;
    created.target = target;
    layers.push_back(std::move(created));
    return layers.back();
}

}  // namespace detail

namespace {

using detail::ParsedLayer;
using detail::PictureState;
using detail::ThemeReader;

// Turns a position in the text into a line number by binary search over the stored line feeds, so
// looking up many positions does not scan the text again.
class Lines {
public:
    explicit Lines(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') m_feeds.push_back(i);
    }
    std::uint32_t at(std::size_t position) const {
        return 1 + static_cast<std::uint32_t>(
                       std::lower_bound(m_feeds.begin(), m_feeds.end(), position) - m_feeds.begin());
    }

private:
    std::vector<std::size_t> m_feeds;
};

// The tokens are views into the given text, which must outlive them. Blank text gives an empty
// list, so callers test the size before reading t[0].
std::vector<std::string_view> split_ws(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (i < text.size()) {
        while (i < text.size() && space(text[i])) ++i;
        std::size_t j = i;
        while (j < text.size() && !space(text[j])) ++j;
        if (j > i) tokens.push_back(text.substr(i, j - i));
        i = j;
    }
    return tokens;
}

// Comments become spaces (line feeds kept); an unclosed one hides the rest.
std::string blank_comments(std::string_view text, ThemeReader& reader, const Lines& lines) {
    std::string out(text);
    std::size_t pos = 0;
    for (;;) {
        const auto open = out.find("/*", pos);
        if (open == std::string::npos) break;
        auto close = out.find("*/", open + 2);
        const bool closed = close != std::string::npos;
        if (!closed) {
            reader.push(DiagnosticKind::Brace, "", lines.at(open));
            close = out.size();
        } else {
            close += 2;
        }
        // Characters are overwritten, not erased: the length and the line feeds must stay, because
        // line numbers come from the original input.
        for (std::size_t i = open; i < close; ++i)
            if (out[i] != '\n') out[i] = ' ';
        if (!closed) break;
        pos = close;
    }
    return out;
}

// Reads a chain such as "blur(80px) brightness(0.5)" piece by piece, each ending at a closing
// bracket. The layer is written only after every piece has been understood, so a bad value leaves
// the earlier filter as it was.
void apply_filter(ParsedLayer& layer, ThemeReader& reader, std::string_view v, std::uint32_t line) {
    const std::string lv = ascii_lower(v);
    if (lv == "none") {
        layer.blur = 0.f;
        layer.brightness = 1.f;
        return;
    }
    // A function that is not named goes back to its neutral value at the end: "blur(4px)" also
    // sets brightness to 1. If one is named twice, the last one counts.
    std::optional<float> blur, brightness;
    std::size_t start = 0;
    while (start < v.size()) {
        auto close = v.find(')', start);
        const std::string_view piece =
            trim_space(v.substr(start, close == std::string_view::npos ? std::string_view::npos : close - start));
        start = close == std::string_view::npos ? v.size() : close + 1;
        // Blanks after the last bracket would otherwise be reported as a bad piece.
        if (piece.empty()) continue;
        const auto paren = piece.find('(');
        if (paren == std::string_view::npos) {
            reader.push(DiagnosticKind::InvalidValue, clip_for_message(v), line);
            return;
        }
        const std::string name = ascii_lower(trim_space(piece.substr(0, paren)));
        const std::string_view argument = piece.substr(paren + 1);
        if (name == "brightness") {
            brightness = parse_fraction(argument);
            if (!brightness) {
                reader.push(DiagnosticKind::InvalidValue, clip_for_message(v), line);
                return;
            }
        } else if (name == "blur") {
            std::string_view a = trim_space(argument);
            if (a.size() >= 2 && a.substr(a.size() - 2) == "px") a = trim_space(a.substr(0, a.size() - 2));
            auto n = parse_css_number(a);
            if (!n) {
                reader.push(DiagnosticKind::InvalidValue, clip_for_message(v), line);
                return;
            }
            // The px unit is optional, and the radius is held to 0..64, so "blur(80px)" gives 64.
            blur = std::clamp(*n, 0.f, 64.f);
        } else {
            reader.push(DiagnosticKind::InvalidValue, clip_for_message(v), line);
            return;
        }
    }
    layer.blur = blur.value_or(0.f);
    layer.brightness = brightness.value_or(1.f);
}

// Expects the name in lower case already. The value comes in its original case, because picture
// paths and messages need it; keywords are compared with the lowered copy.
void apply_declaration(ThemeReader& reader, LayerTarget target, const std::string& name,
                       std::string_view v, std::uint32_t line) {
    const std::string lv = ascii_lower(v);
    if (name.size() >= 2 && name.compare(0, 2, "--") == 0) {
        if (target == LayerTarget::AllScreens)
            reader.variables[name.substr(2)] = {std::string(v), line};
        else
            reader.push(DiagnosticKind::VariableOutsideRoot, clip_for_message(name.substr(2)), line);
        return;
    }
    if (name == "background-color") {
        // Stored under the same key as --background, so whichever of the two comes later in the
        // text wins.
        if (target == LayerTarget::AllScreens) reader.variables["background"] = {std::string(v), line};
        else reader.push(DiagnosticKind::NotChangeable, "background-color", line);
        return;
    }
    const bool background_property = name == "background-image" || name == "background" ||
                                     name == "background-size" || name == "background-repeat" ||
                                     name == "background-position" || name == "opacity" || name == "filter";
    // Tested before the layer is looked up, so an unsupported property does not add a layer.
    if (!background_property) {
        reader.push(DiagnosticKind::NotChangeable, clip_for_message(name), line);
        return;
    }
    ParsedLayer& layer = reader.layer(target);
    auto invalid = [&] { reader.push(DiagnosticKind::InvalidValue, clip_for_message(v), line); };
    if (name == "background-image") {
        if (auto url = find_url_function(v)) detail::set_layer_picture(reader, target, *url, line);
        else if (lv == "none") reader.layer(target).picture_state = PictureState::None;
        else invalid();
    } else if (name == "background") {
        if (auto url = find_url_function(v)) {
            detail::set_layer_picture(reader, target, *url, line);
            ParsedLayer& l = reader.layer(target);
            // The picture's own address is cut out first, or words in it would count as keywords:
            // in url("my cover.png") the part after the space could otherwise be mistaken for a
            // setting.
            std::string rest = lv;
            const std::string url_lower = ascii_lower(*url);
            for (auto at = rest.find(url_lower); at != std::string::npos; at = rest.find(url_lower, at))
                rest.erase(at, url_lower.size());
            // The slash between position and size becomes a blank, so "center/cover" splits into
            // two tokens.
            std::replace(rest.begin(), rest.end(), '/', ' ');
            // Position words may stand apart in the shorthand, so they are gathered and parsed
            // together. If they make no valid position, the earlier one stays and no message is
            // given; other unknown tokens are skipped as quietly.
            std::string position;
            for (auto token : split_ws(rest)) {
                if (token.substr(0, 4) == "url(") continue;
                if (token == "cover") l.size = SizeMode::Cover;
                else if (token == "contain") l.size = SizeMode::Contain;
                else if (token == "repeat") l.repeat = true;
                else if (token == "no-repeat") l.repeat = false;
                else if (is_position_token(token)) {
                    if (!position.empty()) position += ' ';
                    position += token;
                }
            }
            if (!position.empty())
                if (auto p = parse_background_position(position)) l.position = p;
        } else if (lv == "none") {
            layer.picture_state = PictureState::None;
        } else {
            invalid();
        }
    } else if (name == "background-size") {
        const auto t = split_ws(lv);
        // Only one value or the same value twice is accepted: "100% 100%" stretches, while "100%
        // 50%" is reported as invalid.
        if (t.size() == 1 && t[0] == "cover") layer.size = SizeMode::Cover;
        else if (t.size() == 1 && t[0] == "contain") layer.size = SizeMode::Contain;
        else if ((t.size() == 1 || (t.size() == 2 && t[1] == t[0])) && t[0] == "100%") layer.size = SizeMode::Stretch;
        else if ((t.size() == 1 || (t.size() == 2 && t[1] == t[0])) && t[0] == "auto") layer.size = SizeMode::Tile;
        else invalid();
    } else if (name == "background-repeat") {
        const auto t = split_ws(lv);
        const bool one_or_pair = t.size() == 1 || (t.size() == 2 && t[0] == t[1]);
        if (one_or_pair && t[0] == "repeat") layer.repeat = true;
        else if (one_or_pair && t[0] == "no-repeat") layer.repeat = false;
        else invalid();
    } else if (name == "background-position") {
        if (auto p = parse_background_position(lv)) layer.position = p;
        else invalid();
    } else if (name == "opacity") {
        if (auto f = parse_fraction(v)) layer.opacity = f;
        else invalid();
    } else if (name == "filter") {
        apply_filter(layer, reader, v, line);
    }
}

// Splits a block's inside at ';' outside quotes and parentheses.
void read_declarations(ThemeReader& reader, std::string_view text, std::size_t offset,
                       const std::vector<LayerTarget>& targets, const Lines& lines) {
    std::size_t start = 0;
    char quote = 0;
    int depth = 0;
    // Runs one step past the last character, so the end of the block closes a declaration that has
    // no semicolon.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        if (!end) {
            const char c = text[i];
            if (quote) {
                if (c == quote) quote = 0;
                continue;
            }
            // Semicolons in quotes or brackets belong to the value, as in
            // url(data:image/png;base64,...), so they must not split it.
            if (c == '"' || c == '\'') { quote = c; continue; }
            if (c == '(') { ++depth; continue; }
            if (c == ')') { if (depth > 0) --depth; continue; }
            if (c != ';' || depth > 0) continue;
        }
        const std::string_view raw = text.substr(start, i - start);
        const std::string_view declaration = trim_space(raw);
        const std::size_t first = start + static_cast<std::size_t>(declaration.data() - raw.data());
        start = i + 1;
        if (declaration.empty()) continue;
        // offset is where the block's inside begins in the whole text. Adding the declaration's
        // own start gives the line of its first character, not that of the blanks before it.
        const std::uint32_t line = lines.at(offset + first);
        // Only the first colon separates name and value, so an address with colons in it stays
        // whole.
        const auto colon = declaration.find(':');
        const std::string_view name_part =
            colon == std::string_view::npos ? std::string_view() : trim_space(declaration.substr(0, colon));
        if (colon == std::string_view::npos || name_part.empty()) {
            reader.push(DiagnosticKind::NotUnderstood, clip_for_message(declaration), line);
            continue;
        }
        std::string_view value = trim_space(declaration.substr(colon + 1));
        // The mark is dropped and gives no priority: a later declaration still replaces this one.
        constexpr std::string_view important = "!important";
        if (value.size() >= important.size() && value.substr(value.size() - important.size()) == important)
            value = trim_space(value.substr(0, value.size() - important.size()));
        const std::string name = ascii_lower(name_part);
        // With ".home, .room" the declaration is applied to both, so a bad value can be reported
        // once for each.
        for (LayerTarget target : targets) apply_declaration(reader, target, name, value, line);
    }
}

// Must run after the last block: a color may refer to a variable that is defined further down. It
// moves the messages out of the reader, which is not to be used for them afterwards.
ThemeSheet finish_theme_sheet(ThemeReader& reader) {
    ThemeSheet sheet;
    for (int i = 0; i < PALETTE_SIZE; ++i) {
        auto found = reader.variables.find(std::string(THEME_VARIABLE_NAMES[i]));
        if (found == reader.variables.end()) continue;
        const auto variable = found->second;
        if (auto color = detail::parse_css_color(reader, variable.value, variable.line, 0))
            sheet.colors.emplace_back(i, *color);
    }
    std::vector<std::pair<std::uint32_t, std::string>> strays;
    for (const auto& [name, variable] : reader.variables) {
        const bool known = std::find(THEME_VARIABLE_NAMES.begin(), THEME_VARIABLE_NAMES.end(), name) !=
                           THEME_VARIABLE_NAMES.end();
        // A name of the author's own is fine as long as it is in the referenced set; only the
        // unused ones are reported.
        if (!known && !reader.referenced.contains(name)) strays.emplace_back(variable.line, name);
    }
    // Sorted before they are pushed, so that if the message limit cuts in, the strays nearest the
    // top are the ones kept.
    std::sort(strays.begin(), strays.end());
    for (auto& [line, name] : strays) reader.push(DiagnosticKind::StrayVariable, clip_for_message(name), line);

    for (const ParsedLayer& l : reader.layers) {
        // Such a layer is left out whatever its opacity, size or filter says.
        if (l.picture_state == PictureState::NotMentioned) continue;
        SheetLayer layer;
        layer.target = l.target;
        // A layer set to "none" is still added, with just its target filled in, so the sheet tells
        // "no picture" from "not mentioned".
        if (l.picture_state == PictureState::Text) {
            layer.picture = l.picture;
            if (l.position) std::tie(layer.x, layer.y) = *l.position;
            layer.opacity = l.opacity.value_or(1.f);
            layer.brightness = l.brightness.value_or(1.f);
            layer.blur = l.blur.value_or(0.f);
            // Repeating wins over any size: "cover" together with "repeat" gives Tile. Without
            // either, the picture covers the area.
            layer.size = l.repeat.value_or(false) ? SizeMode::Tile : l.size.value_or(SizeMode::Cover);
        }
        sheet.layers.push_back(std::move(layer));
    }
    // Stable, so messages on the same line stay in the order they were found.
    std::stable_sort(reader.messages.begin(), reader.messages.end(),
                     [](const ThemeDiagnostic& a, const ThemeDiagnostic& b) { return a.line < b.line; });
    sheet.messages = std::move(reader.messages);
    return sheet;
}

}  // namespace

ThemeSheet parse_theme_css(std::string_view input) {
    // Checked before any parsing, so an oversized file costs no work and gives this one message
    // and nothing else.
    if (input.size() > THEME_FILE_MAX_BYTES) {
        ThemeSheet sheet;
        sheet.messages.push_back({DiagnosticKind::FileTooBig, "", 1});
        return sheet;
    }
    ThemeReader reader;
    const Lines lines(input);
    const std::string text = blank_comments(input, reader, lines);
    std::size_t pos = 0;
    for (;;) {
        const auto open = text.find('{', pos);
        // No further block: blank text ends the reading normally, anything else is reported at its
        // first character.
        if (open == std::string::npos) {
            const std::string_view rest = std::string_view(text).substr(pos);
            const std::string_view trimmed = trim_space(rest);
            if (!trimmed.empty())
                reader.push(DiagnosticKind::Brace, "", lines.at(pos + static_cast<std::size_t>(trimmed.data() - rest.data())));
            break;
        }
        std::string_view selector = std::string_view(text).substr(pos, open - pos);
        // A closing bracket here is left over from before. The first is reported and leading ones
        // are stripped, so in "} .home {" the rule still applies.
        if (const auto stray = selector.find('}'); stray != std::string_view::npos)
            reader.push(DiagnosticKind::Brace, "", lines.at(pos + stray));
        selector = trim_space(selector);
        while (!selector.empty() && selector.front() == '}') selector.remove_prefix(1);
        selector = trim_space(selector);

        const auto close = text.find('}', open + 1);
        if (close == std::string::npos) {
            reader.push(DiagnosticKind::Brace, "", lines.at(open));
            break;
        }
        const auto nested = text.find('{', open + 1);
        // With no further opening bracket, nested is npos, the largest value, so the test is false
        // and the block is read normally.
        if (nested < close) {
            reader.push(DiagnosticKind::Brace, "", lines.at(open));
            int depth = 0;
            std::size_t end = std::string::npos;
            // A block with blocks inside is skipped whole, with one message. Counting brackets
            // finds its real end: in ".app { .home { } } .room { }" reading resumes after the
            // second closing bracket, so .room still counts.
            for (std::size_t i = open; i < text.size(); ++i) {
                if (text[i] == '{') ++depth;
                else if (text[i] == '}' && --depth == 0) { end = i; break; }
            }
            // The brackets never balance, so there is no place to resume; what was read so far is
            // kept.
            if (end == std::string::npos) break;
            pos = end + 1;
            continue;
        }

        std::vector<LayerTarget> targets;
        std::size_t start = 0;
        for (;;) {
            const auto comma = selector.find(',', start);
            const std::string_view part = trim_space(selector.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
            const std::string lowered = ascii_lower(part);
            if (lowered == ".app" || lowered == ":root") targets.push_back(LayerTarget::AllScreens);
            else if (lowered == ".home") targets.push_back(LayerTarget::HomeScreen);
            else if (lowered == ".room") targets.push_back(LayerTarget::CallScreen);
            else reader.push(DiagnosticKind::BadSelector, clip_for_message(part), lines.at(open));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        if (!targets.empty())
            read_declarations(reader, std::string_view(text).substr(open + 1, close - open - 1), open + 1,
                              targets, lines);
        pos = close + 1;
    }
    return finish_theme_sheet(reader);
}

}  // namespace tolvenar::theme
