#include "gui/fonts.h"

#include <imgui.h>
#include <imgui_freetype.h>

#include <filesystem>

extern "C" const unsigned char font_ui[], font_ui_end[];
extern "C" const unsigned char font_ui_bold[], font_ui_bold_end[];

namespace tolvenar::gui {

namespace {

FontSet g_fonts;

constexpr const char* EMOJI_FONT = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
// The emoji font has a single bitmap strike at this size.
constexpr float EMOJI_STRIKE_PX = 109.f;

// Latin with its extensions, Greek (the toolkit has no Greek range), general
// punctuation (… and ·), the euro sign, arrows and check marks.
const ImWchar TEXT_RANGES[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x2000, 0x206F, 0x20AC, 0x20AC,
                               0x2190, 0x21FF, 0x2713, 0x2717, 0};
// Kept small: every emoji is a 109 px bitmap in the atlas.
const ImWchar EMOJI_RANGES[] = {0x1F44B, 0x1F44F, 0x1F600, 0x1F64F, 0};

ImFont* add_embedded(ImGuiIO& io, const unsigned char* begin, const unsigned char* end, float size) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    config.OversampleH = 1;
    return io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(begin),
                                          static_cast<int>(end - begin), size, &config,
                                          TEXT_RANGES);
}

bool merge_emoji(ImGuiIO& io) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(EMOJI_FONT, ec)) return false;
    ImFontConfig config;
    config.MergeMode = true;
    config.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LoadColor | ImGuiFreeTypeBuilderFlags_Bitmap;
    return io.Fonts->AddFontFromFileTTF(EMOJI_FONT, EMOJI_STRIKE_PX, &config, EMOJI_RANGES) != nullptr;
}

// The emoji glyphs were rendered at the strike size; shrink their quads to
// the text size so they sit on the line like letters.
void scale_colour_glyphs(ImFont* font, float text_px) {
    const float f = text_px / EMOJI_STRIKE_PX;
    bool any = false;
    for (ImFontGlyph& g : font->Glyphs) {
        if (!g.Colored) continue;
        any = true;
        g.X0 *= f;
        g.X1 *= f;
        g.AdvanceX *= f;
        const float h = (g.Y1 - g.Y0) * f;
        g.Y0 = font->Ascent - h + 2;
        g.Y1 = g.Y0 + h;
    }
    if (any) font->BuildLookupTable();
}

}  // namespace

const FontSet& fonts() { return g_fonts; }

void install_fonts(ImGuiIO& io) {
    io.Fonts->Clear();
    io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    // The body font comes first: it is the toolkit's default font.
    g_fonts.body = add_embedded(io, font_ui, font_ui_end, 14);
    const bool emoji = merge_emoji(io);
    g_fonts.small = add_embedded(io, font_ui, font_ui_end, 12);
    g_fonts.button = add_embedded(io, font_ui, font_ui_end, 14);
    g_fonts.heading = add_embedded(io, font_ui_bold, font_ui_bold_end, 20);
    g_fonts.titular = add_embedded(io, font_ui_bold, font_ui_bold_end, 28);
    g_fonts.mono = add_embedded(io, font_ui, font_ui_end, 13);
    io.Fonts->Build();
    if (emoji) scale_colour_glyphs(g_fonts.body, 14);
}

}  // namespace tolvenar::gui
