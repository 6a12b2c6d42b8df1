/*
 * Draws the list of rooms the user has saved, with one form to create a permanent room and another
 * to save a friend's, and reports what was clicked. The state that lasts between frames sits in
 * the caller's social state: an optional form that is set is open, and a stored row index marks
 * the row awaiting confirmation or showing its give panel. One pass draws the title, then the open
 * form, any error, and the rows, with a give panel under its row. Opening, creating and giving
 * rooms leave as a request in the outcome, while saving and removing change the settings' list
 * directly and set the changed flag. Along the way the helpers fill a per-thread record of what
 * was drawn and where.
 */
#include "home/my_rooms.h"

#include "codes/short_code.h"
#include "decor/painters.h"
#include "gui/icon_table.h"
#include "theme/draw_list_painter.h"
#include "home/person_requests.h"
#include "i18n/i18n.h"
#include "invite/parse_invite.h"
#include "social/person_pieces.h"
#include "text/text_rules.h"
#include "util/formats.h"
#include "widgets/avatars.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/profile_card.h"
#include "widgets/test_marks.h"
#include "widgets/text_field.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tolvenar::home {

namespace {

using theme::theme_color;
using widgets::draw_color;
using widgets::font_for;

constexpr std::size_t ROOM_NAME_LIMIT = 40, ROOM_LINK_LIMIT = 2048;
// Both heights are tied to sizes written out further down. A row's disc of radius 18 leaves 2
// above and below in 40, and the forms' confirm buttons are built 38 high to line up with the
// field.
constexpr float ROOM_ROW = 40, FIELD_HEIGHT = 38;
constexpr double DECOR_STILL_TIME = 2.6;  // what a decoration out of view is drawn at
constexpr const char* ICON_ROOMS = icons::DOOR_OPEN;       // door-open: the rooms; a friend's saved room
constexpr const char* ICON_SAVE = icons::BOOKMARK_SIMPLE;  // bookmark-simple: save a friend's room
constexpr const char* ICON_OWN_ROOM = icons::HOUSE;        // house: a room of the user's own
constexpr const char* ICON_DELETE = icons::TRASH;          // trash: delete or remove a room
constexpr const char* ICON_SHARE = icons::USER_PLUS;       // user-plus: give a room to a friend

// Emptied at the start of my_rooms_screen and filled piece by piece by the helpers below, so it
// describes one frame. Being thread-local, it is seen only by the thread that drew.
thread_local DrawnMyRooms t_rooms;

DrawnRect rooms_rect(ImVec2 min, ImVec2 max) { return {min.x, min.y, max.x, max.y}; }

DrawnButton rooms_button(const widgets::TextButton& button, const widgets::Response& response) {
    return {button.text, button.enabled, button.busy, button.kind, rooms_rect(response.min, response.max)};
}

// Adds exactly this height, because my_rooms_screen sets the vertical item spacing to 0 while it
// draws.
void rooms_gap(float height) { ImGui::Dummy(ImVec2(0, height)); }

// Ends a block whose parts were placed by absolute position. It returns to the block's top left
// corner and submits one item of the block's full size, so the layout carries on right under it
// wherever the last part left the cursor.
void rooms_skip(float left, float top, float width, float height) {
    ImGui::SetCursorScreenPos(ImVec2(left, top));
    ImGui::Dummy(ImVec2(width, height));
}

// A wrapped line of text across the column.
void rooms_text(std::string_view text, float size, theme::Slot colour, float width) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const gui::FontId font = font_for(gui::Family::Proportional, size);
    // Kept at 1 or more, so a column squeezed to nothing does not pass on a zero or negative wrap
    // width.
    const float wrap = std::max(width, 1.f);
    const ImVec2 extent = widgets::text_size(font, text, wrap);
    widgets::draw_text(ImGui::GetWindowDrawList(), font, at, theme_color(colour), text, wrap);
    rooms_skip(at.x, at.y, width, extent.y);
}

