/*
 * Draws the pieces that the community screens share and works out the texts they show. Most
 * drawing functions paint straight onto the window's draw list at the cursor and then submit an
 * item of the painted size, since ImGui's layout knows nothing of raw painting. The texts and
 * states come from functions that draw nothing, such as voice_row_view and community_menu_entries,
 * and the drawing functions call these. What the user chooses leaves as a request written into
 * CommunityUiState or into the caller's ChannelCallAction. Along the way the menu, the privacy
 * note and the voice rows note what they showed in one shared DrawnCommunities record.
 */
#include "community_screen/screen_parts.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui_internal.h>

#include "communities/picture_store.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "gui/clipboard.h"
#include "i18n/i18n.h"
#include "invite/community_invite.h"
#include "room_screen/side_panel.h"
#include "social/person_pieces.h"
#include "util/page_links.h"
#include "widgets/buttons.h"
#include "widgets/menu_item_row.h"
#include "widgets/popup_opener.h"
#include "widgets/test_marks.h"

namespace tolvenar::community_screen {

using theme::theme_color;
using widgets::draw_color;
using widgets::font_for;

namespace {

// One record for the whole program. Voice rows are appended to it, so it has to be reset before a
// new frame is drawn, or the rows of earlier frames pile up.
DrawnCommunities t_drawn;

}  // namespace

// Both accessors return the same object: this one for the drawing code to write, the const one for
// readers. A reader holds a reference and not a copy, so later drawing changes what it sees.
DrawnCommunities& drawn_now() { return t_drawn; }
const DrawnCommunities& last_drawn_communities() { return t_drawn; }

// Opens the box: content goes to the upper of two layers and into a group, whose measured height
// end() uses for the fill. Each box therefore needs exactly one end() in the same window, inner
// boxes before outer ones. The width is raised to at least 1, but inner_width() can still be
// negative when the margins are wider than the box; the text functions here raise such widths to
// 1.
FramedBox::FramedBox(float width, float margin_x, float margin_y, float min_height)
    : m_draw(ImGui::GetWindowDrawList()), m_top(ImGui::GetCursorScreenPos()), m_width(std::max(width, 1.f)),
      m_margin_x(margin_x), m_margin_y(margin_y), m_min_height(min_height) {
    // The box has its own splitter because the channels built into ImDrawList can't be split again
    // while they are split, which nested boxes need.
    m_splitter.Split(m_draw, 2);
    m_splitter.SetCurrentChannel(m_draw, 1);
    // The cursor moves before BeginGroup, as the group takes its left edge and start from it;
    // wrapped lines of items then keep the margin.
    ImGui::SetCursorScreenPos(ImVec2(m_top.x + margin_x, m_top.y + margin_y));
    ImGui::BeginGroup();
}

// Closing the group makes it ImGui's last item, so its rectangle gives the content's bottom. With
// the top at 100, content down to 140 and a vertical margin of 10 the box ends at 150; a minimum
// height of 60 would push that to 160.
void FramedBox::end(theme::Rgba fill, std::optional<theme::Rgba> stroke, float radius) {
    ImGui::EndGroup();
    const float bottom = std::max(ImGui::GetItemRectMax().y + m_margin_y, m_top.y + m_min_height);
    // Channel 0 is merged below channel 1, so the fill painted now still lands under content
    // painted earlier.
    m_splitter.SetCurrentChannel(m_draw, 0);
    const ImVec2 max(m_top.x + m_width, bottom);
    m_draw->AddRectFilled(m_top, max, draw_color(fill), radius);
    if (stroke) m_draw->AddRect(m_top, max, draw_color(*stroke), radius, 0, 1);
    m_splitter.Merge(m_draw);
    // The layout has only seen the content so far. Going back to the top and submitting the full
    // size makes the margins and the minimum height count too, for the next item and for an
    // enclosing box.
    ImGui::SetCursorScreenPos(m_top);
    ImGui::Dummy(ImVec2(m_width, bottom - m_top.y));
}

// Scales alpha along with the three colours, which keeps the hue only if the result is read as
// premultiplied alpha. An alpha of 255 at 0.22 gives 56. Results above 255 are cut, but nothing
// guards the lower side, so the fraction must not be negative.
theme::Rgba faded(theme::Rgba color, float fraction) {
    const auto scale = [&](std::uint8_t c) {
        return static_cast<std::uint8_t>(std::min(255.f, std::round(static_cast<float>(c) * fraction)));
    };
    return {scale(color.r), scale(color.g), scale(color.b), scale(color.a)};
}

// This calls end() itself, so the caller must not end the box again.
void end_panel_card(FramedBox& box) { box.end(theme_color(theme::Surface), theme_color(theme::Line), 18); }

// ImGui adds its item spacing after this item as after any other, so the visible gap is the height
// plus that spacing.
void space(float height) { ImGui::Dummy(ImVec2(0, height)); }

// Painting and measuring must use the same font and wrap width, or the reserved height would not
// match the lines drawn. The reserved width is capped at the wrap width, so that a measurement
// beyond it can't widen the group around it.
void wrapped_text(std::string_view text, gui::Family family, float size, theme::Slot colour, float width) {
    const gui::FontId font = font_for(family, size);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Callers subtract icons and margins from the width they pass, which can reach zero or less in
    // a narrow window.
    const float wrap = std::max(width, 1.f);
    widgets::draw_text(ImGui::GetWindowDrawList(), font, at, theme_color(colour), text, wrap);
    const ImVec2 size_taken = widgets::text_size(font, text, wrap);
    ImGui::Dummy(ImVec2(std::min(size_taken.x, wrap), size_taken.y));
}

// The item takes the size of the shortened text and not the full width, so whatever is placed on
// the same line follows the visible text directly.
void line_text(std::string_view text, gui::Family family, float size, theme::Slot colour, float width) {
    const gui::FontId font = font_for(family, size);
    const std::string shown = widgets::elide_to_width(font, text, std::max(width, 1.f));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    widgets::draw_text(ImGui::GetWindowDrawList(), font, at, theme_color(colour), shown);
    ImGui::Dummy(widgets::text_size(font, shown));
}

DrawnRect rect_of(const widgets::Response& response) {
    return {response.min.x, response.min.y, response.max.x, response.max.y};
}

// Reads ImGui's notion of the last item, so it must be called before another item is submitted.
DrawnRect last_item_rect() {
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    return {min.x, min.y, max.x, max.y};
}

// Falls back step by step. Without a charter the look is glyph 0 on grey; with one, the picture is
// used only if the store returns a texture for it, and otherwise the charter's glyph is shown. The
// colour is the charter's in both of those cases. The state is not const because the picture cache
// in it is handed to the lookup.
CommunityLook community_look(communities::CommunityUiState& state, const community::Charter* charter) {
    if (!charter) return {std::string(tr("Community")), widgets::CommunityGlyph{room_screen::community_glyph(0), UNKNOWN_COLOUR},
                          UNKNOWN_COLOUR};
    const theme::Rgba colour = room_screen::community_color(charter->colour);
    if (charter->picture)
        if (const gui::Texture* texture = communities::community_picture_texture(state.picture_cache, charter->picture->id))
            return {charter->name, widgets::CommunityPicture{texture, colour}, colour};
    return {charter->name, widgets::CommunityGlyph{room_screen::community_glyph(charter->icon), colour}, colour};
}

std::string community_role_label(const communities::CommunityUiState& state, const community::CommunityId& id,
                                 bool is_owner) {
    // Ownership is tested first, so an owner who also has an entry in role_names is still shown as
    // Founder.
    if (is_owner) return std::string(tr("Founder"));
    // A role's name is the community's own word: never translated.
    if (const auto found = state.role_names.find(id); found != state.role_names.end()) return found->second;
    return std::string(tr("Member"));
}

// Adds up the people over the charter's channels. A Live lookup carries no number and counts as
// one person, while LiveWithNames adds its count: one channel of each kind, the second with 3
// people, gives 4. The sum can thus be lower than the real number.
std::string community_role_line(const communities::CommunityUiState& state, const community::CommunityId& id,
                                const community::Charter* charter, bool is_owner) {
    if (!charter) return std::string(tr("Looking for its details…"));
    std::uint64_t people = 0;
    for (const community::Channel& channel : charter->channels) {
        const auto found = state.channel_rooms.find({id, channel.id});
        // A channel without a lookup result adds nothing, just like an empty one.
        if (found == state.channel_rooms.end()) continue;
        if (std::holds_alternative<communities::channel_room_state::Live>(found->second.first)) people += 1;
        else if (const auto* named = std::get_if<communities::channel_room_state::LiveWithNames>(&found->second.first))
            people += named->count;
    }
    const std::string role = community_role_label(state, id, is_owner);
    // One person has a sentence of its own, so that a translation can inflect it. A sum of zero
    // falls through to the number of channels.
    if (people >= 2) return tr_format("{role} · {count} people in channels", {{"role", role}, {"count", people}});
    if (people == 1) return tr_format("{role} · 1 person in channels", {{"role", role}});
    return tr_format("{role} · {count} channels", {{"role", role}, {"count", charter->channels.size()}});
}

// The glyph is painted first and the same area is then allocated as a hover item, which is what
// the tooltip hangs on. The id is a fixed string, so two marks under the same ImGui id scope would
// share it; repeated marks need a PushID around them.
void verified_mark_ui(float size) {
    const gui::FontId font = font_for(gui::Family::Icons, size);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    widgets::draw_text(ImGui::GetWindowDrawList(), font, at, theme_color(theme::Accent), glyph::VERIFIED);
    const ImVec2 extent = widgets::text_size(font, glyph::VERIFIED);
    const widgets::Response mark = widgets::allocate(ImGui::GetID("verificada"), extent, widgets::Sense::Hover);
    widgets::hover_text(mark, tr("Verified by Tolvenar (TRV)"));
}

namespace {

// A glyph and a wrapped text in one row, inside a box of a colour.
void notice_box(float width, theme::Slot colour, const char* icon, std::string_view text) {
    // The icon is painted without an item, so the box takes its height from the text beside it. In
    // a box 300 wide the inner width is 272; an icon 18 wide plus the gap of 8 leaves 246 for the
    // text.
    FramedBox box(width, 14, 10);
    const gui::FontId icon_font = font_for(gui::Family::Icons, 18);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    widgets::draw_text(ImGui::GetWindowDrawList(), icon_font, at, theme_color(colour), icon);
    const float icon_width = widgets::text_size(icon_font, icon).x + 8;
    ImGui::SetCursorScreenPos(ImVec2(at.x + icon_width, at.y));
    wrapped_text(text, gui::Family::Proportional, 13, theme::Text, box.inner_width() - icon_width);
    // Fill and outline are the same colour at two strengths, so a notice needs only one theme
    // slot.
    box.end(faded(theme_color(colour), 0.09f), faded(theme_color(colour), 0.22f), 14);
}

}  // namespace

void blocked_community_notice_ui(float width) {
    notice_box(width, theme::Danger, glyph::BLOCKED,
               tr("Tolvenar has blocked this community for breaking the rules: its channels and chats can't be "
                  "opened."));
}

void removed_notice_ui(float width) {
    notice_box(width, theme::Danger, glyph::BLOCKED,
               tr("The owner has removed you from this community: you can't join its channels."));
}

void own_relay_note_ui(float width) {
    notice_box(width, theme::Warning, glyph::WARNING,
               tr("With your own relay, communities don't update and you can't see who's in their channels: they "
                  "need the public directory of the peer-to-peer network, like room codes."));
}

// A single kept channel is enough to switch to the first text, since the second one promises that
// nothing is stored. An empty list gives the second.
std::string privacy_note_text(const std::vector<community::Channel>& channels) {
    const bool keeps = std::ranges::any_of(channels, [](const community::Channel& c) { return c.is_kept(); });
    return std::string(keeps ? tr("Calls are never stored. Some of its chats keep their messages on the members' "
                                  "PCs, encrypted: each chat says so. Your identity here is different from the one "
                                  "in other communities.")
                             : tr("Nothing said in its channels is stored. Your identity here is different from the "
                                  "one in other communities."));
}

void community_privacy_note_ui(const std::vector<community::Channel>& channels, float width) {
    const std::string text = privacy_note_text(channels);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const gui::FontId icon = font_for(gui::Family::Icons, 13);
    widgets::draw_text(ImGui::GetWindowDrawList(), icon, ImVec2(at.x + 4, at.y + 1), theme_color(theme::Text3),
                       glyph::PRIVACY);
    // The text starts after the icon with 4 before it and 6 behind it, and the same indent comes
    // off the wrap width so that the right edge stays at `width`.
    const float indent = 4 + widgets::text_size(icon, glyph::PRIVACY).x + 6;
    ImGui::SetCursorScreenPos(ImVec2(at.x + indent, at.y));
    wrapped_text(text, gui::Family::Proportional, 12, theme::Text3, width - indent);
    // The screen part of the record may be absent; the note is then drawn without being recorded.
    if (drawn_now().screen) drawn_now().screen->privacy_note = text;
}

// Only prepares a report: it collects what the community shows of itself and leaves it in
// state.community_report, replacing one already there. If the community is not among the saved
// ones, or no state can be derived for it, nothing changes and the caller is not told.
void report_community(communities::CommunityUiState& state, const std::vector<settings_store::SavedCommunity>& saved,
                      const community::CommunityId& id, const task::WallClock& clock) {
    const settings_store::SavedCommunity* found = communities::find_saved_community(saved, id);
    if (!found) return;
    const auto derived = communities::community_state_cached(*found, clock);
    if (!derived) return;
    const community::Charter& charter = derived->charter;
    std::string text = charter.name;
    // The text has the name, then the board if there is one, then the channels on one line, as in
    // "Chess", "Be kind" and "general · games".
    if (!charter.board.empty()) text += "\n" + charter.board;
    std::string names;
    for (const community::Channel& channel : charter.channels) {
        if (!names.empty()) names += " · ";
        names += channel.name;
    }
    text += "\n" + names;
    communities::PendingCommunityReport report;
    report.target_name = charter.name;
    report.shown_text = std::move(text);
    report.is_message = false;
    report.community_id = id;
    state.community_report = std::move(report);
}

// The entries are translated texts and also the keys by which community_menu_ui tells them apart.
// A new or reworded entry must be changed there as well, because its last branch takes whatever is
// left over as Dissolve. A plain member gets Copy invite, the separator and Leave; an owner gets
// five entries and the separator.
std::vector<std::string> community_menu_entries(bool is_owner, std::uint32_t permissions) {
    std::vector<std::string> entries{std::string(tr("Copy invite"))};
    // Deleting messages alone is no reason to open the editor.
    if (is_owner || (permissions & (1u | 4u | 8u)) != 0) entries.emplace_back(tr("Edit community"));
    // The mask above is 13, so permissions of 2 alone give no Edit entry, while 6 does, through
    // the bit of value 4. The owner's entries depend on no bit at all.
    if (is_owner) entries.emplace_back(tr("Owner key"));
    entries.emplace_back("-");
    entries.emplace_back(tr("Leave the community"));
    if (is_owner) entries.emplace_back(tr("Dissolve for everyone"));
    return entries;
}

void copy_community_invite(communities::CommunityUiState& state, const community::CommunityKeys& keys) {
    gui::set_clipboard_text(util::web_link_for_app_link(invite::community_invite_text(keys)));
    state.notices.push_back({std::string(tr("Invite copied: whoever has it joins the community")), true});
}

// Has to run every frame, also while the menu is closed, since the click on `more` is handled
// here. A choice copies the invite or leaves a request or a dialog in the state; leaving and
// dissolving only open their confirmation.
void community_menu_ui(communities::CommunityUiState& state, const widgets::Response& more,
                       const community::CommunityId& id, bool is_owner, const community::CommunityKeys& keys) {
    namespace slot = communities::community_dialog;
    // The id is seeded with the button's own, so each button has its own popup. Toggling, drawing
    // and remembering must all use this one value.
    const ImGuiID popup = ImHashStr("menu-comunidad", 0, more.id);
    widgets::toggle_popup(more, popup);
    // Equal minimum and maximum fix the width at 240, while the height follows the entries.
    ImGui::SetNextWindowSizeConstraints(ImVec2(240, 0), ImVec2(240, FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 2));
    if (ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                       ImGuiWindowFlags_NoSavedSettings)) {
        // A community with no entry here counts as having no permissions.
        const auto found = state.own_permissions.find(id);
        const std::uint32_t bits = found == state.own_permissions.end() ? 0 : found->second;
        const std::vector<std::string> entries = community_menu_entries(is_owner, bits);
        drawn_now().menu = entries;
        // Cleared only while the popup is open, so after it closes the record keeps the rows of
        // its last drawing.
        drawn_now().menu_rows.clear();
        for (const std::string& entry : entries) {
            // The separator is a painted line plus an item one pixel high; it can't be chosen and
            // gets no mark or recorded row.
            if (entry == "-") {
                const ImVec2 at = ImGui::GetCursorScreenPos();
                ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x + ImGui::GetContentRegionAvail().x, at.y),
                                                    draw_color(theme::Line), 1);
                ImGui::Dummy(ImVec2(0, 1));
                continue;
            }
            const bool danger = entry == tr("Leave the community") || entry == tr("Dissolve for everyone");
            // The icon, the mark and the action below are three chains over the same entries and
            // must stay in step.
            const char* icon = entry == tr("Copy invite")      ? glyph::COPY
                               : entry == tr("Edit community") ? glyph::EDIT
                               : entry == tr("Owner key")      ? glyph::OWNER_KEY
                               : entry == tr("Leave the community") ? glyph::LEAVE
                                                                    : glyph::DISSOLVE;
            const char* mark = entry == tr("Copy invite")      ? "comunidad-invitar"
                               : entry == tr("Edit community") ? "comunidad-editar"
                               : entry == tr("Owner key")      ? "comunidad-llave"
                               : entry == tr("Leave the community") ? "comunidad-salir"
                                                                    : "comunidad-disolver";
            const bool chosen = widgets::menu_item_row(icon, entry, danger ? theme::Danger : theme::Text);
            widgets::mark_item(mark, entry);
            drawn_now().menu_rows.emplace_back(mark, last_item_rect());
            if (!chosen) continue;
            if (entry == tr("Copy invite")) copy_community_invite(state, keys);
            else if (entry == tr("Edit community")) state.edit_request = id;
            else if (entry == tr("Owner key")) state.owner_key_request = id;
            else if (entry == tr("Leave the community")) state.dialog = slot::ConfirmLeave{id};
            else state.dialog = slot::ConfirmDissolve{id};
            // Closing takes effect for later frames; the loop still draws the remaining rows of
            // this one.
            ImGui::CloseCurrentPopup();
        }
        // EndPopup belongs only to a BeginPopupEx that returned true, whereas the style variable
        // was pushed before the test and must be popped either way.
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
    widgets::remember_popup(popup);
}

