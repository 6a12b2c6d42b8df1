/*
 * Draws the Home screen from top to bottom and returns what the person asked for. The row
 * functions start at the layout cursor, hit-test and paint, write requests into the shared outcome
 * and leave the cursor below themselves, so the order of the calls is the order on screen.
 * Settings are not changed here: a new status or privacy choice goes back through the outcome.
 * What was drawn is also noted in a per-thread record, reset at the start of each call and
 * readable afterwards.
 */
#include "home/home_screen.h"

#include "home/home_parts.h"

#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "text/text_rules.h"
#include "theme/theme_style.h"
#include "widgets/buttons.h"
#include "widgets/form_controls.h"
#include "widgets/icons.h"
#include "widgets/status_menu.h"
#include "widgets/test_marks.h"
#include "widgets/text_field.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::home {

namespace {

using namespace detail;
using theme::theme_color;
using widgets::draw_color;
using widgets::font_for;

constexpr std::size_t JOIN_TEXT_LIMIT = 2048;
constexpr float INLINE_PANEL_MIN = 240;
constexpr const char* ICON_LOCK_OPEN = icons::LOCK_SIMPLE_OPEN;  // lock-simple-open: new rooms are open
constexpr const char* ICON_LOCK_SHUT = icons::LOCK_SIMPLE;       // lock-simple: new rooms are private

thread_local DrawnHome t_home;

// Measures both sides before drawing anything: the greeting with its line on the left and the
// status chip on the right are each centred in the taller one's height.
void greeting_row(const HomeInputs& in, HomeOutcome& out) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = in.width;
    const gui::FontId title_font = font_for(gui::Family::Heading, 32);
    const gui::FontId line_font = font_for(gui::Family::Proportional, 14);
    const std::string greeting = tr_format("Hi, {name}", {{"name", text::trim_white_space(in.settings.name)}});
    const std::string_view line = tr("Start a call or join your friends.");
    const ImVec2 title_size = widgets::text_size(title_font, greeting);
    const ImVec2 line_size = widgets::text_size(line_font, line);
    const float left_height = title_size.y + 4 + line_size.y;

    const settings_store::Availability current = in.settings.availability;
    const std::string_view status = widgets::availability_name(current);
    const gui::FontId status_font = font_for(gui::Family::Semibold, 13);
    const ImVec2 status_size = widgets::text_size(status_font, status);
    // The 56 is 29 before the text, for the dot, and 27 after it, for the chevron.
    const float chip_width = status_size.x + 56, chip_height = 34;
    const float row_height = std::max(left_height, chip_height);

    const float left_top = at.y + (row_height - left_height) / 2;
    widgets::draw_text(draw, title_font, ImVec2(at.x, left_top), theme_color(theme::Text), greeting);
    widgets::draw_text(draw, line_font, ImVec2(at.x, left_top + title_size.y + 4), theme_color(theme::Text2), line);

    const ImVec2 chip_min(at.x + width - chip_width, at.y + (row_height - chip_height) / 2);
    const ImVec2 chip_max(chip_min.x + chip_width, chip_min.y + chip_height);
    const widgets::Response chip = widgets::interact(ImGui::GetID("estado"), chip_min, chip_max, widgets::Sense::Click);
    const float lit = widgets::animate_bool(ImHashStr("iluminado", 0, chip.id), chip.hovered, HOVER_EASE);
    draw->AddRectFilled(chip_min, chip_max,
                        draw_color(theme::lerp(theme_color(theme::Card), theme_color(theme::Surface3), lit)),
                        chip_height / 2);
    draw->AddRect(chip_min, chip_max, draw_color(theme::Line), chip_height / 2, 0, 1);
    const float middle = (chip_min.y + chip_max.y) / 2;
    draw->AddCircleFilled(ImVec2(chip_min.x + 17, middle), 4, draw_color(widgets::availability_color(current)), 16);
    widgets::draw_text(draw, status_font, ImVec2(chip_min.x + 29, middle - status_size.y / 2),
                       theme_color(theme::Text), status);
    widgets::draw_text_centred(draw, font_for(gui::Family::Icons, 13), ImVec2(chip_max.x - 16, middle),
                               theme_color(theme::Text3), widgets::ICON_CHEVRON_DOWN);
    widgets::pointing_hand(chip);
    widgets::hover_text(chip, tr("Your status"));
    skip_past(chip_min.x, chip_min.y, chip_width, chip_height);
    widgets::mark_item("estado-propio", status);

    // Picking the status already set is not reported, so the outcome carries a value only for a
    // real change.
    if (const auto chosen = widgets::status_menu(chip, current, 260); chosen && *chosen != current)
        out.availability = chosen;
    // The chip was laid out on its own above, so the row's full extent is laid out again from its
    // own corner.
    skip_past(at.x, at.y, width, row_height);

