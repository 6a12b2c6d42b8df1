/*
 * Draws the stage's header row, its banners and notices, and the invitation shown in an empty
 * room, with Dear ImGui, anew each frame. Header and banner clicks travel back through the
 * references passed in; those are set on a click and not cleared here, so the caller has to hand
 * them over reset. The copy buttons are different: they fill the clipboard and push a toast on the
 * spot. Positions are mostly computed from the cursor at entry, so the functions measure texts and
 * buttons first and place them afterwards.
 */
#include "room_screen/stage/stage_notices.h"

#include "i18n/i18n.h"
#include "room_screen/invite_rows.h"
#include "room_screen/shared_operations.h"
#include "room_screen/stage/stage_icons.h"
#include "room_screen/stage/tiles.h"
#include "session/session.h"
#include "util/page_links.h"
#include "widgets/buttons.h"
#include "widgets/interaction.h"
#include "widgets/labels.h"
#include "widgets/test_marks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace tolvenar::room_screen {

namespace {

using theme::theme_color;

// While the code or the link is on its way, the panel looks again this often.
constexpr auto INVITE_POLL = std::chrono::milliseconds(300);

// Rounds to the nearest 1/32, a step that a float holds exactly: 10.4 becomes 10.40625. Used for
// the offsets that centre blocks and buttons.
float on_grid(float v) { return std::round(v * 32) / 32; }

// Moves the layout down without the item spacing a spacer would add.
void skip(float dy) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + dy));
}

// A text vertically centred on a line.
float text_at(ImDrawList* draw, gui::FontId font, float x, float centre_y, theme::Slot c, std::string_view text) {
    // Returns the text's width so that callers can move x along the line. The top is rounded to a
    // whole point; x is taken as given.
    const ImVec2 size = widgets::text_size(font, text);
    widgets::draw_text(draw, font, ImVec2(x, std::round(centre_y - size.y / 2)), theme_color(c), text);
    return size.x;
}

// As tall as the banner row itself, so centring it on the row's middle fills the row. Banners
// build it before drawing their texts, because its width decides how much room those have.
widgets::TextButton banner_button(std::string_view text) {
    widgets::TextButton b;
    b.text = std::string(text);
    b.height = BANNER_BUTTON_ROW;
    b.font_size = 14;
    b.kind = 1;
    b.corner_radius = 10;
    return b;
}

// A text button whose right edge is at x, vertically centred on the line.
widgets::Response button_ending_at(const widgets::TextButton& b, float right, float centre_y) {
    // The width is measured from the same description that is then drawn; changing the button
    // between the two would move its right edge. The ImGui cursor is left after the button, not
    // where it was.
    ImGui::SetCursorScreenPos(ImVec2(right - widgets::text_button_width(b), centre_y - b.height / 2));
    return widgets::text_button(b);
}

std::optional<std::string> hosted_invite_link(const RoomScreenState& state) {
    // Has to come first: the next line dereferences state.call and its session without a test of
    // its own. Each later step can also end without a link, and callers treat these cases alike,
    // as a link not there yet.
    if (!hosting(state)) return std::nullopt;
    const auto hosted = state.call->session->hosted_room();
    if (!hosted) return std::nullopt;
    auto text = session::room_invite_text_if_open(*hosted);
    if (!text) return std::nullopt;
    return util::web_link_for_app_link(*text);
}

