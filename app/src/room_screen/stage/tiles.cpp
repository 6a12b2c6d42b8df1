/*
 * Paints the per-member pieces of the stage in ImGui's immediate mode, with everything that
 * outlives a frame kept in RoomScreenState. A tile or chip first senses its rectangle, then paints
 * into the window's draw list and returns what the pointer did. Painting a tile does not act on
 * its click: the caller passes the slot on to member_tile_clicked, as camera_strip_ui does.
 * member_camera_frame is the one test of a live camera, shared by the tile, the click and the
 * strip, so the three agree on which members have a picture.
 */
#include "room_screen/stage/tiles.h"

#include "i18n/i18n.h"
#include "levels/level_pill.h"
#include "room_screen/chat/member_tags.h"
#include "room_screen/shared_operations.h"
#include "room_screen/stage/stage_icons.h"
#include "room_screen/stage/stage_layout.h"
#include "room_screen/watched_screens.h"
#include "widgets/animated_image.h"
#include "widgets/avatars.h"
#include "widgets/buttons.h"
#include "widgets/labels.h"
#include "widgets/test_marks.h"

#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tolvenar::room_screen {

namespace {

using theme::theme_color;

ImU32 black(int alpha) { return IM_COL32(0, 0, 0, alpha); }


// The talking GIF or talking picture while talking, else the avatar.
const gui::Texture* member_picture(const RoomMemberView& member) {
    // The GIF is tried before the picture, and one that is unset or has no frame at this moment
    // falls through to the next. A talking member with neither ready gets the avatar, and null
    // comes back when there is no avatar either.
    if (member.talking) {
        for (const auto* animated : {&member.talking_gif, &member.talking_picture}) {
            if (!*animated) continue;
            if (const widgets::AnimatedFrame* frame = widgets::animated_frame_now(**animated)) return &frame->texture;
        }
    }
    return member.avatar() ? &*member.avatar() : nullptr;
}

// A glyph of the icon font centred in a box.
void glyph_centred(ImDrawList* draw, const char* glyph, float size, ImVec2 centre, theme::Rgba c) {
    widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, size), centre, c, glyph);
}

// The 30 × 26 badge at a tile's corner.
void corner_badge(ImDrawList* draw, ImVec2 at, const char* glyph, theme::Slot glyph_color) {
    draw->AddRectFilled(at, ImVec2(at.x + 30, at.y + 26), black(170), 6);
    glyph_centred(draw, glyph, 16, ImVec2(at.x + 15, at.y + 13), theme_color(glyph_color));
}

// The own level lives in its own field, so the map is not consulted for the own slot. An empty
// result means the level is not known, and the name plate then leaves out the badge and its room.
std::optional<std::uint32_t> member_level(const RoomScreenState& state, std::uint16_t slot) {
    if (slot == own_slot(state)) return state.own_level;
    if (auto found = state.member_levels.find(slot); found != state.member_levels.end()) return found->second;
    return std::nullopt;
}

// Works in two passes: measure the name, the tag and the level, let tile_name_plate share out the
// tile's width, then paint at the places it returns. A part that is painted without being
// announced to the layout would lie over its neighbours.
void paint_name_plate(RoomScreenState& state, ImDrawList* draw, ImVec2 min, ImVec2 max, std::uint16_t slot,
                      const RoomMemberView& member, std::string_view label) {
    const gui::FontId font = widgets::font_for(gui::Family::Medium, 13);
    const ImVec2 text = widgets::text_size(font, label);
    const bool marked = member.muted || member.deafened;
    const std::optional<MemberTag> tag = member_tag(state, slot);
    const std::optional<std::uint32_t> level = member_level(state, slot);
    std::optional<float> level_room;
    // The room is the level's text plus 21.8 for the badge around it and the gap, so a text 10
    // wide asks for 31.8.
    if (level) level_room = levels::measure_level_text(*level).x + 16.8f + 5;
    // One flag covers both the muted mark and the sound bars, because only one of them is ever
    // painted: the mark wins when a muted member is talking.
    const NamePlate p = tile_name_plate(Box{min.x, min.y, max.x - min.x, max.y - min.y}, text.x, text.y,
                                        marked || member.talking, tag.has_value(), level_room);
    const ImVec2 plate_min(p.plate.x, p.plate.y), plate_max(p.plate.right(), p.plate.bottom());
    draw->AddRectFilled(plate_min, plate_max, black(150), 6);
    const float middle = (plate_min.y + plate_max.y) / 2;
    if (marked) {
        const gui::FontId icon = widgets::font_for(gui::Family::Icons, 14);
        const ImVec2 size = widgets::text_size(icon, stage_icons::MUTED);
        widgets::draw_text(draw, icon, ImVec2(plate_min.x + 8, middle - size.y / 2), theme_color(theme::DangerText),
                           stage_icons::MUTED);
    } else if (member.talking) {
        widgets::paint_sound_bars(draw, plate_min.x + 15, middle, 11, theme_color(theme::Accent));
    }
    // The layout was given the full width of the label; the name is cut only here, to the width
    // that was left for it.
    const std::string shown = widgets::elide_to_width(font, label, p.name_width);
    widgets::draw_text(draw, font, ImVec2(p.label_x, plate_min.y + 4), theme_color(theme::Text), shown);
    if (tag) paint_member_tag(member_widget_id("placa", slot), p.tag_x, middle, *tag);
    if (level) widgets::level_badge_ui(member_widget_id("nivel", slot), p.level_x, middle, *level);
}

}  // namespace

