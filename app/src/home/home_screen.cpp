#include "home/home_screen.h"

#include "codes/short_code.h"
#include "communities/picture_store.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "home/person_requests.h"
#include "i18n/i18n.h"
#include "room_screen/side_panel.h"
#include "social/person_pieces.h"
#include "text/text_rules.h"
#include "theme/theme_style.h"
#include "widgets/avatars.h"
#include "widgets/buttons.h"
#include "widgets/form_controls.h"
#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/status_menu.h"
#include "widgets/test_marks.h"
#include "widgets/text_field.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::home {

namespace {

using theme::theme_color;
using widgets::draw_color;
using widgets::font_for;

constexpr std::size_t JOIN_TEXT_LIMIT = 2048;
constexpr float GRID_GAP = 12, GRID_STEP = 222;
constexpr float TILE_HEIGHT = 166, COMMUNITY_CARD_HEIGHT = 74;
constexpr float INLINE_PANEL_MIN = 240;
constexpr std::size_t FACES_SHOWN = 4;
constexpr float HOVER_EASE = 0.1f;  // seconds a hover highlight takes to come and go
constexpr const char* ICON_LOCK_OPEN = "\xef\x82\x9c";  // unlock: new rooms are open
constexpr const char* ICON_LOCK_SHUT = "\xef\x80\xa3";  // lock: new rooms are private
constexpr const char* SUBTITLE_JOINER = " \xc2\xb7 ";

thread_local DrawnHome t_home;

DrawnRect drawn_rect(ImVec2 min, ImVec2 max) { return {min.x, min.y, max.x, max.y}; }

DrawnButton drawn_button(const widgets::TextButton& button, const widgets::Response& response) {
    return {button.text, button.enabled, button.busy, button.kind, drawn_rect(response.min, response.max)};
}

// Moves the layout past a block painted by hand from `top`.
void skip_past(float left, float top, float width, float height) {
    ImGui::SetCursorScreenPos(ImVec2(left, top));
    ImGui::Dummy(ImVec2(width, height));
}

void gap(float height) { ImGui::Dummy(ImVec2(0, height)); }

void framed(ImDrawList* draw, ImVec2 min, ImVec2 max, theme::Slot fill, theme::Slot outline, float radius) {
    draw->AddRectFilled(min, max, draw_color(fill), radius);
    draw->AddRect(min, max, draw_color(outline), radius, 0, 1);
}

void greeting_row(const HomeInputs& in, HomeOutcome& out) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = in.width;
    const gui::FontId title_font = font_for(gui::Family::Titular, 32);
    const gui::FontId line_font = font_for(gui::Family::Proportional, 14);
    const std::string greeting = tr_format("Hi, {name}", {{"name", text::trim_white_space(in.settings.name)}});
    const std::string_view line = tr("Start a call or join your friends.");
    const ImVec2 title_size = widgets::text_size(title_font, greeting);
    const ImVec2 line_size = widgets::text_size(line_font, line);
    const float left_height = title_size.y + 4 + line_size.y;

    const settings_store::Availability current = in.settings.availability;
    const std::string_view status = widgets::availability_name(current);
    const gui::FontId status_font = font_for(gui::Family::Seminegrita, 13);
    const ImVec2 status_size = widgets::text_size(status_font, status);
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
    widgets::draw_text_centred(draw, font_for(gui::Family::Iconos, 13), ImVec2(chip_max.x - 16, middle),
                               theme_color(theme::Text3), widgets::ICON_CHEVRON_DOWN);
    widgets::pointing_hand(chip);
    widgets::hover_text(chip, tr("Your status"));
    skip_past(chip_min.x, chip_min.y, chip_width, chip_height);
    widgets::mark_item("estado-propio", status);