// These words go into the test mark of the code block, not onto the screen, so they are not
// translated. Tests may depend on their exact spelling.
const char* code_status_name(CodeStatus::Kind kind) {
    switch (kind) {
    case CodeStatus::Kind::Preparing: return "preparing";
    case CodeStatus::Kind::Ready: return "ready";
    case CodeStatus::Kind::Failed: return "failed";
    case CodeStatus::Kind::None: return "none";
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new kind is added and left out.
    return "?";
}

// The bars' number and colour come from two functions: connection_bars says how many are lit,
// connection_status in which colour. A relayed link thus shows two bars in the warning colour and
// the third in grey.
void connection_pill(ImDrawList* draw, const RoomScreenState& state, ImVec2 min) {
    const ImVec2 max(min.x + 36, min.y + 30);
    const widgets::Response r = widgets::interact(ImGui::GetID("conexion"), min, max, widgets::Sense::Hover);
    draw->AddRectFilled(min, max, widgets::draw_color(theme::Surface2), 255);
    const ConnectionStatus status = connection_status(state);
    const int lit = connection_bars(state);
    const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
    const float heights[3] = {4, 7, 10};
    for (int i = 0; i < 3; ++i) {
        // Bars are 3 wide at a pitch of 5, the middle one on the pill's centre. They share a
        // bottom edge 5 below the centre and grow upward, so the tallest spans the centre evenly.
        const float x = c.x + static_cast<float>(i - 1) * 5;
        draw->AddRectFilled(ImVec2(x - 1.5f, c.y + 5 - heights[i]), ImVec2(x + 1.5f, c.y + 5),
                            widgets::draw_color(i < lit ? status.color : theme::Surface4), 1);
    }
    // Only the connecting state has no hint; without this test its tooltip would end in an empty
    // second line.
    widgets::hover_text(r, status.hint.empty() ? status.text : status.text + "\n" + status.hint);
}

// 32 is the 23 before the text, where the dot sits, plus 9 after it. The header needs this width
// to place the pill before drawing it, so font and paddings must agree with timer_pill.
float timer_pill_width(const std::string& text) {
    return widgets::text_size(widgets::font_for(gui::Family::Semibold, 13), text).x + 32;
}

void timer_pill(ImDrawList* draw, const std::string& text, ImVec2 min) {
    const gui::FontId font = widgets::font_for(gui::Family::Semibold, 13);
    const ImVec2 max(min.x + timer_pill_width(text), min.y + 30);
    const widgets::Response r = widgets::interact(ImGui::GetID("tiempo"), min, max, widgets::Sense::Hover);
    // ImGui limits the corner radius to half the height, so an oversized 255 gives fully round
    // ends.
    draw->AddRectFilled(min, max, widgets::draw_color(theme::Surface2), 255);
    const float middle = (min.y + max.y) / 2;
    draw->AddCircleFilled(ImVec2(min.x + 14, middle), 3.5f, widgets::draw_color(theme::Accent), 16);
    text_at(draw, font, min.x + 23, middle, theme::Text, text);
    widgets::hover_text(r, tr("Time in the call"));
}

// Stands in for the code and link buttons when the room belongs to a community channel. The invite
// text is already in the channel's data, so there is nothing to wait for.
void community_invite_button_ui(RoomScreenState& state, const CommunityChannel& community) {
    const float row = ImGui::GetContentRegionAvail().x;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Centres a button taken to be 200 wide, its minimum: a row of 500 starts it at 150. In a
    // narrower row it stays at the left edge instead of starting outside it.
    ImGui::SetCursorScreenPos(ImVec2(at.x + on_grid(std::max(0.f, (row - 200) / 2)), at.y));
    widgets::TextButton b;
    b.text = std::string(tr("Copy invite"));
    b.icon = stage_icons::COPY_LINK;
    b.min_width = 200;
    b.height = 40;
    b.kind = 0;
    const widgets::Response r = widgets::text_button(b);
    widgets::mark_button("copiar-invitacion", b, r);
    if (r.clicked) {
        ImGui::SetClipboardText(community.invite.c_str());
        push_room_toast(state, widgets::ToastKind::Short,
                        std::string(tr("Invite copied: whoever has it joins the community")));
    }
}

// Shows the code button only once the code is ready, while the link button is there from the start
// and waits in place. Code and link come from the caller, so the buttons match what the panel drew
// in the same frame.
void room_code_buttons_ui(RoomScreenState& state, const CodeStatus& code, const std::optional<std::string>& link) {
    const bool with_code = code.kind == CodeStatus::Kind::Ready;
    const float row = ImGui::GetContentRegionAvail().x;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // 328 is two buttons of 160 with 8 between them; that 8 is the item spacing SameLine applies,
    // so another spacing would put the pair off centre. A row of 400 starts the pair at 36 and a
    // lone button at 120.
    ImGui::SetCursorScreenPos(ImVec2(at.x + on_grid(std::max(0.f, (row - (with_code ? 328.f : 160.f)) / 2)), at.y));
    if (with_code) {
        widgets::TextButton b;
        b.text = std::string(tr("Copy code"));
        b.icon = stage_icons::COPY_CODE;
        b.min_width = 160;
        b.height = 40;
        b.kind = 0;
        const widgets::Response r = widgets::text_button(b);
        widgets::mark_button("copiar-codigo", b, r);
        if (r.clicked) {
            // The clipboard and the toast get the code split in halves, the same form the panel
            // shows.
            const std::string halves = code_in_halves(code.code);
            ImGui::SetClipboardText(halves.c_str());
            push_room_toast(state, widgets::ToastKind::Short, tr_format("Code {code} copied", {{"code", halves}}));
        }
        ImGui::SameLine();
    }
    widgets::TextButton b;
    b.text = std::string(tr("Copy link"));
    b.icon = stage_icons::COPY_LINK;
    b.min_width = 160;
    b.height = 40;
    // Kind 0 goes to the first button of the row: to this one when it stands alone, otherwise to
    // the code button.
    b.kind = with_code ? 1 : 0;
    b.enabled = link.has_value();
    b.busy = !link;
    const widgets::Response r = widgets::text_button(b);
    widgets::mark_button("copiar-enlace", b, r);
    if (!link) widgets::hover_text(r, tr("Preparing the link…"));
    // The link is tested again because it is dereferenced here, whatever the disabled button
    // reports.
    if (r.clicked && link) {
        ImGui::SetClipboardText(link->c_str());
        push_room_toast(state, widgets::ToastKind::Short, std::string(tr("Link copied")));
    }
}

}  // namespace

