/*
 * Turns the text of CSS values into colours, fractions, positions and picture names for the theme
 * reader. The small parsers answer an empty optional on bad input and report nothing; the
 * functions in detail take the reader and push the diagnostics. Text is trimmed and lowered before
 * keywords are compared, and lowering keeps every byte offset, so a place found in the lowered
 * copy can be cut from the written text. Straight colours go through premultiply_rgba before they
 * leave, since Rgba holds premultiplied channels.
 */
#include "theme/theme_reader_state.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tolvenar::theme {

namespace {

// Decodes the UTF-8 character starting at i, or ending just before end.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length of a white-space character at the front, 0 when there is none.
std::size_t space_at_front(std::string_view s) {
    if (s.empty()) return 0;
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) return is_unicode_space(b) ? 1 : 0;
    // The lead byte tells how many bytes the character takes; a character cut off by the end of
    // the text is no space and nothing past the end is read.
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (len > s.size()) return 0;
    // The shift masks the length bits off the lead byte, then each further byte adds six bits. For
    // C2 A0: C2 & 1F is 2, and 2 << 6 | 20 gives A0, the no-break space.
    char32_t c = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) c = c << 6 | (static_cast<unsigned char>(s[k]) & 0x3F);
    return is_unicode_space(c) ? len : 0;
}

// Steps back over continuation bytes to the lead byte, four bytes at most, then lets
// space_at_front decode from there. The length must match exactly, so that the character found
// really reaches the end. For E3 80 80 the lead byte is met at length 3, and 3 is returned.
std::size_t space_at_back(std::string_view s) {
    for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
        const auto b = static_cast<unsigned char>(s[s.size() - len]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        return space_at_front(s.substr(s.size() - len)) == len ? len : 0;
    }
    return 0;
}

bool ends_with(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

bool starts_with(std::string_view s, std::string_view start) {
    return s.size() >= start.size() && s.substr(0, start.size()) == start;
}

// Clamps before the cast, because converting a float outside the byte range is undefined: 300
// becomes 255 and -5 becomes 0.
std::uint8_t round_byte(float v) {
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.f, 255.f));
}

// The inside of "word(…)" when value has that shape after the word.
std::optional<std::string_view> call_arguments(std::string_view value, std::size_t word) {
    // word is the length of the function's name, already matched by the caller. The result is a
    // view into value, not a copy, and parse_css_color relies on that to work out an offset.
    std::string_view rest = value.substr(word);
    while (!rest.empty() && space_at_front(rest)) rest.remove_prefix(space_at_front(rest));
    // The closing parenthesis must be the last character, so nested calls stay whole: "var(--a,
    // rgb(1,2,3))" gives "--a, rgb(1,2,3)".
    if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') return std::nullopt;
    return rest.substr(1, rest.size() - 2);
}

// Blanks, commas and slashes all separate, and a run of them counts as one, so "255, 0, 0" and
// "255 0 0 / 50%" both split, into three and four parts. Callers may index the first three without
// checking.
std::optional<std::vector<std::string_view>> split_color_arguments(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // The end of the text acts as one more separator, which is what stores the last part.
        const bool cut = i == text.size() || std::string_view("\t\n\r ,/").find(text[i]) != std::string_view::npos;
        if (!cut) continue;
        if (i > start) parts.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    if (parts.size() < 3 || parts.size() > 4) return std::nullopt;
    return parts;
}

// A missing fourth part means opaque, while one that can't be read fails the whole colour. "50%"
// becomes 0.5, then 127.5, then 128.
std::optional<std::uint8_t> alpha_argument(const std::vector<std::string_view>& args) {
    if (args.size() < 4) return 255;
    auto f = parse_fraction(args[3]);
    if (!f) return std::nullopt;
    return round_byte(*f * 255.f);
}