    t_home.greeting = greeting;
    t_home.status = std::string(status);
    t_home.status_chip = drawn_rect(chip_min, chip_max);
}

// The create button and the join box in a card; the flags say what was asked.
void create_and_join(const HomeInputs& in, HomeOutcome& out) {
    const bool creating = in.room_start == RoomStart::Creating;
    const bool joining = in.room_start == RoomStart::Joining;
    const bool idle = in.room_start == RoomStart::None;
    const float width = in.width;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float inner = width - 16;
    // The switch happens at width 456, which is 440 plus 8 of padding on both sides. Below it the
    // join box goes under the button and both take the full inner width.
    const bool side_by_side = inner >= 440;
    // The card lies behind its contents, but its height is known only after them. The contents
    // therefore go to channel 1, the card is later painted in channel 0, and the merge puts
    // channel 0 underneath. Split and merge must stay paired on the same draw list.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    ImGui::SetCursorScreenPos(ImVec2(at.x + 8, at.y + 8));
    ImGui::BeginGroup();

    widgets::TextButton create;
    create.text = std::string(creating ? tr("Creating room") : tr("Create a room"));
    create.icon = widgets::ICON_PLUS;
    create.height = 54;
    create.font_size = 15;
    create.corner_radius = 13;
    create.busy = creating;
    // Stays enabled while creating, shown as busy; the click is refused further down. A join in
    // progress does disable it.
    create.enabled = idle || creating;
    if (!side_by_side) create.min_width = inner;
    ImGui::PushID("crear-sala");
    const widgets::Response create_response = widgets::text_button(create);
    widgets::mark_button("crear-sala", create, create_response);
    ImGui::PopID();
    if (side_by_side) ImGui::SameLine();

    // The join box, vertically centred on the button beside it.
    const float box_x = ImGui::GetCursorScreenPos().x;
    const float box_width = side_by_side ? at.x + 8 + inner - box_x : inner;
    // A 52 high box next to a 54 high button is moved down by 1 to share its centre.
    const ImVec2 box(box_x, ImGui::GetCursorScreenPos().y + (side_by_side ? (54 - 52) / 2.f : 0));
    const ImVec2 box_end(box.x + box_width, box.y + 52);
    framed(draw, box, box_end, theme::Field, theme::Line, 13);
    const float row_width = box_width - 16 - 7;
    const gui::FontId glyph_font = font_for(gui::Family::Icons, 17);
    const ImVec2 glyph_size = widgets::text_size(glyph_font, widgets::ICON_LINK);
    widgets::draw_text(draw, glyph_font, ImVec2(box.x + 16, box.y + 6 + 20 - glyph_size.y / 2),
                       theme_color(theme::Text3), widgets::ICON_LINK);
    const float field_x = box.x + 16 + glyph_size.x + 8;
    // The 96 is the Join button's 88 and a gap of 8. The floor of 80 keeps the field from
    // shrinking away in a very narrow box.
    const float field_width = std::max(row_width - (glyph_size.x + 8) - 96, 80.f);
    ImGui::SetCursorScreenPos(ImVec2(field_x, box.y + 6));
    const std::string hint(field_width < 280 ? tr("Code or link") : tr("Paste a code or an invitation link"));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, theme::to_draw_color(theme_color(theme::Text3)));
    const widgets::TextEditResponse field = widgets::line_edit(
        "##unirse", in.join_text, hint, field_width, 40, font_for(gui::Family::Proportional, 14), JOIN_TEXT_LIMIT);
    widgets::mark_item("unirse", in.join_text);
    ImGui::PopStyleColor();
    // Read after the field has run, so text typed this frame already counts. White space alone
    // leaves the button off.
    const bool has_text = !text::trim_ascii_white_space(in.join_text).empty();
    widgets::TextButton join;
    join.text = std::string(joining ? tr("Joining") : tr("Join"));
    join.height = 40;
    join.kind = 1;
    join.busy = joining;
    join.enabled = has_text && (idle || joining);
    join.min_width = 88;
    ImGui::SetCursorScreenPos(ImVec2(box_end.x - 7 - 88, box.y + 6));
    ImGui::PushID("unirse");
    const widgets::Response join_response = widgets::text_button(join);
    widgets::mark_button("unirse", join, join_response);
    ImGui::PopID();
    ImGui::SetCursorScreenPos(ImVec2(box.x, box_end.y));
    ImGui::Dummy(ImVec2(box_width, 0));
    ImGui::EndGroup();
    ImGui::PopStyleVar();
    // EndGroup makes the group the last item, so its rectangle gives the contents' lower edge.
    // Side by side, the button ends at 8 + 54 = 62 and the box at 9 + 52 = 61, which makes the
    // card 70 high.
    const float bottom = std::max(ImGui::GetItemRectMax().y, box_end.y) + 8;
    draw->ChannelsSetCurrent(0);
    framed(draw, at, ImVec2(at.x + width, bottom), theme::Card, theme::Line, 18);
    draw->ChannelsMerge();
    skip_past(at.x, at.y, width, bottom - at.y);

    // The text field's Enter joins as the button does; the toolkit reports
    // it only for the field that had the keyboard.
    out.create = create_response.clicked && create.enabled && !create.busy;
    const bool join_asked = join_response.clicked || field.entered;
    // Enter doesn't pass through the button, so the button's enabled and busy states don't hold it
    // back; idle and has_text are checked here for both ways of asking.
    out.join = join_asked && idle && has_text;

    t_home.create = drawn_button(create, create_response);
    t_home.join = drawn_button(join, join_response);
    t_home.join_field = drawn_rect(field.response.min, field.response.max);
    t_home.join_placeholder = hint;
    t_home.side_by_side = side_by_side;
}