// The order of the tests is the priority. A change of host outranks everything, even when this
// member is hosting, and a host has no link to itself, so its link kind is not consulted.
ConnectionStatus connection_status(const RoomScreenState& state) {
    if (state.reconnecting)
        return {std::string(tr("Changing host…")), theme::Warning,
                std::string(tr("The room goes on: you will all be back in a moment."))};
    if (hosting(state))
        return {std::string(tr("You are the host")), theme::Accent,
                std::string(tr("Your PC forwards the traffic to the rest of the room."))};
    const std::string ms = std::to_string(state.own_link_rtt_ms);
    switch (state.own_link_kind) {
    case LinkKind::Relayed:
        return {tr_format("Through a relay · {ms} ms", {{"ms", ms}}), theme::Warning,
                std::string(tr("The encrypted traffic goes through an intermediate server."))};
    case LinkKind::Direct:
        return {tr_format("Direct connection · {ms} ms", {{"ms", ms}}), theme::Accent,
                std::string(tr("Your PC and the host's talk to each other directly."))};
    case LinkKind::Unknown: break;
    }
    // Reached while the link's kind is not known; no time is shown, as there is none to trust yet.
    return {std::string(tr("Connecting…")), theme::Text3, {}};
}

// Looks at hosting and the link's kind only. While the host changes, the count therefore stays as
// the link has it and just the colour from connection_status turns to the warning one.
int connection_bars(const RoomScreenState& state) {
    if (hosting(state)) return 3;
    switch (state.own_link_kind) {
    case LinkKind::Direct: return 3;
    case LinkKind::Relayed: return 2;
    case LinkKind::Unknown: break;
    }
    return 1;
}