// An unknown community and a channel without a count both give 0. The lookups use find, so asking
// adds no empty entries.
std::uint64_t unread_of(const communities::CommunityUiState& state, const community::CommunityId& id,
                        std::uint16_t channel) {
    const auto record = state.rooms.find(id);
    if (record == state.rooms.end()) return 0;
    const auto count = record->second.store.unread.find(channel);
    return count == record->second.store.unread.end() ? 0 : count->second;
}

// Turns the channel's lookup and the current call into texts and flags without drawing anything.
// No lookup yet means still looking, which is kept apart from a lookup that found nobody.
VoiceRowView voice_row_view(const communities::CommunityUiState& state, const community::CommunityId& id,
                            const community::Channel& channel, bool may_join) {
    namespace rs = communities::channel_room_state;
    VoiceRowView view;
    const auto found = state.channel_rooms.find({id, channel.id});
    if (found == state.channel_rooms.end()) {
        view.status = std::string(tr("Looking…"));
    } else if (std::holds_alternative<rs::Nobody>(found->second.first)) {
        view.status = std::string(tr("Nobody right now"));
    } else if (const auto* named = std::get_if<rs::LiveWithNames>(&found->second.first); named && named->count > 0) {
        view.live = true;
        view.status = social::people_summary_text(named->names, named->count);
    } else {
        // A LiveWithNames with a count of 0 also ends here: the channel shows as live, only
        // without a summary of people.
        view.live = true;
        view.status = std::string(tr("Live now"));
    }
    const bool quiet = channel.kind == static_cast<std::uint8_t>(community::ChannelKind::Quiet);
    // For a quiet channel this replaces both "Looking…" and "Nobody right now"; once it is live,
    // the live status stays.
    if (quiet && !view.live) view.status = std::string(tr("Quiet · you join with the microphone off"));
    // Community and channel must both match, as a channel id is only looked up together with its
    // community here.
    view.current = state.call_channel && state.call_channel->first == id && state.call_channel->second == channel.id;
    view.button = std::string(view.current ? tr("Back") : view.live ? tr("Join") : tr("Open"));
    // The channel of the running call stays enabled without permission to join, so that the user
    // can get back to the call.
    view.enabled = may_join || view.current;
    return view;
}