// The look shared by the text buttons here; callers set the icon and the enabled flag afterwards.
// The kind passed is 0 for a form's confirm button, 1 for Open, Join and Give it, 2 for the two
// header buttons and 3 for confirming a removal.
widgets::TextButton rooms_text_button(std::string text, std::uint8_t kind, float height) {
    widgets::TextButton button;
    button.text = std::move(text);
    button.kind = kind;
    button.height = height;
    button.font_size = 14;
    button.corner_radius = 10;
    return button;
}

// The id only has to be unique within the current ImGui id scope, so rows can reuse "abrir" or
// "dar". The mark is a separate name, which in rows carries the row number or the friend's name.
widgets::Response marked_text_button(ImVec2 at, const char* id, const std::string& mark,
                                     const widgets::TextButton& button) {
    ImGui::SetCursorScreenPos(at);
    ImGui::PushID(id);
    const widgets::Response response = widgets::text_button(button);
    widgets::mark_button(mark, button, response);
    ImGui::PopID();
    return response;
}

// The framed text field in a box of its own width.
widgets::TextEditResponse sized_field(const char* id, std::string& text, std::string_view hint, std::size_t limit,
                                      float width) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The child window is what limits the field to the given width. The width is kept at 1 or more
    // because ImGui reads a child size of 0 as the remaining space and a negative one as a
    // distance from the right edge.
    ImGui::BeginChild(id, ImVec2(std::max(width, 1.f), FIELD_HEIGHT), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const widgets::TextEditResponse field = widgets::text_field(id, text, hint, limit);
    widgets::mark_item(id, text);
    ImGui::EndChild();
    rooms_skip(at.x, at.y, width, FIELD_HEIGHT);
    return field;
}

// What one pass over a form's button line gave. A confirm is set only if the button was enabled
// when clicked. The cancel button's place is not kept here but goes straight into the frame's
// record.
struct FormButtons {
    bool confirm = false, cancel = false;
    DrawnRect field;
    DrawnButton drawn_confirm;
};

// A form's field and its two buttons, side by side from 440 on, else the
// buttons under the field; `beside` is what the field leaves for them.
FormButtons field_with_buttons(const char* field_id, std::string& text, std::string_view hint, std::size_t limit,
                               float width, float beside, widgets::TextButton confirm, const char* confirm_mark) {
    FormButtons out;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool narrow = width < 440;
    // With 180 left for the buttons, a column of 500 gives a field of 320 and buttons starting at
    // 328. A column of 400 gives the field the full 400, and the buttons go on their own line.
    const float field_width = narrow ? width : width - beside;
    const widgets::TextEditResponse field = sized_field(field_id, text, hint, limit, field_width);
    out.field = rooms_rect(field.response.min, field.response.max);
    ImVec2 buttons(at.x + field_width + 8, at.y);
    if (narrow) {
        rooms_gap(4);
        // sized_field has left the cursor at the column's left edge under the field, so after the
        // gap of 4 the buttons start 42 below the field's top.
        buttons = ImGui::GetCursorScreenPos();
    }
    const widgets::Response confirm_response = marked_text_button(buttons, confirm_mark, confirm_mark, confirm);
    out.confirm = confirm_response.clicked && confirm.enabled;
    out.drawn_confirm = rooms_button(confirm, confirm_response);
    // Centres the 34 high cancel button on the 38 high line, 2 lower than the confirm button, and
    // starts it where that button really ended.
    ImGui::SetCursorScreenPos(ImVec2(confirm_response.max.x + 8, buttons.y + (FIELD_HEIGHT - 34) / 2));
    const widgets::Response cancel = widgets::styled_button("cancelar-formulario", widgets::ICON_CLOSE, tr("Cancel"), 1, 34);
    widgets::mark_item("cancelar-formulario", "");
    out.cancel = cancel.clicked;
    t_rooms.cancel = rooms_rect(cancel.min, cancel.max);
    // Starts from the button line's top rather than the field's, so both layouts end under the
    // buttons: 38 below the start when side by side, 80 when stacked.
    rooms_skip(at.x, buttons.y, width, FIELD_HEIGHT);
    return out;
}