struct NamedColor {
    std::string_view name;
    Rgba color;
};
// Names are compared with lowered text, so they must be lower case here. The colours skip
// premultiply_rgba, so a half transparent entry would have to be written premultiplied.
constexpr NamedColor NAMED_COLORS[] = {
    {"black", {0, 0, 0, 255}},          {"white", {255, 255, 255, 255}},
    {"gray", {128, 128, 128, 255}},     {"grey", {128, 128, 128, 255}},
    {"silver", {192, 192, 192, 255}},   {"maroon", {128, 0, 0, 255}},
    {"red", {255, 0, 0, 255}},          {"orange", {255, 165, 0, 255}},
    {"gold", {255, 215, 0, 255}},       {"yellow", {255, 255, 0, 255}},
    {"lime", {0, 255, 0, 255}},         {"green", {0, 128, 0, 255}},
    {"olive", {128, 128, 0, 255}},      {"teal", {0, 128, 128, 255}},
    {"cyan", {0, 255, 255, 255}},       {"aqua", {0, 255, 255, 255}},
    {"blue", {0, 0, 255, 255}},         {"navy", {0, 0, 128, 255}},
    {"purple", {128, 0, 128, 255}},     {"violet", {238, 130, 238, 255}},
    {"magenta", {255, 0, 255, 255}},    {"fuchsia", {255, 0, 255, 255}},
    {"pink", {255, 192, 203, 255}},     {"hotpink", {255, 105, 180, 255}},
    {"crimson", {220, 20, 60, 255}},    {"coral", {255, 127, 80, 255}},
    {"indigo", {75, 0, 130, 255}},      {"turquoise", {64, 224, 208, 255}},
    {"transparent", {0, 0, 0, 0}},
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<Rgba> parse_hex(std::string_view v) {
    const std::size_t n = v.size();
    // Lengths include the hash sign: three or four single digits, or three or four pairs, the
    // fourth being alpha.
    if (v.empty() || v[0] != '#' || (n != 4 && n != 5 && n != 7 && n != 9)) return std::nullopt;
    for (std::size_t i = 1; i < n; ++i)
        if (hex_digit(v[i]) < 0) return std::nullopt;
    std::uint8_t c[4] = {0, 0, 0, 255};
    if (n <= 5) {
        // One digit stands for the same digit twice, and times 17 does that: 8 becomes 136, which
        // is 88 in hex.
        for (std::size_t i = 1; i < n; ++i) c[i - 1] = static_cast<std::uint8_t>(hex_digit(v[i]) * 17);
    } else {
        for (std::size_t i = 1; i + 1 < n; i += 2)
            c[(i - 1) / 2] = static_cast<std::uint8_t>(hex_digit(v[i]) * 16 + hex_digit(v[i + 1]));
    }
    return premultiply_rgba(c[0], c[1], c[2], c[3]);
}

std::optional<Rgba> parse_rgb(std::string_view lv) {
    // The longer word goes first: "rgba" also starts with "rgb", and after three letters the
    // leftover "a" would stop call_arguments from finding the parenthesis.
    std::size_t word = starts_with(lv, "rgba") ? 4 : starts_with(lv, "rgb") ? 3 : 0;
    if (!word) return std::nullopt;
    auto inside = call_arguments(lv, word);
    if (!inside) return std::nullopt;
    auto args = split_color_arguments(*inside);
    if (!args) return std::nullopt;
    std::uint8_t c[3];
    for (int i = 0; i < 3; ++i) {
        std::string_view a = (*args)[i];
        const bool percent = ends_with(a, "%");
        auto n = parse_css_number(percent ? a.substr(0, a.size() - 1) : a);
        if (!n) return std::nullopt;
        // A percentage is of 255, so 20% becomes 51. Each channel decides on its own, so numbers
        // and percentages may be mixed.
        c[i] = round_byte(percent ? *n * 2.55f : *n);
    }
    auto alpha = alpha_argument(*args);
    if (!alpha) return std::nullopt;
    return premultiply_rgba(c[0], c[1], c[2], *alpha);
}

std::optional<Rgba> parse_hsl(std::string_view lv) {
    std::size_t word = starts_with(lv, "hsla") ? 4 : starts_with(lv, "hsl") ? 3 : 0;
    if (!word) return std::nullopt;
    auto inside = call_arguments(lv, word);
    if (!inside) return std::nullopt;
    auto args = split_color_arguments(*inside);
    if (!args) return std::nullopt;
    std::string_view h = (*args)[0];
    std::optional<float> hue;
    // The hue is brought to degrees: "0.5turn" gives 180, and a bare number is already in degrees.
    // A number that can't be read leaves hue empty, which is checked together with the other parts
    // below.
    if (ends_with(h, "turn")) {
        if (auto n = parse_css_number(h.substr(0, h.size() - 4))) hue = *n * 360.f;
    } else if (ends_with(h, "rad")) {
        if (auto n = parse_css_number(h.substr(0, h.size() - 3))) hue = *n * 57.29578f;
    } else if (ends_with(h, "deg")) {
        hue = parse_css_number(h.substr(0, h.size() - 3));
    } else {
        hue = parse_css_number(h);
    }
    auto s = parse_percentage((*args)[1]);
    auto l = parse_percentage((*args)[2]);
    auto alpha = alpha_argument(*args);
    if (!hue || !s || !l || !alpha) return std::nullopt;
    const auto rgb = hsl_to_rgb(*hue, *s, *l);
    return premultiply_rgba(rgb[0], rgb[1], rgb[2], *alpha);
}

}  // namespace