// Hours appear from 3600 on and are not padded: 3599 gives 59:59, 3600 gives 1:00:00 and 3725
// gives 1:02:05. Even the largest count needs 16 digits for the hours, so the buffer holds it.
std::string call_timer_text(std::uint64_t s) {
    char text[32];
    if (s < 3600)
        std::snprintf(text, sizeof text, "%02u:%02u", static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
    else
        std::snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(s / 3600),
                      static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
    return text;
}

// Zero and one are sentences of their own, so a translation need not build them from the plural.
std::string viewers_text(std::uint16_t viewers) {
    if (viewers == 0) return std::string(tr("Nobody watching yet"));
    if (viewers == 1) return std::string(tr("1 viewer"));
    return tr_format("{count} viewers", {{"count", std::to_string(viewers)}});
}

// One id serves both as the ImGui id, relative to the current id stack, and as the test mark. It
// takes a 34 × 34 item from the layout at the cursor, so the cursor must be placed before the
// call.
bool stage_icon_button(const char* id, const char* icon, std::string_view hover) {
    const widgets::Response r = widgets::allocate(ImGui::GetID(id), ImVec2(34, 34), widgets::Sense::Click);
    // Only the painting is skipped when the button is not visible; the hover text and the mark are
    // still handled, so tests can find it.
    if (r.visible) {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(r.min, r.max, widgets::draw_color(r.hovered ? theme::Surface3 : theme::Surface2), 10);
        widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 16), r.centre(),
                                   theme_color(theme::Text), icon);
    }
    widgets::pointing_hand(r);
    widgets::hover_text(r, hover);
    widgets::mark_item(id, r.clicked ? "clicked" : "");
    return r.clicked;
}

