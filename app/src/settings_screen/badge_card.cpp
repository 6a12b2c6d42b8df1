/*
 * Words and draws one badge's card. badge_card_texts() makes all the wording decisions from the
 * entry, the worn badge's name and the usage, without touching ImGui, so they can be checked
 * without a window; it leans on reward_text() and duration_text(). badge_card() then lays those
 * texts out beside the icon, skipping the absent ones, and picks colours from the same `owned` and
 * `shared` flags that chose the words, so the two functions have to change together.
 */
#include "settings_screen/badge_card.h"

#include "badges/badge_images.h"
#include "decor/unlocks.h"
#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "settings_screen/settings_parts.h"
#include "widgets/interaction.h"

#include <imgui.h>

#include <algorithm>

namespace tolvenar::settings_screen {

namespace {

constexpr const char* BADGE_CARD_GLYPH_REWARD = icons::SPARKLE;  // sparkle: the rewards line

std::string_view decor_category_label(decor::DecorCategory category) {
    switch (category) {
    case decor::DecorCategory::Frame: return tr("Frame");
    case decor::DecorCategory::Effect: return tr("Effect");
    case decor::DecorCategory::Plate: return tr("Plate");
    case decor::DecorCategory::Style: return tr("Style");
    default: return {};
    }
}

}  // namespace

// The theme reward is worded here by hand, as it unlocks a feature of the app; other ids are
// looked up among the decorations.
std::optional<std::string> reward_text(std::string_view reward) {
    if (reward == "app:tema") return std::string(tr("Make Tolvenar yours: accent color and .css theme"));
    // The catalogue's order: by category, then by item id.
    const decor::RewardItem* found = nullptr;
    // Several items can carry the same reward id, so the whole table is scanned and the lowest
    // pair of category and item wins. The result therefore does not depend on the table's order.
    // An id without a match gives no text.
    for (const decor::RewardItem& item : decor::REWARD_ITEMS) {
        if (item.reward != reward) continue;
        if (!found || std::pair(item.category, item.item) < std::pair(found->category, found->item)) found = &item;
    }
    if (!found) return std::nullopt;
    return std::string(decor_category_label(found->category)) + ": " +
           decor::decor_item_name(found->category, found->item);
}

std::string duration_text(std::uint64_t seconds) {
    // Left-over seconds are dropped: 45,296 seconds are 754 whole minutes, so 754 % 60 = 34 and 12
    // hours, "12 h 34 min". Hours are not folded into days, so 360,000 seconds read "100 h".
    const std::uint64_t minutes = seconds / 60 % 60, hours = seconds / 3600;
    if (seconds < 3600) return tr_format("{minutes} min", {{"minutes", minutes}});
    if (minutes == 0) return tr_format("{hours} h", {{"hours", hours}});
    return tr_format("{hours} h {minutes} min", {{"hours", hours}, {"minutes", minutes}});
}

BadgeCardTexts badge_card_texts(const BadgeCardEntry& entry, const std::optional<std::string>& worn,
                                const BadgeUsage& usage) {
    const documents::Badge& badge = entry.badge;
    BadgeCardTexts texts;
    texts.title = badge.label;
    texts.description = badge.description;
    std::string joined;
    // Rewards keep the badge's own order, and ids without a text are skipped with no stray comma.
    // If none is left, the whole rewards line stays absent.
    for (const std::string& reward : badge.rewards)
        if (std::optional<std::string> text = reward_text(reward)) joined += (joined.empty() ? "" : ", ") + *text;
    if (!joined.empty()) texts.rewards = tr_format("Gives: {rewards}", {{"rewards", joined}});
    // Ownership comes first, so an owned badge shows no goal or progress even if it has one. A
    // badge neither owned nor earned by time gets no status. The worn badge is matched by name,
    // not by the label on show.
    if (entry.owned) {
        texts.status = std::string(worn && *worn == badge.name ? tr("You're wearing it") : tr("You have it"));
    } else if (entry.time_goal) {
        const std::string total = duration_text(*entry.time_goal);
        texts.status = tr_format("Spend {time} in rooms, in total.", {{"time", total}});
        // The time done is capped at the goal, so 45,296 seconds against 36,000 read "10 h of 10 h
        // so far". Without sharing, the seconds are ignored and the line asks for sharing instead.
        texts.progress =
            usage.shared
                ? tr_format("{done} of {total} so far",
                            {{"done", duration_text(std::min(*entry.time_goal, usage.seconds_in_rooms))},
                             {"total", total}})
                : std::string(tr("To get it, share your usage time in Settings → Friends and privacy."));
    }
    return texts;
}

void badge_card(const BadgeCardEntry& entry, const std::optional<std::string>& worn, const BadgeUsage& usage) {
    const BadgeCardTexts texts = badge_card_texts(entry, worn, usage);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(12, ImGui::GetStyle().ItemSpacing.y));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(44, 44));
    badges::paint_badge_icon(ImGui::GetWindowDrawList(), at, ImVec2(at.x + 44, at.y + 44), entry.badge,
                             entry.owned ? 1.f : 0.5f);
    ImGui::SameLine();
    // The group stacks the texts to the right of the icon and, once ended, counts as a single item
    // for the mark below.
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(5, 3));
    text_line(texts.title, gui::Family::Medium, 15, theme::Text);
    if (!texts.description.empty()) body_line(texts.description);
    if (texts.rewards) {
        const gui::FontId icon = widgets::font_for(gui::Family::Icons, 13);
        const ImVec2 icon_at = ImGui::GetCursorScreenPos();
        const ImVec2 icon_size = widgets::text_size(icon, BADGE_CARD_GLYPH_REWARD);
        widgets::draw_text(ImGui::GetWindowDrawList(), icon, icon_at, theme::theme_color(theme::Warning),
                           BADGE_CARD_GLYPH_REWARD);
        // The sparkle is painted straight on the draw list, so this reserves its room and lets
        // SameLine put the text beside it.
        ImGui::Dummy(icon_size);
        ImGui::SameLine();
        text_line(*texts.rewards, gui::Family::Proportional, 12.5f, theme::Warning);
    }
    if (texts.status) {
        if (entry.owned) text_line(*texts.status, gui::Family::Medium, 12, theme::Accent);
        else text_line(*texts.status, gui::Family::Proportional, 13, theme::Text2);
    }
    if (texts.progress) {
        // The accent colour marks a measured progress, the warning colour the request to share
        // usage time.
        if (usage.shared) text_line(*texts.progress, gui::Family::Medium, 12, theme::Accent);
        else text_line(*texts.progress, gui::Family::Proportional, 12, theme::Warning);
    }
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    ImGui::PopStyleVar();
    mark_last_item("insignia-tarjeta",
                   texts.title + "|" + texts.status.value_or("") + "|" + texts.progress.value_or(""));
}

}  // namespace tolvenar::settings_screen