std::string_view trim_space(std::string_view text) {
    while (std::size_t n = space_at_front(text)) text.remove_prefix(n);
    while (std::size_t n = space_at_back(text)) text.remove_suffix(n);
    return text;
}

// Touches only A to Z and keeps the length, byte for byte. find_url_function and parse_css_color
// depend on this when they use offsets from the lowered copy in the written text.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Checks the whole shape by hand before converting, because from_chars also takes words such as
// "inf" and "nan" and would stop quietly at trailing letters. ".5" and "5." pass; ".", "1e" and
// "12px" don't.
std::optional<float> parse_css_number(std::string_view text) {
    text = trim_space(text);
    // Only the plain decimal form: sign, digits with an optional point, exponent.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t mantissa = i;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        std::size_t exp_digits = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
        i = j;
    }
    if (i != text.size()) return std::nullopt;
    float value = 0;
    // from_chars refuses a leading plus, so it starts after the sign and a minus is applied at the
    // end.
    const char* begin = text.data() + mantissa;
    auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    // Numbers too big for a float, such as 1e99, are refused instead of turning into infinity.
    if (ec == std::errc::result_out_of_range) return std::nullopt;
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    if (mantissa > 0 && text[0] == '-') value = -value;
    return value;
}

// "50%" and "0.5" both give 0.5. Values outside the range are pulled in, not refused, so "150%"
// gives 1.
std::optional<float> parse_fraction(std::string_view text) {
    text = trim_space(text);
    if (text.empty()) return std::nullopt;
    std::optional<float> v;
    if (ends_with(text, "%")) {
        v = parse_css_number(text.substr(0, text.size() - 1));
        if (v) *v /= 100.f;
    } else {
        v = parse_css_number(text);
    }
    if (!v) return std::nullopt;
    return std::clamp(*v, 0.f, 1.f);
}

// Makes sure there's exactly one percent sign to read, so a bare "40" means 0.4; parse_fraction
// alone would clamp it to 1.
std::optional<float> parse_percentage(std::string_view text) {
    std::string t(text);
    if (!t.empty() && t.back() == '%') t.pop_back();
    t.push_back('%');
    return parse_fraction(t);
}

// Looks at the shape only: anything ending in a percent sign passes, and parse_background_position
// is what checks the number.
bool is_position_token(std::string_view t) {
    return t == "top" || t == "left" || t == "right" || t == "bottom" || t == "center" || ends_with(t, "%");
}

