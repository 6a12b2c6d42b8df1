/*
 * Draws the update and error rows and the room invitation cards with ImGui, and answers what was
 * clicked during the same call. Each one measures its wrapped texts and buttons first, derives the
 * height of its box, paints the box and then places the buttons at absolute positions on top. Rows
 * and buttons also leave their screen rectangles in a record that lasts one frame, which the
 * functions at the end read back. Anything asked of that record has to be asked after drawing and
 * before the next frame.
 */
#include "updates/banners.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "i18n/i18n.h"
#include "widgets/avatars.h"
#include "widgets/buttons.h"
#include "widgets/dialog_frame.h"
#include "widgets/interaction.h"
#include "widgets/labels.h"
#include "widgets/test_marks.h"

namespace tolvenar::updates {

namespace {

constexpr float MARGIN = 14;
constexpr float GAP = 12;
constexpr float CIRCLE_RADIUS = 17;
constexpr float BUTTON_HEIGHT = 32;

// Rounds to the nearest value and clamps, so a share above 1 stops at 255 instead of wrapping
// around.
std::uint8_t scaled(std::uint8_t value, float share) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value * share), 0l, 255l));
}

struct Drawn {
    int frame = -1;
    std::vector<DrawnBanner> rows;
    std::vector<std::pair<std::string, DrawnBannerButton>> buttons;
};
// The first access in a new frame empties the record, whether it comes from drawing or from
// reading. The frame starts at -1, which no real frame count equals, so the first use resets too.
Drawn& drawn() {
    static Drawn record;
    if (record.frame != ImGui::GetFrameCount()) {
        record.frame = ImGui::GetFrameCount();
        record.rows.clear();
        record.buttons.clear();
    }
    return record;
}
void note_row(std::string_view id, std::string text, ImVec2 min, ImVec2 max) {
    drawn().rows.push_back({std::string(id), std::move(text), min.x, min.y, max.x, max.y});
}
void note_button(std::string_view mark, const widgets::Response& response, bool enabled) {
    drawn().buttons.push_back(
        {std::string(mark), {response.min.x, response.min.y, response.max.x, response.max.y, enabled}});
}

// The first button gets kind 0 and the others kind 1, so the order in the vector decides which one
// stands out.
widgets::TextButton banner_button(const BannerButton& button, bool first) {
    widgets::TextButton out;
    out.text = button.text;
    out.height = BUTTON_HEIGHT;
    out.font_size = 13;
    out.kind = first ? 0 : 1;
    return out;
}

}  // namespace

// Fades a premultiplied colour by scaling alpha together with the channels; scaling alpha alone
// would leave channels larger than their alpha. An opaque colour at 0.08 ends with alpha 20.
theme::Rgba scaled_color(theme::Rgba color, float share) {
    return {scaled(color.r, share), scaled(color.g, share), scaled(color.b, share), scaled(color.a, share)};
}

// Answers the index of the button clicked in this frame, or nothing. The text is centred
// vertically beside the glyph's circle, and the buttons keep to the right edge.
std::optional<std::size_t> update_banner_row(std::string_view id, theme::Rgba color, const char* glyph,
                                             std::string_view title, std::string_view detail,
                                             const std::vector<BannerButton>& buttons, float width) {
    ImGui::PushID(id.data(), id.data() + id.size());
    std::vector<widgets::TextButton> made;
    float buttons_width = 0;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        made.push_back(banner_button(buttons[i], i == 0));
        // Eight pixels go between buttons and none before the first: widths of 90 and 70 add up to
        // 168.
        buttons_width += widgets::text_button_width(made.back()) + (i ? 8 : 0);
    }
    const float inner = std::max(width - 2 * MARGIN, 1.f);
    // What the circle, the gaps and the buttons leave for the text, never under 40 so that the
    // wrapping always has some width. At width 600 with 168 of buttons: 572 - 34 - 12 - 180 = 346.
    const float text_width =
        std::max(inner - 2 * CIRCLE_RADIUS - GAP - (buttons.empty() ? 0 : buttons_width + GAP), 40.f);
    const widgets::WrappedText title_text = widgets::layout_wrapped_text(
        std::string(title), widgets::font_for(gui::Family::Proportional, 14), theme::theme_color(theme::Text),
        text_width);
    std::optional<widgets::WrappedText> detail_text;
    if (!detail.empty())
        detail_text = widgets::layout_wrapped_text(std::string(detail),
                                                   widgets::font_for(gui::Family::Proportional, 13),
                                                   theme::theme_color(theme::Text2), text_width);
    const float text_height = title_text.size.y + (detail_text ? 3 + detail_text->size.y : 0);
    // The tallest of circle, text and buttons sets the height, and all three are then centred on
    // the same middle line. With a single short title the circle wins: 34, plus both margins,
    // makes a row 62 high.
    const float content = std::max({2 * CIRCLE_RADIUS, text_height, buttons.empty() ? 0.f : BUTTON_HEIGHT});
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + width, min.y + content + 2 * MARGIN);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, widgets::draw_color(scaled_color(color, 0.08f)), 14);
    draw->AddRect(min, max, widgets::draw_color(scaled_color(color, 0.24f)), 14, 0, 1);
    const float middle = min.y + MARGIN + content / 2;
    const ImVec2 centre(min.x + MARGIN + CIRCLE_RADIUS, middle);
    draw->AddCircleFilled(centre, CIRCLE_RADIUS, widgets::draw_color(scaled_color(color, 0.16f)));
    widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 18), centre, color, glyph);
    const float text_x = min.x + MARGIN + 2 * CIRCLE_RADIUS + GAP;
    const float text_y = middle - text_height / 2;
    title_text.paint(draw, ImVec2(text_x, text_y));
    if (detail_text) detail_text->paint(draw, ImVec2(text_x, text_y + title_text.size.y + 3));
    const std::string shown = std::string(title) + (detail.empty() ? "" : "\n" + std::string(detail));
    widgets::mark_item(std::string(id), shown);
    note_row(id, shown, min, max);

    std::optional<std::size_t> clicked;
    // Starts where the buttons' total width ends exactly at the right margin. The loop below must
    // advance by the same widths and gaps that were added up above.
    float x = max.x - MARGIN - buttons_width;
    for (std::size_t i = 0; i < made.size(); ++i) {
        ImGui::SetCursorScreenPos(ImVec2(x, middle - BUTTON_HEIGHT / 2));
        const widgets::Response response = widgets::text_button(made[i]);
        widgets::mark_button(buttons[i].mark, made[i], response);
        note_button(buttons[i].mark, response, true);
        if (response.clicked) clicked = i;
        x += widgets::text_button_width(made[i]) + 8;
    }
    // Placing the buttons moved the layout cursor about. Going back to the corner and reserving
    // the whole box makes the next widget start below the row, whatever was drawn inside.
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(ImVec2(width, max.y - min.y));
    ImGui::PopID();
    return clicked;
}