void title_row(const MyRoomsContext& c) {
    social::SocialState& social = c.social;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const gui::FontId glyph_font = font_for(gui::Family::Icons, 18);
    const gui::FontId title_font = font_for(gui::Family::Semibold, 16);
    const std::string_view title = tr("My rooms");
    const ImVec2 title_size = widgets::text_size(title_font, title);
    // The buttons share the title's line only if the title's width plus 284 fits the column: a
    // title 80 wide needs a column of at least 364. A longer translation of the title therefore
    // moves them below sooner.
    const bool beside = title_size.x + 34 + 250 <= c.width;
    constexpr float ROW = 32;
    widgets::draw_text_centred(draw, glyph_font, ImVec2(at.x + 10, at.y + ROW / 2), theme_color(theme::Text2),
                               ICON_ROOMS);
    widgets::draw_text(draw, title_font, ImVec2(at.x + 26, at.y + (ROW - title_size.y) / 2), theme_color(theme::Text),
                       title);

    widgets::TextButton save = rooms_text_button(std::string(tr("Save one")), 2, 30);
    save.icon = ICON_SAVE;
    widgets::TextButton fresh = rooms_text_button(std::string(tr("New")), 2, 30);
    fresh.icon = widgets::ICON_PLUS;
    const float save_width = widgets::text_button_width(save), new_width = widgets::text_button_width(fresh);
    ImVec2 save_at, new_at;
    float bottom = at.y + ROW;
    if (beside) {
        // On the title's line the buttons are laid out from the right edge inwards, so New stands
        // left of Save one. Stacked, they run from the left edge with Save one first, and the
        // block grows from 32 to 70 high.
        save_at = ImVec2(at.x + c.width - save_width, at.y + 1);
        new_at = ImVec2(save_at.x - 8 - new_width, at.y + 1);
    } else {
        save_at = ImVec2(at.x, at.y + ROW + 8);
        new_at = ImVec2(save_at.x + save_width + 8, save_at.y);
        bottom = save_at.y + 30;
    }
    const widgets::Response save_response = marked_text_button(save_at, "guardar-una", "mis-salas-guardar", save);
    const widgets::Response new_response = marked_text_button(new_at, "nueva", "mis-salas-nueva", fresh);
    rooms_skip(at.x, at.y, c.width, bottom - at.y);
    t_rooms.title_beside_buttons = beside;
    t_rooms.save_one = rooms_button(save, save_response);
    t_rooms.new_room = rooms_button(fresh, new_response);

    // Either header button opens its form afresh.
    if (new_response.clicked) open_new_room_form(social);
    // Mirrors open_new_room_form: opening one form closes the other and drops the old error.
    // Clicking again while the form is open empties its fields. As the title is drawn before the
    // forms, the new one shows in this same frame.
    if (save_response.clicked) {
        social.save_form = social::SaveForm{};
        social.new_room_name.reset();
        social.save_error.reset();
    }
}

// Needs new_room_name to be set, since it is dereferenced unchecked; my_rooms_screen tests that
// first. Either button closes the form by resetting it, and the room itself is left to whoever
// carries out the request.
void create_form(const MyRoomsContext& c, MyRoomsOutcome& out) {
    social::SocialState& social = c.social;
    rooms_gap(8);
    rooms_text(tr("A permanent room keeps its code and link forever: your friends always join the same way."), 13,
               theme::Text2, c.width);
    rooms_gap(4);
    widgets::TextButton create = rooms_text_button(std::string(tr("Create")), 0, 38);
    // A name of nothing but white space counts as empty and keeps Create disabled.
    create.enabled = c.can_open && !text::trim_white_space(*social.new_room_name).empty();
    const FormButtons clicked = field_with_buttons("nombre-sala", *social.new_room_name, tr("Room name"),
                                                   ROOM_NAME_LIMIT, c.width, 180, create, "crear-permanente");
    t_rooms.name_field = clicked.field;
    t_rooms.create = clicked.drawn_confirm;
    if (clicked.confirm) {
        // The trimmed name is copied into the request before the reset below destroys the text it
        // was taken from.
        out.request = social::room_request::CreatePermanent{std::string(text::trim_white_space(*social.new_room_name))};
        social.new_room_name.reset();
    } else if (clicked.cancel) {
        social.new_room_name.reset();
    }
}

