/*
 * Draws one member of the call as an ImGui row and hands back what the user picked. The functions
 * before member_row turn room state into plain values such as indicators, status text and
 * decoration time; member_row asks them again on each draw and paints the answers, so nothing
 * about the row is cached here. Order matters inside a draw: hit areas come before the paint that
 * depends on hover, the indicators take their space from the right before the name gets what is
 * left, and the menus run last so that a pick in them replaces the row's own result.
 */
#include "room_screen/member_row.h"

#include "decor/painters.h"
#include "theme/draw_list_painter.h"
#include "i18n/i18n.h"
#include "levels/level_pill.h"
#include "room_screen/chat/member_tags.h"
#include "room_screen/people_icons.h"
#include "room_screen/shared_operations.h"
#include "room_screen/stage/tiles.h"
#include "room_screen/watched_screens.h"
#include "widgets/animated_image.h"
#include "widgets/avatars.h"
#include "widgets/interaction.h"
#include "widgets/labels.h"
#include "widgets/popup_opener.h"
#include "widgets/profile_card.h"
#include "widgets/test_marks.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tolvenar::room_screen {

namespace {

using theme::theme_color;

// The delay asked for between frames while a decoration moves, about 30 a second; input or another
// row can still cause an earlier draw.
constexpr auto DECOR_REPAINT = std::chrono::milliseconds(33);
// RowDecorTime::t in the header starts from the same 2.6 and the tests expect it, so the values
// change together.
constexpr float FIXED_POSE = 2.6f;  // the decoration's time while nothing draws attention

// Hashes the slot's two bytes with the salt's id as seed, so one salt gives each row its own id.
// GetID also depends on the current window's id stack: the same call made inside a popup would
// give another id, which is why the row computes its popup ids before a menu begins.
ImGuiID slot_id(const char* salt, std::uint16_t slot) { return ImHashData(&slot, sizeof slot, ImGui::GetID(salt)); }

void draw_glyph(ImDrawList* draw, ImVec2 centre, const char* glyph, theme::Slot color) {
    widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 17), centre, theme_color(color), glyph);
}

// The three connection bars in a box centred on the point.
void paint_link_bars(ImDrawList* draw, ImVec2 centre, std::uint16_t rtt_ms) {
    const std::array<theme::Slot, 3> colors = link_bar_colors(rtt_ms);
    const float heights[3] = {5, 8, 11};
    for (int i = 0; i < 3; ++i) {
        // Bars are 3 wide at a step of 5, so the three span 13 and start 6.5 left of the centre.
        // They share a baseline 6 below it, and the tallest, 11 high, ends 5 above.
        const float left = centre.x - 6.5f + static_cast<float>(i) * 5;
        const float bottom = centre.y + 6;
        draw->AddRectFilled(ImVec2(left, bottom - heights[i]), ImVec2(left + 3, bottom),
                            widgets::draw_color(theme_color(colors[static_cast<std::size_t>(i)])), 1);
    }
}

// Moving pictures are used just while the member talks, the GIF before the talking picture. That
// choice is made before a frame is asked for, so a GIF with no frame ready falls back to the still
// avatar and not to the talking picture. Null means there is no picture at all. The pointer is
// borrowed, for use in the same draw.
const gui::Texture* row_picture(const RoomMemberView& member) {
    if (member.talking) {
        const auto& animated = member.talking_gif ? member.talking_gif : member.talking_picture;
        if (animated)
            if (const widgets::AnimatedFrame* frame = widgets::animated_frame_now(*animated)) return &frame->texture;
    }
    return member.avatar() ? &*member.avatar() : nullptr;
}

}  // namespace

// The limits are exclusive: 119 ms still lights three bars, 120 lights two, 250 lights one. Index
// 0 is the leftmost and shortest bar, and Surface4 stands for an unlit one.
std::array<theme::Slot, 3> link_bar_colors(std::uint16_t rtt_ms) {
    if (rtt_ms < 120) return {theme::Accent, theme::Accent, theme::Accent};
    if (rtt_ms < 250) return {theme::Warning, theme::Warning, theme::Surface4};
    return {theme::Danger, theme::Surface4, theme::Surface4};
}

// The order of the calls to add is the order on screen, starting at the right end. Voice, share,
// music and link add at most one entry each, which is what the four places of the array rest on; a
// fifth independent indicator needs a larger array.
RowIndicators row_indicators(const RoomScreenState& state, std::uint16_t slot) {
    RowIndicators out;
    const auto found = state.members.find(slot);
    if (found == state.members.end()) return out;
    const RoomMemberView& member = found->second;
    auto add = [&](RowIndicator indicator) { out.items[out.count++] = indicator; };
    // One voice state at most: a member both deafened and muted shows Deafened alone, and a muted
    // one never shows as talking.
    if (member.deafened) add(RowIndicator::Deafened);
    else if (member.muted) add(RowIndicator::Muted);
    else if (member.talking) add(RowIndicator::Talking);
    if (member.share) add(is_watched(state, slot) ? RowIndicator::Watched : RowIndicator::Sharing);
    if (member.music) add(RowIndicator::Music);
    // What counts is that link_direct has a value, not which one: false is a relayed link and
    // still gets its bars.
    if (member.link_direct && slot != state.host_slot) add(RowIndicator::Link);
    return out;
}