// ImGui hashes an id from the stack of ids above it, so the salt keeps two widgets of one member
// apart and the slot keeps two members apart. The current window is part of that stack too: the
// same salt and slot give another id in another window. Both pushes must be popped before
// returning, or later ids would change.
ImGuiID member_widget_id(const char* salt, std::uint16_t slot) {
    ImGui::PushID(salt);
    ImGui::PushID(static_cast<int>(slot));
    const ImGuiID id = ImGui::GetID("##");
    ImGui::PopID();
    ImGui::PopID();
    return id;
}

widgets::Response interact_under(ImGuiID id, ImVec2 min, ImVec2 max, widgets::Sense sense) {
    widgets::Response r;
    r.id = id;
    r.min = min;
    r.max = max;
    const ImRect bb(min, max);
    if (id != 0) ImGui::KeepAliveID(id);  // a hashed id: see widgets::interact
    // ItemAdd refuses a rectangle that is clipped away; the response then goes back with its id
    // and rectangle but no hover or click.
    r.visible = ImGui::ItemAdd(bb, id);
    if (!r.visible) return r;
    // Hover sensing stops here, before ButtonBehavior, so such an item never becomes the active
    // one and does not capture a press.
    if (sense == widgets::Sense::Hover) {
        r.hovered = ImGui::ItemHoverable(bb, id);
        return r;
    }
    bool hovered = false, held = false;
    r.clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_AllowItemOverlap);
    // Speaks about the item just added, so it has to follow ButtonBehavior directly. Together with
    // the flag above it lets a later widget, such as the level badge on the plate, take the hover
    // from the tile.
    ImGui::SetItemAllowOverlap();
    r.hovered = hovered;
    r.held = held;
    return r;
}

const CameraPicture* member_camera_frame(const RoomScreenState& state, std::uint16_t slot) {
    // The own slot is settled in this branch and never reaches camera_textures, so a received
    // frame filed under it is ignored. The pointer returned by either branch aims into the state
    // and must not be kept past the frame it was asked for.
    if (slot == own_slot(state)) {
        if (state.own_camera && state.own_camera_frame && state.own_camera_frame->texture) return &*state.own_camera_frame;
        return nullptr;
    }
    const auto found = state.camera_textures.find(slot);
    if (found == state.camera_textures.end()) return nullptr;
    // A frame stamped after now (a clock step) still counts as live.
    if (state.now() - found->second.arrived < CAMERA_LIVE_FOR) return &found->second;
    return nullptr;
}

void member_tile_clicked(RoomScreenState& state, std::uint16_t slot) {
    const auto member = state.members.find(slot);
    // An unwatched share comes before the camera, and the return keeps one click from doing both.
    // Once the screen is in the watched list, the next click on the same tile reaches the camera
    // below.
    if (slot != own_slot(state) && member != state.members.end() && member->second.share &&
        std::find(state.watched_screens.begin(), state.watched_screens.end(), slot) == state.watched_screens.end()) {
        watch_screen(state, slot);
        return;
    }
    if (member_camera_frame(state, slot)) {
        state.stage_focus = StageFocus::camera(slot);
        state.focus_activity_at.reset();
    }
}