// Needs save_form to be set. A link or name that is refused leaves the form open with its text,
// and the error it stores is drawn by my_rooms_screen right after, in the same frame. Save does
// not depend on can_open, because saving opens nothing.
void save_form(const MyRoomsContext& c, MyRoomsOutcome& out) {
    social::SocialState& social = c.social;
    social::SaveForm& form = *social.save_form;
    rooms_gap(8);
    rooms_text(tr("Save a friend's permanent room to join it with one click."), 13, theme::Text2, c.width);
    rooms_gap(4);
    const widgets::TextEditResponse name_field =
        sized_field("nombre-sala-guardada", form.name, tr("Room name"), ROOM_NAME_LIMIT, c.width);
    t_rooms.name_field = rooms_rect(name_field.response.min, name_field.response.max);
    rooms_gap(4);
    const widgets::TextButton save = rooms_text_button(std::string(tr("Save")), 0, 38);
    const FormButtons clicked = field_with_buttons("sala-guardada", form.link, tr("Paste the link or type the code"),
                                                   ROOM_LINK_LIMIT, c.width, 160, save, "guardar-sala");
    t_rooms.link_field = clicked.field;
    t_rooms.save = clicked.drawn_confirm;
    if (clicked.cancel) {
        // `form` refers to the value destroyed here, so nothing below may run after it; hence the
        // return.
        social.save_form.reset();
        social.save_error.reset();
        return;
    }
    if (!clicked.confirm) return;
    // A bad link is reported before a missing name.
    const std::string_view link = text::trim_white_space(form.link);
    if (auto parsed = invite::parse_invite_text(link); !parsed) {
        social.save_error = tr_message(to_text(parsed.error()));
        return;
    }
    const std::string_view name = text::trim_white_space(form.name);
    if (name.empty()) {
        social.save_error = std::string(tr("Give it a name to find it later."));
        return;
    }
    settings_store::SavedRoom room;
    room.name = std::string(name);
    // Keeps the trimmed text as it was entered, link or code; the parse above only serves as a
    // check. Name and link are both views of the form's text, so they have to be copied before the
    // form is reset.
    room.invite = settings_store::SecretText(link);
    // Happens before the loop over the rows starts, so no reference to a room is held while the
    // vector may move its elements, and the new row is drawn in this frame.
    c.settings.rooms.push_back(std::move(room));
    out.changed = true;
    social.save_form.reset();
    social.save_error.reset();
}

// The clicks that would change the list or the open panel. They are handed back instead of acted
// on, because the row holds a reference into the list and the loop is still walking it.
struct RowClicks {
    bool remove = false;
    bool share = false;
};