// The order of the tests is the priority. A host who plays music reads as music, and one who
// shares as well reads as sharing.
std::optional<RowStatus> row_status(const RoomScreenState& state, std::uint16_t slot) {
    const auto found = state.members.find(slot);
    if (found == state.members.end()) return std::nullopt;
    const RoomMemberView& member = found->second;
    const bool is_self = slot == own_slot(state);
    // Must stay ahead of the sharing lines, or a watched share would still invite a click to
    // watch.
    if (is_watched(state, slot)) return RowStatus{std::string(tr("Watching their screen")), theme::Accent};
    if (!is_self && member.share) return RowStatus{std::string(tr("Sharing · click to watch")), theme::Accent};
    if (is_self && member.share) return RowStatus{std::string(tr("Sharing screen")), theme::Accent};
    if (member.music) return RowStatus{tr_format("Music · {app}", {{"app", *member.music}}), theme::Accent};
    if (slot == state.host_slot) return RowStatus{std::string(tr("Host")), theme::Text3};
    return std::nullopt;
}

RowDecorTime row_decor_time(bool pointer_over, bool talking, const wire::Decor& decor, double ui_time) {
    if (!pointer_over && !talking) return {FIXED_POSE, false};
    // Wrapping at an hour keeps the number small enough for a float to hold fine steps: 18007.25 s
    // becomes 7.25. The time runs even for a decoration that does not move; that one just asks for
    // no frames.
    return {static_cast<float>(std::fmod(ui_time, 3600.0)), widgets::decor_animates(decor)};
}