// Sensing comes before painting because the camera's corner badge depends on the hover of this
// same frame. Painting goes from back to front: card, camera or avatar, name plate, talking
// outline, badge.
widgets::Response member_tile_ui(RoomScreenState& state, ImVec2 min, ImVec2 max, std::uint16_t slot) {
    widgets::Response response = interact_under(member_widget_id("tarjeta", slot), min, max, widgets::Sense::Click);
    const auto found = state.members.find(slot);
    const bool own = slot == own_slot(state);
    std::string label;
    if (found != state.members.end())
        label = own ? tr_format("{name} (you)", {{"name", found->second.name()}}) : found->second.name();
    // Marked before the early returns below, so a tile that is scrolled out of sight or has no
    // member is still recorded, the latter with an empty label.
    widgets::mark_item("tarjeta-" + std::to_string(slot), label);
    if (!ImGui::IsRectVisible(min, max)) return response;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, widgets::draw_color(theme::Card), 14);
    // A slot without a member leaves the bare card, and its response is still returned.
    if (found == state.members.end()) return response;
    const RoomMemberView& member = found->second;

    const CameraPicture* camera = member_camera_frame(state, slot);
    if (camera) {
        widgets::paint_texture_cover(draw, camera->texture, min, max, 14);
    } else {
        if (member.backdrop_texture) {
            widgets::paint_texture_cover(draw, *member.backdrop_texture, min, max, 14);
            draw->AddRectFilled(min, max, black(64), 14);
        }
        // The avatar takes 42 % of the shorter side, held between 40 and 112: a 320 × 180 tile
        // gives 75.6, one 80 high would give 33.6 and gets 40, and one 300 high would give 126 and
        // gets 112.
        const float d = std::clamp(0.42f * std::min(max.x - min.x, max.y - min.y), 40.f, 112.f);
        const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2 - 8);
        // Inset as the avatar widget insets its picture, without its ring.
        widgets::paint_avatar(draw, ImVec2(centre.x - d / 2 + 3, centre.y - d / 2 + 3),
                              ImVec2(centre.x + d / 2 - 3, centre.y + d / 2 - 3), member_picture(member), member.name());
    }
    paint_name_plate(state, draw, min, max, slot, member, label);

    if (member.talking) {
        const theme::Rgba accent = theme_color(theme::Accent);
        // Two outlines make the glow: a faint one 4 thick just outside the edge, then the full
        // accent 2 thick just inside it.
        draw->AddRect(ImVec2(min.x - 1, min.y - 1), ImVec2(max.x + 1, max.y + 1),
                      widgets::draw_color(theme::scaled(accent, 0.22f)), 17, 0, 4);
        draw->AddRect(ImVec2(min.x + 1, min.y + 1), ImVec2(max.x - 1, max.y - 1), widgets::draw_color(accent), 14, 0, 2);
    }

    // A share outranks the camera here, so a tile shows one badge and one hint at most. The own
    // tile skips this branch and can still offer its camera.
    if (!own && member.share) {
        corner_badge(draw, ImVec2(min.x + 8, min.y + 8), stage_icons::WATCH, theme::Accent);
        widgets::pointing_hand(response);
        widgets::hover_text(response, tr("Watch their screen"));
    } else if (camera) {
        // 38 is the badge's width of 30 plus the same margin of 8 that the other corner uses.
        if (response.hovered) corner_badge(draw, ImVec2(max.x - 38, min.y + 8), stage_icons::FILL, theme::Text);
        widgets::pointing_hand(response);
        widgets::hover_text(response, tr("Enlarge the camera"));
    }
    return response;
}

void camera_strip_ui(RoomScreenState& state, float max_height) {
    const std::uint16_t own = own_slot(state);
    std::vector<std::uint16_t> slots;
    for (const auto& [slot, member] : state.members)
        if (member_camera_frame(state, slot)) slots.push_back(slot);
    // Has to come before the layout: tiles.front() below needs at least one tile.
    if (slots.empty()) return;
    // Moves the own slot to the front and leaves the others in their order: 1, 2, 4 with own slot
    // 2 becomes 2, 1, 4.
    std::stable_partition(slots.begin(), slots.end(), [&](std::uint16_t s) { return s == own; });
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const std::vector<Box> tiles = camera_row(slots.size(), at.x, at.y, width, max_height);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const Box& b = tiles[i];
        // The click is handled inside the loop. It may change the watched list and the focus, but
        // the loop runs over the local slots and tiles, so the rest of the row is unaffected.
        if (member_tile_ui(state, ImVec2(b.x, b.y), ImVec2(b.right(), b.bottom()), slots[i]).clicked)
            member_tile_clicked(state, slots[i]);
    }
    // The tiles are placed at absolute positions and do not move the cursor, so this reserves
    // their height. ImGui adds its item spacing after the Dummy, hence the subtraction: for tiles
    // 90 high and a spacing of 4, 98 + 4 gives 90 + 12.
    ImGui::Dummy(ImVec2(width, tiles.front().h + 12 - ImGui::GetStyle().ItemSpacing.y));
}