// Draws one row in one of three forms. A room without keys shows "Saved" and Join; one with keys
// shows its code, Copy, Share and Open, and a group room among these differs in icon, subtitle and
// removal wording. The index must lie within the settings' list, and the code, once derived, is
// relied on wherever the keys are present.
RowClicks saved_room_row(const MyRoomsContext& c, std::size_t index, MyRoomsOutcome& out) {
    const social::SocialState& social = c.social;
    const settings_store::SavedRoom& room = c.settings.rooms[index];
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float right_edge = at.x + c.width, middle = at.y + ROOM_ROW / 2;
    DrawnRoomRow drawn;
    RowClicks clicks;
    const std::string number = std::to_string(index);
    // Sets apart the fixed ids that the rows share. They follow the position, not the room.
    ImGui::PushID(static_cast<int>(index));

    const std::optional<social::RoomKeys> keys = social::saved_room_keys(room);
    // The group flag counts only together with keys; without them the room is treated as a plain
    // saved one.
    const bool group = keys && room.group;
    if (keys) {
        // A group room gets the eight-long code whatever the user's setting says, while a room of
        // the user's own follows the setting. Changing the setting thus changes the code shown for
        // own rooms but not for group rooms.
        const codes::CodeLength length = group || c.settings.code_length == settings_store::CodeLength::Eight
                                             ? codes::CodeLength::Eight
                                             : codes::CodeLength::Six;
        std::string halves;
        util::fmt_short_code(codes::derive_short_code(keys->room_secret.bytes(), length, codes::CodeMode::Room), halves);
        drawn.code = std::move(halves);
    }
    if (!keys)
        drawn.subtitle = std::string(tr("Saved"));
    else if (!group)
        drawn.subtitle = tr_format("Yours · code {code}", {{"code", *drawn.code}});
    else if (room.from)
        drawn.subtitle = tr_format("Group room from {name} · code {code}", {{"name", *room.from}, {"code", *drawn.code}});
    else
        drawn.subtitle = tr_format("Group room · code {code}", {{"code", *drawn.code}});

    // The room's picture and its two lines.
    const ImVec2 disc(at.x + 18, middle);
    draw->AddCircleFilled(disc, 18, draw_color(theme::Surface2), 32);
    widgets::draw_text_centred(draw, font_for(gui::Family::Icons, 17), disc, theme_color(theme::Text2),
                               !keys ? ICON_ROOMS : group ? widgets::ICON_USERS : ICON_OWN_ROOM);

    // The controls, from the right end inwards.
    float right = right_edge;
    const float button_top = middle - 15;
    // Removal takes two clicks: the icon only stores this index, and from the next frame the row
    // shows the confirm button in its place. As one index is held, pressing the icon on another
    // row moves the question there.
    if (c.social.confirm_row == index) {
        const widgets::TextButton confirm = rooms_text_button(std::string(group ? tr("Remove") : tr("Delete")), 3, 30);
        right -= widgets::text_button_width(confirm);
        const widgets::Response response =
            marked_text_button(ImVec2(right, button_top), "confirmar", "confirmar-borrar-" + number, confirm);
        clicks.remove = response.clicked;
        drawn.confirm = rooms_button(confirm, response);
        drawn.remove = rooms_rect(response.min, response.max);
    } else {
        drawn.remove_hover = std::string(group  ? tr("Remove from my rooms: the rest of the group keeps it")
                                         : keys ? tr("Delete: its code and link will stop working forever")
                                                : tr("Remove from my rooms"));
        right -= 30;
        ImGui::SetCursorScreenPos(ImVec2(right, button_top));
        const widgets::Response response = widgets::styled_button("borrar", ICON_DELETE, drawn.remove_hover, 1, 30);
        widgets::mark_item("borrar-sala-" + number, "");
        if (response.clicked) c.social.confirm_row = index;
        drawn.remove = rooms_rect(response.min, response.max);
    }
    if (keys) {
        // Steps left by the gap of 8 and the button's own 30. `right` is then the left edge of the
        // controls so far, which the next one and finally the text measure from.
        right -= 8 + 30;
        ImGui::SetCursorScreenPos(ImVec2(right, button_top));
        const widgets::Response copy = widgets::styled_button("copiar", widgets::ICON_COPY, tr("Copy code"), 1, 30);
        widgets::mark_item("copiar-codigo-" + number, *drawn.code);
        if (copy.clicked) ImGui::SetClipboardText(drawn.code->c_str());
        drawn.copy = rooms_rect(copy.min, copy.max);

        drawn.share_open = social.give_row == index;
        right -= 8 + 30;
        ImGui::SetCursorScreenPos(ImVec2(right, button_top));
        const widgets::Response share =
            widgets::styled_button("compartir", ICON_SHARE, tr("Share with friends: they will be able to open it too"),
                                   drawn.share_open ? 4 : 1, 30);
        widgets::mark_item("compartir-sala-" + number, drawn.share_open ? "on" : "off");
        clicks.share = share.clicked;
        drawn.share = rooms_rect(share.min, share.max);
    }
    widgets::TextButton open = rooms_text_button(std::string(keys ? tr("Open") : tr("Join")), 1, 30);
    open.enabled = c.can_open;
    right -= 8 + widgets::text_button_width(open);
    const widgets::Response open_response =
        marked_text_button(ImVec2(right, button_top), "abrir", "abrir-sala-" + number, open);
    // A room with keys is requested by its position in the settings' list, one without by its
    // saved invite text. If it has neither, the click makes no request.
    if (open_response.clicked && open.enabled) {
        if (keys)
            out.request = social::room_request::OpenSaved{index};
        else if (room.invite)
            out.request = social::room_request::OpenInvite{std::string(room.invite->view())};
    }
    drawn.open = rooms_button(open, open_response);

    // The text gets what the controls leave. In a row 400 wide starting at 0, the icons begin at
    // 370, 332 and 294, and an Open button 80 wide begins at 206, so the text runs from 46 to 198,
    // 152 wide. Longer names and subtitles are elided, and the width does not drop below 1.
    const float text_x = at.x + 36 + 10, text_width = std::max(right - 8 - text_x, 1.f);
    const gui::FontId name_font = font_for(gui::Family::Medium, 14);
    const gui::FontId subtitle_font = font_for(gui::Family::Proportional, 12);
    const float block_top = middle - 19;
    widgets::draw_text(draw, name_font, ImVec2(text_x, block_top + 2), theme_color(theme::Text),
                       widgets::elide_to_width(name_font, room.name, text_width));
    widgets::draw_text(draw, subtitle_font, ImVec2(text_x, block_top + 21), theme_color(theme::Text3),
                       widgets::elide_to_width(subtitle_font, drawn.subtitle, text_width));
    ImGui::PopID();
    // Covers the whole row with one item after the id is popped, so the item marked next is the
    // row and not its last button.
    rooms_skip(at.x, at.y, c.width, ROOM_ROW);
    widgets::mark_item("fila-sala-" + number, room.name);
    drawn.name = room.name;
    t_rooms.rows.push_back(std::move(drawn));
    return clicks;
}