    if (const auto chosen = widgets::status_menu(chip, current, 260); chosen && *chosen != current)
        out.availability = chosen;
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
    const bool side_by_side = inner >= 440;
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
    const ImVec2 box(box_x, ImGui::GetCursorScreenPos().y + (side_by_side ? (54 - 52) / 2.f : 0));
    const ImVec2 box_end(box.x + box_width, box.y + 52);
    framed(draw, box, box_end, theme::Field, theme::Line, 13);
    const float row_width = box_width - 16 - 7;
    const gui::FontId glyph_font = font_for(gui::Family::Iconos, 17);
    const ImVec2 glyph_size = widgets::text_size(glyph_font, widgets::ICON_LINK);
    widgets::draw_text(draw, glyph_font, ImVec2(box.x + 16, box.y + 6 + 20 - glyph_size.y / 2),
                       theme_color(theme::Text3), widgets::ICON_LINK);
    const float field_x = box.x + 16 + glyph_size.x + 8;
    const float field_width = std::max(row_width - (glyph_size.x + 8) - 96, 80.f);
    ImGui::SetCursorScreenPos(ImVec2(field_x, box.y + 6));
    const std::string hint(field_width < 280 ? tr("Code or link") : tr("Paste a code or an invitation link"));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, theme::to_draw_color(theme_color(theme::Text3)));
    const widgets::TextEditResponse field = widgets::line_edit(
        "##unirse", in.join_text, hint, field_width, 40, font_for(gui::Family::Proportional, 14), JOIN_TEXT_LIMIT);
    widgets::mark_item("unirse", in.join_text);
    ImGui::PopStyleColor();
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
    const float bottom = std::max(ImGui::GetItemRectMax().y, box_end.y) + 8;
    draw->ChannelsSetCurrent(0);
    framed(draw, at, ImVec2(at.x + width, bottom), theme::Card, theme::Line, 18);
    draw->ChannelsMerge();
    skip_past(at.x, at.y, width, bottom - at.y);

    // The text field's Enter joins as the button does; the toolkit reports
    // it only for the field that had the keyboard.
    out.create = create_response.clicked && create.enabled && !create.busy;
    const bool join_asked = join_response.clicked || field.entered;
    out.join = join_asked && idle && has_text;

    t_home.create = drawn_button(create, create_response);
    t_home.join = drawn_button(join, join_response);
    t_home.join_field = drawn_rect(field.response.min, field.response.max);
    t_home.join_placeholder = hint;
    t_home.side_by_side = side_by_side;
}

void private_room_row(const HomeInputs& in, HomeOutcome& out) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    constexpr float ROW = 28;
    const float middle = at.y + ROW / 2;
    bool value = in.settings.private_rooms;
    const std::string_view tip = tr("Your friends ask you to let them in instead of joining with one click.");

    float x = at.x + 9;
    const gui::FontId glyph_font = font_for(gui::Family::Iconos, 16);
    const char* glyph = value ? ICON_LOCK_SHUT : ICON_LOCK_OPEN;
    const ImVec2 glyph_size = widgets::text_size(glyph_font, glyph);
    widgets::draw_text(draw, glyph_font, ImVec2(x, middle - glyph_size.y / 2),
                       theme_color(value ? theme::Warning : theme::Text3), glyph);
    x += glyph_size.x + 8;

    const gui::FontId label_font = font_for(gui::Family::Medio, 13);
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
    const gui::FontId title_font = font_for(gui::Family::Titular, 17);
    const std::string_view title = tr("My rooms");
    const ImVec2 title_size = widgets::text_size(title_font, title);
    widgets::draw_text(ImGui::GetWindowDrawList(), title_font, ImVec2(at.x, at.y + (ROW - title_size.y) / 2),
                       theme_color(theme::Text), title);

    const widgets::TextButton fresh = header_button(std::string(tr("New")), 1, widgets::ICON_PLUS);
    float right = at.x + in.width - widgets::text_button_width(fresh);
    ImGui::SetCursorScreenPos(ImVec2(right, at.y));
    ImGui::PushID("nueva-sala");
    const widgets::Response fresh_response = widgets::text_button(fresh);
    widgets::mark_button("nueva-sala", fresh, fresh_response);
    ImGui::PopID();
    out.new_room = fresh_response.clicked;
    t_home.new_room = drawn_button(fresh, fresh_response);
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
    const float wrap = std::max(width - 32, 1.f);
    const ImVec2 size = widgets::text_size(font, text, wrap);
    const ImVec2 max(at.x + width, at.y + 16 + size.y + 16);
    framed(draw, at, max, theme::Card, theme::Line, 18);
    widgets::draw_text(draw, font, ImVec2(at.x + 16, at.y + 16), theme_color(theme::Text3), text, wrap);
    skip_past(at.x, at.y, width, max.y - at.y);
}

std::string tile_code(const social::RoomKeys& keys, codes::CodeLength length) {
    return codes::derive_short_code(keys.room_secret.bytes(), length, codes::CodeMode::Room);
}