// Works on a copy of the setting that either the switch or a click on the label can flip; just a
// difference from the setting is reported.
void private_room_row(const HomeInputs& in, HomeOutcome& out) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    constexpr float ROW = 28;
    const float middle = at.y + ROW / 2;
    bool value = in.settings.private_rooms;
    const std::string_view tip = tr("Your friends ask you to let them in instead of joining with one click.");

    float x = at.x + 9;
    const gui::FontId glyph_font = font_for(gui::Family::Icons, 16);
    // The glyph is picked before the switch runs, so it shows the setting as the frame began and
    // follows a change once the inputs carry it.
    const char* glyph = value ? ICON_LOCK_SHUT : ICON_LOCK_OPEN;
    const ImVec2 glyph_size = widgets::text_size(glyph_font, glyph);
    widgets::draw_text(draw, glyph_font, ImVec2(x, middle - glyph_size.y / 2),
                       theme_color(value ? theme::Warning : theme::Text3), glyph);
    x += glyph_size.x + 8;

    const gui::FontId label_font = font_for(gui::Family::Medium, 13);
    const std::string_view label = tr("Private room");
    const ImVec2 label_size = widgets::text_size(label_font, label);
    const ImVec2 label_min(x, middle - label_size.y / 2), label_max(x + label_size.x, middle + label_size.y / 2);
    const widgets::Response label_response =
        widgets::interact(ImGui::GetID("etiqueta-sala-privada"), label_min, label_max, widgets::Sense::Click);
    widgets::draw_text(draw, label_font, label_min, theme_color(theme::Text2), label);
    widgets::pointing_hand(label_response);
    widgets::hover_text(label_response, tip);
    x = label_max.x + 8 + 4;

    ImGui::SetCursorScreenPos(ImVec2(x, middle - 10));
    const widgets::Response toggle = widgets::toggle_switch("sala-privada", value);
    widgets::mark_item("sala-privada", value ? "on" : "off");
    widgets::hover_text(toggle, tip);
    // The label flips the same value after the switch has run, so both lead to the one comparison
    // below.
    if (label_response.clicked) value = !value;
    skip_past(at.x, at.y, in.width, ROW);

    if (value != in.settings.private_rooms) out.private_rooms = value;
    t_home.private_label = drawn_rect(label_min, label_max);
    t_home.private_on = in.settings.private_rooms;
}

widgets::TextButton header_button(std::string text, std::uint8_t kind, std::optional<std::string> icon) {
    widgets::TextButton button;
    button.text = std::move(text);
    button.kind = kind;
    button.icon = std::move(icon);
    button.height = 34;
    button.font_size = 14;
    button.corner_radius = 10;
    return button;
}

void my_rooms_header(const HomeInputs& in, HomeOutcome& out) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    constexpr float ROW = 34;
    const gui::FontId title_font = font_for(gui::Family::Heading, 17);
    const std::string_view title = tr("My rooms");
    const ImVec2 title_size = widgets::text_size(title_font, title);
    widgets::draw_text(ImGui::GetWindowDrawList(), title_font, ImVec2(at.x, at.y + (ROW - title_size.y) / 2),
                       theme_color(theme::Text), title);

    const widgets::TextButton fresh = header_button(std::string(tr("New")), 1, widgets::ICON_PLUS);
    // `right` is the left edge of the button placed last; the next one goes a gap of 8 and its own
    // width further left.
    float right = at.x + in.width - widgets::text_button_width(fresh);
    ImGui::SetCursorScreenPos(ImVec2(right, at.y));
    ImGui::PushID("nueva-sala");
    const widgets::Response fresh_response = widgets::text_button(fresh);
    widgets::mark_button("nueva-sala", fresh, fresh_response);
    ImGui::PopID();
    out.new_room = fresh_response.clicked;
    t_home.new_room = drawn_button(fresh, fresh_response);
    // With no saved rooms the second button is left out and see_all keeps its initial value.
    if (!in.settings.rooms.empty()) {
        const widgets::TextButton all = header_button(std::string(tr("See all")), 2, std::nullopt);
        right -= 8 + widgets::text_button_width(all);
        ImGui::SetCursorScreenPos(ImVec2(right, at.y));
        ImGui::PushID("ver-todas");
        const widgets::Response all_response = widgets::text_button(all);
        widgets::mark_button("ver-todas", all, all_response);
        ImGui::PopID();
        out.see_all = all_response.clicked;
        t_home.see_all = drawn_button(all, all_response);
    }
    skip_past(at.x, at.y, in.width, ROW);
}