// Draws one row 52 high and reports a click on its button or a double click anywhere on it. `out`
// is written only when there is something to do, so one action can be passed through a whole list
// of rows.
void voice_channel_row_ui(communities::ChannelCallAction& out, const communities::CommunityUiState& state,
                          const community::CommunityId& id, const community::Channel& channel, bool may_join,
                          float width) {
    const VoiceRowView view = voice_row_view(state, id, channel, may_join);
    // The channel id seeds the hash of the community id, so equal channel numbers in two
    // communities don't share widget ids.
    ImGui::PushID(ImHashData(id.data(), id.size(), channel.id));
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + width, min.y + 52);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The row senses after its button, so that the button keeps its clicks.
    const bool over = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) && ImGui::IsMouseHoveringRect(min, max);
    if (over) draw->AddRectFilled(min, max, draw_color(theme::Surface2), 10);
    const float middle = min.y + 26;
    const theme::Rgba accent = theme_color(theme::Accent);
    draw->AddCircleFilled(ImVec2(min.x + 24, middle), 18,
                          draw_color(view.live ? faded(accent, 0.14f) : theme_color(theme::Surface2)));
    const bool quiet = channel.kind == static_cast<std::uint8_t>(community::ChannelKind::Quiet);
    widgets::draw_text_centred(draw, font_for(gui::Family::Icons, 17), ImVec2(min.x + 24, middle),
                               view.live ? accent : theme_color(theme::Text2), quiet ? glyph::QUIET : glyph::VOICE);

    // The button is 92 by 32, set 8 from the right edge and centred in height. In a row 400 wide
    // it starts at 300, which leaves the name, starting at 54, a width of 238.
    const ImVec2 button_min(max.x - 8 - 92, middle - 16);
    const float x = min.x + 54;
    const gui::FontId name_font = font_for(gui::Family::Medium, 14);
    widgets::draw_text(draw, name_font, ImVec2(x, min.y + 8), theme_color(theme::Text),
                       widgets::elide_to_width(name_font, channel.name, std::max(button_min.x - x - 8, 40.f)));
    const gui::FontId status_font = font_for(gui::Family::Proportional, 12);
    const float status_width = std::max(button_min.x - x - 8, 40.f);
    if (view.live) {
        draw->AddCircleFilled(ImVec2(x + 3, min.y + 36), 3, draw_color(accent));
        // The live dot pushes the status 11 to the right, so its width shrinks by the same 11.
        widgets::draw_text(draw, status_font, ImVec2(x + 11, min.y + 28), accent,
                           widgets::elide_to_width(status_font, view.status, status_width - 11));
    } else {
        widgets::draw_text(draw, status_font, ImVec2(x, min.y + 28), theme_color(theme::Text3),
                           widgets::elide_to_width(status_font, view.status, status_width));
    }

    ImGui::SetCursorScreenPos(button_min);
    widgets::TextButton button;
    button.text = view.button;
    button.icon = std::string(glyph::JOIN);
    button.min_width = 92;
    button.height = 32;
    button.font_size = 14;
    // Current and live rows get kind 0, and the record below stores that same test.
    button.kind = view.current || view.live ? 0 : 1;
    button.enabled = view.enabled;
    const widgets::Response pressed = widgets::text_button(button);
    widgets::mark_button("canal-" + std::to_string(channel.id), button, pressed);
    const widgets::Response row = widgets::interact(ImGui::GetID("fila-voz"), min, max, widgets::Sense::Click);
    widgets::pointing_hand(row);
    // The button has moved the cursor. Going back and reserving the whole row sets the height for
    // the next one and makes the row, not the button, the item that gets marked.
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(ImVec2(width, 52));
    widgets::mark_item("voz-" + std::to_string(channel.id), view.status);

    const bool double_click = row.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    if (pressed.clicked || double_click) {
        // Going back to the call is tested before may_join, so it also works where joining is not
        // allowed. If neither holds, a double click does nothing.
        if (view.current) out = {communities::ChannelCallAction::BACK_TO_CALL, channel.id, id};
        else if (may_join) out = {communities::ChannelCallAction::JOIN, channel.id, id};
    }
    drawn_now().voice_rows.push_back(
        {channel.id, view.status, view.button, view.enabled, button.kind == 0, {min.x, min.y, max.x, max.y},
         rect_of(pressed)});
    ImGui::PopID();
}

}  // namespace tolvenar::community_screen
