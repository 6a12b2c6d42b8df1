/*
 * Works out where the user's tema.css belongs and, when it isn't there yet, writes a CSS template
 * listing the palette's colours with an explanation beside each. The text is built whole in memory
 * first and only then goes to disk. Palette cells hold premultiplied colours while CSS wants
 * straight ones, so each passes through css_color_text on its way out. The palette, the variable
 * names and the explanations are parallel arrays read with the same index.
 */
#include "theme/theme_template.h"

#include "i18n/i18n.h"
#include "platform/data_folder.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace tolvenar::theme {

namespace {


struct VariableText {
    const char* group;  // the heading before the first variable of a group
    const char* description;
};

// Entry i explains palette cell i, so adding, removing or moving a cell needs the same change
// here. A null group keeps the variable under the heading above it.
const VariableText VARIABLE_TEXTS[PALETTE_SIZE] = {
    {"Background and surfaces", "The window background, between the islands"},
    {nullptr, "Islands: the big rounded panels"},
    {nullptr, "Cards inside an island"},
    {nullptr, "Text fields"},
    {nullptr, "Raised things: menus, requests, the logo"},
    {nullptr, "What's chosen in a list"},
    {nullptr, "Buttons and controls"},
    {nullptr, "Secondary buttons; a pointer over a control"},
    {nullptr, "Secondary button with the pointer over it"},
    {nullptr, "Secondary button while pressed"},
    {"Lines", "Thin lines and borders"},
    {nullptr, "Stronger lines"},
    {nullptr, "The window border (Windows 11)"},
    {"Text", "Main text"},
    {nullptr, "Secondary text"},
    {nullptr, "Hints and less important text"},
    {"Accent", "The accent: main buttons, switches, the logo"},
    {nullptr, "Main button with the pointer over it"},
    {nullptr, "Main button while pressed"},
    {nullptr, "Text on the accent"},
    {nullptr, "Soft accent background: what's on or selected"},
    {nullptr, "Accent border: the live room"},
    {nullptr, "Selected text"},
    {"Colors with meaning", "Available and online"},
    {nullptr, "Danger: hang up, delete, muted"},
    {nullptr, "Danger button with the pointer over it"},
    {nullptr, "Danger button while pressed"},
    {nullptr, "Danger text"},
    {nullptr, "Warnings"},
};

// Counts characters by skipping UTF-8 continuation bytes (10xxxxxx), so an accented letter takes
// one column when padding, not two.
std::size_t char_count(const std::string& s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// Only builds the path; nothing on disk is looked at or created.
std::optional<std::filesystem::path> theme_css_path(const std::optional<std::filesystem::path>& data_dir) {
    if (!data_dir) return std::nullopt;
    return *data_dir / "tema" / "tema.css";
}

std::string css_color_text(Rgba c) {
    char buffer[64];
    if (c.a == 255) {
        std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", c.r, c.g, c.b);
        return buffer;
    }
    std::uint8_t ch[3] = {c.r, c.g, c.b};
    // Zero alpha has nothing to divide by, so the channels stay as stored. Otherwise each is
    // multiplied by 255 / alpha and rounded: 100 at alpha 128 gives 199.2, written as 199.
    if (c.a != 0) {
        const float k = 255.f / static_cast<float>(c.a);
        for (auto& v : ch) {
            const float scaled = static_cast<float>(v) * k;
            const float rounded = scaled + 0.5f;
            v = static_cast<std::uint8_t>(std::clamp(std::floor(rounded), 0.f, 255.f));
        }
    }
    // Three decimals are enough to get the same byte back: 128 / 255 is written 0.502, and 0.502 *
    // 255 rounds to 128 again.
    std::snprintf(buffer, sizeof buffer, "%.3f", c.a / 255.0);
    std::string alpha = buffer;
    while (!alpha.empty() && alpha.back() == '0') alpha.pop_back();
    // Once the zeros are gone a bare point may be left: "0.000" shrinks to "0." and then to "0",
    // while "0.400" stops at "0.4".
    if (!alpha.empty() && alpha.back() == '.') alpha.pop_back();
    std::snprintf(buffer, sizeof buffer, "rgba(%u, %u, %u, %s)", ch[0], ch[1], ch[2], alpha.c_str());
    return buffer;
}

std::string write_theme_template(const Palette& palette) {
    std::string out;
    auto line = [&](std::string_view text) {
        out += text;
        out += '\n';
    };
    auto indented = [&](std::string_view spaces, std::string_view text) {
        out += spaces;
        out += text;
        out += '\n';
    };
    line("/*");
    indented("   ", tr("Tolvenar theme"));
    line("");
    for (const char* text : {"Change any color and save: Tolvenar applies it right away.",
                             "Whatever isn't here, or is misspelled, stays as always.",
                             "Colors: #rrggbb, #rrggbbaa, rgb(), rgba(), hsl() or another variable with var(--name).",
                             "Colors you leave out that come from another (like --accent-hover) are worked out for you.",
                             "To start over, delete this file and press Edit tema.css in Settings."})
        indented("   ", tr(text));
    line("*/");
    line("");
    line(":root {");
    // A first pass over the palette finds the widest name and colour together, so that the second
    // can line up all the explanations in one column.
    std::size_t width = 0;
    std::array<std::string, PALETTE_SIZE> colors;
    for (int i = 0; i < PALETTE_SIZE; ++i) {
        colors[i] = css_color_text(palette[i]);
        width = std::max(width, THEME_VARIABLE_NAMES[i].size() + char_count(colors[i]));
    }
    // The five characters every declaration adds: two dashes, a colon, a space and a semicolon.
    // With them no declaration is longer than width, which keeps the unsigned subtraction below
    // from wrapping around.
    width += 5;
    for (int i = 0; i < PALETTE_SIZE; ++i) {
        if (VARIABLE_TEXTS[i].group) {
            if (i != 0) line("");
            out += "  /* ";
            out += tr(VARIABLE_TEXTS[i].group);
            out += " */\n";
        }
        std::string declaration = "--" + std::string(THEME_VARIABLE_NAMES[i]) + ": " + colors[i] + ";";
        declaration.append(width - char_count(declaration), ' ');
        out += "  " + declaration + " /* ";
        out += tr(VARIABLE_TEXTS[i].description);
        out += " */\n";
    }
    line("}");
    line("");
    line("/*");
    for (const char* text : {"Background picture: for the whole app (.app), only the home screen (.home) or calls (.room).",
                             "In url(), the name of a picture in this folder or its full path, in quotes.",
                             "Size: cover, contain, 100% 100% or auto with background-repeat: repeat.",
                             "To see it behind the islands, give them some transparency, like --surface: rgba(20, 22, 26, 0.8).",
                             "To use it, remove the two comment lines around it."})
        indented("   ", tr(text));
    line("*/");
    line("");
    // The example stays inside a comment whose opening and closing marks have lines of their own,
    // so deleting those two lines switches it on. Nothing between them may contain a comment mark.
    line("/*");
    line(".app {");
    line("  background-image: url(\"fondo.jpg\");");
    line("  background-size: cover;");
    line("  background-position: center;");
    line("  opacity: 1;");
    line("  filter: blur(0px) brightness(0.8);");
    line("}");
    line("*/");
    return out;
}

// Success means a file is at the path, whether it was just written or was there before. The accent
// matters only when the template is written; an existing file isn't changed to match it.
Result<std::filesystem::path> ensure_theme_css_file(
    const std::optional<std::filesystem::path>& data_dir,
    const std::optional<std::array<std::uint8_t, 3>>& accent) {
    const auto path = theme_css_path(data_dir);
    if (!path) return fail(Error{std::string(tr("the data folder can't be found"))});
    std::error_code ec;
    // symlink_status looks at the link itself, so even a link to a missing target counts as the
    // user's file. If the check itself fails, the code goes on and lets the write decide.
    if (std::filesystem::symlink_status(*path, ec).type() != std::filesystem::file_type::not_found && !ec)
        return *path;
    Palette palette = DEFAULT_PALETTE;
    if (accent) {
        const Rgba a{(*accent)[0], (*accent)[1], (*accent)[2], 255};
        // The default palette already carries the default accent, so its variants are worked out
        // only for a different one.
        if (a != DEFAULT_ACCENT) palette = accent_variants(palette, a);
    }
    TRY(platform::create_private_dir(path->parent_path()));
    const std::string text = write_theme_template(palette);
    // Written aside and renamed in whole: a write that fails half way leaves
    // no file at all, never a cut one that every later start would accept
    // as the user's. The rename never replaces: a file that appeared
    // meanwhile is the user's and stays.
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (auto written = platform::write_file_atomic(*path, bytes, platform::Replace::No); !written) {
        // The write also fails when a file turned up after the first check. That file is as good
        // an answer as a new one, so only a failure with nothing at the path is reported.
        if (std::filesystem::symlink_status(*path, ec).type() != std::filesystem::file_type::not_found && !ec)
            return *path;
        return fail(written.error());
    }
    return *path;
}

}  // namespace tolvenar::theme
