#include "gui/fonts.h"

#include "gui/emoji_set.h"

#include <imgui.h>
#include <imgui_freetype.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#define EMBEDDED(name) extern "C" const unsigned char name[], name##_end[]
EMBEDDED(font_inter_400);
EMBEDDED(font_inter_500);
EMBEDDED(font_inter_600);
EMBEDDED(font_inter_650_titular);
EMBEDDED(font_inter_850);
EMBEDDED(font_fredoka_600);
EMBEDDED(font_fredoka_600_ext);
EMBEDDED(font_pacifico);
EMBEDDED(font_pacifico_ext);
EMBEDDED(font_press_start);
EMBEDDED(font_press_start_ext);
EMBEDDED(font_orbitron_700);
EMBEDDED(font_permanent_marker);
EMBEDDED(font_unbounded_700);
EMBEDDED(font_unbounded_700_ext);
EMBEDDED(font_icons);
EMBEDDED(font_mono);
#undef EMBEDDED

namespace tolvenar::gui {

namespace {

constexpr const char* EMOJI_FONT = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
// The emoji font has a single bitmap strike at this size.
constexpr float EMOJI_STRIKE_PX = 109.f;

// Latin with its extensions, Greek (the toolkit has no Greek range), general
// punctuation (… and ·), the euro sign, arrows and check marks.
const ImWchar TEXT_RANGES[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x2000, 0x206F, 0x20AC, 0x20AC,
                               0x2190, 0x21FF, 0x2713, 0x2717, 0};
const ImWchar ICON_RANGES[] = {static_cast<ImWchar>(ICON_FIRST), static_cast<ImWchar>(ICON_LAST), 0};
// Kept small: every emoji is a 109 px bitmap in the atlas. The two blocks
// below, plus the chat picker's set.
const ImWchar EMOJI_BLOCKS[] = {0x1F44B, 0x1F44F, 0x1F600, 0x1F64F, 0};

// Built once; the atlas keeps the pointer until it is built again.
const ImWchar* emoji_ranges() {
    static const ImVector<ImWchar> ranges = [] {
        ImFontGlyphRangesBuilder builder;
        builder.AddRanges(EMOJI_BLOCKS);
        for (char32_t c : PICKER_EMOJI) builder.AddChar(static_cast<ImWchar>(c));
        ImVector<ImWchar> built;
        builder.BuildRanges(&built);
        return built;
    }();
    return ranges.Data;
}

struct Data {
    const unsigned char* begin;
    const unsigned char* end;
};
#define DATA(name) Data{name, name##_end}

// A family's fonts, first tried first; the emoji fonts follow every family
// but "iconos".
struct FamilyDef {
    std::vector<Data> fonts;
    const ImWchar* ranges;
    bool emoji;
    std::vector<float> sizes;  // the bakes, ascending
};

struct Bake {
    ImFont* font;
    float size;  // the em size it was baked at
};

FontSet g_fonts;
std::array<std::vector<Bake>, FAMILY_COUNT> g_bakes;

const Data INTER_600 = DATA(font_inter_600);

std::vector<Data> name_fonts(Data first, std::optional<Data> extended = std::nullopt) {
    std::vector<Data> list{first};
    if (extended) list.push_back(*extended);
    list.push_back(INTER_600);
    return list;
}

std::array<FamilyDef, FAMILY_COUNT> family_defs() {
    return {{
        {{DATA(font_inter_400)}, TEXT_RANGES, true, {12, 13, 14, 18}},
        {{DATA(font_inter_500)}, TEXT_RANGES, true, {13, 14, 15}},
        {{INTER_600}, TEXT_RANGES, true, {12, 14, 18, 20}},
        {{DATA(font_inter_650_titular)}, TEXT_RANGES, true, {28}},
        {{DATA(font_icons)}, ICON_RANGES, false, {15, 18, 21, 28}},
        {name_fonts(DATA(font_unbounded_700), DATA(font_unbounded_700_ext)), TEXT_RANGES, true, {10, 32}},
        {name_fonts(DATA(font_fredoka_600), DATA(font_fredoka_600_ext)), TEXT_RANGES, true, {16}},
        {name_fonts(DATA(font_pacifico), DATA(font_pacifico_ext)), TEXT_RANGES, true, {16}},
        {name_fonts(DATA(font_press_start), DATA(font_press_start_ext)), TEXT_RANGES, true, {16}},
        {name_fonts(DATA(font_orbitron_700)), TEXT_RANGES, true, {16}},
        {name_fonts(DATA(font_permanent_marker)), TEXT_RANGES, true, {16}},
        {name_fonts(DATA(font_inter_850)), TEXT_RANGES, true, {16}},
        {{DATA(font_mono)}, TEXT_RANGES, true, {13}},
    }};
}

constexpr std::array<float, 6> NAME_FACTORS = {1.0f, 0.92f, 0.66f, 0.86f, 1.0f, 1.0f};

// The toolkit sizes a font by its full line height (ascender to
// descender); the painters give em sizes. A font with tall ascenders
// (Pacifico) would otherwise come out much smaller than its neighbours.
struct EmMetrics {
    float line_height = 1.f;  // ascender to descender, per em
};

EmMetrics em_metrics(const Data& data) {
    EmMetrics m;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return m;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, data.begin, static_cast<FT_Long>(data.end - data.begin), 0, &face) == 0) {
        if (face->units_per_EM > 0 && face->ascender > face->descender) {
            const auto em = static_cast<float>(face->units_per_EM);
            m.line_height = static_cast<float>(face->ascender - face->descender) / em;
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return m;
}

ImFont* add_family_font(ImGuiIO& io, const FamilyDef& def, float size) {
    ImFont* font = nullptr;
    for (const Data& data : def.fonts) {
        const EmMetrics metrics = em_metrics(data);
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;
        config.OversampleH = 1;
        config.MergeMode = font != nullptr;
        ImFont* added = io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(data.begin),
                                                       static_cast<int>(data.end - data.begin),
                                                       size * metrics.line_height, &config, def.ranges);
        if (!font) font = added;
    }
    return font;
}

bool merge_emoji(ImGuiIO& io) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(EMOJI_FONT, ec)) return false;
    ImFontConfig config;
    config.MergeMode = true;
    config.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LoadColor | ImGuiFreeTypeBuilderFlags_Bitmap;
    return io.Fonts->AddFontFromFileTTF(EMOJI_FONT, EMOJI_STRIKE_PX, &config, emoji_ranges()) != nullptr;
}