// Answers true in the frame its close button is clicked; the caller then has to stop passing the
// error, since nothing is remembered here.
bool error_banner_row(std::string_view text, float width) {
    // The ID is fixed, so two of these rows in one window would need different IDs pushed around
    // them to keep their close buttons apart.
    ImGui::PushID("linea-error");
    const theme::Rgba danger = theme::theme_color(theme::Danger);
    const gui::FontId icon = widgets::font_for(gui::Family::Icons, 18);
    const ImVec2 icon_size = widgets::text_size(icon, ICON_ERROR_LINE);
    constexpr float side = 26;
    const float close_width = side;
    // Takes off both side margins of 14, the icon, the close button and a gap of 10 beside each.
    // With a width of 400 and an icon 18 wide, 308 is left.
    const float text_width = std::max(width - 28 - icon_size.x - 10 - close_width - 10, 40.f);
    const widgets::WrappedText line = widgets::layout_wrapped_text(
        std::string(text), widgets::font_for(gui::Family::Proportional, 13), theme::theme_color(theme::Text),
        text_width);
    const float content = std::max({line.size.y, icon_size.y, side});
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + width, min.y + content + 20);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, widgets::draw_color(scaled_color(danger, 0.09f)), 14);
    draw->AddRect(min, max, widgets::draw_color(scaled_color(danger, 0.22f)), 14, 0, 1);
    const float middle = min.y + 10 + content / 2;
    widgets::draw_text(draw, icon, ImVec2(min.x + 14, middle - icon_size.y / 2), danger, ICON_ERROR_LINE);
    line.paint(draw, ImVec2(min.x + 14 + icon_size.x + 10, middle - line.size.y / 2));
    widgets::mark_item("linea-error", text);
    note_row("linea-error", std::string(text), min, max);
    ImGui::SetCursorScreenPos(ImVec2(max.x - 14 - side, middle - side / 2));
    const widgets::Response close = widgets::styled_button("cerrar-error", ICON_CLOSE_LINE, "Close", 1, side);
    // Never drawn: the button on screen shows only an icon, and this carries its text to
    // mark_button.
    widgets::TextButton mark;
    mark.text = "Close";
    widgets::mark_button("cerrar-error", mark, close);
    note_button("cerrar-error", close, true);
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(ImVec2(width, max.y - min.y));
    ImGui::PopID();
    return close.clicked;
}