// Answers x and y as fractions, 0 for left or top and 1 for right or bottom. The text must already
// be lowered, since the keywords are compared as they are.
std::optional<std::pair<float, float>> parse_background_position(std::string_view lowered) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < lowered.size()) {
        while (i < lowered.size() && space_at_front(lowered.substr(i))) i += space_at_front(lowered.substr(i));
        std::size_t j = i;
        while (j < lowered.size() && !space_at_front(lowered.substr(j))) ++j;
        if (j > i) tokens.push_back(lowered.substr(i, j - i));
        i = j;
    }
    if (tokens.empty() || tokens.size() > 2) return std::nullopt;
    std::optional<float> hx, vy;
    // "center" and percentages don't name an axis, so they wait here until the words that do have
    // been placed.
    std::vector<float> queued;
    for (auto t : tokens) {
        if (t == "left") hx = 0.f;
        else if (t == "right") hx = 1.f;
        else if (t == "top") vy = 0.f;
        else if (t == "bottom") vy = 1.f;
        else if (t == "center") queued.push_back(0.5f);
        else if (ends_with(t, "%")) {
            auto f = parse_fraction(t);
            if (!f) return std::nullopt;
            queued.push_back(*f);
        } else return std::nullopt;
    }
    // Waiting values fill the axes no word has claimed, x first, and whatever is left stays
    // centred. "top 20%" gives x 0.2 and y 0; "20%" alone gives x 0.2 and y 0.5.
    std::size_t next = 0;
    float x = 0.5f, y = 0.5f;
    if (hx) x = *hx;
    else if (next < queued.size()) x = queued[next++];
    if (vy) y = *vy;
    else if (next < queued.size()) y = queued[next++];
    return std::pair{x, y};
}

// Answers the whole call, from "url(" to its closing parenthesis, the form set_layer_picture
// expects. The search runs on the lowered copy but the result is cut from value, so the file name
// keeps its capitals.
std::optional<std::string_view> find_url_function(std::string_view value) {
    const std::string lowered = ascii_lower(value);
    const auto start = lowered.find("url(");
    if (start == std::string::npos) return std::nullopt;
    char quote = 0;
    for (std::size_t i = start + 4; i < value.size(); ++i) {
        const char c = value[i];
        // Inside quotes a closing parenthesis belongs to the name, as in "photo (1).jpg", and only
        // the same kind of quote ends them. A call that's never closed gives nothing.
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ')') {
            return value.substr(start, i - start + 1);
        }
    }
    return std::nullopt;
}

// Besides web addresses and inline data, a start of two slashes or two backslashes counts as
// remote, as in network share paths.
bool is_remote_picture(std::string_view text) {
    const std::string t = ascii_lower(trim_space(text));
    return t.find("://") != std::string::npos || starts_with(t, "data:") || starts_with(t, "\\\\") ||
           starts_with(t, "//");
}

// Saturation and lightness are fractions from 0 to 1, the hue is in degrees and wraps, so -30
// means 330. The circle has six sectors of 60 degrees; c is the strongest channel, x the middle
// one, and m lifts all three to the lightness. For 30, 1, 0.5: q is 0.5, c is 1, x is 0.5 and m is
// 0, giving 255, 128, 0.
std::array<std::uint8_t, 3> hsl_to_rgb(float h, float s, float l) {
    float hp = std::fmod(h, 360.f);
    if (hp < 0) hp += 360.f;
    const float q = hp / 60.f;
    const float c = (1.f - std::fabs(2.f * l - 1.f)) * s;
    const float x = c * (1.f - std::fabs(std::fmod(q, 2.f) - 1.f));
    const float m = l - c / 2.f;
    float r = 0, g = 0, b = 0;
    switch (static_cast<int>(q)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    // Also takes q equal to 6, which appears when a tiny negative hue plus 360 rounds to 360; x is
    // then 0 and the result is the same as for hue 0.
    default: r = c, b = x; break;
    }
    return {round_byte((r + m) * 255.f), round_byte((g + m) * 255.f), round_byte((b + m) * 255.f)};
}

Rgba premultiply_rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    if (a == 0) return {0, 0, 0, 0};
    if (a == 255) return {r, g, b, 255};
    auto mul = [a](std::uint8_t c) {
        const unsigned x = static_cast<unsigned>(c) * a;
        // Divides by 255 with rounding, using only shifts. For 200 at alpha 128: x is 25600, the
        // inner term is 100, and 25828 >> 8 gives 100.
        return static_cast<std::uint8_t>((x + ((x + 128) >> 8) + 128) >> 8);
    };
    return {mul(r), mul(g), mul(b), a};
}

