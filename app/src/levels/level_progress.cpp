/*
 * Converts between experience points and levels, and turns the result into the text and the bar of
 * the level card. xp_for_level gives the end of a level, and level_for_xp searches against that
 * same function, so the texts and the bar agree on where a level begins and ends. Nothing is
 * stored; each call works from the XP passed in.
 */
#include "levels/level_progress.h"

#include "i18n/i18n.h"
#include "levels/level_pill.h"
#include "theme/theme_colors.h"
#include "theme/theme_style.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::levels {

namespace {

// At this level the products in xp_for_level still fit in 64 bits, and level + 1 still fits in 32.
constexpr std::uint32_t HIGHEST_LEVEL = 4'294'967'294u;
constexpr float BAR_HEIGHT = 8;

}  // namespace

std::uint64_t xp_for_level(std::uint32_t level) {
    const std::uint64_t l = level;
    return 100 * l + l * (l + 1) / 2;
}

// Solves l² + 201 l = 2 xp for l and adds one, since a level's end already belongs to the next:
// 101 XP gives sqrt(41209) = 203, then 1, then level 2.
std::uint32_t level_for_xp(std::uint64_t xp) {
    // The estimate inverts the curve; the two walks make it exact where the
    // double rounds.
    const double estimate = std::floor((std::sqrt(8.0 * static_cast<double>(xp) + 40401.0) - 201.0) / 2.0) + 1.0;
    // The clamp comes before the cast because the estimate for the largest XP exceeds 32 bits, and
    // such a conversion is undefined.
    std::uint32_t level = static_cast<std::uint32_t>(std::clamp(estimate, 1.0, static_cast<double>(HIGHEST_LEVEL)));
    while (level < HIGHEST_LEVEL && xp_for_level(level) <= xp) ++level;
    while (level >= 2 && xp_for_level(level - 1) > xp) --level;
    return level;
}

std::string format_grouped_number(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in where the digits left are a multiple of three: 1234567 gets one
        // before the 2 and one before the 5. The test on i keeps 123456 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += "\xe2\x80\xaf";
        out += digits[i];
    }
    return out;
}

std::string xp_to_next_level_text(std::uint64_t xp) {
    const std::uint32_t level = level_for_xp(xp);
    return tr_format("{xp} XP to level {level}",
                     {{"xp", format_grouped_number(xp_for_level(level) - xp)},
                      {"level", static_cast<std::uint64_t>(level) + 1}});
}

float level_progress_fraction(std::uint64_t xp) {
    const std::uint32_t level = level_for_xp(xp);
    const std::uint64_t start = level > 1 ? xp_for_level(level - 1) : 0;
    // For 202 XP the level is 2, its start 101 and its span 203 - 101 = 102, so the fraction is
    // 101/102.
    const std::uint64_t span = std::max<std::uint64_t>(xp_for_level(level) - start, 1);
    // The cap matters at the highest level, where XP can run past the level's end.
    return std::min(1.f, static_cast<float>(xp - start) / static_cast<float>(span));
}

void level_progress_bar(float width, std::uint64_t xp) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImRect rect(at, ImVec2(at.x + width, at.y + BAR_HEIGHT));
    // Space is reserved before the clipping test, so a bar scrolled out of view still keeps its
    // place in the layout.
    ImGui::ItemSize(rect);
    const ImGuiID id = ImGui::GetID("barra-nivel");
    if (!ImGui::ItemAdd(rect, id)) return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(rect.Min, rect.Max, theme::to_draw_color(theme::theme_color(theme::Surface4)), 4);
    // Eight is twice the corner radius of 4, so even at no progress the fill has full round ends;
    // the min below keeps it inside a narrower track.
    const float filled = std::max(8.f, width * level_progress_fraction(xp));
    const theme::Rgba band = LEVEL_BAND_COLORS[level_band(level_for_xp(xp))].main;
    draw->AddRectFilled(rect.Min, ImVec2(std::min(rect.Min.x + filled, rect.Max.x), rect.Max.y),
                        theme::to_draw_color(band), 4);
}

}  // namespace tolvenar::levels
