/*
 * Draws a page of level progress from the stored settings: a header, a grid of badges by hundreds,
 * a list of challenges and the fixed daily sources. One pointer to the progress, null while levels
 * are off or not yet stored, steers the whole page; without it the emblems go grey and no
 * challenge counts as done. Marks attach to the item drawn last, so a mark has to follow its text
 * or bar directly. A click on the review row is remembered while the lists are drawn and written
 * to the action slot at the end.
 */
#include "settings_screen/levels_page.h"

#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "levels/challenges.h"
#include "levels/level_emblem.h"
#include "levels/level_progress.h"
#include "settings_screen/settings_parts.h"
#include "widgets/interaction.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace tolvenar::settings_screen {

namespace {

using documents::Challenge;
using documents::ChallengeKind;
using documents::Progress;

// One icon-font glyph per challenge kind, 0..19.
constexpr const char* CHALLENGE_GLYPHS[] = {
    icons::USER,                 // the name
    icons::IMAGE,                // the photo
    icons::INFO,                 // about me
    icons::IMAGE,                // the banner
    icons::PAINT_BRUSH,          // decorate
    icons::HOUSE,                // a room
    icons::PHONE,                // a call
    icons::MONITOR,              // the screen
    icons::VIDEO_CAMERA,         // the camera
    icons::USERS,                // a community
    icons::LINK,                 // join
    icons::CHAT,                 // a community message
    icons::USER_PLUS,            // a friend
    icons::STAR,                 // the review
    icons::TROPHY,               // a badge worn
    icons::IDENTIFICATION_CARD,  // the profile
    icons::AT,                   // the @
    icons::TROPHY,               // a badge
    icons::CLOCK,                // hours in calls
    icons::CALENDAR,             // days
};
constexpr const char* LEVELS_GLYPH_SUN = icons::SUN;
constexpr const char* LEVELS_GLYPH_COMMENT = icons::CHAT;
constexpr const char* LEVELS_GLYPH_CLOCK = icons::CLOCK;
constexpr const char* LEVELS_GLYPH_USER_PLUS = icons::USER_PLUS;
constexpr const char* LEVELS_GLYPH_DONE = icons::CHECK_CIRCLE;  // a done challenge

// The kind's number is the index, so the table has to keep the order of the enumeration. A number
// past the table gets the first glyph instead of reading beyond the end.
const char* challenge_glyph(ChallengeKind kind) {
    const auto k = static_cast<std::size_t>(kind);
    return k < std::size(CHALLENGE_GLYPHS) ? CHALLENGE_GLYPHS[k] : CHALLENGE_GLYPHS[0];
}

// The progress the page shows: none while levels are off.
const Progress* shown_progress(const settings_store::Stored& s) {
    // The pointer looks into the settings passed in and is valid only as long as they are. It is
    // also null when levels are on but nothing has been stored yet, which the header tells apart
    // from "off" by asking levels_off again.
    return s.levels && !s.levels_off ? &*s.levels : nullptr;
}

// Only pushes: the caller owes one PopStyleVar for each call.
void levels_item_spacing(float x, float y) { ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(x, y)); }

void levels_marked_text(std::string_view name, std::string_view text, gui::Family family, float size,
                        theme::Slot color) {
    text_line(text, family, size, color);
    mark_last_item(name, text);
}

