// The Phone page: the code and QR picture a phone scans to link itself to
// this PC, and the phones linked so far. It shows what the App found in the
// link layer this frame and only asks for things through the action slot.
#include "settings_screen/settings_rows.h"

#include "i18n/i18n.h"
#include "identity/id_text.h"
#include "settings_screen/settings_parts.h"
#include "settings_screen/settings_search.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/interaction.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace tolvenar::settings_screen {

using theme::theme_color;

namespace {

// The side of the white square, which link_code_display also uses as the least height of the block
// when there is a picture.
constexpr float QR_SIDE = 176;
// Only fills the sentence under the code; changing it does not change how long a code lasts.
constexpr int CODE_MINUTES = 10;

// Four characters, a hyphen, four characters: the code is plain ASCII, so
// half its length always falls between two characters.
std::string shown_code(std::string_view code) {
    const std::size_t half = code.size() / 2;
    return std::string(code.substr(0, half)) + "-" + std::string(code.substr(half));
}

// The look shared by this page's buttons; text, kind and height differ. Kind 0 is used for the
// button that shows the code, kind 2 for Cancel and Unlink.
widgets::TextButton button(std::string_view text, std::uint8_t kind, float height) {
    widgets::TextButton b;
    b.text = std::string(text);
    b.kind = kind;
    b.height = height;
    b.font_size = 14;
    b.corner_radius = 10;
    return b;
}

// Spinner and text go straight to the draw list, which takes no space in the layout, so the Dummy
// after them reserves the line. The mark then lands on that Dummy and must come after it.
void link_code_preparing() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    widgets::paint_spinner(ImGui::GetWindowDrawList(), ImVec2(at.x + 9, at.y + 11), theme_color(theme::Text2), 9);
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 14);
    widgets::draw_text(ImGui::GetWindowDrawList(), font, ImVec2(at.x + 28, at.y + 2), theme_color(theme::Text2),
                       tr("Preparing the code…"));
    ImGui::Dummy(ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.f), 22));
    mark_last_item("codigo-movil", "preparando");
}

// The picture on the left and the typed code on the right, drawn as two columns from one corner.
// The picture is optional: without it the text column starts at the left edge.
void link_code_display(const PhonePageView& phone, SettingsAction& action) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    float column_x = at.x;
    if (phone.qr) {
        const ImVec2 b(at.x + QR_SIDE, at.y + QR_SIDE);
        // Pure white whatever the theme, because a QR code needs a light ground and a light margin
        // to be read. The image is inset by 6 on each side, so it is 164 wide in a square of 176.
        draw->AddRectFilled(at, b, IM_COL32(255, 255, 255, 255), 10);
        draw->AddImage(phone.qr->id(), ImVec2(at.x + 6, at.y + 6), ImVec2(b.x - 6, b.y - 6));
        mark("qr-movil", phone.qr->name(), at, b);
        column_x = b.x + 16;
    }
    ImGui::SetCursorScreenPos(ImVec2(column_x, at.y));
    ImGui::BeginGroup();
    space(8);
    footnote_line(tr("Or type this code"));
    const std::string code = shown_code(phone.code_text);
    const gui::FontId mono = widgets::font_for(gui::Family::Monospace, 26);
    const ImVec2 code_at = ImGui::GetCursorScreenPos();
    const ImVec2 size = widgets::text_size(mono, code);
    widgets::draw_text(draw, mono, code_at, theme_color(theme::Text), code);
    ImGui::Dummy(size);
    mark_last_item("codigo-movil", code);
    space(4);
    footnote_line(tr_format("It works once and expires in {minutes} minutes.",
                            {{"minutes", std::to_string(CODE_MINUTES)}}));
    space(8);
    const widgets::Response cancel = widgets::text_button(button(tr("Cancel"), 2, 32));
    mark_button("cancelar-codigo-movil", true, cancel);
    if (cancel.clicked) action.write(action::STOP_PHONE_CODE);
    ImGui::EndGroup();
    // EndGroup made the whole text column the last item, so its lower edge can be compared with
    // the picture's. The taller of the two sets the height; with the picture alone deciding, a
    // long column would be overlapped by what follows.
    const float bottom = std::max(ImGui::GetItemRectMax().y, phone.qr ? at.y + QR_SIDE : at.y);
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.f), bottom - at.y));
}