// Keeps messages short by counting characters, not bytes. The cut comes where the 49th character
// starts, so no character is split and a text of exactly 48 stays whole.
std::string clip_for_message(std::string_view text) {
    text = trim_space(text);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == 48) return std::string(text.substr(0, i)) + "…";
        ++chars;
    }
    return std::string(text);
}

namespace detail {

// Tries var() first, then hex, rgb, hsl and the names. Each path that fails pushes one diagnostic
// before answering empty, so a caller that pushed its own would report the same problem twice.
std::optional<Rgba> parse_css_color(ThemeReader& reader, std::string_view value, std::uint32_t line,
                                    int depth) {
    const std::string_view ov = trim_space(value);
    const std::string lv = ascii_lower(ov);
    if (starts_with(lv, "var")) {
        if (auto inside = call_arguments(lv, 3)) {
            // Offsets match between the lowered and the written text.
            const std::size_t offset = static_cast<std::size_t>(inside->data() - lv.data());
            const std::string_view written = ov.substr(offset, inside->size());
            // The first comma ends the name and everything after it is the fallback, commas
            // included. The fallback is taken from the written text so that messages show it as
            // the user typed it.
            const auto comma = inside->find(',');
            std::string name(trim_space(inside->substr(0, comma)));
            std::optional<std::string_view> fallback;
            if (comma != std::string_view::npos) fallback = trim_space(written.substr(comma + 1));
            // The variables are looked up without their leading dashes.
            if (name.size() >= 2 && starts_with(name, "--")) name.erase(0, 2);
            reader.referenced.insert(name);
            // Stops variables that refer to each other in a circle. Depths 0 to 7 may each follow
            // a var(), so a chain of eight still resolves and a ninth is reported.
            if (depth > 7) {
                reader.push(DiagnosticKind::VarWithoutValue, clip_for_message(name), line);
                return std::nullopt;
            }
            if (auto found = reader.variables.find(name); found != reader.variables.end()) {
                const auto variable = found->second;  // a copy: the map may grow meanwhile
                // Continues with the variable's own line, so a bad value is reported where it was
                // written, not where it was used. The fallback isn't tried when the variable
                // exists but its value is bad.
                return parse_css_color(reader, variable.value, variable.line, depth + 1);
            }
            if (fallback) return parse_css_color(reader, *fallback, line, depth + 1);
            reader.push(DiagnosticKind::VarWithoutValue, clip_for_message(name), line);
            return std::nullopt;
        }
    }
    if (auto c = parse_hex(lv)) return c;
    if (auto c = parse_rgb(lv)) return c;
    if (auto c = parse_hsl(lv)) return c;
    for (const auto& named : NAMED_COLORS)
        if (lv == named.name) return named.color;
    reader.push(DiagnosticKind::NotAColor, clip_for_message(ov), line);
    return std::nullopt;
}

void set_layer_picture(ThemeReader& reader, LayerTarget target, std::string_view url_text,
                       std::uint32_t line) {
    // url_text must be a whole call as find_url_function gives it: four characters go from the
    // front and the parenthesis from the back. "url()" leaves nothing and is reported as invalid
    // below.
    std::string_view inner = trim_space(url_text.substr(4, url_text.size() - 5));
    if (inner.size() >= 2 && (inner.front() == '"' || inner.front() == '\'') && inner.back() == inner.front())
        inner = trim_space(inner.substr(1, inner.size() - 2));
    if (is_remote_picture(inner)) {
        reader.push(DiagnosticKind::RemotePicture, clip_for_message(inner), line);
        return;
    }
    if (inner.empty()) {
        reader.push(DiagnosticKind::InvalidValue, clip_for_message(url_text), line);
        return;
    }
    // The layer is asked for only after the checks, so a refused picture leaves it as it was. Only
    // the text is stored here; no file is looked for.
    ParsedLayer& layer = reader.layer(target);
    layer.picture_state = PictureState::Text;
    layer.picture = std::string(inner);
}

}  // namespace detail

}  // namespace tolvenar::theme