// Fills the row from both ends: the title from the left, then chips while space lasts, then
// buttons and pills from the right edge inward. Clicks are only noted in requests; state is left
// unchanged here.
void stage_header_ui(const std::string& title, const std::optional<std::string>& subtitle, RoomScreenState& state,
                     const std::vector<std::uint16_t>& unwatched, HeaderRequests& requests) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float right = at.x + width, middle = at.y + 20;
    ImGui::PushID("cabecera");

    // Title and subtitle, the column centred on the row.
    const gui::FontId title_font = widgets::font_for(gui::Family::Heading, 18);
    const gui::FontId sub_font = widgets::font_for(gui::Family::Proportional, 12);
    const ImVec2 title_size = widgets::text_size(title_font, title);
    // The 1 is the gap between the two lines. Without a subtitle the height is 0, and the title
    // alone is centred on the row.
    const float sub_height = subtitle ? widgets::text_size(sub_font, *subtitle).y + 1 : 0;
    float y = std::round(middle - (title_size.y + sub_height) / 2);
    widgets::draw_text(draw, title_font, ImVec2(at.x + 4, y), theme_color(theme::Text), title);
    float x = at.x + 4 + title_size.x;
    if (subtitle) {
        widgets::draw_text(draw, sub_font, ImVec2(at.x + 4, y + title_size.y + 1), theme_color(theme::Text3), *subtitle);
        // x becomes the right end of the wider line, so the chips clear both.
        x = std::max(x, at.x + 4 + widgets::text_size(sub_font, *subtitle).x);
    }

    // The switch chips, while there is room for them.
    if (!state.watched_screens.empty() && !unwatched.empty() && right - x > 520) {
        x += 8;
        // Chooses only the label. A click sets switch_to in both cases, and whether that adds a
        // screen or replaces one is settled where the requests are carried out.
        const bool adds = hosting(state) || (state.call && state.call->session && state.call->session->host_minor_ge_1());
        x += text_at(draw, widgets::font_for(gui::Family::Proportional, 12), x, middle, theme::Text3,
                     tr(adds ? "Add" : "Switch to")) + 8;
        for (std::uint16_t slot : unwatched) {
            // Keeps 360 free for the controls placed from the right. Sharers that no longer fit
            // get no chip.
            if (right - x < 360) break;
            ImGui::SetCursorScreenPos(ImVec2(x, middle - 17));
            if (sharer_chip_ui(state.members, slot)) requests.switch_to = slot;
            // Reads the chip's real right edge from the last ImGui item, so no other item may be
            // submitted between the chip and this line.
            x = ImGui::GetItemRectMax().x + 8;
        }
    }

    // The rest from the right.
    float r = right;
    // r is the right edge still free. Each call takes w from it, puts the cursor there and then
    // leaves a gap of 8: from 1000, two buttons of 34 land at 966 and 924. The order of calls is
    // thus the order from right to left. Buttons use the cursor, the pills the returned point.
    auto place = [&](float w, float h) {
        r -= w;
        ImGui::SetCursorScreenPos(ImVec2(r, middle - h / 2));
        const ImVec2 p(r, middle - h / 2);
        r -= 8;
        return p;
    };
    place(34, 34);
    if (stage_icon_button("ocultar", stage_icons::HIDE_CALL, tr("Hide the call and keep using Tolvenar")))
        requests.hide_call = true;
    // Full screen is offered only with a single watched screen, where it is clear which one is
    // meant. Stop watching keeps its id in both branches, though with several screens it stops
    // them all.
    if (state.watched_screens.size() == 1) {
        place(34, 34);
        if (stage_icon_button("dejar-de-ver", stage_icons::STOP_WATCHING, tr("Stop watching"))) requests.stop_watching = true;
        place(34, 34);
        if (stage_icon_button("pantalla-completa", stage_icons::FILL, tr("Full screen"))) requests.full_screen = true;
    } else if (state.watched_screens.size() > 1) {
        place(34, 34);
        if (stage_icon_button("dejar-de-ver", stage_icons::STOP_WATCHING, tr("Stop watching all")))
            requests.stop_watching = true;
    }
    if (!state.watched_screens.empty() && state.controlling) {
        widgets::TextButton b;
        b.text = std::string(tr("Stop controlling"));
        b.icon = stage_icons::STOP_CONTROL;
        b.height = 34;
        b.kind = 1;
        // The width depends on text, icon and height, so these must be set before this call.
        place(widgets::text_button_width(b), 34);
        const widgets::Response stop = widgets::text_button(b);
        widgets::mark_button("dejar-de-controlar", b, stop);
        if (stop.clicked) requests.stop_controlling = true;
    }
    connection_pill(draw, state, place(36, 30));
    const auto since = state.now() - state.joined_at;
    // A join time ahead of the clock gives a negative span, which as an unsigned number would
    // become a huge time; it is held at 0 and shows 00:00.
    const auto seconds = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count()));
    const std::string timer = call_timer_text(seconds);
    timer_pill(draw, timer, place(timer_pill_width(timer), 30));

    ImGui::PopID();
    // Placing the controls moved the cursor about the row. Going back to the start and claiming
    // the full width by 40 makes whatever follows begin under the header, wherever the last
    // control was.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(width, 40));
}

// Fill and edge are one colour at two strengths. A draw list paints in the order of its calls, so
// the frame has to be painted before the banner's content, with its size already known.
void paint_banner_frame(theme::Slot slot, ImVec2 min, ImVec2 max) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const theme::Rgba c = theme_color(slot);
    draw->AddRectFilled(min, max, widgets::draw_color(theme::scaled(c, 0.09f)), 14);
    draw->AddRect(min, max, widgets::draw_color(theme::scaled(c, 0.22f)), 14, 0, 1);
}

// The text is translated here, so callers pass the untranslated key. It starts at 24, past the
// spinner's 16 and a gap of 8, and is shortened to the width that remains.
void host_change_banner_ui(const char* text, float width) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float middle = at.y + BANNER_BUTTON_ROW / 2;
    widgets::paint_spinner(draw, ImVec2(at.x + 8, middle), theme_color(theme::Warning), 8);
    const gui::FontId font = widgets::font_for(gui::Family::Medium, 14);
    const std::string shown = widgets::elide_to_width(font, tr(text), width - 24);
    text_at(draw, font, at.x + 24, middle, theme::Text, shown);
}