// One room tile at its place; a click hands the room's request.
void room_tile(const HomeInputs& in, std::size_t index, ImVec2 min, float tile_width, HomeOutcome& out) {
    const settings_store::SavedRoom& room = in.settings.rooms[index];
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 max(min.x + tile_width, min.y + TILE_HEIGHT);
    const std::vector<social::UserId> inside = in.matcher.friends_in(in.social.friend_profiles, room);
    const bool live = !inside.empty();
    DrawnTile drawn;
    {
        // The decoded keys are dropped, and wiped, once the texts are made.
        const std::optional<social::RoomKeys> keys = social::saved_room_keys(room);
        if (!keys) {
            drawn.subtitle = std::string(tr("Saved"));
            drawn.pill = drawn.subtitle;
        } else if (room.group) {
            drawn.subtitle = tr_format("Group room · code {code}", {{"code", tile_code(*keys, codes::CodeLength::Eight)}});
            drawn.pill = std::string(tr("Group"));
        } else {
            const auto length = in.settings.code_length == settings_store::CodeLength::Eight ? codes::CodeLength::Eight
                                                                                              : codes::CodeLength::Six;
            drawn.subtitle = tr_format("Yours · code {code}", {{"code", tile_code(*keys, length)}});
            drawn.pill = std::string(tr("Permanent"));
        }
        drawn.button.enabled = in.room_start == RoomStart::None && (keys.has_value() || room.invite.has_value());
        drawn.button.label = std::string(live || !keys ? tr("Join") : tr("Open"));
    }
    if (live) {
        drawn.pill = std::string(tr("Live"));
        drawn.subtitle += SUBTITLE_JOINER + tr_format("{count} inside", {{"count", inside.size()}});
    }
    drawn.outline = live ? theme::AccentLine : theme::Line;
    framed(draw, min, max, theme::Card, drawn.outline, 18);
    widgets::paint_initial_avatar(draw, ImVec2(min.x + 16, min.y + 16), ImVec2(min.x + 16 + 38, min.y + 16 + 38),
                                  room.name);
    widgets::paint_pill_label(draw, max.x - 16, min.y + 35, drawn.pill, theme_color(live ? theme::Accent : theme::Text2),
                              live);
    const float text_width = std::max(tile_width - 32, 1.f);
    const gui::FontId name_font = font_for(gui::Family::Seminegrita, 15);
    const gui::FontId subtitle_font = font_for(gui::Family::Proportional, 12);
    widgets::draw_text(draw, name_font, ImVec2(min.x + 16, min.y + 66), theme_color(theme::Text),
                       widgets::elide_to_width(name_font, room.name, text_width));
    widgets::draw_text(draw, subtitle_font, ImVec2(min.x + 16, min.y + 88), theme_color(theme::Text3),
                       widgets::elide_to_width(subtitle_font, drawn.subtitle, text_width));

    // The faces of the first friends inside.
    for (std::size_t i = 0; i < std::min(inside.size(), FACES_SHOWN); ++i) {
        const ImVec2 centre(min.x + 27 + 18 * static_cast<float>(i), max.y - 33);
        draw->AddCircleFilled(centre, 12.5f, draw_color(theme::Card), 24);
        const auto known = std::find_if(in.settings.friends.begin(), in.settings.friends.end(),
                                        [&](const settings_store::Friend& f) { return f.id == inside[i]; });
        const std::string_view name = known != in.settings.friends.end() ? std::string_view(known->name) : "";
        widgets::paint_avatar(draw, ImVec2(centre.x - 11, centre.y - 11), ImVec2(centre.x + 11, centre.y + 11),
                              friend_avatar(in.social, inside[i]), name);
        ++drawn.faces;
    }

    widgets::TextButton button;
    button.text = drawn.button.label;
    button.height = 34;
    button.font_size = 14;
    button.corner_radius = 10;
    button.kind = live ? 0 : 1;
    button.enabled = drawn.button.enabled;
    ImGui::SetCursorScreenPos(ImVec2(max.x - 16 - widgets::text_button_width(button), max.y - 50));
    ImGui::PushID(static_cast<int>(index));
    const widgets::Response response = widgets::text_button(button);
    widgets::mark_button("sala-" + std::to_string(index), button, response);
    ImGui::PopID();
    if (response.clicked && button.enabled)
        if (auto request = social::saved_room_target(index, room)) out.request = std::move(request);

    drawn.name = room.name;
    drawn.live = live;
    drawn.button = drawn_button(button, response);
    drawn.rect = drawn_rect(min, max);
    t_home.tiles.push_back(std::move(drawn));
}