SourceArea screen_source_area(const RoomScreenState& state, std::uint16_t slot) {
    const auto zoom = state.screen_zooms.find(slot);
    if (zoom == state.screen_zooms.end() || state.controlling == slot) return {};
    // The lower limit of 1 also keeps half at 0.5 or less, without which the clamps below would
    // get a lower bound above the upper one.
    const float z = std::clamp(zoom->second.zoom, 1.f, 8.f);
    const float half = 0.5f / z;
    // Keeps the window inside the picture by moving its centre. Zoom 4 gives half = 0.125, so a
    // centre at 0.1 moves to 0.125 and shows 0 to 0.25; at zoom 1 the centre can only be 0.5.
    const float x = std::clamp(zoom->second.centre_x, half, 1 - half);
    const float y = std::clamp(zoom->second.centre_y, half, 1 - half);
    return {x - half, y - half, x + half, y + half};
}

ScreenPicture paint_screen_picture(RoomScreenState& state, ImVec2 min, ImVec2 max, std::uint8_t radius,
                                   std::uint16_t slot) {
    const float corner_radius = radius;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const auto texture = state.screen_textures.find(slot);
    const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
    if (texture == state.screen_textures.end() || !texture->second) {
        draw->AddRectFilled(min, max, widgets::draw_color(theme::Surface), corner_radius);
        widgets::paint_spinner(draw, ImVec2(centre.x, centre.y - 14), theme_color(theme::Text3), 11);
        widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Proportional, 13), ImVec2(centre.x, centre.y + 16),
                                   theme_color(theme::Text3), tr("Waiting for the picture"));
        return {};
    }
    // Black fills the whole rectangle first and stays visible as bars where the picture does not
    // reach.
    draw->AddRectFilled(min, max, black(255), corner_radius);
    const SourceArea area = screen_source_area(state, slot);
    const ImVec2 uv0(area.u0, area.v0), uv1(area.u1, area.v1);
    const gui::Texture& t = texture->second;
    // The smaller ratio fits the whole picture in: 1920 × 1080 in 800 × 600 becomes 800 × 450,
    // with bars of 75 above and below. The full texture's size serves for a zoomed picture too,
    // because the source area takes the same fraction of both sides and so keeps the proportions.
    const float scale = std::min((max.x - min.x) / static_cast<float>(t.width()),
                                 (max.y - min.y) / static_cast<float>(std::max(t.height(), 1)));
    const ImVec2 size(static_cast<float>(t.width()) * scale, static_cast<float>(t.height()) * scale);
    const ImVec2 pmin(centre.x - size.x / 2, centre.y - size.y / 2), pmax(centre.x + size.x / 2, centre.y + size.y / 2);
    draw->AddImageRounded(t.id(), pmin, pmax, uv0, uv1, IM_COL32_WHITE, corner_radius);
    // The rectangle returned is the picture's own, without the bars.
    return {true, pmin, pmax};
}

bool sharer_chip_ui(const MemberMap& members, std::uint16_t slot) {
    const auto found = members.find(slot);
    if (found == members.end()) return false;
    const RoomMemberView& member = found->second;
    const gui::FontId font = widgets::font_for(gui::Family::Medium, 13);
    // The name counts for 140 at most. The other 72 are 38 on the left for the avatar and 34 on
    // the right for the icon, so a name 200 wide gives a chip of 212 and is elided when painted.
    const float nw = std::min(widgets::text_size(font, member.name()).x, 140.f);
    const widgets::Response r = widgets::allocate(member_widget_id("chip-compartiendo", slot), ImVec2(nw + 72, 34),
                                                  widgets::Sense::Click);
    if (r.visible) {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(r.min, r.max, widgets::draw_color(r.hovered ? theme::Surface3 : theme::Surface2), 10);
        draw->AddRect(r.min, r.max, widgets::draw_color(theme::LineStrong), 10, 0, 1);
        const float middle = (r.min.y + r.max.y) / 2;
        // Painted in place: an avatar widget would take a place of its own in the row.
        const ImVec2 a(r.min.x + 6, middle - 12);
        widgets::paint_avatar(draw, ImVec2(a.x + 3, a.y + 3), ImVec2(a.x + 21, a.y + 21), member_picture(member),
                              member.name());
        if (member.talking) draw->AddCircle(ImVec2(a.x + 12, a.y + 12), 11, widgets::draw_color(theme::Accent), 48, 2);
        widgets::draw_text(draw, font, ImVec2(r.min.x + 38, middle - 9), theme_color(theme::Text),
                           widgets::elide_to_width(font, member.name(), nw));
        glyph_centred(draw, stage_icons::WATCH, 16, ImVec2(r.max.x - 18, middle), theme_color(theme::Accent));
    }
    widgets::mark_item("compartiendo-" + std::to_string(slot), member.name());
    widgets::pointing_hand(r);
    widgets::hover_text(r, tr("Watch their screen"));
    return r.clicked;
}

}  // namespace tolvenar::room_screen