// Stored progress wins over everything else, so a page that does not answer matters only while
// levels are on and there is nothing to show. That case is tested before "Counting…", because both
// hold then and the later branch would hide it.
void levels_header(const Progress* progress, const settings_store::Stored& s, bool unanswered) {
    levels_item_spacing(12, ImGui::GetStyle().ItemSpacing.y);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(92, 76));
    levels::paint_level_emblem(ImGui::GetWindowDrawList(), at, ImVec2(at.x + 92, at.y + 76),
                               progress ? progress->level : 1, 1, progress ? 0.f : 0.8f, true);
    ImGui::SameLine();
    ImGui::BeginGroup();
    // A second, tighter spacing for the lines inside the group; the outer one gave the gap of 12
    // between emblem and text. This one is popped before EndGroup and the outer one after it, so
    // pushes and pops balance whichever branch ran.
    levels_item_spacing(12, 4);
    if (progress) {
        levels_marked_text("nivel-cabecera", tr_format("Level {level}", {{"level", std::to_string(progress->level)}}),
                    gui::Family::Semibold, 18, theme::Text);
        text_line(tr_format("{xp} XP in total", {{"xp", levels::format_grouped_number(progress->xp)}}),
                  gui::Family::Proportional, 13, theme::Text2);
        // The bar follows the width left beside the emblem but stops growing at 360.
        levels::level_progress_bar(std::min(ImGui::GetContentRegionAvail().x, 360.f), progress->xp);
        mark_last_item("barra-nivel", "");
        text_line(levels::xp_to_next_level_text(progress->xp), gui::Family::Proportional, 12, theme::Text3);
    } else if (!s.levels_off && unanswered) {
        // No endless "Counting…" while the page does not answer.
        levels_marked_text("nivel-cabecera", tr("Tolvenar's page isn't answering"), gui::Family::Semibold, 16,
                           theme::Text);
        body_line(tr("Your XP is counted once it answers. Tolvenar tries again every minute."));
    } else if (!s.levels_off) {
        levels_marked_text("nivel-cabecera", tr("Counting your XP…"), gui::Family::Semibold, 16, theme::Text);
        body_line(tr("Tolvenar's page is adding up what you've already done."));
    } else {
        levels_marked_text("nivel-cabecera", tr("Levels are off"), gui::Family::Semibold, 16, theme::Text);
        body_line(tr("Turn them on in Friends and privacy to earn XP. What you do from then on counts."));
    }
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    ImGui::PopStyleVar();
}

void challenges_heading(std::size_t done, std::size_t total) {
    text_line(tr("Challenges"), gui::Family::Medium, 14, theme::Text);
    levels_marked_text("retos-hechos",
                tr_format("{done} of {total}", {{"done", std::to_string(done)}, {"total", std::to_string(total)}}),
                gui::Family::Proportional, 12.5f, theme::Text3);
}

// The values index STATE_NAMES in tier_row, so both lists must keep the same order.
enum class TierState : std::uint8_t { Other, Next, Reached, Current };

// Draws one line of the badge grid, the tiers from first up to first + count. With level 250 the
// current tier is 2: tiers 0 and 1 are reached and in full colour, tier 2 is highlighted and shows
// 250 itself, tier 3 is next and partly grey, and the rest are greyer still. Without progress no
// tier gets a state, even though current_tier is then 0.
void tier_row(std::size_t first, std::size_t count, bool has_progress, std::size_t current_tier,
              std::uint32_t current_level) {
    // The gap of 6 and the cell width of 58 are the numbers badge_columns counts with; change them
    // together or the last cell of a line runs past the edge.
    levels_item_spacing(6, ImGui::GetStyle().ItemSpacing.y);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (std::size_t tier = first; tier < first + count; ++tier) {
        if (tier != first) ImGui::SameLine();
        const std::string id = "franja-nivel-" + std::to_string(tier);
        const widgets::Response cell = widgets::allocate(ImGui::GetID(id.c_str()), ImVec2(58, 64),
                                                         widgets::Sense::Hover);
        TierState state = TierState::Other;
        if (has_progress) {
            if (tier == current_tier) state = TierState::Current;
            else if (tier < current_tier) state = TierState::Reached;
            else if (tier == current_tier + 1) state = TierState::Next;
        }
        const bool reached = state == TierState::Reached || state == TierState::Current;
        if (state == TierState::Current)
            draw->AddRectFilled(cell.min, cell.max, widgets::draw_color(theme::Selected), 10);
        // Raised by 7 to leave room for the caption. In a cell 64 high the centre lies at 25, the
        // emblem spans 5 to 45, and the caption ends at 58.
        const ImVec2 centre((cell.min.x + cell.max.x) / 2, (cell.min.y + cell.max.y) / 2 - 7);
        // Tier 0 starts at level 1, since its hundred has no level 0 to show; tier 3 starts at
        // 300.
        const std::uint32_t first_level = tier == 0 ? 1 : static_cast<std::uint32_t>(tier * 100);
        const std::uint32_t shown = state == TierState::Current ? current_level : first_level;
        const float grey = reached ? 0.f : state == TierState::Next ? 0.55f : 0.85f;
        levels::paint_level_emblem(draw, ImVec2(centre.x - 25, centre.y - 20), ImVec2(centre.x + 25, centre.y + 20),
                                   shown, 1, grey, false);
        const std::string caption = tier_caption(tier);
        const gui::FontId font = widgets::font_for(gui::Family::Proportional, 10.5f);
        const ImVec2 size = widgets::text_size(font, caption);
        widgets::draw_text(draw, font, ImVec2(centre.x - size.x / 2, cell.max.y - 6 - size.y),
                           theme::theme_color(reached ? theme::Text2 : theme::Text3), caption);
        static constexpr const char* STATE_NAMES[] = {"otra", "siguiente", "alcanzada", "actual"};
        mark(id, caption + " " + STATE_NAMES[static_cast<int>(state)] + " " + std::to_string(shown), cell.min,
             cell.max);
        const std::string hover = tr_format("From level {level}", {{"level", std::to_string(first_level)}});
        widgets::hover_text(cell, hover);
        if (cell.hovered) mark("ayuda-franja-nivel", hover, cell.min, cell.max);
    }
    ImGui::PopStyleVar();
}