void room_tiles_part(const HomeInputs& in, HomeOutcome& out) {
    const RoomTiles grid = room_tiles(in.width, in.settings.rooms.size());
    t_home.columns = grid.columns;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    for (std::size_t i = 0; i < grid.shown; ++i) {
        const float column = static_cast<float>(i % grid.columns), row = static_cast<float>(i / grid.columns);
        room_tile(in, i, ImVec2(at.x + column * (grid.tile_width + GRID_GAP), at.y + row * (TILE_HEIGHT + GRID_GAP)),
                  grid.tile_width, out);
    }
    const std::size_t rows = (grid.shown + grid.columns - 1) / grid.columns;
    const float height = rows == 0 ? 0 : static_cast<float>(rows) * (TILE_HEIGHT + GRID_GAP) - GRID_GAP;
    skip_past(at.x, at.y, in.width, height);
}

void community_card(const HomeInputs& in, const HomeCommunity& listed, ImVec2 min, float card_width,
                    HomeOutcome& out) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 max(min.x + card_width, min.y + COMMUNITY_CARD_HEIGHT);
    const float middle = min.y + 37;
    const ImGuiID id = ImHashData(listed.id.data(), listed.id.size(), ImGui::GetID("tarjeta-comunidad"));
    const widgets::Response card = widgets::interact(id, min, max, widgets::Sense::Click);
    widgets::pointing_hand(card);
    const float lit = widgets::animate_bool(ImHashStr("iluminada", 0, id), card.hovered, HOVER_EASE);
    draw->AddRectFilled(min, max, draw_color(theme::lerp(theme_color(theme::Card), theme_color(theme::Surface2), lit)),
                        18);
    draw->AddRect(min, max, draw_color(theme::Line), 18, 0, 1);

    const ImVec2 icon_min(min.x + 16, middle - 22), icon_max(icon_min.x + 44, icon_min.y + 44);
    const theme::Rgba colour = room_screen::community_color(listed.charter.colour);
    const gui::Texture* picture =
        listed.charter.picture
            ? communities::community_picture_texture(in.communities.picture_cache, listed.charter.picture->id)
            : nullptr;
    if (picture)
        widgets::paint_community_icon(draw, icon_min, icon_max, widgets::CommunityPicture{picture, colour}, false, false);
    else
        widgets::paint_community_icon(draw, icon_min, icon_max,
                                      widgets::CommunityGlyph{room_screen::community_glyph(listed.charter.icon), colour},
                                      false, false);

    DrawnCommunityCard drawn;
    drawn.verified = in.known_community && in.known_community(listed.id);
    const float text_x = min.x + 72;
    const float text_width = max.x - 12 - text_x;
    const gui::FontId name_font = font_for(gui::Family::Seminegrita, 14);
    const std::string name =
        widgets::elide_to_width(name_font, listed.charter.name, std::max(text_width - (drawn.verified ? 18 : 0), 1.f));
    widgets::draw_text(draw, name_font, ImVec2(text_x, middle - 19), theme_color(theme::Text), name);
    if (drawn.verified)
        widgets::draw_text_centred(draw, font_for(gui::Family::Iconos, 14),
                                   ImVec2(text_x + widgets::text_size(name_font, name).x + 10, middle - 10),
                                   theme_color(theme::Accent), widgets::ICON_CHECK_CIRCLE);

    const std::uint64_t unread = social::community_unread_count(in.communities, listed.id);
    const std::uint64_t around = social::community_people_around(in.communities, listed.id).value_or(0);
    drawn.subtitle_colour = theme::Accent;
    if (unread > 0)
        drawn.subtitle = tr_format("{count} new messages", {{"count", unread}});
    else if (around == 1)
        drawn.subtitle = std::string(tr("1 person around"));
    else if (around > 1)
        drawn.subtitle = tr_format("{count} people around", {{"count", around}});
    else {
        drawn.subtitle = tr_format("{count} channels", {{"count", listed.charter.channels.size()}});
        drawn.subtitle_colour = theme::Text3;
    }
    const gui::FontId subtitle_font = font_for(gui::Family::Proportional, 12.5f);
    widgets::draw_text(draw, subtitle_font, ImVec2(text_x, middle + 2), theme_color(drawn.subtitle_colour),
                       widgets::elide_to_width(subtitle_font, drawn.subtitle, std::max(text_width, 1.f)));
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(ImVec2(card_width, COMMUNITY_CARD_HEIGHT));
    widgets::mark_item("comunidad-" + listed.charter.name, drawn.subtitle);
    if (card.clicked) out.community = listed.id;

    drawn.name = listed.charter.name;
    drawn.rect = drawn_rect(min, max);
    t_home.communities.push_back(std::move(drawn));
}

