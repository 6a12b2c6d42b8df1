/*
 * Draws the start-up card straight into the current window's draw list, without laying out any
 * items. Each call is one frame: it checks the delay, works out the fade from the time of the
 * first drawing, paints card, bars, status and version, and asks for the next frame. The caller
 * must keep shown_at between frames, since a cleared value starts the fade over.
 */
#include "updates/start_up_view.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <string>

#include "gui/fonts.h"
#include "i18n/i18n.h"
#include "theme/theme_colors.h"
#include "theme/theme_style.h"
#include "update/package_version.h"

namespace tolvenar::updates {

namespace {

void centred_text(ImDrawList* draw, ImFont* font, float size, float cx, float y, unsigned color,
                  const std::string& text) {
    // The measuring below needs a real font, so none falls back to the current one.
    if (!font) font = ImGui::GetFont();
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, text.c_str());
    // Rounding puts the text on whole pixels, which keeps the glyphs sharp.
    draw->AddText(font, size, ImVec2(std::round(cx - extent.x / 2), std::round(y)), color, text.c_str());
}

}  // namespace

bool start_up_view(const StartUpViewInputs& inputs) {
    if (inputs.now - inputs.began < START_UP_VIEW_DELAY) return false;
    // inputs is const, but shown_at is a reference member, so the caller's value can still be set
    // through it.
    if (!inputs.shown_at) inputs.shown_at = inputs.now;
    const double t = std::chrono::duration<double>(inputs.now - *inputs.shown_at).count();
    // Opacity rises to full in a quarter of a second: 0 on the first frame, 0.4 after 0.1 s, 1
    // from 0.25 s on.
    const float a = static_cast<float>(std::clamp(4.0 * t, 0.0, 1.0));
    const std::string status = copy_update_status_text(inputs.status);

    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    const float cx = pos.x + size.x / 2, cy = pos.y + size.y / 2 - 22;
    // Shapes are given on a grid of 64 and scaled by s = 0.875, so the corner radius 14 becomes
    // 12.25 and rounds to 12.
    constexpr float SIDE = 56, s = SIDE / 64;
    const float radius = std::round(14 * s);
    const ImVec2 top_left(cx - SIDE / 2, cy - SIDE / 2), bottom_right(cx + SIDE / 2, cy + SIDE / 2);
    draw->AddRectFilled(top_left, bottom_right, theme::to_draw_color(theme::theme_color(theme::Surface2), a), radius);
    draw->AddRect(top_left, bottom_right, theme::to_draw_color(theme::theme_color(theme::Line), a), radius, 0, 1.f);

    const double g = inputs.gui_seconds / 1.1;
    const float bar_radius = std::round(4 * s);
    const unsigned accent = theme::to_draw_color(theme::theme_color(theme::Accent), a);
    for (int i = 0; i < 3; ++i) {
        // One cycle lasts 1.1 s and each bar runs 0.16 of a cycle, about 0.18 s, behind the one to
        // its left. The half height swings from 5 * s = 4.375 at p = 0 to 18 * s = 15.75 at p =
        // 0.5, which stays inside the card's 28.
        const double p = g - 0.16 * i;
        const float bx = cx + (static_cast<float>(i) - 1) * 13 * s;
        const float half = static_cast<float>((5 + 13 * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * p))) * s);
        draw->AddRectFilled(ImVec2(bx - 4 * s, cy - half), ImVec2(bx + 4 * s, cy + half), accent, bar_radius);
    }
    // About 30 frames a second, so that the bars and the fade move on without any input.
    inputs.repaint.request_repaint_after(START_UP_VIEW_FRAME);

    const gui::FontSet& fonts = gui::fonts();
    centred_text(draw, fonts.body, 13, cx, bottom_right.y + 16,
                 theme::to_draw_color(theme::theme_color(theme::Text2), a), status);
    std::string version;
    util::fmt_version(update::own_version(), version);
    const std::string line =
        i18n::tr_format("Version {version}", {{"version", version}}) + " " + std::string(i18n::tr("Beta"));
    // centred_text takes the top edge, so the text size 12 comes off as well as the margin of 16.
    centred_text(draw, fonts.small, 12, cx, pos.y + size.y - 16 - 12,
                 theme::to_draw_color(theme::theme_color(theme::Text3), a), line);
    return true;
}

}  // namespace tolvenar::updates