// Draws one friend in the give panel. The index is that of the room being given, not of the
// friend. A friend counts as online while the social state holds a profile for them.
void gift_friend_row(const MyRoomsContext& c, std::size_t index, const settings_store::Friend& person, float width,
                     MyRoomsOutcome& out) {
    const social::SocialState& social = c.social;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + width, min.y + ROOM_ROW);
    const bool visible = ImGui::IsRectVisible(min, max);
    // A row out of view is drawn at a fixed moment and asks for no repaints. For a visible one the
    // remainder keeps the time small before it is narrowed to float, which would lose fine steps
    // on large values: 7205.5 becomes 5.5.
    const double t = visible ? std::fmod(widgets::ui_time(), 3600.0) : DECOR_STILL_TIME;
    const social::FriendLook look = social::friend_look(social, person.id, friend_avatar(social, person.id));
    const auto [first, second] = look.colours;
    // Asks for the next frame in 33 ms, about 30 a second, and only while an animated decoration
    // is in view.
    if (visible && widgets::decor_animates(look.decor))
        widgets::request_repaint_after(c.repaint, std::chrono::milliseconds(33));
    // Painted first so that the avatar, name and button land on top of it. It reaches 6 past the
    // row at the sides and 3 above and below.
    if (look.decor.plate != 0)
        {
        theme::DrawListPainter plate_painter(draw);
        decor::paint_name_plate(plate_painter, look.decor.plate, ImVec2(min.x - 6, min.y - 3), ImVec2(max.x + 6, max.y + 3),
                                theme_color(theme::Card), {first, second}, static_cast<float>(t));
    }
    const bool online = social.friend_profiles.contains(person.id);

    // The id comes from the friend's own id, so two friends with the same name keep separate
    // widgets and a change in the list's order does not mix them up.
    ImGui::PushOverrideID(ImHashData(person.id.data(), person.id.size(), ImGui::GetID("regalo")));
    ImGui::SetCursorScreenPos(ImVec2(min.x, min.y + (ROOM_ROW - 36) / 2));
    const widgets::Response chip = widgets::person_chip("amigo", person.name, look.avatar, person.name, 36, true);
    widgets::hover_text(chip, tr("View profile"));
    {
        theme::DrawListPainter frame_painter(draw);
        const ImVec2 frame_centre = chip.centre();
        decor::paint_avatar_frame(frame_painter, look.decor.frame, frame_centre.x, frame_centre.y, 18, {first, second},
                                  static_cast<float>(t));
    }
    if (online) {
        const ImVec2 dot(chip.max.x - 5, chip.max.y - 5);
        // A disc of radius 6 under the dot of radius 4 leaves a ring 2 wide that sets the dot off
        // from the picture.
        draw->AddCircleFilled(dot, 6, draw_color(theme::Surface), 16);
        draw->AddCircleFilled(dot, 4, draw_color(theme::Online), 16);
    }

    widgets::TextButton give = rooms_text_button(std::string(tr("Give it")), 1, 28);
    // Gifts under way are looked up by friend, not by room, so one still in flight disables the
    // button for that friend in the panel of whichever room is open.
    give.enabled = online && !social.gifts_in_flight.contains(person.id);
    const float give_x = max.x - widgets::text_button_width(give);
    const widgets::Response give_response = marked_text_button(
        ImVec2(give_x, min.y + (ROOM_ROW - 28) / 2), "dar", "dar-sala-" + person.name, give);
    DrawnGiftRow drawn;
    if (!online) {
        drawn.give_hover = std::string(tr("They have to be connected to receive it."));
        widgets::hover_text(give_response, drawn.give_hover);
    }
    if (give_response.clicked && give.enabled) out.request = social::room_request::GiveRoom{index, person.id};

    const float text_x = chip.max.x + 10, text_width = std::max(give_x - 8 - text_x, 1.f);
    const float block_top = min.y + 1;
    drawn.status = std::string(online ? tr("Online") : tr("Offline"));
    // Keeps the styled name and the status out of the button's area. The clip is 42 high, 4 more
    // than the two lines' 38, and has to be popped before the next row draws.
    draw->PushClipRect(ImVec2(text_x, block_top), ImVec2(text_x + text_width, block_top + 38 + 4), true);
    {
        theme::DrawListPainter name_painter(draw);
        decor::paint_styled_name(name_painter, ImVec2(text_x, block_top + 2), person.name, 14, gui::TextFont{gui::Family::Medium, 14},
                                 theme_color(theme::Text), decor::name_look(look.decor, {first, second}),
                                 static_cast<float>(t), text_width);
    }
    const gui::FontId status_font = font_for(gui::Family::Proportional, 12);
    widgets::draw_text(draw, status_font, ImVec2(text_x, block_top + 21),
                       theme_color(online ? theme::Online : theme::Text3), drawn.status);
    draw->PopClipRect();
    ImGui::PopID();
    rooms_skip(min.x, min.y, width, ROOM_ROW);

    drawn.name = person.name;
    drawn.give = rooms_button(give, give_response);
    t_rooms.gifts.push_back(std::move(drawn));
}