// The warning glyph and the wrapping text beside it; measured first, so that
// the box behind them is painted before them and no draw list is split.
struct ErrorLine {
    // The fonts are kept with the sizes measured in them, so that drawing uses the same ones and
    // the height stays right.
    gui::FontId icon, font;
    ImVec2 glyph, text;
    float text_width = 0;
    // The text is drawn 1 lower than the glyph, hence the 1 added to its height.
    float height() const { return std::max(glyph.y, text.y + 1); }
};

ErrorLine measure_error_line(std::string_view text, float width) {
    ErrorLine line{widgets::font_for(gui::Family::Icons, 18), widgets::font_for(gui::Family::Proportional, 13), {},
                   {}};
    line.glyph = widgets::text_size(line.icon, widgets::ICON_WARNING);
    // The text wraps in what is left after the glyph and a gap of 8. In a very narrow box that
    // would be negative, so it never goes below 20.
    line.text_width = std::max(width - line.glyph.x - 8, 20.f);
    line.text = widgets::text_size(line.font, text, line.text_width);
    return line;
}

// Expects the line measured for the same text and width. With another text the Dummy would reserve
// the wrong height.
void phone_error_line(std::string_view text, const ErrorLine& line, float width) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    widgets::draw_text(draw, line.icon, at, theme_color(theme::Danger), widgets::ICON_WARNING);
    widgets::draw_text(draw, line.font, ImVec2(at.x + line.glyph.x + 8, at.y + 1), theme_color(theme::Text), text,
                       line.text_width);
    ImGui::Dummy(ImVec2(width, line.height()));
}

// The box has 14 of padding at the sides and 10 above and below. A text 30 high beside a glyph 18
// high gives a line of 31 and a box of 51. The cursor is put back at the corner at the end, so one
// Dummy of the full size becomes the item that the error mark covers.
void phone_error_box(std::string_view text) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 40.f);
    const ErrorLine line = measure_error_line(text, width - 28);
    const float bottom = at.y + 10 + line.height() + 10;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    theme::Rgba fill = theme_color(theme::Danger), stroke = fill;
    // Both colours are the danger colour with its own opacity scaled down: from 255 the fill gets
    // 23 and the border 56.
    fill.a = static_cast<std::uint8_t>(std::lround(fill.a * 0.09f));
    stroke.a = static_cast<std::uint8_t>(std::lround(stroke.a * 0.22f));
    draw->AddRectFilled(at, ImVec2(at.x + width, bottom), widgets::draw_color(fill), 14);
    draw->AddRect(at, ImVec2(at.x + width, bottom), widgets::draw_color(stroke), 14, 0, 1);
    ImGui::SetCursorScreenPos(ImVec2(at.x + 14, at.y + 10));
    phone_error_line(text, line, width - 28);
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(width, bottom - at.y));
    mark_last_item("error-movil", text);
}

void linked_phone_row(const settings_store::LinkedDevice& device, std::size_t index, SettingsAction& action) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float height = 40, middle = at.y + height / 2;
    widgets::draw_text(draw, widgets::font_for(gui::Family::Icons, 18), ImVec2(at.x, middle - 9),
                       theme_color(theme::Text2), section_glyph(SettingsSection::Phone));
    const widgets::TextButton unlink = button(tr("Unlink"), 2, 32);
    const float button_width = widgets::text_button_width(unlink);
    // Name and ID share what the icon, the button and a gap of 12 leave. A row 400 wide with a
    // button of 80 has 400 - 28 - 80 - 12 = 280 for both.
    const float text_x = at.x + 28, budget = std::max(width - 28 - button_width - 12, 20.f);
    const gui::FontId name_font = widgets::font_for(gui::Family::Proportional, 14);
    const gui::FontId id_font = widgets::font_for(gui::Family::Proportional, 12);
    // Stored bytes that do not form a valid user ID show as "?", and the row can still be
    // unlinked.
    const std::optional<identity::UserId> user = identity::UserId::from_bytes(device.id);
    const std::string id = user ? identity::short_id_text(*user) : std::string("?");
    // The name is served first and the ID gets the rest. With 280 to share, a name 100 wide leaves
    // 172 for the ID after the gap of 8. A name that fills the budget leaves 0, and the max keeps
    // the width from going negative.
    const float name_width = std::min(widgets::text_size(name_font, device.name).x, budget);
    widgets::draw_text(draw, name_font, ImVec2(text_x, middle - 9), theme_color(theme::Text),
                       widgets::elide_to_width(name_font, device.name, budget));
    widgets::draw_text(draw, id_font, ImVec2(text_x + name_width + 8, middle - 7), theme_color(theme::Text3),
                       widgets::elide_to_width(id_font, id, std::max(budget - name_width - 8, 0.f)));
    ImGui::SetCursorScreenPos(ImVec2(at.x + width - button_width, middle - 16));
    // Every row has the same button text, so the row's index on the ID stack tells the buttons
    // apart.
    ImGui::PushID(static_cast<int>(index));
    const widgets::Response pressed = widgets::text_button(unlink);
    ImGui::PopID();
    mark_button("desvincular-" + std::to_string(index), true, pressed);
    // The request carries the device's own ID rather than the row's index, so it still names the
    // right phone if the list changes before it is handled.
    if (pressed.clicked) action.write_id(action::UNLINK_PHONE, device.id);
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(width, height));
}