// Stacks the cards in a window of their own at the top right of the main viewport. The outcome
// holds indexes into the vector passed in, so it must be applied before that vector changes.
InviteCardsOutcome room_invite_cards(const std::vector<InviteCard>& cards) {
    InviteCardsOutcome outcome;
    // Leaves before Begin, so no empty window exists while there are no invitations.
    if (cards.empty()) return outcome;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Leaves 16 pixels on each side in a narrow window, up to a width of 380: a work area of 320
    // gives 288. The rounding is to 1/32 of a pixel.
    const float card_width = std::min(std::round((viewport->WorkSize.x - 32) * 32) / 32, 380.f);
    const float inner = card_width - 28;
    // The pivot of 1, 0 makes this point the window's top right corner, so it grows to the left
    // and downwards as its size follows the cards.
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x - 16, viewport->WorkPos.y + 16),
                            ImGuiCond_Always, ImVec2(1, 0));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // With no spacing of ImGui's own, the 8 pixels between cards and the computed heights are
    // exact.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    if (ImGui::Begin("##invitaciones", nullptr, flags)) {
        // Done in each frame, so that a window opened or clicked later doesn't cover the
        // invitations.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const gui::FontId title_font = widgets::font_for(gui::Family::Proportional, 14);
        const gui::FontId line_font = widgets::font_for(gui::Family::Proportional, 12);
        for (std::size_t i = 0; i < cards.size(); ++i) {
            const InviteCard& card = cards[i];
            // Every card has the same two button texts, so the index keeps their IDs apart.
            ImGui::PushID(static_cast<int>(i));
            if (i) ImGui::Dummy(ImVec2(card_width, 8));
            const ImVec2 min = ImGui::GetCursorScreenPos();
            const widgets::WrappedText title = widgets::layout_wrapped_text(
                i18n::tr_format("{name} invites you to their room", {{"name", card.name}}), title_font,
                theme::theme_color(theme::Text), inner - 36 - 12);
            const widgets::WrappedText line = widgets::layout_wrapped_text(
                std::string(i18n::tr("Join now to talk with them.")), line_font, theme::theme_color(theme::Text3),
                inner - 36 - 12);
            // The upper part is as tall as the avatar or the two texts, whichever is more. At 36
            // the card is 14 + 36 + 10 + 32 + 14 = 106 high.
            const float top = std::max(36.f, title.size.y + 1 + line.size.y);
            const ImVec2 max(min.x + card_width, min.y + 14 + top + 10 + BUTTON_HEIGHT + 14);
            widgets::paint_shadow(draw, min, max, 14);
            draw->AddRectFilled(min, max, widgets::draw_color(theme::theme_color(theme::Surface2)), 14);
            draw->AddRect(min, max, widgets::draw_color(theme::theme_color(theme::LineStrong)), 14, 0, 1);
            ImGui::SetCursorScreenPos(ImVec2(min.x + 14, min.y + 14));
            (void)widgets::clickable_avatar("invitacion", i, card.picture, card.name, 36, false);
            const float text_y = min.y + 14 + (top - title.size.y - 1 - line.size.y) / 2;
            title.paint(draw, ImVec2(min.x + 14 + 36 + 12, text_y));
            line.paint(draw, ImVec2(min.x + 14 + 36 + 12, text_y + title.size.y + 1));
            widgets::mark_item("invitacion-" + std::to_string(i), title.text);
            note_row("invitacion-" + std::to_string(i), title.text, min, max);
            ImGui::SetCursorScreenPos(ImVec2(min.x + 14, min.y + 14 + top + 10));
            widgets::TextButton join = banner_button({std::string(i18n::tr("Join")), ""}, true);
            const widgets::Response joined = widgets::text_button(join);
            widgets::mark_button("unirse-invitacion-" + std::to_string(i), join, joined);
            note_button("unirse-invitacion-" + std::to_string(i), joined, true);
            ImGui::SetCursorScreenPos(ImVec2(min.x + 14 + widgets::text_button_width(join) + 8, min.y + 14 + top + 10));
            widgets::TextButton ignore = banner_button({std::string(i18n::tr("Ignore")), ""}, false);
            const widgets::Response ignored = widgets::text_button(ignore);
            widgets::mark_button("ignorar-invitacion-" + std::to_string(i), ignore, ignored);
            note_button("ignorar-invitacion-" + std::to_string(i), ignored, true);
            // Only the first joined card is kept, while joining and ignoring both count as
            // answers. Indexes are added in ascending order, so a caller that erases by them
            // should go from the back.
            if (joined.clicked && !outcome.joined) outcome.joined = i;
            if (joined.clicked || ignored.clicked) outcome.answered.push_back(i);
            ImGui::SetCursorScreenPos(min);
            ImGui::Dummy(ImVec2(card_width, max.y - min.y));
            ImGui::PopID();
        }
    }
    // End has to be called even when Begin answers false, and both style values are popped on that
    // path too; that's why they stand outside the block.
    ImGui::End();
    ImGui::PopStyleVar(2);
    return outcome;
}

// Answers a copy, which stays valid after the record is emptied. Before anything is drawn in a
// frame it's empty.
std::vector<DrawnBanner> drawn_banners() { return drawn().rows; }

// When several buttons share a mark, the one drawn first in this frame is answered.
std::optional<DrawnBannerButton> drawn_banner_button(std::string_view mark) {
    for (const auto& [name, button] : drawn().buttons)
        if (name == mark) return button;
    return std::nullopt;
}

}  // namespace tolvenar::updates