void sharing_banner_ui(const std::string& viewers, const std::string& title, bool& stop, float width) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float middle = at.y + BANNER_BUTTON_ROW / 2;
    draw->AddCircleFilled(ImVec2(at.x + 4, middle), 3.5f, widgets::draw_color(theme::Accent), 16);
    const widgets::TextButton b = banner_button(tr("Stop sharing"));
    // The text's room: the width less 16 for the dot, the button and a gap of 16. With a width of
    // 600 and a button of 120 that is 448.
    const float room = width - 16 - widgets::text_button_width(b) - 16;
    const gui::FontId font = widgets::font_for(gui::Family::Medium, 14);
    // A long title may take at most 70% of the room, about 313 of 448, so the viewer count beside
    // it keeps some space. A short title leaves the count all that it does not use.
    const std::string line = widgets::elide_to_width(font, tr_format("You are sharing {title}", {{"title", title}}), room * 0.7f);
    float x = at.x + 16;
    x += text_at(draw, font, x, middle, theme::Text, line) + 8;
    text_at(draw, widgets::font_for(gui::Family::Proportional, 13), x, middle, theme::Text2,
            widgets::elide_to_width(widgets::font_for(gui::Family::Proportional, 13), viewers, at.x + 16 + room - x));
    const widgets::Response r = button_ending_at(b, at.x + width, middle);
    widgets::mark_button("dejar-de-compartir", b, r);
    if (r.clicked) stop = true;
}

void being_controlled_banner_ui(const std::string& name, bool& take_back, float width) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float middle = at.y + BANNER_BUTTON_ROW / 2;
    float x = at.x;
    x += text_at(draw, widgets::font_for(gui::Family::Icons, 18), x, middle, theme::Warning, stage_icons::CONTROL) + 8;
    const widgets::TextButton b = banner_button(tr("Take it back"));
    // Here room is the x where the texts must end, not a width as in sharing_banner_ui; the widths
    // below are therefore taken as room - x.
    const float room = at.x + width - widgets::text_button_width(b) - 16;
    const gui::FontId font = widgets::font_for(gui::Family::Medium, 14);
    // The name's sentence gets at most 70% of what is left after the icon, so that a long name
    // does not push out the keyboard hint.
    x += text_at(draw, font, x, middle, theme::Text,
                 widgets::elide_to_width(font, tr_format("{name} is controlling your screen", {{"name", name}}),
                                         (room - x) * 0.7f)) + 8;
    const gui::FontId small = widgets::font_for(gui::Family::Proportional, 13);
    text_at(draw, small, x, middle, theme::Text2, widgets::elide_to_width(small, tr("Ctrl+Alt+Esc takes it back"), room - x));
    const widgets::Response r = button_ending_at(b, at.x + width, middle);
    widgets::mark_button("recuperar", b, r);
    if (r.clicked) take_back = true;
}

// Lists each unwatched sharer as a chip and hands a click back in chosen, which stays untouched
// when none is clicked.
void sharing_notice_ui(const std::vector<std::uint16_t>& unwatched, RoomScreenState& state,
                       std::optional<std::uint16_t>& chosen, float width) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float middle = at.y + 17;
    float x = at.x;
    x += text_at(draw, widgets::font_for(gui::Family::Icons, 19), x, middle, theme::Accent, stage_icons::SHARING) + 8;
    x += text_at(draw, widgets::font_for(gui::Family::Medium, 14), x, middle, theme::Text,
                 tr(unwatched.size() == 1 ? "Sharing a screen" : "Sharing screens now")) + 4 + 8;
    for (std::uint16_t slot : unwatched) {
        ImGui::SetCursorScreenPos(ImVec2(x, at.y));
        if (sharer_chip_ui(state.members, slot)) chosen = slot;
        // The edge is that of the last item submitted, so x moves on only for a slot found among
        // the members.
        if (state.members.contains(slot)) x = ImGui::GetItemRectMax().x + 8;
    }
    // The hint is set against the right edge and left out when 220 or less remains, where it could
    // run into the chips.
    if (at.x + width - x > 220) {
        const gui::FontId font = widgets::font_for(gui::Family::Proportional, 12);
        const std::string_view hint = tr("Click their profile to watch it");
        text_at(draw, font, at.x + width - widgets::text_size(font, hint).x, middle, theme::Text3, hint);
    }
}