// A framed line of text across the column (no saved room yet).
void framed_note(float width, std::string_view text) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const gui::FontId font = font_for(gui::Family::Proportional, 13);
    // The same wrap width is used to measure and to draw; if they differed, the frame might not
    // fit the text.
    const float wrap = std::max(width - 32, 1.f);
    const ImVec2 size = widgets::text_size(font, text, wrap);
    const ImVec2 max(at.x + width, at.y + 16 + size.y + 16);
    framed(draw, at, max, theme::Card, theme::Line, 18);
    widgets::draw_text(draw, font, ImVec2(at.x + 16, at.y + 16), theme_color(theme::Text3), text, wrap);
    skip_past(at.x, at.y, width, max.y - at.y);
}

// The right panel's content in a card of its own, as tall as it turned out
// last frame: the child area needs its height before it is drawn.
void inline_side_panel(const HomeInputs& in) {
    gap(24);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const ImGuiID height_id = ImGui::GetID("alto-barra-en-linea");
    const float inner_min = INLINE_PANEL_MIN - 32;
    // On the first frame nothing is stored, and the least height, 240 - 32 = 208, is used.
    const float height = memory->GetFloat(height_id, inner_min);
    ImGui::SetCursorScreenPos(ImVec2(at.x + 16, at.y + 16));
    ImGui::BeginChild("##barra-en-linea", ImVec2(std::max(in.width - 32, 1.f), height), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                          ImGuiWindowFlags_NoScrollWithMouse);
    const float top = ImGui::GetCursorScreenPos().y;
    if (in.side_panel) in.side_panel();
    // After the last item the cursor is one ItemSpacing too low, so that is taken off to get the
    // content's own height.
    const float measured = std::max(ImGui::GetCursorScreenPos().y - ImGui::GetStyle().ItemSpacing.y - top, inner_min);
    ImGui::EndChild();
    // Uses the height the child was given this frame, not the new measurement, so card and child
    // agree. It can be painted after the child because a child window's draw list is rendered
    // after its parent's.
    framed(draw, at, ImVec2(at.x + in.width, at.y + 16 + height + 16), theme::Card, theme::Line, 18);
    skip_past(at.x, at.y, in.width, height + 32);
    // Stores the height rounded and accepts differences up to 0.5, so unchanged content settles:
    // 300.4 is stored as 300, and next frame the 0.4 left over asks for nothing more. Without that
    // tolerance a fractional height would request repaints endlessly.
    if (std::abs(measured - height) > 0.5f) {
        memory->SetFloat(height_id, std::round(measured));
        in.repaint.request_repaint_after(std::chrono::nanoseconds(0));
    }
    t_home.side_panel = true;
}

}  // namespace

// The rows rely on the id scope and the zero vertical spacing pushed here: the space between them
// comes from gap() calls, with no ItemSpacing added. Both pushes are undone before returning.
HomeOutcome home_screen(const HomeInputs& in) {
    t_home = {};
    t_home.width = in.width;
    HomeOutcome out;
    ImGui::PushID("inicio");
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
    greeting_row(in, out);
    if (in.banners) in.banners();
    gap(24);
    create_and_join(in, out);
    gap(4);
    private_room_row(in, out);
    gap(24);
    my_rooms_header(in, out);
    gap(12);
    if (in.settings.rooms.empty()) {
        t_home.no_rooms_text = true;
        framed_note(in.width, tr("Create a permanent room: same code and link every time you open it."));
    } else {
        detail::room_tiles_ui(in, out, t_home);
    }
    detail::community_cards_ui(in, out, t_home);
    // The panel goes inline below the cards when it isn't shown beside the screen.
    if (!in.sidebar_beside) inline_side_panel(in);
    ImGui::PopStyleVar();
    ImGui::PopID();
    // Copied last, once the rows have had their chance to write into it.
    t_home.outcome = out;
    return out;
}

// Returns a reference to this thread's record; the next home_screen call on the thread overwrites
// it, so copy what must outlast the frame.
const DrawnHome& last_drawn_home() { return t_home; }

}  // namespace tolvenar::home