// One challenge or daily source: icon, title and "+{xp} XP" at the right.
// Answers the row's response for the clickable review row.
widgets::Response challenge_xp_row(std::string_view mark_name, const char* glyph, std::string_view title,
                                   std::uint32_t xp, bool done, bool clickable) {
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.f);
    // The ID is hashed from the mark name by its two ends, as a string_view need not end in a
    // null. Rows in the same window therefore need different mark names.
    const widgets::Response row = widgets::allocate(ImGui::GetID(mark_name.data(), mark_name.data() + mark_name.size()),
                                                    ImVec2(width, 34),
                                                    clickable ? widgets::Sense::Click : widgets::Sense::Hover);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (clickable && row.hovered)
        draw->AddRectFilled(row.min, row.max, widgets::draw_color(theme::Surface3), 8);
    const float mid = (row.min.y + row.max.y) / 2;
    const gui::FontId icon = widgets::font_for(gui::Family::Icons, 16);
    const ImVec2 icon_size = widgets::text_size(icon, done ? LEVELS_GLYPH_DONE : glyph);
    widgets::draw_text(draw, icon, ImVec2(row.min.x + 6, mid - icon_size.y / 2),
                       theme::theme_color(done ? theme::Online : theme::Text3), done ? LEVELS_GLYPH_DONE : glyph);
    const std::string right = tr_format("+{xp} XP", {{"xp", std::to_string(xp)}});
    const gui::FontId right_font = widgets::font_for(gui::Family::Medium, 13);
    const ImVec2 right_size = widgets::text_size(right_font, right);
    widgets::draw_text(draw, right_font, ImVec2(row.max.x - 6 - right_size.x, mid - right_size.y / 2),
                       theme::theme_color(done ? theme::Text3 : theme::Accent), right);
    const gui::FontId title_font = widgets::font_for(gui::Family::Proportional, 14);
    // The title gets what the icon and the XP leave over. At width 400 with an XP text 50 wide
    // that is 400 - 40 - 50 - 16 = 294: it starts at 34, ends by 328, and the XP starts at 344, a
    // gap of 16. The floor of 20 keeps the width positive in a very narrow row.
    const float title_width = std::max(width - 40 - right_size.x - 16, 20.f);
    const std::string shown = widgets::elide_to_width(title_font, title, title_width);
    const ImVec2 title_size = widgets::text_size(title_font, shown);
    widgets::draw_text(draw, title_font, ImVec2(row.min.x + 34, mid - title_size.y / 2),
                       theme::theme_color(done ? theme::Text3 : theme::Text), shown);
    mark(mark_name, std::string(title) + " · " + right + (done ? " · hecho" : ""), row.min, row.max);
    return row;
}

}  // namespace