// The code of a link opened on this PC: the PC cannot use it, the phone
// it was made for can.
void handed_code_box(std::string_view code) {
    space(12);
    note_line(tr("The link you opened carries this code. Type it in the Tolvenar app on your phone to link the "
                 "phone."));
    space(6);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const std::string shown = shown_code(code);
    const gui::FontId mono = widgets::font_for(gui::Family::Monospace, 26);
    const ImVec2 size = widgets::text_size(mono, shown);
    // The box fits the code instead of the page: 14 of padding at each side and 8 above and below,
    // so a text of 150 by 30 gets a box of 178 by 46.
    const ImVec2 b(at.x + size.x + 28, at.y + size.y + 16);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(at, b, widgets::draw_color(theme::Field), 10);
    draw->AddRect(at, b, widgets::draw_color(theme::Line), 10, 0, 1);
    widgets::draw_text(draw, mono, ImVec2(at.x + 14, at.y + 8), theme_color(theme::Text), shown);
    ImGui::Dummy(ImVec2(b.x - at.x, b.y - at.y));
    mark_last_item("codigo-recibido", shown);
}

}  // namespace

// Exactly one of the code states is drawn each frame, taken from the view. The error box and the
// code from an opened link are independent of it and of each other, so they can appear under any
// state. Clicks change nothing here; they are written to the action slot, and the view shows the
// result in a later frame.
void phone_page(SettingsScreenInputs& in) {
    const PhonePageView& phone = in.state.phone;
    title_line(tr("Link a phone"));
    body_line(tr("Install Tolvenar on your Android phone and scan the QR code with the camera, or type the code in "
                 "the app. The phone will then see when you are in a room and can join it with one tap."));
    space(12);
    switch (phone.code) {
    case PhonePageView::Code::None: {
        widgets::TextButton show = button(tr("Show QR and code"), 0, 40);
        show.icon = std::string(section_glyph(SettingsSection::Phone));
        // While the view is busy the button is drawn disabled, and the click below is checked
        // against the same flag, so no second request goes out.
        show.enabled = !phone.busy;
        const widgets::Response pressed = widgets::text_button(show);
        mark_button("mostrar-codigo-movil", show.enabled, pressed);
        if (pressed.clicked && show.enabled) in.action.write(action::SHOW_PHONE_CODE);
        break;
    }
    case PhonePageView::Code::Preparing: link_code_preparing(); break;
    case PhonePageView::Code::Ready: link_code_display(phone, in.action); break;
    case PhonePageView::Code::Failed:
        body_line(tr("The code could not be published. Are you online? It keeps trying."));
        mark_last_item("codigo-movil", "fallido");
        break;
    }
    if (phone.error) {
        space(8);
        phone_error_box(*phone.error);
    }
    if (in.state.handed_phone_code) handed_code_box(*in.state.handed_phone_code);

    next_card();
    title_line(tr("Linked phones"));
    space(4);
    const std::vector<settings_store::LinkedDevice>& linked = in.settings.linked;
    // The index only tells the rows' buttons and marks apart within a frame.
    for (std::size_t i = 0; i < linked.size(); ++i) linked_phone_row(linked[i], i, in.action);
    if (!linked.empty()) {
        space(4);
        footnote_line(tr("While Tolvenar is open, your phones can see whether you are in a room and join it."));
    } else {
        note_line(tr("None yet."));
        mark_last_item("sin-moviles", "");
    }
}

}  // namespace tolvenar::settings_screen
