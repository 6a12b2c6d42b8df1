/*
 * Draws a welcome card with a picture, a name, an "@" and a Continue button, and reports what was
 * done with them. welcome_screen_ui works out the card's place, lets contents lay out the parts
 * from top to bottom, and paints the frame behind them once their height is known. The fields edit
 * the caller's name and handle, and requests such as a link to open or Continue go into
 * WelcomeOutcome for the caller to carry out. Along the way the places of the main parts are noted
 * in a thread-local record that last_drawn_welcome returns.
 */
#include "home/welcome_screen.h"

#include "home/home_parts.h"
#include "home/navigation_rail.h"

#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "text/text_rules.h"
#include "theme/theme_style.h"
#include "widgets/avatars.h"
#include "widgets/buttons.h"
#include "widgets/card_column.h"
#include "widgets/labels.h"
#include "widgets/test_marks.h"
#include "widgets/text_field.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tolvenar::home {

namespace {
namespace welcome {

using namespace detail;
using theme::theme_color;
using widgets::font_for;
using Kind = directory::HandleAvailability::Kind;

constexpr float CARD_MARGIN = 18;
constexpr float CARD_RADIUS = 28;
constexpr const char* ICON_PICTURE = icons::CAMERA;  // camera: change the picture

thread_local DrawnWelcome t_welcome;

// A wrapped text at the cursor, the layout moved past it.
void wrapped_line(std::string_view text, gui::Family family, float size, theme::Slot colour, float width) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const widgets::WrappedText wrapped =
        widgets::layout_wrapped_text(std::string(text), font_for(family, size), theme_color(colour), width);
    wrapped.paint(ImGui::GetWindowDrawList(), at);
    skip_past(at.x, at.y, width, wrapped.size.y);
}

void picture_row(const WelcomeInputs& in, WelcomeOutcome& out) {
    const std::string_view trimmed = text::trim_white_space(in.name);
    const std::string placeholder(trimmed.empty() ? std::string_view("?") : trimmed);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const widgets::Response picture = widgets::compact_avatar("bienvenida", in.picture, placeholder, 52, false, true);
    widgets::hover_text(picture, tr("Change picture"));
    widgets::mark_item("foto-bienvenida", placeholder);

    widgets::TextButton change;
    change.text = std::string(tr("Change picture"));
    change.icon = ICON_PICTURE;
    change.kind = 1;
    change.height = 34;
    change.font_size = 14;
    // 9 down centres the button of 34 beside the picture of 52: (52 - 34) / 2.
    ImGui::SetCursorScreenPos(ImVec2(picture.max.x + 12, at.y + 9));
    ImGui::PushID("cambiar-foto-bienvenida");
    const widgets::Response button = widgets::text_button(change);
    widgets::mark_button("cambiar-foto-bienvenida", change, button);
    ImGui::PopID();
    skip_past(at.x, at.y, button.max.x - at.x, std::max(52.f, 9 + 34.f));
    out.choose_picture = picture.clicked || button.clicked;

    t_welcome.picture = drawn_rect(picture.min, picture.max);
    t_welcome.change_picture = drawn_button(change, button);
}

// A link's text, underlined; true when clicked.
bool link_text(std::string_view id, std::string_view text, ImVec2 at) {
    const gui::FontId font = font_for(gui::Family::Medium, 12);
    const ImVec2 size = widgets::text_size(font, text);
    // The id is hashed from both ends of the text, as a string_view need not end in a null
    // character.
    const widgets::Response r = widgets::interact(ImGui::GetID(id.data(), id.data() + id.size()), at,
                                                  ImVec2(at.x + size.x, at.y + size.y), widgets::Sense::Click);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    widgets::draw_text(draw, font, at, theme_color(theme::Text2), text);
    draw->AddLine(ImVec2(at.x, at.y + size.y), ImVec2(at.x + size.x, at.y + size.y),
                  widgets::draw_color(theme::Text2), 1);
    widgets::pointing_hand(r);
    widgets::mark_item(id, text);
    return r.clicked;
}

// The two links left to right, the second on a new line when it does not
// fit; none without the terms address.
void links_row(const WelcomeInputs& in, WelcomeOutcome& out, float width) {
    if (!in.terms_link) return;
    const gui::FontId font = font_for(gui::Family::Medium, 12);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const std::string_view terms = tr("Terms of use");
    const ImVec2 terms_size = widgets::text_size(font, terms);
    if (link_text("enlace-terminos", terms, at)) out.open_link = *in.terms_link;
    t_welcome.terms = DrawnRect{at.x, at.y, at.x + terms_size.x, at.y + terms_size.y};
    float height = terms_size.y;
    if (in.privacy_link) {
        const std::string_view privacy = tr("Privacy policy");
        const ImVec2 privacy_size = widgets::text_size(font, privacy);
        ImVec2 next(at.x + terms_size.x + 12, at.y);
        // With 170 to fill, links 90 and 80 wide do not fit, as 90 + 12 + 80 is 182. The second
        // then goes 4 below the first, and the row grows by 4 and the second link's height.
        if (next.x + privacy_size.x > at.x + width) {
            next = ImVec2(at.x, at.y + terms_size.y + 4);
            height += 4 + privacy_size.y;
        }
        if (link_text("enlace-privacidad", privacy, next)) out.open_link = *in.privacy_link;
        t_welcome.privacy = DrawnRect{next.x, next.y, next.x + privacy_size.x, next.y + privacy_size.y};
    }
    // The links are placed by hand, so the layout is moved past both here; the card's height is
    // taken from where the layout ends.
    skip_past(at.x, at.y, width, height);
}

void contents(const WelcomeInputs& in, WelcomeOutcome& out, float width) {
    brand_mark(40);
    gap(16);
    wrapped_line(tr("Welcome to Tolvenar"), gui::Family::Heading, 24, theme::Text, width);
    gap(4);
    wrapped_line(tr("Calls and screen sharing with your friends. No accounts."), gui::Family::Proportional, 13,
                 theme::Text2, width);
    gap(16);
    picture_row(in, out);
    gap(16);

    // The name.
    wrapped_line(tr("Your name"), gui::Family::Medium, 13, theme::Text2, width);
    gap(4);
    // Asks for the keyboard once and clears the caller's flag, or each frame would pull it back
    // from the other field. ImGui gives it to the next item, so this must stay right before the
    // name field.
    if (std::exchange(in.focus_name, false)) ImGui::SetKeyboardFocusHere();
    const widgets::TextEditResponse name =
        widgets::text_field("nombre-bienvenida", in.name, tr("What do people call you?"), WELCOME_NAME_LIMIT);
    widgets::mark_item("nombre-bienvenida", in.name);
    t_welcome.name_field = drawn_rect(name.response.min, name.response.max);
    t_welcome.name_focused = name.has_focus;
    gap(4);
    wrapped_line(tr("This is how others will see you in the room."), gui::Family::Proportional, 12, theme::Text3,
                 width);
    gap(12);

    // The "@".
    wrapped_line(tr("Your @"), gui::Family::Medium, 13, theme::Text2, width);
    gap(4);
    const widgets::TextEditResponse handle =
        widgets::text_field("usuario-bienvenida", in.handle, tr("@username"), WELCOME_HANDLE_LIMIT);
    widgets::mark_item("usuario-bienvenida", in.handle);
    t_welcome.handle_field = drawn_rect(handle.response.min, handle.response.max);
    // Tells the caller that the text changed in this frame. The availability shown below is what
    // the caller passed in, not worked out here.
    out.handle_edited = handle.changed;
    gap(4);
    if (auto line = directory::handle_availability_text(in.availability)) {
        wrapped_line(line->first, gui::Family::Proportional, 12, line->second, width);
        t_welcome.availability_line = line->first;
    } else {
        const std::string_view hint = tr("Unique: your friends add you by typing it. You can also choose it later.");
        wrapped_line(hint, gui::Family::Proportional, 12, theme::Text3, width);
        t_welcome.availability_line = std::string(hint);
    }
    widgets::mark_item("estado-usuario-bienvenida", t_welcome.availability_line);
    gap(16);

    // Continue, by the button or by Enter in the name field.
    widgets::TextButton go;
    go.text = std::string(tr("Continue"));
    go.min_width = width;
    go.height = 42;
    go.font_size = 14;
    go.enabled = welcome_continue_enabled(in.name, in.availability);
    ImGui::PushID("continuar-bienvenida");
    const widgets::Response go_response = widgets::text_button(go);
    widgets::mark_button("continuar-bienvenida", go, go_response);
    ImGui::PopID();
    // Enter in the name field passes the button by, so the enabled flag is checked for it as well:
    // with a blank name neither goes on. Enter in the handle field does not ask to continue.
    out.continue_asked = go.enabled && (go_response.clicked || name.entered);
    t_welcome.continue_button = drawn_button(go, go_response);

    gap(8);
    wrapped_line(tr("By continuing you accept the terms of use and the privacy policy."), gui::Family::Proportional,
                 12, theme::Text3, width);
    gap(4);
    links_row(in, out, width);
    // Errors of this screen (a picture, a link, the save) have nowhere else to show.
    if (in.error_line) {
        gap(8);
        wrapped_line(*in.error_line, gui::Family::Proportional, 13, theme::DangerText, width);
        t_welcome.error_line = in.error_line;
    }
}

}  // namespace welcome
}  // namespace

