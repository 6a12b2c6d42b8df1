/*
 * Lays out and paints the inside of a profile card, and the background that depends on its final
 * height. profile_card_ui paints banner and picture, then runs the sections from top to bottom;
 * each paints at the layout cursor and moves it by the space it took, so a missing section leaves
 * no gap. What was drawn is noted in CardBody, whose `bottom`, `banner_bottom` and
 * `picture_centre` are then read by paint_card_background. The draw list must already be split
 * into the card's channels, because the painting switches between them.
 */
#include "widgets/profile_card_body.h"

#include "gui/cover.h"
#include "i18n/i18n.h"
#include "levels/level_pill.h"
#include "text/text_rules.h"
#include "widgets/avatars.h"
#include "widgets/card_column.h"
#include "widgets/form_controls.h"
#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/menu_item_row.h"
#include "widgets/status_menu.h"
#include "widgets/text_field.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvenar::widgets {

namespace {

using theme::Rgba;
using theme::theme_color;

constexpr float CARD_MARGIN = 16;
constexpr float CARD_CORNER = 18;
constexpr float PICTURE_SIZE = 92;
// The picture's radius is 46, so a rim 5 wide shows around it.
constexpr float PICTURE_RING = 51;
// Applied to both x and y, this puts the dot about 45.5 from the picture's centre, down to the
// right and just within its edge at 46.
constexpr float DOT_OFFSET = 32.2f;
constexpr float HEADER_HEIGHT = 60;
constexpr float CHIP_HEIGHT = 26;
constexpr float CHIP_GAP = 4;
constexpr float ACTION_HEIGHT = 42;
constexpr std::size_t NOTE_LIMIT = 120;
constexpr Rgba DARK_LABEL{0x12, 0x14, 0x18, 255};

void space(float height) { ImGui::Dummy(ImVec2(0, height)); }
float cursor_y() { return ImGui::GetCursorScreenPos().y; }

Rgba clear_of(Rgba color) { return theme::scaled(color, 0); }

// Lines broken at the wrap width and set `line_height` apart; answers the
// height taken.
float paint_wrapped(ImDrawList* draw, gui::FontId font, ImVec2 at, Rgba color, std::string_view text, float wrap,
                    float line_height) {
    if (!font.font) return 0;
    // The wrap search works on the font at its loaded size and needs the factor to the size drawn.
    const float scale = font.size / font.font->FontSize;
    float y = at.y;
    const char* s = text.data();
    const char* const end = text.data() + text.size();
    while (s < end) {
        // Line breaks in the text are kept: each stretch up to a newline is wrapped by itself.
        const char* line_end = std::find(s, end, '\n');
        const char* p = s;
        // Runs at least once, so an empty line still takes its height: "a", an empty line and "b"
        // come to 60 at a line height of 20.
        do {
            const char* cut = font.font->CalcWordWrapPositionA(scale, p, line_end, wrap);
            if (cut == p) cut = p + 1;  // a character wider than the whole line
            draw_text(draw, font, ImVec2(at.x, y), color, std::string_view(p, static_cast<std::size_t>(cut - p)));
            y += line_height;
            // Blanks at the break are skipped, so a continued line does not start indented.
            p = cut;
            while (p < line_end && (*p == ' ' || *p == '\t')) ++p;
        } while (p < line_end);
        // Past the newline, or to the end when there is none; a newline at the very end adds no
        // further line.
        s = line_end < end ? line_end + 1 : end;
    }
    return y - at.y;
}

void paint_banner(ImDrawList* draw, const ProfileCardView& view, ImVec2 a, ImVec2 b) {
    draw->ChannelsSetCurrent(CHANNEL_BANNER);
    // Needs both a texture and one that tests true; otherwise the two colours stand in for the
    // picture.
    if (view.banner && *view.banner) {
        const gui::Texture& texture = *view.banner;
        const gui::UvWindow uv = gui::cover_uv(static_cast<float>(texture.width()), static_cast<float>(texture.height()),
                                               b.x - a.x, b.y - a.y);
        draw->AddImageRounded(texture.id(), a, b, ImVec2(uv.u0, uv.v0), ImVec2(uv.u1, uv.v1), IM_COL32_WHITE,
                              CARD_CORNER, ImDrawFlags_RoundCornersTop);
    } else {
        draw->AddRectFilled(a, b, draw_color(view.colors.first), CARD_CORNER, ImDrawFlags_RoundCornersTop);
        const ImU32 clear = draw_color(clear_of(view.colors.second)), deep = draw_color(view.colors.second);
        // Starts one corner radius below the top, because this fill has square corners and would
        // cover the rounded ones.
        draw->AddRectFilledMultiColor(ImVec2(a.x, a.y + CARD_CORNER), b, clear, clear, deep, deep);
    }
    // A card with colours of its own gets its fade from paint_card_background instead.
    if (!view.decor.colors) {
        draw->ChannelsSetCurrent(CHANNEL_SHADE);
        const Rgba shade = theme::scaled(view.colors.second, 0.75f);
        const ImU32 clear = draw_color(clear_of(shade)), full = draw_color(shade);
        const float height = b.y - a.y;
        // Two fills meet at the banner's lower edge at full strength. For a banner 136 high the
        // shade sets in 61.2 above that edge and runs out 150 below it.
        draw->AddRectFilledMultiColor(ImVec2(a.x, b.y - 0.45f * height), b, clear, clear, full, full);
        draw->AddRectFilledMultiColor(ImVec2(a.x, b.y), ImVec2(b.x, b.y + 150), full, full, clear, clear);
    }
}

// "@handle · pronouns", either alone, or empty.
std::string sub_line(const ProfileCardView& view) {
    // The dot stands only between two parts: handle "ana" with pronouns " she " gives "@ana ·
    // she", and either one alone has no separator.
    std::string out;
    if (view.handle && !view.handle->empty()) out = "@" + *view.handle;
    const std::string_view pronouns = text::trim_white_space(view.decor.pronouns);
    if (!pronouns.empty()) {
        if (!out.empty()) out += " \xc2\xb7 ";
        out += pronouns;
    }
    return out;
}

// True when it drew a sub line.
bool header(ImDrawList* draw, const ProfileCardView& view, float left, float right, float t,
            const CardPainters& painters, CardBody& body) {
    const float top = cursor_y();
    // 104 from the column is 120 from the card's edge. The picture's ring ends at 62 + 51 = 113,
    // so 7 stay free.
    const float x0 = left + 104, y0 = top + 8;
    const gui::FontId name_font = font_for(gui::Family::Semibold, 20);
    // The pill's room is set aside before the name is shortened, so a long name cannot push the
    // pill out of the card.
    const float pill_reserve = view.show_level ? levels::measure_level_text(view.level).x + 16.8f + 5 : 0;
    // At least 40 wide, however much the pill takes. On a card 340 wide without a pill the name
    // has 324 - 120 = 204.
    const float name_limit = std::max(40.f, std::max(40.f, right - x0) - pill_reserve);
    const std::string name = elide_to_width(name_font, view.name, name_limit);
    const ImVec2 name_size = text_size(name_font, name);
    if (painters.styled_name)
        painters.styled_name(draw, ImVec2(x0, y0), name, name_font, theme_color(theme::Text), view.decor, t);
    else
        draw_text(draw, name_font, ImVec2(x0, y0), theme_color(theme::Text), name);
    // Measured on the shortened name, so the pill follows the text as it is seen.
    body.name_right = x0 + name_size.x;
    if (view.show_level)
        body.pill_left = level_badge_ui(ImHashStr("tarjeta-perfil"), x0 + name_size.x, y0 + name_size.y / 2, view.level)
                             .min.x;
    const std::string sub = sub_line(view);
    if (!sub.empty())
        draw_text(draw, font_for(gui::Family::Proportional, 13), ImVec2(x0, y0 + name_size.y + 2),
                  theme_color(theme::Text2), sub, std::max(40.f, right - x0));
    // A fixed height: painting the name and sub line does not advance the layout, and a card
    // without a sub line keeps the same header.
    space(HEADER_HEIGHT);
    return !sub.empty();
}

// Answers the number of rows the chips took.
int chips(ImDrawList* draw, const ProfileCardView& view, float left, float right, const CardPainters& painters) {
    // Starts at one row, which is right because the caller comes here only when there are chips.
    int rows = 1;
    space(12);
    const gui::FontId icon_font = font_for(gui::Family::Icons, 13);
    const gui::FontId label_font = font_for(gui::Family::Medium, 12);
    float x = left, y = cursor_y();
    for (const CardChip& chip : view.chips) {
        // A badge whose picture is not there yet falls back to the chip's glyph, and the width
        // below follows that choice.
        const gui::Texture* picture = chip.badge && painters.badge_texture ? painters.badge_texture(*chip.badge) : nullptr;
        const float icon_width = picture ? 18 : text_size(icon_font, chip.icon).x;
        const ImVec2 label_size = text_size(label_font, chip.label);
        // 8 before the icon, 5 between and 10 after the label: an icon of 13 and a label of 40
        // make a chip 76 wide.
        const float width = 8 + icon_width + 5 + label_size.x + 10;
        // A chip wider than the column stays where it is when it is first in its row; wrapping it
        // would leave an empty row above.
        if (x > left && x + width > right) {
            x = left;
            y += CHIP_HEIGHT + CHIP_GAP;
            ++rows;
        }
        const ImVec2 a(x, y), b(x + width, y + CHIP_HEIGHT);
        draw->AddRectFilled(a, b, draw_color(theme::lerp(theme_color(theme::Surface2), chip.colour, 0.16f)), 13);
        draw->AddRectFilled(ImVec2(a.x + 6, a.y + 2), ImVec2(b.x - 6, a.y + 3), draw_color(Rgba{14, 14, 14, 14}), 1);
        draw->AddRect(a, b, draw_color(theme::scaled(chip.colour, 0.45f)), 13, 0, 1);
        const float middle = y + CHIP_HEIGHT / 2;
        if (picture) {
            draw->AddImage(picture->id(), ImVec2(x + 8, middle - 9), ImVec2(x + 26, middle + 9));
        } else {
            const ImVec2 glyph = text_size(icon_font, chip.icon);
            draw_text(draw, icon_font, ImVec2(x + 8, middle - glyph.y / 2), chip.colour, chip.icon);
        }
        draw_text(draw, label_font, ImVec2(x + 8 + icon_width + 5, middle - label_size.y / 2),
                  theme_color(theme::Text), chip.label);
        x += width + CHIP_GAP;
    }
    // The chips were painted by coordinates alone, so the cursor catches up here: two rows take 30
    // + 26 = 56.
    space(y + CHIP_HEIGHT - cursor_y());
    return rows;
}

// The upper-cased caption of a section.
void caption(std::string_view english) { caption_label(i18n::upper_case(tr(english))); }

bool about_me(ImDrawList* draw, const ProfileCardView& view, float left, float width) {
    const std::string_view bio = text::trim_white_space(view.card.bio);
    // Left before any space is taken, so the section vanishes entirely when there is neither a bio
    // nor a placeholder.
    if (bio.empty() && !view.bio_placeholder) return false;
    space(16);
    caption("ABOUT ME");
    space(4);
    const float top = cursor_y();
    float height = 0;
    if (!bio.empty()) {
        height = paint_wrapped(draw, font_for(gui::Family::Proportional, 14), ImVec2(left, top),
                               theme_color(theme::Text), bio, width, 20);
    } else {
        const gui::FontId font = font_for(gui::Family::Proportional, 13);
        draw_text(draw, font, ImVec2(left, top), theme_color(theme::Text3), *view.bio_placeholder, width);
        height = text_size(font, *view.bio_placeholder, width).y;
    }
    // Takes the height measured by whichever branch painted, so the next section starts below the
    // last wrapped line.
    space(height);
    return true;
}

// Needs `view.activity` to be set, since the game's name is read from it without a check;
// profile_card_ui tests that first.
void playing(ImDrawList* draw, const ProfileCardView& view, float left, float width) {
    space(12);
    const float top = cursor_y();
    const std::string elapsed = view.activity_elapsed ? activity_elapsed_text(*view.activity_elapsed) : std::string();
    const gui::FontId caption_font = font_for(gui::Family::Medium, 12);
    const gui::FontId game_font = font_for(gui::Family::Medium, 14);
    const gui::FontId elapsed_font = font_for(gui::Family::Proportional, 12);
    const std::string caption_text = i18n::upper_case(tr("PLAYING"));
    // The height of the text beside the tile: caption, a gap of 2 and a game line fixed at 18.
    float column = text_size(caption_font, caption_text).y + 2 + 18;
    if (view.activity_elapsed) column += 2 + text_size(elapsed_font, elapsed).y;
    // The tile's 40 is the least height. With captions 12 high the text is 32 and the box 40 + 24
    // = 64; with an elapsed line also 12 high it is 46 and the box 70.
    const float inner = std::max(40.f, column);
    const ImVec2 a(left, top), b(left + width, top + inner + 24);
    draw->AddRectFilled(a, b, draw_color(theme::Surface2), 14);
    // Centred on the text when that is the taller one: at 46 the tile moves down by 3.
    const ImVec2 tile(left + 12, top + 12 + (inner - 40) / 2);
    draw->AddRectFilled(tile, ImVec2(tile.x + 40, tile.y + 40), draw_color(theme::scaled(view.colors.first, 0.22f)), 10);
    draw_text_centred(draw, font_for(gui::Family::Icons, 22), ImVec2(tile.x + 20, tile.y + 20), view.colors.first,
                      ICON_GAMEPAD);
    const float text_left = left + 12 + 40 + 12, text_width = std::max(1.f, left + width - 12 - text_left);
    // The other way round, a text shorter than the tile is centred against it.
    float y = top + 12 + (inner - column) / 2;
    draw_text(draw, caption_font, ImVec2(text_left, y), theme_color(theme::Text3), caption_text);
    y += text_size(caption_font, caption_text).y + 2;
    const std::string game = elide_to_width(game_font, *view.activity, text_width);
    // Centred within the fixed 18, so the font's own height does not shift the elapsed line below.
    draw_text(draw, game_font, ImVec2(text_left, y + (18 - text_size(game_font, game).y) / 2), theme_color(theme::Text),
              game);
    y += 18;
    if (view.activity_elapsed)
        draw_text(draw, elapsed_font, ImVec2(text_left, y + 2), theme_color(theme::Text3), elapsed);
    space(b.y - top);
}

void detail_lines(ImDrawList* draw, const ProfileCardView& view, float left, float width) {
    const gui::FontId icon_font = font_for(gui::Family::Icons, 16);
    const gui::FontId text_font = font_for(gui::Family::Proportional, 13);
    for (const CardLine& line : view.lines) {
        space(8);
        const float top = cursor_y();
        const ImVec2 glyph = text_size(icon_font, line.icon);
        // The wrap width stays at 1 or more even when the glyph uses up the whole column.
        const float text_left = left + glyph.x + 8, wrap = std::max(1.f, left + width - text_left);
        const ImVec2 size = text_size(text_font, line.text, wrap);
        // The taller of glyph and text sets the line's height and the other is centred: a glyph of
        // 16 beside a text of 26 sits 5 lower.
        const float height = std::max(glyph.y, size.y);
        draw_text(draw, icon_font, ImVec2(left, top + (height - glyph.y) / 2), line.colour, line.icon);
        draw_text(draw, text_font, ImVec2(text_left, top + (height - size.y) / 2), theme_color(theme::Text2), line.text,
                  wrap);
        space(height);
    }
}

Response status_selector(ImDrawList* draw, settings_store::Availability& availability, float width,
                         CardOutcome& outcome) {
    space(16);
    caption("STATUS");
    space(4);
    const Response r = allocate(ImGui::GetID("estado"), ImVec2(width, 40), Sense::Click);
    // Asked before the menu runs below, so highlight and chevron show its state as the frame
    // began.
    const bool open = status_menu_open(r);
    if (r.visible) {
        draw->AddRectFilled(r.min, r.max, draw_color(r.hovered || open ? theme::Surface3 : theme::Surface2), 10);
        draw->AddRect(r.min, r.max, draw_color(theme::Line), 10, 0, 1);
        const float middle = r.centre().y;
        draw->AddCircleFilled(ImVec2(r.min.x + 16, middle), 5, draw_color(availability_color(availability)), 20);
        const gui::FontId font = font_for(gui::Family::Medium, 14);
        // The name starts at 30, so taking 64 off the width keeps 34 free at the right for the
        // chevron.
        draw_text(draw, font, ImVec2(r.min.x + 30, middle - 9), theme_color(theme::Text),
                  elide_to_width(font, availability_name(availability), std::max(1.f, width - 64)));
        draw_text_centred(draw, font_for(gui::Family::Icons, 14), ImVec2(r.max.x - 18, middle),
                          theme_color(theme::Text3), open ? ICON_CHEVRON_UP : ICON_CHEVRON_DOWN);
        pointing_hand(r);
    }
    // Outside the visibility test, so the menu is still run when its row is scrolled out of view.
    // Picking the value already set reports no change.
    if (const auto chosen = status_menu(r, availability, r.width()); chosen && *chosen != availability) {
        availability = *chosen;
        outcome.status_changed = true;
    }
    return r;
}

void volume(ImDrawList* draw, float& gain, float left, float width, CardOutcome& outcome) {
    space(16);
    const float top = cursor_y();
    caption("VOLUME");
    const gui::FontId font = font_for(gui::Family::Proportional, 12);
    // Taken before the slider runs, so the figure catches up with a drag in the next frame.
    const std::string percent = gain_percent_text(gain);
    const ImVec2 size = text_size(font, percent);
    // The caption has already moved the cursor, so the distance from `top` is its height and the
    // figure is centred on it.
    draw_text(draw, font, ImVec2(left + width - size.x, top + (cursor_y() - top - size.y) / 2),
              theme_color(theme::Text3), percent);
    outcome.volume_changed = slider("volumen", gain, 0, 2, width).changed;
}

Response note(std::string& text, CardOutcome& outcome) {
    space(16);
    caption("NOTE \xc2\xb7 ONLY YOU SEE IT");
    space(4);
    // Edits the caller's string in place; the outcome says only that it changed, and storing it is
    // left to the caller.
    const TextEditResponse field = text_field("nota-amigo", text, tr("Write a note"), NOTE_LIMIT);
    outcome.note_changed = field.changed;
    return field.response;
}

// c × (1 − k) + 255 × k on every channel.
Rgba lightened(Rgba c, float k) { return theme::lerp(c, Rgba{255, 255, 255, 255}, k); }

// Its rectangle; clicked only when enabled.
Response action_button(ImDrawList* draw, const CardAction& action, std::size_t index, float width, Rgba first) {
    // The position in the list tells the buttons apart, so two actions with the same label do not
    // share an id.
    ImGui::PushID(static_cast<int>(index));
    const ImGuiID id = ImGui::GetID("accion");
    Response r = allocate(id, ImVec2(width, ACTION_HEIGHT), action.enabled ? Sense::Click : Sense::Hover);
    r.clicked = r.clicked && action.enabled;
    // Runs before the visibility test, so the fade goes on for a button out of view; a disabled
    // button fades towards no hover.
    const float h = animate_bool(ImHashStr("hover", 0, id), action.enabled && r.hovered, 0.1f);
    ImGui::PopID();
    if (!r.visible) return r;
    Rgba fill, ink;
    if (!action.enabled) {
        fill = theme_color(theme::Surface2);
        ink = theme_color(theme::Text3);
    } else if (action.primary) {
        // Up to 12 % of the way to white at full hover.
        fill = lightened(first, 0.12f * h);
        // Weighed on the card's plain colour, not the lightened fill, so the label does not switch
        // colour during the fade. (255, 200, 0) gives about 194 and a dark label; (88, 101, 242)
        // gives about 113 and a white one.
        const float luminance = 0.299f * first.r + 0.587f * first.g + 0.114f * first.b;
        ink = luminance > 165 ? DARK_LABEL : Rgba{255, 255, 255, 255};
    } else {
        fill = theme::lerp(theme_color(theme::Surface3), theme_color(theme::Surface4), h);
        ink = theme_color(theme::Text);
    }
    draw->AddRectFilled(r.min, r.max, draw_color(fill), 14);
    const gui::FontId icon_font = font_for(gui::Family::Icons, 17), label_font = font_for(gui::Family::Medium, 14);
    const ImVec2 icon = text_size(icon_font, action.icon);
    const float gap = icon.x > 0 ? 8 : 0;
    // 16 stay free at either side, and the label is never measured against less than 1.
    const std::string label = elide_to_width(label_font, action.label, std::max(1.f, width - 32 - icon.x - gap));
    const ImVec2 text = text_size(label_font, label);
    // Icon, gap and label are centred as one block; without an icon the gap is 0 and the label
    // alone is centred.
    const float x = r.centre().x - (icon.x + gap + text.x) / 2, middle = r.centre().y;
    draw_text(draw, icon_font, ImVec2(x, middle - icon.y / 2), ink, action.icon);
    draw_text(draw, label_font, ImVec2(x + icon.x + gap, middle - text.y / 2), ink, label);
    if (action.enabled) pointing_hand(r);
    return r;
}

}  // namespace