// Draws the panel under its row. The background must lie behind the contents, yet its height is
// known only once they are laid out, so the contents go into the upper draw channel first and the
// background into the lower one afterwards.
void give_panel(const MyRoomsContext& c, std::size_t index, MyRoomsOutcome& out) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float inner = std::max(c.width - 24, 1.f);
    // ImGui does not allow a draw list's channels to be split again while split, so nothing drawn
    // up to the merge may split this list itself.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(top.x + 12, top.y + 10));
    ImGui::BeginGroup();
    rooms_text(tr("It becomes a group room: whoever you give it to can open it too, with the same code and link, even "
                  "when you're not around. If it's already open, they join it."),
               13, theme::Text2, inner);
    bool any = false;
    for (const settings_store::Friend& person : c.settings.friends) {
        // Only mutual friends are listed. Those offline still get a row, with the button disabled
        // and a hint saying why.
        if (person.state != settings_store::FriendState::Mutual) continue;
        any = true;
        gift_friend_row(c, index, person, inner, out);
    }
    if (!any) {
        rooms_gap(4);
        rooms_text(tr("Add friends first."), 13, theme::Text3, inner);
        t_rooms.add_friends_first = true;
    }
    ImGui::EndGroup();
    // The item just ended is the group around the contents, so its lower edge is where they end;
    // the added 10 matches the padding at the top.
    const float bottom = ImGui::GetItemRectMax().y + 10;
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(top, ImVec2(top.x + c.width, bottom), draw_color(theme::Surface2), 10);
    draw->ChannelsMerge();
    rooms_skip(top.x, top.y, c.width, bottom - top.y);
    t_rooms.give_panel = index;
}

}  // namespace