// Has two forms. A community channel shows its own text and invite and returns before any code or
// link is looked up; otherwise the room's code and link are shown in whatever state they have
// reached.
void empty_room_panel_ui(RoomScreenState& state) {
    const float height = ImGui::GetContentRegionAvail().y;
    if (state.community_channel) {
        const CommunityChannel& community = *state.community_channel;
        // 280 stands for the height of the block with its button: in a height of 600 it starts 160
        // down. In a lower area it starts at the top.
        skip(on_grid(std::max(0.f, (height - 280) / 2)));
        widgets::empty_state_block(
            stage_icons::CHANNEL_OPEN, tr("The channel is open"),
            tr_format("Members of {name} see you're here and can come in from the community. To bring someone new, "
                      "invite them to the community.",
                      {{"name", community.community_name}}));
        // The block above has already been followed by the item spacing; subtracting it makes the
        // whole gap 16. With a larger spacing the step is negative and moves the cursor back up.
        skip(16 - ImGui::GetStyle().ItemSpacing.y);
        community_invite_button_ui(state, community);
        return;
    }
    const CodeStatus code = room_code_status(state);
    const std::optional<std::string> link = hosted_invite_link(state);
    // Code and link can arrive without any input from the user, so a new frame is asked for while
    // either is outstanding. A failed code counts too, so a later change of its state is noticed.
    if (!link || code.kind == CodeStatus::Kind::Preparing || code.kind == CodeStatus::Kind::Failed)
        state.ask_repaint(INVITE_POLL);

    skip(on_grid(std::max(0.f, (height - 320) / 2)));
    widgets::empty_state_block(stage_icons::ROOM_READY, tr("Your room is ready"),
                               tr("Give your friends the code or the link. Only people who have it can join."));
    skip(16 - ImGui::GetStyle().ItemSpacing.y);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float centre_x = at.x + width / 2;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Stays 0 when there is no code to show, which moves the buttons up to just under the text.
    float block = 0;
    if (code.kind == CodeStatus::Kind::Preparing) {
        widgets::paint_spinner(draw, ImVec2(centre_x, at.y + 9), theme_color(theme::Text3), 9);
        block = 18;
    } else if (code.kind == CodeStatus::Kind::Ready) {
        const gui::FontId mono = widgets::font_for(gui::Family::Monospace, 34);
        const std::string shown = code_in_halves(code.code);
        const ImVec2 size = widgets::text_size(mono, shown);
        const ImVec2 min(std::round(centre_x - size.x / 2), at.y);
        widgets::draw_text(draw, mono, min, theme_color(theme::Text), shown);
        // Text painted into a draw list is not an item, so the hover needs a rectangle of its own,
        // cut to the text.
        const widgets::Response r = widgets::interact(ImGui::GetID("codigo"), min,
                                                      ImVec2(min.x + size.x, min.y + size.y), widgets::Sense::Hover);
        widgets::hover_text(r, tr("Room code: it can be typed in lowercase"));
        block = size.y;
    }
    // The block as one item, marked with the code's state for tests that drive the program.
    widgets::interact(ImGui::GetID("bloque-codigo"), at, ImVec2(at.x + width, at.y + std::max(block, 1.f)),
                      widgets::Sense::Hover);
    widgets::mark_item("codigo", code_status_name(code.kind));
    // Set from the block's start, so the buttons sit 12 under it whatever items were submitted
    // meanwhile: 30 below the start with the spinner's 18, 12 with nothing shown.
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + block + 12));
    room_code_buttons_ui(state, code, link);
}

}  // namespace tolvenar::room_screen