MemberAction member_row(RoomScreenState& state, gui::GuiContext& context, std::uint16_t slot) {
    const auto found = state.members.find(slot);
    // An unknown slot leaves before the layout or row_rects is touched, so it takes up no space.
    if (found == state.members.end()) return MemberAction::None;
    RoomMemberView& member = found->second;
    const bool is_self = slot == own_slot(state);
    const bool watching = is_watched(state, slot);
    const bool sharing_other = !is_self && member.share.has_value();
    const wire::Decor decor = member_decor(state, slot);
    const std::optional<MemberTag> tag = member_tag(state, slot);
    // The own level has a field of its own, while the others' come from a map that may lack the
    // slot. No value leaves out both the badge and the space reserved for it.
    const std::optional<std::uint32_t> level = [&]() -> std::optional<std::uint32_t> {
        if (is_self) return state.own_level;
        if (auto known = state.member_levels.find(slot); known != state.member_levels.end()) return known->second;
        return std::nullopt;
    }();

    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.f);
    const ImVec2 row_min = at, row_max(at.x + width, at.y + MEMBER_ROW_HEIGHT);
    const float centre_y = at.y + MEMBER_ROW_HEIGHT / 2;
    // Screen coordinates, written anew on each draw.
    state.row_rects[slot] = RowRect{row_min.x, row_min.y, row_max.x, row_max.y};

    // Two ids for one menu, so that it can open under the button or at the pointer.
    const ImGuiID button_menu = slot_id("menu-mas", slot), context_menu = slot_id("menu-fila", slot);
    // An open popup takes the hover away from the window, so its state is asked for separately to
    // keep the row lit while the menu is in use.
    const bool menu_open = !is_self && (ImGui::IsPopupOpen(button_menu, ImGuiPopupFlags_None) ||
                                        ImGui::IsPopupOpen(context_menu, ImGuiPopupFlags_None));
    // Tests the bare rectangle because the button and the picture take the hover from the row's
    // own item; this stays true over them too.
    const bool pointer_over = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(row_min, row_max);
    const bool hot = !is_self && (pointer_over || menu_open);

    // Decorations move only while someone looks at the row or the member talks.
    const RowDecorTime decor_time = row_decor_time(pointer_over, member.talking, decor, widgets::ui_time());
    // Each request is for one later frame and is renewed by the draw it causes, so the motion ends
    // by itself once the row no longer asks.
    if (decor_time.repaints) widgets::request_repaint_after(context, DECOR_REPAINT);
    const auto [first, second] = decor::wearer_colors(decor, member.card_colors());

    // Background.
    theme::DrawListPainter painter(draw);
    // The draw list paints in call order, so the plate has to come before the highlight that lies
    // over it.
    if (decor.plate != 0)
        decor::paint_name_plate(painter, decor.plate, row_min, row_max, theme_color(theme::Surface), {first, second},
                                decor_time.t);
    if (watching) {
        draw->AddRectFilled(row_min, row_max, widgets::draw_color(theme::scaled(theme_color(theme::Accent), 0.1f)), 10);
        draw->AddRect(ImVec2(row_min.x + 0.5f, row_min.y + 0.5f), ImVec2(row_max.x - 0.5f, row_max.y - 0.5f),
                      widgets::draw_color(theme::scaled(theme_color(theme::Accent), 0.45f)), 10, 0, 1);
    } else if (pointer_over || menu_open) {
        // Over a plate the hover is a thin veil, which lets the plate show through where the plain
        // fill would cover it.
        const theme::Rgba fill = decor.plate != 0 ? theme::Rgba{14, 14, 14, 14} : theme_color(theme::Surface2);
        draw->AddRectFilled(row_min, row_max, widgets::draw_color(fill), 10);
    }

    // The more-options button and the picture sense before the row, so
    // that a click on them is theirs alone.
    widgets::Response more;
    // A 28 by 28 target whose right side stays 8 from the row's edge. The own row keeps the
    // default response and returns before the button is painted.
    const ImVec2 more_centre(row_max.x - 22, centre_y);
    if (!is_self)
        more = widgets::interact(slot_id("mas", slot), ImVec2(more_centre.x - 14, centre_y - 14),
                                 ImVec2(more_centre.x + 14, centre_y + 14), widgets::Sense::Click);
    const ImVec2 content_min(row_min.x + 6, row_min.y + 6);
    const ImVec2 square_min(content_min.x, centre_y - 19), square_max(content_min.x + 38, centre_y + 19);
    const widgets::Response picture =
        widgets::interact(slot_id("foto", slot), square_min, square_max, widgets::Sense::Click);
    const widgets::Response row = widgets::interact(slot_id("fila", slot), row_min, row_max, widgets::Sense::Click);
    const std::optional<RowStatus> status = row_status(state, slot);
    const std::string name = is_self ? tr_format("{name} (you)", {{"name", member.name()}}) : member.name();
    // The mark joins name and status, for instance "Ana, Host".
    widgets::mark_item("fila-" + std::to_string(slot), status ? name + ", " + status->text : name);
    if (!is_self) widgets::mark_area("mas-opciones-" + std::to_string(slot), menu_open ? "open" : "", more.min, more.max);

    if (sharing_other && !more.hovered && row.hovered) {
        widgets::hover_text(row, watching ? tr("Stop watching their screen") : tr("Watch their screen"));
        widgets::pointing_hand(row);
    }

    // The picture with its talking ring.
    widgets::paint_avatar(draw, ImVec2(square_min.x + 3, square_min.y + 3), ImVec2(square_max.x - 3, square_max.y - 3),
                          row_picture(member), member.name());
    const ImVec2 square_centre((square_min.x + square_max.x) / 2, centre_y);
    // The eased value is the ring's opacity, so the ring fades out after the talking stops instead
    // of vanishing at once.
    const float ring = widgets::animate_bool(slot_id("hablando", slot), member.talking, 0.12f);
    if (ring > 0)
        draw->AddCircle(square_centre, 18, widgets::draw_color(theme::scaled(theme_color(theme::Accent), ring)), 32, 2);
    decor::paint_avatar_frame(painter, decor.frame, square_centre.x, square_centre.y, 19, {first, second},
                              decor_time.t);
    widgets::pointing_hand(picture);
    widgets::hover_text(picture, tr("View profile"));

    // Indicators, right to left.
    float x = is_self ? row_max.x - 10 : more_centre.x - 14 - 4;
    const RowIndicators indicators = row_indicators(state, slot);
    for (std::size_t i = 0; i < indicators.count; ++i) {
        const ImVec2 c(x - 8, centre_y);
        switch (indicators.items[i]) {
        case RowIndicator::Deafened: draw_glyph(draw, c, ICON_DEAFENED, theme::DangerText); break;
        case RowIndicator::Muted: draw_glyph(draw, c, ICON_MUTED, theme::DangerText); break;
        case RowIndicator::Talking: widgets::paint_sound_bars(draw, c.x, c.y, 14, theme_color(theme::Accent)); break;
        case RowIndicator::Watched: draw_glyph(draw, c, ICON_WATCHING, theme::Accent); break;
        case RowIndicator::Sharing: draw_glyph(draw, c, ICON_SHARING, theme::Accent); break;
        case RowIndicator::Music: draw_glyph(draw, c, ICON_MUSIC, theme::Accent); break;
        case RowIndicator::Link: {
            // Link is listed just when link_direct has a value, so reading it for the text below
            // is valid.
            paint_link_bars(draw, c, member.link_rtt_ms);
            const widgets::Response link = widgets::interact(slot_id("enlace", slot), ImVec2(c.x - 9, c.y - 9),
                                                             ImVec2(c.x + 9, c.y + 9), widgets::Sense::Hover);
            widgets::hover_text(link, tr_format(*member.link_direct ? "Direct connection · {ms} ms"
                                                                    : "Through a relay · {ms} ms",
                                                {{"ms", member.link_rtt_ms}}));
            break;
        }
        }
        x -= 22;
    }

    // Name, tag, level and status.
    const float name_x = content_min.x + 38 + 10;
    // x now stands left of the last indicator. In a row from 10 to 268 with the button, name_x is
    // 64: without indicators 228 - 64 - 4 leaves 160, with four of them 72. The floor of 40 keeps
    // a narrow row from passing a negative width.
    const float available = std::max(x - name_x - 4, 40.f);
    const float name_top = status ? centre_y - 17 : centre_y - 9;
    // Space for tag and level is taken from the name, so a long name is cut short and they stay
    // visible. The 24 matches the step made after painting the tag.
    float reserve = tag ? 24 : 0;
    if (level) reserve += levels::measure_level_text(*level).x + 16.8f + 5;
    // The styled name takes the wearer's colours, the card's when the decoration has none.
    const ImVec2 name_size = decor::paint_styled_name(
        painter, ImVec2(name_x, name_top), name, 14, gui::TextFont{gui::Family::Medium, 14}, theme_color(theme::Text),
        decor::name_look(decor, {first, second}), decor_time.t, std::max(available - reserve, 1.f));
    float after = name_x + name_size.x;
    const float name_middle = name_top + name_size.y / 2;
    if (tag) {
        paint_member_tag(slot_id("fila", slot), after, name_middle, *tag);
        after += 24;
    }
    if (level) widgets::level_badge_ui(slot_id("fila", slot), after, name_middle, *level);
    if (status) {
        // Nothing else stands on the second line, so the status may use the full width without the
        // reserve.
        const gui::FontId font = widgets::font_for(gui::Family::Proportional, 12);
        widgets::draw_text(draw, font, ImVec2(name_x, name_top + 19), theme_color(status->color),
                           widgets::elide_to_width(font, status->text, available));
    }

    // The parts were placed by absolute position. Going back to the corner and claiming exactly
    // one row makes the next row start below this one, whatever the widgets did to the cursor.
    ImGui::SetCursorScreenPos(row_min);
    ImGui::ItemSize(ImVec2(width, MEMBER_ROW_HEIGHT));
    // The own row ends here, without button or menus; opening the card is its one action.
    if (is_self) return picture.clicked ? MemberAction::OpenCard : MemberAction::None;

    // The more-options button.
    if (more.hovered) draw->AddRectFilled(more.min, more.max, widgets::draw_color(theme_color(theme::Surface4)), 6);
    const theme::Slot glyph_color = more.hovered ? theme::Text : hot ? theme::Text2 : theme::Text3;
    widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 19), more_centre, theme_color(glyph_color),
                               ICON_MORE);
    widgets::hover_text(more, tr("More options"));

    MemberAction result = MemberAction::None;
    // The picture goes first, and a click on the rest of the row counts just for someone else's
    // share.
    if (picture.clicked) result = MemberAction::OpenCard;
    else if (sharing_other && row.clicked) result = MemberAction::ToggleWatch;

    // The same menu from the button and as the row's context menu.
    widgets::toggle_popup(more, button_menu);
    // Uses the bare rectangle, so a right click works on the picture and the button as well.
    if (pointer_over && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ImGui::OpenPopupEx(context_menu);
    const MemberMenuFlags flags = member_menu_flags(state, slot);
    auto menu = [&](ImGuiID id, ImVec2 anchor) {
        if (!ImGui::IsPopupOpen(id, ImGuiPopupFlags_None)) return;
        // The anchor is applied when the menu appears. The context menu's anchor is read from the
        // pointer on each draw, so without this condition the menu would follow the mouse.
        ImGui::SetNextWindowPos(anchor, ImGuiCond_Appearing);
        // EndPopup may be called just when this returned true, hence the early return.
        if (!ImGui::BeginPopupEx(id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                         ImGuiWindowFlags_NoSavedSettings))
            return;
        const MemberAction picked = member_menu_ui(member, state.audio.get(), flags);
        // A pick replaces the click result found above and closes the menu in the same draw.
        if (picked != MemberAction::None) {
            result = picked;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    };
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    menu(button_menu, ImVec2(more.min.x, more.max.y + 4));
    menu(context_menu, ImVec2(pointer.x + 4, pointer.y + 4));
    // Runs after both menus, so a pick that closed the popup in this draw has already taken
    // effect.
    widgets::remember_popup(button_menu);
    return result;
}

}  // namespace tolvenar::room_screen