// An empty string, not an empty optional, is what opens the form, since my_rooms_screen only tests
// whether the name is set.
void open_new_room_form(social::SocialState& social) {
    social.new_room_name = std::string();
    social.save_form.reset();
    social.save_error.reset();
}

// The order matters: the title row may open a form that is drawn right after it, and the forms may
// set the error or add a room shown further down. Anything that would disturb the loop over the
// rows waits until it has ended.
MyRoomsOutcome my_rooms_screen(const MyRoomsContext& c) {
    t_rooms = {};
    MyRoomsOutcome out;
    social::SocialState& social = c.social;
    ImGui::PushID("mis-salas");
    // No vertical spacing between items, so the distances come from rooms_gap and the blocks' own
    // heights alone.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
    title_row(c);
    if (social.new_room_name) create_form(c, out);
    if (social.save_form) save_form(c, out);
    if (social.save_error) {
        rooms_gap(4);
        rooms_text(*social.save_error, 13, theme::Danger, c.width);
        t_rooms.error = social.save_error;
    }
    if (c.settings.rooms.empty() && !social.new_room_name && !social.save_form) {
        rooms_gap(8);
        rooms_text(tr("Create a permanent room: same code and link every time you open it."), 13, theme::Text3,
                   c.width);
        t_rooms.no_rooms_text = true;
    }

    // Positions noted while drawing and applied after the loop, so a panel opens or closes from
    // the next frame on. Sharing the row whose panel is open closes it; sharing another moves the
    // panel there.
    std::optional<std::size_t> share_toggle, removal;
    for (std::size_t i = 0; i < c.settings.rooms.size(); ++i) {
        rooms_gap(8);
        const RowClicks clicks = saved_room_row(c, i, out);
        if (clicks.share) share_toggle = i;
        if (clicks.remove) removal = i;
        if (social.give_row == i) give_panel(c, i, out);
    }
    ImGui::PopStyleVar();
    ImGui::PopID();

    // What the rows asked for, now that the list is drawn.
    if (share_toggle) social.give_row = social.give_row == share_toggle ? std::nullopt : share_toggle;
    // The stored rows are positions, so both are cleared with the erase. If room 1 of 0, 1 and 2
    // goes, the old room 2 becomes 1 and would otherwise take over the pending confirmation and
    // the open panel.
    if (removal && *removal < c.settings.rooms.size()) {
        c.settings.rooms.erase(c.settings.rooms.begin() + static_cast<std::ptrdiff_t>(*removal));
        social.confirm_row.reset();
        social.give_row.reset();
        out.changed = true;
    }
    // Copied last, so the record also holds the changed flag set by a removal.
    t_rooms.outcome = out;
    return out;
}

// Returns a reference to the live record, which the next my_rooms_screen call on this thread
// overwrites.
const DrawnMyRooms& last_drawn_my_rooms() { return t_rooms; }

}  // namespace tolvenar::home
