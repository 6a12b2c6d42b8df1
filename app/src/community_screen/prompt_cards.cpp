/*
 * Draws the two cards that offer a community and carries out the answer. Each card function opens
 * a box, hands a texts callback and a buttons callback to the shared row layout, and closes the
 * box before it acts on a join. A join takes the same steps on both cards: the keys and charter
 * become a stored entry, the community is selected, its charter schedule entry is erased and
 * `save` is raised. `save` is only ever set to true here, so the caller has to clear it. The
 * rectangles and texts just drawn are reported through `drawn`.
 */
#include "community_screen/prompt_cards.h"

#include <algorithm>

#include <sodium.h>

#include "communities/store/stored_keys.h"
#include "community_screen/screen_parts.h"
#include "i18n/i18n.h"
#include "room_screen/side_panel.h"
#include "widgets/buttons.h"
#include "widgets/test_marks.h"

namespace tolvenar::community_screen {

using theme::theme_color;
using widgets::font_for;

namespace {

// BUTTONS_ROOM is a floor of 178: a wide card reserves this much even when the measured buttons
// need less.
constexpr float ICON = 52, BUTTONS_ROOM = 170 + 8;

struct CardButtons {
    bool first = false, second = false;  // the ghost button (rightmost), the accent one
};

// The dismissing button: a square ghost icon button whose label is its
// hover text, rightmost.
constexpr float DISMISS_SIDE = 30;

// Measuring and drawing both build the button here, so the room reserved for it follows the same
// text, icon and height as the button on screen.
widgets::TextButton accent_button(std::string_view text, bool enabled) {
    widgets::TextButton button;
    button.text = std::string(text);
    button.icon = std::string(glyph::JOIN);
    button.kind = 0;
    button.height = 34;
    button.enabled = enabled;
    return button;
}

// The two buttons side by side, with the gap before the texts.
float card_buttons_room(std::string_view accent) {
    // With an accent button 150 wide this gives 30 + 8 + 150 + 8 = 196, which exceeds the 178
    // floor and so decides the text column.
    return DISMISS_SIDE + 8 + widgets::text_button_width(accent_button(accent, true)) + 8;
}

// Places both buttons leftwards from `right`, so a longer accent label grows towards the texts and
// the ghost button stays put. Both are centred on `centre_y`: half of 30 for the ghost button,
// half of 34 for the accent one.
CardButtons card_buttons(float right, float centre_y, std::string_view ghost, std::string_view accent,
                         bool accent_enabled, std::string_view mark, DrawnRect& ghost_rect, DrawnRect& accent_rect,
                         bool& accent_drawn_enabled) {
    // The locals are numbered the other way round from the result: `second_response` is the ghost
    // button and fills `pressed.first`, while `first_response` is the accent button and fills
    // `pressed.second`.
    CardButtons pressed;
    const float second_width = DISMISS_SIDE;
    ImGui::SetCursorScreenPos(ImVec2(right - second_width, centre_y - DISMISS_SIDE / 2));
    // The ID comes from the translated hover text, so two ghost buttons in the same ImGui ID scope
    // need different texts.
    const std::string id = "##" + std::string(ghost);
    const widgets::Response second_response = widgets::styled_button(id, glyph::NOT_NOW, ghost, 1, DISMISS_SIDE);
    pressed.first = second_response.clicked;
    ghost_rect = rect_of(second_response);
    widgets::TextButton first = accent_button(accent, accent_enabled);
    // With `right` at 500 and a button 120 wide, the ghost button starts at 470 and this one at
    // 342, ending 8 short of it.
    ImGui::SetCursorScreenPos(ImVec2(right - second_width - 8 - widgets::text_button_width(first), centre_y - 17));
    const widgets::Response first_response = widgets::text_button(first);
    widgets::mark_button(mark, first, first_response);
    pressed.second = first_response.clicked;
    accent_rect = rect_of(first_response);
    accent_drawn_enabled = accent_enabled;
    return pressed;
}

// The icon, the texts beside it and, on a wide card, the buttons; on a
// narrow one the buttons on a row of their own under it. Beside the texts
// the buttons keep at least their own width, so that no text runs under
// them whatever their labels' length.
template <class Texts, class Buttons>
bool card_row(const widgets::CommunityIcon& icon, float width, float buttons_room, Texts texts, Buttons buttons) {
    const bool narrow = width < 454;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    widgets::paint_community_icon(ImGui::GetWindowDrawList(), top, ImVec2(top.x + ICON, top.y + ICON), icon, false,
                                  false);
    const float beside = width - ICON - 12;
    // A wide card of 500 with 196 of button room leaves 500 - 52 - 12 - 196 = 240 for the texts; a
    // narrow one of 300 gives them all 236. The minimum of 60 keeps the column positive on very
    // small widths.
    const float column = narrow ? std::max(beside, 60.f) : std::max(beside - std::max(BUTTONS_ROOM, buttons_room), 60.f);
    ImGui::SetCursorScreenPos(ImVec2(top.x + ICON + 12, top.y));
    ImGui::BeginGroup();
    texts(column);
    ImGui::EndGroup();
    // The last item is the group just ended, so this must be read before anything else is
    // submitted. Short texts still leave the row as tall as the icon.
    const float bottom = std::max(ImGui::GetItemRectMax().y, top.y + ICON);
    if (!narrow) buttons(top.x + width, (top.y + bottom) / 2);
    // The callbacks have moved the cursor about, so the row is claimed again from its corner as
    // one item; what follows then starts below it, wherever the buttons ended.
    ImGui::SetCursorScreenPos(top);
    ImGui::Dummy(ImVec2(width, bottom - top.y));
    if (narrow) {
        space(8);
        const float y = ImGui::GetCursorScreenPos().y;
        // 17 is half the 34-high button row, which is reserved just below in the same way as the
        // row above.
        buttons(top.x + width, y + 17);
        ImGui::SetCursorScreenPos(ImVec2(top.x, y));
        ImGui::Dummy(ImVec2(width, 34));
    }
    return narrow;
}

}  // namespace

// The stored key text is the id's bytes followed by the secret's, in lowercase hex; whatever reads
// it back depends on that order. Without a charter the entry's charter field keeps its default.
settings_store::SavedCommunity joined_community(const community::CommunityKeys& keys,
                                                const std::optional<community::SignedCharter>& charter) {
    std::vector<std::uint8_t> bytes(keys.id.begin(), keys.id.end());
    bytes.insert(bytes.end(), keys.secret.bytes().begin(), keys.secret.bytes().end());
    settings_store::SavedCommunity saved;
    saved.keys = settings_store::SecretText(communities::to_hex_lower(bytes));
    // The buffer holds the secret, so it is wiped once the hex text is made. sodium_memzero is
    // used because a compiler may drop an ordinary clear of memory about to be freed.
    sodium_memzero(bytes.data(), bytes.size());
    if (charter) saved.charter = communities::to_hex_lower(community::encode_signed_charter(*charter));
    return saved;
}

// An invite must be pending when this is called, as it is dereferenced at once. After a click on
// either button the invite is gone by the time this returns.
bool invite_card_ui(communities::CommunityUiState& state, settings_store::Stored& settings, float width, bool& save,
                    DrawnCommunityScreen& drawn) {
    // This reference ends with the reset at the bottom, so nothing may read `pending` after that.
    const communities::PendingCommunityInvite& pending = *state.pending_invite;
    bool close = false, join = false;
    FramedBox box(width, 16, 16);
    const float inner = box.inner_width();
    line_text(tr("You've been invited to a community"), gui::Family::Medium, 13, theme::Accent, inner);
    space(8);
    std::string title, subtitle;
    widgets::CommunityIcon icon = widgets::CommunityGlyph{glyph::COMMUNITY, UNKNOWN_COLOUR};
    // A known charter wins even while the search is still on; the other two cases keep the
    // placeholder icon.
    if (pending.charter) {
        const community::Charter& charter = pending.charter->charter;
        title = charter.name;
        subtitle = tr_format("{count} channels", {{"count", charter.channels.size()}});
        icon = community_look(state, &charter).icon;
    } else if (pending.looking) {
        title = std::string(tr("Looking for it…"));
    } else {
        title = std::string(tr("A community"));
        subtitle = std::string(tr("Its details will arrive when someone from it opens Tolvenar."));
    }
    drawn.invite_title = title;
    drawn.invite_subtitle = subtitle;
    const bool narrow = card_row(
        icon, inner, card_buttons_room(tr("Join community")),
        [&](float column) {
            space(4);
            line_text(title, gui::Family::Semibold, 16, theme::Text, column);
            if (!subtitle.empty()) {
                space(2);
                wrapped_text(subtitle, gui::Family::Proportional, 13, theme::Text2, column);
            }
        },
        [&](float right, float centre_y) {
            // Join is disabled only while looking. Once the search has ended without a charter the
            // user can still join, and the entry is then saved without one.
            const CardButtons pressed = card_buttons(right, centre_y, tr("Not now"), tr("Join community"),
                                                     !pending.looking, "unirse-invitacion", drawn.not_now,
                                                     drawn.join_card, drawn.invite_join_enabled);
            // Clicks are only noted here, because the title, the board text and the box still have
            // to be drawn from the invite.
            close |= pressed.first;
            join |= pressed.second;
        });
    if (pending.charter && !pending.charter->charter.board.empty()) {
        space(8);
        wrapped_text(pending.charter->charter.board, gui::Family::Proportional, 13, theme::Text2, inner);
    }
    box.end(theme_color(theme::Surface), theme_color(theme::AccentLine), 18);
    widgets::mark_item("tarjeta-invitacion", title);

    if (join && state.pending_invite) {
        // Everything needed from the invite is copied out before `close` drops it below.
        settings.communities.push_back(joined_community(state.pending_invite->keys, state.pending_invite->charter));
        state.selected = state.pending_invite->keys.id;
        state.charter_schedule.erase(state.pending_invite->keys.id);
        close = true;
        save = true;
    }
    // Dropping the invite wipes its secret.
    if (close) state.pending_invite.reset();
    return narrow;
}

// Neither an earlier dismissal nor membership is checked here, so the caller decides whether the
// card appears.
bool official_card_ui(communities::CommunityUiState& state, settings_store::Stored& settings,
                      const communities::OfficialCommunity& official, float width, bool& save,
                      DrawnCommunityScreen& drawn) {
    bool join = false;
    FramedBox box(width, 16, 16);
    const float inner = box.inner_width();
    const community::Charter& charter = official.charter.charter;
    // Only receives the button's drawn state, which this card does not report: its join button is
    // always enabled.
    bool enabled = true;
    const bool narrow = card_row(
        community_look(state, &charter).icon, inner, card_buttons_room(tr("Join community")),
        [&](float column) {
            space(4);
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const gui::FontId name_font = font_for(gui::Family::Semibold, 15);
            // The 20 held back is the 6 gap plus the 14 badge, so a column of 240 leaves the name
            // 220 and the badge stays beside even a shortened name.
            const std::string name = widgets::elide_to_width(name_font, charter.name, std::max(column - 20, 1.f));
            widgets::draw_text(ImGui::GetWindowDrawList(), name_font, at, theme_color(theme::Text), name);
            const ImVec2 size = widgets::text_size(name_font, name);
            ImGui::SetCursorScreenPos(ImVec2(at.x + size.x + 6, at.y + 1));
            const gui::FontId mark_font = font_for(gui::Family::Icons, 14);
            widgets::draw_text(ImGui::GetWindowDrawList(), mark_font, ImGui::GetCursorScreenPos(),
                               theme_color(theme::Accent), glyph::VERIFIED);
            // The badge was painted straight onto the draw list, so an item of the same size is
            // laid over it to catch the hover.
            const widgets::Response mark = widgets::allocate(ImGui::GetID("oficial"), widgets::text_size(mark_font, glyph::VERIFIED),
                                                             widgets::Sense::Hover);
            widgets::hover_text(mark, tr("The official Tolvenar community"));
            // Returns to the left edge under the name, since the cursor was last placed at the
            // badge.
            ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + size.y + 2));
            wrapped_text(tr("The official community: questions, ideas and games with more people."),
                         gui::Family::Proportional, 13, theme::Text2, column);
        },
        [&](float right, float centre_y) {
            const CardButtons pressed = card_buttons(right, centre_y, tr("Don't show again"), tr("Join community"),
                                                     true, "unirse-oficial", drawn.dismiss, drawn.official_join,
                                                     enabled);
            if (pressed.first) {
                // Dismissing is recorded at once, as nothing drawn later in this card reads it.
                // Joining leaves this flag as it was.
                settings.official_dismissed = true;
                save = true;
            }
            join |= pressed.second;
        });
    box.end(theme_color(theme::Surface), theme_color(theme::Line), 18);
    if (join) {
        // The official charter is always at hand, so this entry is always stored with one, unlike
        // an invite's.
        settings.communities.push_back(joined_community(official.keys, official.charter));
        state.selected = official.keys.id;
        state.charter_schedule.erase(official.keys.id);
        save = true;
    }
    return narrow;
}

}  // namespace tolvenar::community_screen