Rgba CardGradient::at(float y) const {
    const float span = bottom_y - top_y;
    // Heights outside the range take the nearer end's colour, and an empty range takes the top
    // colour instead of dividing by zero. From 100 to 300, a y of 200 gives 0.5.
    const float k = span > 0 ? std::clamp((y - top_y) / span, 0.f, 1.f) : 0.f;
    return theme::lerp(top, bottom, k);
}

// The card's colours are mixed into the theme's background, 38 % of the first at the top and 28 %
// of the second at the bottom, so the result follows the theme.
CardGradient card_gradient(const ProfileCardView& view, float top_y, float bottom_y) {
    const Rgba background = theme_color(theme::Background);
    return {theme::lerp(background, view.colors.first, 0.38f), theme::lerp(background, view.colors.second, 0.28f),
            top_y, bottom_y};
}

void profile_card_ui(const ProfileCardView& view, float width, float banner_height, float t, CardExtras extras,
                     CardOutcome& outcome, const CardPainters& painters, CardBody& body) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    const float left = top_left.x, right = top_left.x + width, banner_bottom = top_left.y + banner_height;
    body.banner_bottom = banner_bottom;
    // The record still holds the previous card. Parts that may be missing this time are reset
    // here, or the old values would pass for this card's.
    body.parts = 0;
    body.chip_rows = 0;
    body.name_right = body.pill_left = 0;
    body.status = body.note = Response{};
    body.action_rects.clear();
    paint_banner(draw, view, top_left, ImVec2(right, banner_bottom));

    // On the banner's lower edge, so the picture lies half over the banner. 62 is the margin of 16
    // plus the radius of 46.
    const ImVec2 centre(left + 62, banner_bottom);
    body.picture_centre = centre;
    draw->ChannelsSetCurrent(CHANNEL_PICTURE);
    const float half = PICTURE_SIZE / 2;
    paint_avatar(draw, ImVec2(centre.x - half, centre.y - half), ImVec2(centre.x + half, centre.y + half), view.avatar,
                 view.name);
    if (painters.avatar_frame && view.decor.frame != 0)
        painters.avatar_frame(draw, view.decor.frame, centre, 46, view.colors.first, view.colors.second, t);
    // Stays the current channel for the column below, whose sections do not choose one of their
    // own.
    draw->ChannelsSetCurrent(CHANNEL_TOP);
    if (view.show_dot)
        draw->AddCircleFilled(ImVec2(centre.x + DOT_OFFSET, centre.y + DOT_OFFSET), 7, draw_color(view.dot_colour), 24);

    const float inner_left = left + CARD_MARGIN, inner_right = right - CARD_MARGIN;
    const float inner = inner_right - inner_left;
    // The column starts at the banner's edge, level with the picture's centre; the header keeps
    // clear of the picture by its own indent.
    ImGui::SetCursorScreenPos(ImVec2(inner_left, banner_bottom));
    {
        // Lives until the end of the block, so the sections and the last reading of the cursor all
        // happen inside it.
        CardColumn column(inner_left, inner_right);
        if (header(draw, view, inner_left, inner_right, t, painters, body)) body.parts |= PART_SUB_LINE;
        if (!view.chips.empty()) {
            body.chip_rows = chips(draw, view, inner_left, inner_right, painters);
            body.parts |= PART_CHIPS;
        }
        if (about_me(draw, view, inner_left, inner)) body.parts |= PART_ABOUT_ME;
        if (view.activity) {
            playing(draw, view, inner_left, inner);
            body.parts |= PART_PLAYING;
        }
        if (!view.lines.empty()) {
            detail_lines(draw, view, inner_left, inner);
            body.parts |= PART_LINES;
        }
        // Each lent pointer is the switch for its section: null leaves it out, together with its
        // bit in `parts`.
        if (extras.availability) {
            body.status = status_selector(draw, *extras.availability, inner, outcome);
            body.parts |= PART_STATUS;
        }
        if (extras.volume) {
            volume(draw, *extras.volume, inner_left, inner, outcome);
            body.parts |= PART_VOLUME;
        }
        if (extras.note) {
            body.note = note(*extras.note, outcome);
            body.parts |= PART_NOTE;
        }
        if (!view.actions.empty()) {
            body.parts |= PART_ACTIONS;
            space(16);
            for (std::size_t i = 0; i < view.actions.size(); ++i) {
                if (i > 0) space(8);
                const Response r = action_button(draw, view.actions[i], i, inner, view.colors.first);
                // Holds the index into the view's actions, the same order in which `action_rects`
                // is filled.
                if (r.clicked) outcome.clicked = i;
                body.action_rects.push_back(r);
            }
        }
        // The lower margin is added to where the last section ended; show_profile_card takes this
        // as the bottom of the box.
        body.bottom = cursor_y() + CARD_MARGIN;
    }
}