// Kinds 0 to 17 have one fixed amount each, found by number, so the table follows the order of the
// enumeration. Hours and days depend on the parameter instead: 24 hours give 250, 30 days give
// 250. A parameter without a case of its own falls to the highest amount of its kind, 2500 or
// 1000, so a new smaller step needs its own case. Other kinds give 0.
std::uint32_t challenge_xp(const Challenge& challenge) {
    static constexpr std::uint32_t BY_KIND[] = {50, 75, 75, 75,  75, 75,  75,  100, 75,
                                                150, 75, 50, 100, 100, 50, 150, 150, 100};
    const auto kind = static_cast<std::size_t>(challenge.kind);
    if (kind < std::size(BY_KIND)) return BY_KIND[kind];
    if (challenge.kind == ChallengeKind::Hours) {
        switch (challenge.parameter) {
        case 1: return 50;
        case 10: return 150;
        case 24: return 250;
        case 50: return 400;
        case 100: return 600;
        case 250: return 1000;
        case 500: return 1500;
        default: return 2500;
        }
    }
    if (challenge.kind == ChallengeKind::Days) {
        switch (challenge.parameter) {
        case 7: return 100;
        case 30: return 250;
        case 100: return 500;
        default: return 1000;
        }
    }
    return 0;
}

// Only the kinds worded differently on this page are listed; the others take the shared title from
// levels::challenge_title.
std::string levels_page_challenge_title(const Challenge& challenge) {
    switch (challenge.kind) {
    case ChallengeKind::Camera: return std::string(tr("Turn on your camera"));
    case ChallengeKind::CommunityMessage: return std::string(tr("Write in a community"));
    case ChallengeKind::Handle: return std::string(tr("Get your @"));
    case ChallengeKind::Hours: return tr_format("{hours} h in calls", {{"hours", std::to_string(challenge.parameter)}});
    case ChallengeKind::Days:
        return tr_format("{days} days with Tolvenar", {{"days", std::to_string(challenge.parameter)}});
    default: return levels::challenge_title(challenge);
    }
}

// The last of the 11 tiers, number 10, is open-ended, and so is any number above it. Tier 3
// becomes 300 to 399 with an en dash.
std::string tier_caption(std::size_t tier) {
    if (tier >= LEVEL_TIERS - 1) return "1000+";
    return std::to_string(tier * 100) + "\u2013" + std::to_string(tier * 100 + 99);
}

// n cells take 58n + 6(n - 1), which is 64n - 6, so adding one gap to the width and dividing by 64
// gives the count. A width of 314 gives 320 / 64 = 5 and 313 gives 4. Zero or negative widths
// still give one column, which the loop in levels_page needs in order to advance.
std::size_t badge_columns(float available_width) {
    const float fit = std::floor((std::max(available_width, 0.f) + 6) / 64);
    return std::max<std::size_t>(1, static_cast<std::size_t>(fit));
}