// The emoji glyphs were rendered once, at the strike size (its em), into the
// body font. A glyph shrunk to a font's em sits on its line like a letter.
ImFontGlyph shrunk(const ImFontGlyph& g, const ImFont& font, float em) {
    const float f = em / EMOJI_STRIKE_PX;
    ImFontGlyph copy = g;
    copy.X0 = g.X0 * f;
    copy.X1 = g.X1 * f;
    copy.AdvanceX = g.AdvanceX * f;
    const float h = (g.Y1 - g.Y0) * f;
    copy.Y0 = font.Ascent - h + 2;
    copy.Y1 = copy.Y0 + h;
    return copy;
}

// Every other bake gets the same atlas pictures as glyphs of its own; a
// glyph the font already has wins.
void share_colour_glyphs(const ImFont& source, ImFont& target, float em) {
    bool any = false;
    for (const ImFontGlyph& g : source.Glyphs) {
        if (!g.Colored || target.FindGlyphNoFallback(static_cast<ImWchar>(g.Codepoint))) continue;
        target.Glyphs.push_back(shrunk(g, target, em));
        any = true;
    }
    if (any) target.BuildLookupTable();
}

void shrink_colour_glyphs(ImFont& font, float em) {
    bool any = false;
    for (ImFontGlyph& g : font.Glyphs)
        if (g.Colored) g = shrunk(g, font, em), any = true;
    if (any) font.BuildLookupTable();
}

}  // namespace

const FontSet& fonts() { return g_fonts; }

FontId font_id(Family family, float size) {
    const auto& bakes = g_bakes[static_cast<std::size_t>(family)];
    if (bakes.empty()) return {};
    // The smallest bake not below the size stays sharp when shrunk. The
    // size to draw at is the line height that gives this em size.
    const Bake* chosen = &bakes.back();
    for (const Bake& bake : bakes)
        if (bake.size >= size) {
            chosen = &bake;
            break;
        }
    return {chosen->font, size * chosen->font->FontSize / chosen->size};
}

float name_size_factor(std::uint8_t style) {
    if (style < 1 || style > NAME_FACTORS.size()) return 1.f;
    return NAME_FACTORS[style - 1];
}

FontId name_font_id(std::uint8_t style, float size, FontId fallback) {
    if (style < 1 || style > NAME_FACTORS.size()) return fallback;
    const auto family = static_cast<Family>(static_cast<int>(Family::Nombre1) + style - 1);
    return font_id(family, size * NAME_FACTORS[style - 1]);
}

void install_fonts(ImGuiIO& io) {
    // The same definitions handed to the atlas that already holds them
    // would only rebuild the same pictures.
    if (io.Fonts->IsBuilt() && g_fonts.body && io.Fonts->Fonts.Size > 0 && io.Fonts->Fonts[0] == g_fonts.body)
        return;
    io.Fonts->Clear();
    io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    for (auto& bakes : g_bakes) bakes.clear();
    const auto defs = family_defs();
    // The body font comes first: it is the toolkit's default font, and it
    // carries the one copy of the emoji pictures.
    const FamilyDef& proportional = defs[static_cast<std::size_t>(Family::Proportional)];
    ImFont* body = add_family_font(io, proportional, 14);
    const bool emoji = merge_emoji(io);
    g_bakes[0].push_back({body, 14});
    for (std::size_t f = 0; f < defs.size(); ++f) {
        for (float size : defs[f].sizes) {
            if (f == 0 && size == 14) continue;
            g_bakes[f].push_back({add_family_font(io, defs[f], size), size});
        }
        std::sort(g_bakes[f].begin(), g_bakes[f].end(), [](const Bake& a, const Bake& b) { return a.size < b.size; });
    }
    io.Fonts->Build();
    if (emoji) {
        for (std::size_t f = 0; f < defs.size(); ++f) {
            if (!defs[f].emoji) continue;
            for (const Bake& bake : g_bakes[f])
                if (bake.font != body) share_colour_glyphs(*body, *bake.font, bake.size);
        }
        shrink_colour_glyphs(*body, 14);
    }
    g_fonts.small = font_id(Family::Proportional, 12).font;
    g_fonts.body = body;
    g_fonts.button = font_id(Family::Medio, 14).font;
    g_fonts.heading = font_id(Family::Seminegrita, 20).font;
    g_fonts.headline = font_id(Family::Titular, 28).font;
    g_fonts.mono = font_id(Family::Monospace, 13).font;
}

}  // namespace tolvenar::gui