// A name is needed, but a handle known to be free is not: the kinds Nothing and Failed let the
// person go on just as Free does. Any other kind holds Continue back.
bool welcome_continue_enabled(std::string_view name, const directory::HandleAvailability& availability) {
    using namespace welcome;
    if (text::trim_white_space(name).empty()) return false;
    return availability.kind == Kind::Nothing || availability.kind == Kind::Free || availability.kind == Kind::Failed;
}

// Shares out evenly what the area has beyond 600, with at least 24 above the card, in steps of
// 1/32: an area of 900 gives 150, one of 500 gives 24.
float welcome_top_space(float area_height) { return std::round(std::max((area_height - 600) / 2, 24.f) * 32) / 32; }

// Takes 48 off the area, up to a width of 400 and never below zero: 1000 gives 400, 300 gives 252
// and 30 gives 0.
float welcome_content_width(float area_width) { return std::max(std::min(area_width - 48, 400.f), 0.f); }

WelcomeOutcome welcome_screen_ui(const WelcomeInputs& in) {
    using namespace welcome;
    t_welcome = {};
    WelcomeOutcome out;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 area = ImGui::GetContentRegionAvail();
    const float width = welcome_content_width(area.x);
    const float card_width = width + 2 * CARD_MARGIN;
    const ImVec2 card_min(std::round((origin.x + (area.x - card_width) / 2) * 32) / 32,
                          origin.y + welcome_top_space(area.y));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The frame needs the height of the contents, which is known only after they are drawn. So the
    // contents go to channel 1 first and the frame to channel 0 later, and the merge puts channel
    // 0 underneath.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(card_min.x + CARD_MARGIN, card_min.y + CARD_MARGIN));
    {
        const widgets::CardColumn column(card_min.x + CARD_MARGIN, card_min.x + CARD_MARGIN + width);
        welcome::contents(in, out, width);
    }
    // Taken from the last item laid out, so contents must end with the layout moved past all that
    // it drew.
    const float bottom = ImGui::GetItemRectMax().y + CARD_MARGIN;
    draw->ChannelsSetCurrent(0);
    detail::framed(draw, card_min, ImVec2(card_min.x + card_width, bottom), theme::Surface, theme::Line, CARD_RADIUS);
    draw->ChannelsMerge();
    // Room below the card, so a short window scrolls to its end.
    detail::skip_past(card_min.x, card_min.y, card_width, bottom - card_min.y + CARD_MARGIN);

    t_welcome.card = detail::drawn_rect(card_min, ImVec2(card_min.x + card_width, bottom));
    t_welcome.content_width = width;
    // Lets a reader of the record tell a screen drawn in this frame from one left from before.
    t_welcome.frame = ImGui::GetFrameCount();
    return out;
}

// The next welcome_screen_ui on this thread clears the record behind this reference, so copy what
// must be kept.
const DrawnWelcome& last_drawn_welcome() { return welcome::t_welcome; }

}  // namespace tolvenar::home