void community_cards_part(const HomeInputs& in, HomeOutcome& out) {
    if (in.settings.communities.empty()) return;
    gap(24);
    const std::vector<HomeCommunity> listed = home_communities(in.settings.communities, in.communities, in.clock);
    if (listed.empty()) return;
    const ImVec2 heading_at = ImGui::GetCursorScreenPos();
    const gui::FontId title_font = font_for(gui::Family::Titular, 17);
    const std::string_view title = tr("Your communities");
    const ImVec2 title_size = widgets::text_size(title_font, title);
    widgets::draw_text(ImGui::GetWindowDrawList(), title_font, heading_at, theme_color(theme::Text), title);
    skip_past(heading_at.x, heading_at.y, in.width, title_size.y);
    gap(12);
    t_home.communities_heading = true;

    const std::size_t columns = home_columns(in.width);
    const float card_width = (in.width - GRID_GAP * static_cast<float>(columns - 1)) / static_cast<float>(columns);
    const std::size_t shown = std::min(listed.size(), 2 * columns);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    for (std::size_t i = 0; i < shown; ++i) {
        const float column = static_cast<float>(i % columns), row = static_cast<float>(i / columns);
        community_card(in, listed[i],
                       ImVec2(at.x + column * (card_width + GRID_GAP), at.y + row * (COMMUNITY_CARD_HEIGHT + GRID_GAP)),
                       card_width, out);
    }
    const std::size_t rows = (shown + columns - 1) / columns;
    skip_past(at.x, at.y, in.width, static_cast<float>(rows) * (COMMUNITY_CARD_HEIGHT + GRID_GAP) - GRID_GAP);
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
    const float height = memory->GetFloat(height_id, inner_min);
    ImGui::SetCursorScreenPos(ImVec2(at.x + 16, at.y + 16));
    ImGui::BeginChild("##barra-en-linea", ImVec2(std::max(in.width - 32, 1.f), height), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                          ImGuiWindowFlags_NoScrollWithMouse);
    const float top = ImGui::GetCursorScreenPos().y;
    if (in.side_panel) in.side_panel();
    const float measured = std::max(ImGui::GetCursorScreenPos().y - ImGui::GetStyle().ItemSpacing.y - top, inner_min);
    ImGui::EndChild();
    framed(draw, at, ImVec2(at.x + in.width, at.y + 16 + height + 16), theme::Card, theme::Line, 18);
    skip_past(at.x, at.y, in.width, height + 32);
    if (std::abs(measured - height) > 0.5f) {
        memory->SetFloat(height_id, std::round(measured));
        in.repaint.request_repaint_after(std::chrono::nanoseconds(0));
    }
    t_home.side_panel = true;
}

}  // namespace

std::size_t home_columns(float width) {
    const float fitting = std::floor((width + GRID_GAP) / GRID_STEP);
    if (!(fitting >= 1)) return 1;
    return static_cast<std::size_t>(std::min(fitting, 5.f));
}

RoomTiles room_tiles(float width, std::size_t saved_rooms) {
    RoomTiles grid;
    grid.columns = home_columns(width);
    grid.tile_width = (width - GRID_GAP * static_cast<float>(grid.columns - 1)) / static_cast<float>(grid.columns);
    const std::size_t limit = width >= 900 ? 8 : 4;
    const std::size_t whole_rows = limit <= grid.columns ? limit : limit - limit % grid.columns;
    grid.shown = std::min(whole_rows, saved_rooms);
    return grid;
}

std::vector<HomeCommunity> home_communities(const std::vector<settings_store::SavedCommunity>& saved,
                                            const communities::CommunityUiState& state,
                                            const task::WallClock& clock) {
    std::vector<HomeCommunity> listed;
    for (const settings_store::SavedCommunity& community : saved) {
        const std::optional<communities::CommunityId> id = communities::community_invite_id(community.keys.view());
        if (!id) continue;
        auto derived = communities::community_state_cached(community, clock);
        if (!derived || derived->charter.dissolved || state.blocked_communities.contains(*id)) continue;
        listed.push_back({*id, std::move(derived->charter)});
    }
    return listed;
}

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
        room_tiles_part(in, out);
    }
    community_cards_part(in, out);
    if (!in.sidebar_beside) inline_side_panel(in);
    ImGui::PopStyleVar();
    ImGui::PopID();
    t_home.outcome = out;
    return out;
}

const DrawnHome& last_drawn_home() { return t_home; }

}  // namespace tolvenar::home
