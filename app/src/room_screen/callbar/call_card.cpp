/*
 * Draws a floating card for the current call at the right of a content area: title and duration, a
 * row of member avatars, and a row of controls. call_card_ui sizes and paints an ImGui window,
 * then runs the header, the people row and the controls from top to bottom. Clicks on Leave and
 * Back travel back through one CallCardRequests value, which the caller has to act on. Along the
 * way each part writes what it drew into a per-thread record, readable afterwards through
 * last_drawn_call_card.
 */
#include "room_screen/callbar/call_card.h"

#include "i18n/i18n.h"
#include "room_screen/callbar/bar_paint.h"
#include "room_screen/callbar/call_bar.h"
#include "room_screen/callbar/call_icons.h"
#include "room_screen/shared_operations.h"
#include "theme/theme_colors.h"
#include "widgets/avatars.h"
#include "widgets/buttons.h"
#include "widgets/interaction.h"
#include "widgets/test_marks.h"

#include <imgui_internal.h>

#include <algorithm>

namespace tolvenar::room_screen {

namespace {

using theme::theme_color;

constexpr float MARGIN = 12;
constexpr float CORNER = 18;
constexpr float EDGE = 16;       // from the content area's right edge
constexpr float SHADOW = 48;     // how far the shadow may reach outside the card
constexpr float CONTROL = 34;
// Twice the talking ring's radius of 19, so a ring around a 34-wide avatar fits the row's height.
constexpr float PEOPLE_ROW = 38;
constexpr float AVATAR = 34;
// Measured from centre to centre: at the full step, two neighbouring avatars of 34 have a gap of 6
// between them.
constexpr float AVATAR_STEP = 40;
constexpr float MORE_RADIUS = 17;

// call_card_ui clears this before drawing; the parts only fill it in. The people list is appended
// to, so without the clearing it would grow with every frame.
thread_local DrawnCallCard t_drawn;

CardRect rect_of(ImVec2 min, ImVec2 max) { return {min.x, min.y, max.x, max.y}; }
CardRect rect_of(const widgets::Response& r) { return rect_of(r.min, r.max); }

// The people row: the first six members by slot, each with its marks, and
// a "+N" circle for the rest.
void people_row(const RoomScreenState& state) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float middle = at.y + PEOPLE_ROW / 2;
    const std::uint16_t own = own_slot(state);
    // Seven circles at the full step are wider than the card: with the
    // "+N" circle the step shrinks as far as it must for it to fit.
    const bool more = state.members.size() > CALL_CARD_PEOPLE;
    // The first centre stands this far in, so that a ring around the first avatar starts at the
    // row's left edge instead of outside it.
    const float first = 19;  // the talking ring's radius
    // Solved so that the "+N" circle's right edge lands on the row's right edge. With six people
    // shown and a width of 264, the step is (264 - 19 - 17) / 6 = 38; from a width of 276 up it
    // stays at 40.
    const float step = more ? std::min(AVATAR_STEP, (width - first - MORE_RADIUS) / static_cast<float>(CALL_CARD_PEOPLE))
                            : AVATAR_STEP;
    std::size_t drawn = 0;
    for (const auto& [slot, member] : state.members) {
        if (drawn == CALL_CARD_PEOPLE) break;
        const ImVec2 c(at.x + first + step * static_cast<float>(drawn), middle);
        const ImVec2 min(c.x - AVATAR / 2, c.y - AVATAR / 2), max(c.x + AVATAR / 2, c.y + AVATAR / 2);
        widgets::paint_avatar(draw, min, max, member.avatar() ? &*member.avatar() : nullptr, member.name());
        if (member.talking) draw->AddCircle(c, 19, widgets::draw_color(theme::Accent), 48, 2);
        if (member.muted) {
            const ImVec2 mark(max.x - 4, max.y - 4);
            draw->AddCircleFilled(mark, 7, widgets::draw_color(theme::Surface), 24);
            widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 9), mark, theme_color(theme::Danger),
                                       ICON_MICROPHONE_OFF);
        }
        const std::string tooltip = slot == own ? std::string(tr("You")) : member.name();
        // The slot goes into the ID because "persona" is the same for each member; without it the
        // avatars would share one ID. GetID must run before the PopID.
        ImGui::PushID(static_cast<int>(slot));
        const widgets::Response r = widgets::interact(ImGui::GetID("persona"), min, max, widgets::Sense::Hover);
        ImGui::PopID();
        widgets::hover_text(r, tooltip);
        widgets::mark_item("tarjeta-persona-" + std::to_string(slot), tooltip);
        t_drawn.people.push_back({slot, tooltip, c, member.talking, member.muted});
        ++drawn;
    }
    if (more) {
        // The circle takes the place after the last avatar. With nine members and six shown, it
        // reads "+3".
        const ImVec2 c(at.x + first + step * static_cast<float>(CALL_CARD_PEOPLE), middle);
        draw->AddCircleFilled(c, MORE_RADIUS, widgets::draw_color(theme::Surface3), 48);
        const std::string more = "+" + std::to_string(state.members.size() - CALL_CARD_PEOPLE);
        widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Medium, 12), c, theme_color(theme::Text2), more);
        t_drawn.more = more;
        t_drawn.more_centre = c;
    }
    // Painting into the draw list does not move the layout cursor, so this claims the row's
    // height, also when there are no members.
    ImGui::Dummy(ImVec2(width, PEOPLE_ROW));
}

}  // namespace