void paint_card_background(ImDrawList* draw, const ProfileCardView& view, const CardBody& body, ImVec2 min,
                           ImVec2 max) {
    // The rims around picture and dot take the colour of the card behind them, so that they look
    // cut out of it: the plain surface, or the gradient's colour at the banner's edge.
    Rgba ring = theme_color(theme::Surface);
    if (view.decor.colors) {
        const CardGradient gradient = card_gradient(view, min.y, max.y);
        ring = gradient.at(body.banner_bottom);
        // The rounded card as a fan from its centre, each corner seven
        // points 15° apart, every vertex in the gradient's colour at its height.
        draw->ChannelsSetCurrent(CHANNEL_FRAME);
        // Held to half the box, so the corners of a very small card cannot overlap.
        const float r = std::min({CARD_CORNER, (max.x - min.x) / 2, (max.y - min.y) / 2});
        // Bottom right first, then bottom left, top left and top right. y grows downwards, so
        // angle 0 points right and 90 down, and the points run once around the edge.
        const ImVec2 centres[4] = {ImVec2(max.x - r, max.y - r), ImVec2(min.x + r, max.y - r),
                                   ImVec2(min.x + r, min.y + r), ImVec2(max.x - r, min.y + r)};
        constexpr int POINTS = 28;
        // The font atlas's white pixel, which lets the vertex colours through unchanged.
        const ImVec2 uv = draw->_Data->TexUvWhitePixel;
        // Must match what is written below: 28 triangles of 3 indices, and 28 edge points plus the
        // centre.
        draw->PrimReserve(POINTS * 3, POINTS + 1);
        // Read after PrimReserve, which may start a new vertex range and reset the index, and
        // before PrimWriteVtx moves it on.
        const auto first = static_cast<ImDrawIdx>(draw->_VtxCurrentIdx);
        const ImVec2 middle((min.x + max.x) / 2, (min.y + max.y) / 2);
        draw->PrimWriteVtx(middle, uv, draw_color(gradient.at(middle.y)));
        for (int corner = 0; corner < 4; ++corner)
            for (int step = 0; step < 7; ++step) {
                // Corner 1, step 2 is 90 + 30 = 120°, a point on the bottom left corner.
                const float angle = (static_cast<float>(corner) * 90 + static_cast<float>(step) * 15) *
                                    std::numbers::pi_v<float> / 180;
                const ImVec2 p(centres[corner].x + r * std::cos(angle), centres[corner].y + r * std::sin(angle));
                draw->PrimWriteVtx(p, uv, draw_color(gradient.at(p.y)));
            }
        for (int i = 0; i < POINTS; ++i) {
            draw->PrimWriteIdx(first);
            draw->PrimWriteIdx(static_cast<ImDrawIdx>(first + 1 + i));
            // The remainder closes the fan: for i = 27 the third vertex is the first edge point
            // again.
            draw->PrimWriteIdx(static_cast<ImDrawIdx>(first + 1 + (i + 1) % POINTS));
        }
        draw->ChannelsSetCurrent(CHANNEL_BANNER_FADE);
        // The fade covers the banner's lower half and reaches the ring colour at its edge, where
        // the gradient has the same colour, so no seam shows.
        const float banner_middle = (min.y + body.banner_bottom) / 2;
        const ImU32 clear = draw_color(clear_of(ring)), full = draw_color(ring);
        draw->AddRectFilledMultiColor(ImVec2(min.x, banner_middle), ImVec2(max.x, body.banner_bottom), clear, clear,
                                      full, full);
    }
    draw->ChannelsSetCurrent(CHANNEL_RING);
    draw->AddCircleFilled(body.picture_centre, PICTURE_RING, draw_color(ring), 64);
    if (view.show_dot) {
        draw->ChannelsSetCurrent(CHANNEL_DOT_RING);
        // Radius 11 under the dot's 7 leaves a rim of 4.
        draw->AddCircleFilled(ImVec2(body.picture_centre.x + DOT_OFFSET, body.picture_centre.y + DOT_OFFSET), 11,
                              draw_color(ring), 32);
    }
}

}  // namespace tolvenar::widgets