void levels_page(SettingsScreenInputs& in) {
    const settings_store::Stored& s = in.settings;
    const Progress* progress = shown_progress(s);

    levels_header(progress, s, in.levels_unanswered);
    space(8);
    text_line(tr("Earn XP with challenges and by using Tolvenar. Your level shows next to your name in chats, rooms "
                 "and communities. It can't be bought."),
              gui::Family::Proportional, 12.5f, theme::Text3);

    next_card();
    title_line(tr("Level badges"));
    space(4);
    const std::uint32_t level = progress ? progress->level : 0;
    // Level 250 lies in band 2, so the next badge comes at 300. From 1000 on the band stays at 10,
    // the open-ended tier, and there is no next badge to announce. Without progress the level
    // counts as 0 and the text names 100.
    const std::size_t band = std::min<std::size_t>(level / 100, LEVEL_TIERS - 1);
    if (level < 1000) {
        levels_marked_text("siguiente-insignia",
                    tr_format("Next badge at level {level}", {{"level", std::to_string(band * 100 + 100)}}),
                    gui::Family::Proportional, 12.5f, theme::Text2);
        space(4);
    }
    const std::size_t columns = badge_columns(ImGui::GetContentRegionAvail().x);
    // Eleven tiers in 5 columns make lines starting at 0, 5 and 10; the min cuts the last one to a
    // single cell.
    for (std::size_t first = 0; first < LEVEL_TIERS; first += columns)
        tier_row(first, std::min(columns, LEVEL_TIERS - first), progress != nullptr, band, level);

    next_card();
    const auto& all = levels::all_achievements();
    std::vector<bool> done(all.size(), false);
    std::size_t done_count = 0;
    // Set when at least one hours challenge is still open; once all are done, the note about usage
    // time has nothing left to say.
    bool hours_left = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
        done[i] = progress && documents::level_goal_listed(progress->done, static_cast<std::uint32_t>(all[i].kind),
                                                           all[i].parameter);
        done_count += done[i] ? 1 : 0;
        if (!done[i] && all[i].kind == ChallengeKind::Hours) hours_left = true;
    }
    challenges_heading(done_count, all.size());
    space(4);
    bool review_requested = false;
    // Two passes over the same list, open challenges first and done ones after, each in the list's
    // own order. Every challenge matches exactly one pass, so none is drawn twice or lost.
    for (const bool shown_done : {false, true})
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (done[i] != shown_done) continue;
            const Challenge& challenge = all[i];
            // The review row reacts to clicks only while it is open; once done it is drawn like
            // the other rows.
            const bool review = challenge.kind == ChallengeKind::Review && !shown_done;
            const std::string key =
                documents::challenge_key(static_cast<std::uint32_t>(challenge.kind), challenge.parameter);
            const widgets::Response row =
                challenge_xp_row("reto-" + key, challenge_glyph(challenge.kind), levels_page_challenge_title(challenge),
                                 challenge_xp(challenge), shown_done, review);
            if (review) {
                widgets::pointing_hand(row);
                widgets::hover_text(row, tr("Opens the review site in your browser."));
                if (row.clicked) review_requested = true;
            }
        }
    // Needs progress as well, because usage_counted is part of it.
    if (hours_left && progress && !progress->usage_counted) {
        space(4);
        text_line(tr("Hours in calls only count with Usage time on, in Friends and privacy."),
                  gui::Family::Proportional, 12, theme::Warning);
        mark_last_item("aviso-horas-uso", "");
    }

    next_card();
    title_line(tr("Every day"));
    space(4);
    // The 10 here is only wording: the count is shown as stored and is not cut to it.
    const std::string invited = tr_format("Each friend you invite who joins ({done} of {max})",
                                          {{"done", std::to_string(progress ? progress->invited_joined : 0)},
                                           {"max", "10"}});
    // The daily rows are passed as not done and not clickable, since they can be earned again and
    // again. Their amounts are literals that only feed the text; the total in the header comes
    // from the stored progress.
    challenge_xp_row("diario-abrir", LEVELS_GLYPH_SUN, tr("Open Tolvenar (once a day)"), 20, false, false);
    challenge_xp_row("diario-comunidad", LEVELS_GLYPH_COMMENT, tr("Write in a community (once a day)"), 15, false,
                     false);
    challenge_xp_row("diario-horas", LEVELS_GLYPH_CLOCK, tr("Each hour in calls"), 40, false, false);
    challenge_xp_row("diario-invitar", LEVELS_GLYPH_USER_PLUS, invited, 150, false, false);
    if (progress) {
        space(4);
        levels_marked_text("hasta-ahora",
                    tr_format("So far: {days} days with Tolvenar open, {community} days writing in communities and "
                              "{hours} h in calls.",
                              {{"days", std::to_string(progress->days_open)},
                               {"community", std::to_string(progress->community_days)},
                               {"hours", std::to_string(progress->call_hours)}}),
                    gui::Family::Proportional, 12, theme::Text3);
    }

    if (review_requested) in.action.write_text(action::OPEN_LINK, std::string(REVIEW_LINK));
}

}  // namespace tolvenar::settings_screen
