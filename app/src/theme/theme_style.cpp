/*
 * Turns the palette's premultiplied colours into the straight alpha that Dear ImGui blends, and
 * fills its style from them. Single colours go through to_straight, or through a table when drawn
 * at full opacity. Sizes and roundings are set apart from colours and don't depend on the palette.
 * The colours are copied when applied, so apply_theme_style has to run again after the palette
 * changes or a background picture appears or goes.
 */
#include "theme/theme_style.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace tolvenar::theme {

// Divides each channel by alpha: red 64 at alpha 128 becomes 0.5. Alpha 0 returns early to avoid
// dividing by zero, and the cap at 1 covers channels larger than their alpha.
StraightColor to_straight(Rgba c) {
    if (c.a == 0) return {0, 0, 0, 0};
    const float a = c.a / 255.f;
    // The painter blends straight alpha, so premultiplication is undone here.
    return {std::min(1.f, c.r / 255.f / a), std::min(1.f, c.g / 255.f / a),
            std::min(1.f, c.b / 255.f / a), a};
}

namespace {

// The toolkit's float-to-byte step.
std::uint32_t to_byte(float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f); }

// Every premultiplied channel at every alpha, undone as to_straight does:
// painters convert thousands of colours a frame, nearly all fully opaque
// in the caller's opacity.
struct Unpremultiplied {
    // Takes 64 KB. For example, [128][32] is 32 / 128 = 0.25, stored as 64. The row for alpha 0
    // stays zero, since the loop starts at 1.
    std::array<std::array<std::uint8_t, 256>, 256> channel{};  // [alpha][value]
    Unpremultiplied() {
        for (int a = 1; a < 256; ++a)
            for (int v = 0; v < 256; ++v)
                channel[a][v] = static_cast<std::uint8_t>(to_byte(std::min(1.f, v / 255.f / (a / 255.f))));
    }
};

}  // namespace

unsigned to_draw_color(Rgba c, float opacity) {
    if (opacity >= 1.f) {
        // Built once, on the first call at full opacity; later calls only look up the three colour
        // channels.
        static const Unpremultiplied table;
        if (c.a == 0) return 0;
        const auto& row = table.channel[c.a];
        return row[c.r] << IM_COL32_R_SHIFT | row[c.g] << IM_COL32_G_SHIFT | row[c.b] << IM_COL32_B_SHIFT |
               to_byte(c.a / 255.f) << IM_COL32_A_SHIFT;
    }
    const StraightColor s = to_straight(c);
    // With straight alpha, opacity touches alpha alone; scaling the colour channels as well would
    // darken the result.
    return ImGui::ColorConvertFloat4ToU32(ImVec4(s.r, s.g, s.b, s.a * std::clamp(opacity, 0.f, 1.f)));
}

namespace {
WidgetStyle g_widget_style;

ImVec4 v(Rgba c) {
    const StraightColor s = to_straight(c);
    return ImVec4(s.r, s.g, s.b, s.a);
}
}  // namespace

const WidgetStyle& widget_style() { return g_widget_style; }

void apply_base_style(ImGuiStyle& style) {
    // Must come first: GrabMinSize below is read from this record, and references from
    // widget_style() see the reset values too.
    g_widget_style = WidgetStyle{};
    style.ItemSpacing = ImVec2(8, 8);
    style.FramePadding = ImVec2(12, 8);
    style.WindowPadding = ImVec2(24, 24);
    style.PopupRounding = 14;
    style.WindowRounding = 18;
    style.ChildRounding = 14;
    style.FrameRounding = 10;
    style.GrabRounding = 10;
    // The bars float over the content (widgets/scroll_bars.h): the
    // toolkit's own takes no column (app/cmake/imgui.cmake).
    style.ScrollbarSize = 0;
    style.ScrollbarRounding = 10;
    style.GrabMinSize = g_widget_style.scroll_bar_handle_min;
    style.WindowBorderSize = 1;
    style.FrameBorderSize = 1;
    style.PopupBorderSize = 1;
}

void apply_theme_style(ImGuiStyle& style) {
    const Palette& p = theme_colors();
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = v(p[Text]);
    c[ImGuiCol_TextDisabled] = v(p[Text3]);
    // Transparent while a theme picture is shown, since an opaque window would cover what is
    // painted behind it.
    c[ImGuiCol_WindowBg] = theme_background_shown() ? ImVec4(0, 0, 0, 0) : v(p[Background]);
    // Child areas add no colour of their own, so the window's colour or the picture shows through.
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_PopupBg] = v(p[Surface]);
    c[ImGuiCol_Border] = v(p[Line]);
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_FrameBg] = v(p[Field]);
    c[ImGuiCol_FrameBgHovered] = v(p[Surface4]);
    c[ImGuiCol_FrameBgActive] = v(p[Surface4]);
    c[ImGuiCol_TitleBg] = v(p[Surface]);
    c[ImGuiCol_TitleBgActive] = v(p[Surface]);
    c[ImGuiCol_TitleBgCollapsed] = v(p[Surface]);
    c[ImGuiCol_MenuBarBg] = v(p[Surface]);
    c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    // The toolkit's own grab stays invisible in every state, in line with its zero width.
    c[ImGuiCol_ScrollbarGrab] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ScrollbarGrabActive] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_CheckMark] = v(p[Accent]);
    c[ImGuiCol_SliderGrab] = v(p[Accent]);
    c[ImGuiCol_SliderGrabActive] = v(p[AccentPress]);
    c[ImGuiCol_Button] = v(p[Surface3]);
    c[ImGuiCol_ButtonHovered] = v(p[Surface4]);
    c[ImGuiCol_ButtonActive] = v(p[Surface4]);
    c[ImGuiCol_Header] = v(p[Selected]);
    c[ImGuiCol_HeaderHovered] = v(p[Surface4]);
    c[ImGuiCol_HeaderActive] = v(p[Surface4]);
    c[ImGuiCol_Separator] = v(p[Line]);
    c[ImGuiCol_SeparatorHovered] = v(p[LineStrong]);
    c[ImGuiCol_SeparatorActive] = v(p[LineStrong]);
    c[ImGuiCol_ResizeGrip] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ResizeGripHovered] = v(p[LineStrong]);
    c[ImGuiCol_ResizeGripActive] = v(p[LineStrong]);
    c[ImGuiCol_Tab] = v(p[Surface3]);
    c[ImGuiCol_TabHovered] = v(p[Surface4]);
    c[ImGuiCol_TabActive] = v(p[Selected]);
    c[ImGuiCol_TabUnfocused] = v(p[Surface3]);
    c[ImGuiCol_TabUnfocusedActive] = v(p[Selected]);
    c[ImGuiCol_TextSelectedBg] = v(p[Selection]);
    c[ImGuiCol_NavHighlight] = v(p[AccentLine]);
    // Black at about 43 % opacity, written directly as straight alpha because it doesn't come from
    // the palette.
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 110 / 255.f);
}

}  // namespace tolvenar::theme