// A community channel wins over the room's own name, and room_title is the fallback when no name
// is set. A name that is set but empty is returned as it is.
std::string call_card_title(const RoomScreenState& state) {
    if (state.community_channel)
        return state.community_channel->channel_name + " · " + state.community_channel->community_name;
    if (!state.room_name) return room_title(state);
    return *state.room_name;
}

// Raises request flags without ever lowering them, so one CallCardRequests can pass through the
// header and the controls, and a Back from either counts.
void call_card_header(RoomScreenState& state, std::string_view title, CallCardRequests& requests) {
    RowFlags flags;
    const RowPlaces places = call_pill_row(state, title, flags);
    widgets::mark_button("volver-a-la-llamada", widgets::TextButton{}, places.back);
    widgets::mark_area("tarjeta-linea", places.line, places.line_min, places.line_max);
    t_drawn.line = places.line;
    t_drawn.back_to_call = rect_of(places.back);
    if (flags.back) requests.back = true;
}

// Leave and Back are only reported to the caller here, while mute and deafen act on the room
// inside call_controls_row.
void call_card_controls(RoomScreenState& state, CallCardRequests& requests) {
    RowFlags flags;
    const RowPlaces places = call_controls_row(state, CONTROL, flags);
    widgets::mark_button("tarjeta-salir", widgets::TextButton{}, places.leave);
    widgets::TextButton back;
    back.text = std::string(tr("Back"));
    widgets::mark_button("tarjeta-atras", back, places.back);
    t_drawn.leave = rect_of(places.leave);
    t_drawn.back = rect_of(places.back);
    if (flags.leave) requests.leave = true;
    if (flags.back) requests.back = true;
}

CallCardRequests call_card_ui(RoomScreenState& state, ImVec2 content_min, ImVec2 content_max) {
    t_drawn = {};
    CallCardRequests requests;
    // The 24 kept free covers the 16 at the right edge and leaves 8 at the left when the area is
    // narrow. An area 48 wide or less has no room inside the margins: nothing is drawn, and the
    // record stays cleared.
    const float w = std::min(content_max.x - content_min.x - 24, CALL_CARD_MAX_WIDTH);
    if (w <= 2 * MARGIN) return requests;
    // The raise is measured to the card's top, so a taller pill row makes the card grow downwards.
    const ImVec2 corner(content_max.x - w - EDGE, content_max.y - CALL_CARD_RAISED);
    // This sum must match the rows and gaps laid out below: 24 + 8 + 38 + 8 + 34 = 112, plus the
    // pill row. A row added there needs its height here too.
    const ImVec2 card_max(corner.x + w, corner.y + 2 * MARGIN + call_pill_row_height() + 8 + PEOPLE_ROW + 8 + CONTROL);
    // The window is the card, so that it takes the pointer over the card
    // alone; the card paints its own frame, and its shadow outside it.
    ImGui::SetNextWindowPos(corner);
    ImGui::SetNextWindowSize(ImVec2(card_max.x - corner.x, card_max.y - corner.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(MARGIN, MARGIN));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, CORNER);
    // Not brought to the front each frame: the home screens' popups and
    // dialogs go over it.
    ImGui::Begin("##tarjeta-llamada", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoFocusOnAppearing);
    // Begin has taken these three values by now; popping them here keeps them from anything begun
    // inside the card.
    ImGui::PopStyleVar(3);
    // The window clips inside its padding; the frame and its shadow reach
    // past that.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PushClipRect(ImVec2(corner.x - SHADOW, corner.y - SHADOW), ImVec2(card_max.x + SHADOW, card_max.y + SHADOW),
                       false);
    paint_soft_shadow(draw, ImVec2(corner.x, corner.y + 12), ImVec2(card_max.x, card_max.y + 12), CORNER, 110, 36);
    draw->AddRectFilled(corner, card_max, widgets::draw_color(theme::Surface), CORNER);
    draw->AddRect(corner, card_max, widgets::draw_color(theme::LineStrong), CORNER, 0, 1);
    draw->PopClipRect();
    t_drawn.card = rect_of(corner, card_max);

    // With ImGui's own spacing between items the rows would come out taller than the height summed
    // up above.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    const std::string title = call_card_title(state);
    // Draws nothing; the status is fetched here for the record.
    const StatusLine status = call_status_line_ui(state);
    t_drawn.title = title;
    t_drawn.status = status;
    call_card_header(state, title, requests);
    ImGui::Dummy(ImVec2(0, 8));
    people_row(state);
    ImGui::Dummy(ImVec2(0, 8));
    call_card_controls(state, requests);
    ImGui::PopStyleVar();
    // The whole card as one mark, for tests that find it on the screen.
    ImGui::ItemAdd(ImRect(corner, card_max), 0);
    widgets::mark_item("tarjeta-llamada", title);
    // ImGui wants End after every Begin, whatever Begin returned, which is why its result is not
    // looked at.
    ImGui::End();
    return requests;
}

// The reference is to the calling thread's record, which the next call_card_ui on that thread
// overwrites: copy it to compare frames.
const DrawnCallCard& last_drawn_call_card() { return t_drawn; }

}  // namespace tolvenar::room_screen
