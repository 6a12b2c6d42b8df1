/*
 * Draws the call's controls in three forms: the full bar at the bottom of an area, a plain row of
 * buttons, and a small pill with a name and the status. For the full bar, sizes are chosen first,
 * then turned into corners, and drawing follows those places, so they can be asked for without
 * drawing. Looks come from the room state. Clicks either change that state or leave through the
 * outcome and the flags, and the bar and the row apply them only after their drawing is done.
 */
#include "room_screen/callbar/call_bar.h"

#include "audio/devices.h"
#include "i18n/i18n.h"
#include "room_screen/callbar/bar_paint.h"
#include "room_screen/callbar/call_icons.h"
#include "room_screen/camera_controls.h"
#include "room_screen/shared_operations.h"
#include "theme/theme_colors.h"
#include "widgets/buttons.h"
#include "widgets/interaction.h"
#include "widgets/popup_opener.h"
#include "widgets/test_marks.h"

#include <imgui_internal.h>

#include <algorithm>

namespace tolvenar::room_screen {

namespace {

using theme::Rgba;
using theme::theme_color;
using widgets::Response;

constexpr float BUTTON_HEIGHT = 46;
constexpr float CARET_WIDTH = 24;
constexpr float SLOT_WIDTH = 9;
constexpr float BUTTON_RADIUS = 15;
constexpr float HOVER_SECONDS = 0.1f;
constexpr float MENU_WIDTH = 260;

struct DockColors {
    Rgba base, hovered, glyph;
};

// 0 neutral, 1 ghost, 2 danger-soft, 3 and above accent-soft.
DockColors dock_colors(std::uint8_t kind) {
    const Rgba danger = theme_color(theme::Danger), accent = theme_color(theme::Accent);
    switch (kind) {
    case 0: return {theme_color(theme::Surface3), theme_color(theme::Surface4), theme_color(theme::Text)};
    case 1: return {Rgba{}, theme_color(theme::Surface3), theme_color(theme::Text2)};
    case 2: return {theme::scaled(danger, 0.16f), theme::scaled(danger, 0.26f), theme_color(theme::DangerText)};
    default: return {theme_color(theme::AccentSoft), theme::scaled(accent, 0.22f), accent};
    }
}

// One button's look for a single frame, filled in from the state; kind is the number dock_colors
// understands.
struct DockButton {
    const char* glyph = "";
    bool crossed = false;
    std::uint8_t kind = 0;
    std::string tooltip;
    bool fill = true;  // false: only the hover veil (the microphone in its group)
};

Response dock_button(const DockButton& b, ImVec2 min, float side) {
    // The ID is made from the glyph, so two buttons of the bar must not share one. Headphones and
    // camera keep their glyph and are crossed out instead, while the microphone's ID changes along
    // with its glyph when muted.
    const ImGuiID id = ImGui::GetID((std::string("dock") + b.glyph).c_str());
    const Response r = widgets::interact(id, min, ImVec2(min.x + side, min.y + BUTTON_HEIGHT), widgets::Sense::Click);
    if (!r.visible) return r;
    const DockColors colors = dock_colors(b.kind);
    // Runs from 0 to 1 within a tenth of a second of hovering, and back. The key is derived from
    // the button's ID, so each button fades on its own.
    const float t = widgets::animate_bool(ImHashStr("hover", 0, id), r.hovered, HOVER_SECONDS);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (b.fill) {
        const Rgba fill = theme::lerp(colors.base, colors.hovered, t);
        if (fill.a > 0) draw->AddRectFilled(r.min, r.max, widgets::draw_color(fill), BUTTON_RADIUS);
    } else if (t > 0) {
        // Without a fill the group's background shows through, and hovering lays at most 10 out of
        // 255 of white over it; halfway through the fade it is 5.
        draw->AddRectFilled(r.min, r.max, widgets::draw_color(white_veil(10 * t)), BUTTON_RADIUS);
    }
    paint_glyph(draw, widgets::font_for(gui::Family::Icons, 20), r.centre(), colors.glyph, b.glyph, b.crossed);
    widgets::pointing_hand(r);
    widgets::hover_text(r, b.tooltip);
    return r;
}

std::string with_key(std::string_view text, const std::optional<std::string>& key) {
    std::string out(text);
    // With a key "M" the text "Mute me" becomes "Mute me  ·  M"; without one it stays as it is.
    if (key) out += "  ·  " + *key;
    return out;
}

// The microphone's look: kind, glyph and tooltip.
DockButton microphone_button(const RoomScreenState& state, const CallBarKeys& keys) {
    DockButton b;
    // The group paints one background behind the microphone and its caret; a fill here would cover
    // half of it.
    b.fill = false;
    // Muting is tested first, so a muted microphone looks muted and offers to unmute even when
    // push to talk is set.
    if (state.muted) {
        b.kind = 2;
        b.glyph = ICON_MICROPHONE_OFF;
        b.tooltip = with_key(tr("Unmute"), keys.mute);
    } else if (keys.push_to_talk) {
        // The own member may be absent from the map; the button then looks idle. While talking it
        // takes the accent, which the group's background follows too.
        const auto own = state.members.find(own_slot(state));
        const bool talking = own != state.members.end() && own->second.talking;
        b.kind = talking ? 3 : 0;
        b.glyph = ICON_MICROPHONE;
        b.tooltip = tr_format("Push to talk: hold {key}. Click to mute.", {{"key", *keys.push_to_talk}});
    } else {
        b.glyph = ICON_MICROPHONE;
        b.tooltip = with_key(tr("Mute me"), keys.mute);
    }
    return b;
}

constexpr float MENU_PADDING = 8, MENU_ROW = 32;

float menu_heading_height() { return widgets::text_size(widgets::font_for(gui::Family::Semibold, 12), "Ag").y; }

// Where the menu's bottom-left corner sits: just above the caret.
ImVec2 menu_anchor(ImVec2 caret_min) { return ImVec2(caret_min.x, caret_min.y - 6); }

// The device menu over the caret: "System default", then each device, in
// rows stacked without spacing so that their places can be worked out.
void device_menu(const RoomScreenState& state, const settings_store::Stored& settings, RoomUiOutcome& outcome) {
    // Both values are popped right after BeginPopup, which has read them by then. This also keeps
    // the style stack balanced on the early return and leaves the contents with the usual style.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(MENU_PADDING, MENU_PADDING));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 12);
    // A height of 0 lets the window fit its rows, however many devices there are.
    ImGui::SetNextWindowSize(ImVec2(MENU_WIDTH, 0));
    const bool open = ImGui::BeginPopup("##microfonos");
    ImGui::PopStyleVar(2);
    if (!open) return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    widgets::draw_text(draw, widgets::font_for(gui::Family::Semibold, 12), at, theme_color(theme::Text3),
                       tr("Microphone"));
    const float width = MENU_WIDTH - 2 * MENU_PADDING;
    const gui::FontId label_font = widgets::font_for(gui::Family::Medium, 13);
    const gui::FontId check_font = widgets::font_for(gui::Family::Icons, 14);
    float y = at.y + menu_heading_height() + 2;
    // Draws one row at y and moves y on, so the calls must come in the order the rows are to
    // appear. The result says whether the row was clicked.
    auto row = [&](std::string_view id, std::string_view label, bool selected) {
        // Given as a range because a string_view need not end in a null byte. The stored name
        // tells apart devices with the same label.
        ImGui::PushID(id.data(), id.data() + id.size());
        const Response r = widgets::interact(ImGui::GetID("fila"), ImVec2(at.x, y), ImVec2(at.x + width, y + MENU_ROW),
                                             widgets::Sense::Click);
        ImGui::PopID();
        // Advanced before the visibility test, so a row out of view still takes its place and the
        // later ones don't slide up.
        y += MENU_ROW;
        if (!r.visible) return r.clicked;
        if (r.hovered) draw->AddRectFilled(r.min, r.max, widgets::draw_color(theme_color(theme::Surface3)), 6);
        // The 40 are the left inset of 10 and 30 for the check mark; a menu of 260 has rows of 244
        // and leaves 204 for the label.
        const std::string shown = widgets::elide_to_width(label_font, label, width - 40);
        const ImVec2 size = widgets::text_size(label_font, shown);
        widgets::draw_text(draw, label_font, ImVec2(r.min.x + 10, std::round(r.centre().y - size.y / 2)),
                           theme_color(selected ? theme::Text : theme::Text2), shown);
        if (selected) {
            const ImVec2 check = widgets::text_size(check_font, ICON_CHECK);
            widgets::draw_text(draw, check_font, ImVec2(r.max.x - 14 - check.x, std::round(r.centre().y - check.y / 2)),
                               theme_color(theme::Accent), ICON_CHECK);
        }
        widgets::pointing_hand(r);
        return r.clicked;
    };
    if (row("predeterminado", tr("System default"), !settings.input_device)) {
        // An empty choice means the system default, matching the test for an absent input_device
        // on this row.
        outcome.input_choice = std::optional<std::string>();
        ImGui::CloseCurrentPopup();
    }
    // A stored device missing from the list leaves every row without a check: the default row is
    // checked only when nothing is stored. The loop goes on after a click, so the menu is complete
    // in its last frame.
    for (const InputDevice& device : state.input_devices)
        if (row(device.stored_name, device.label, settings.input_device == device.stored_name)) {
            outcome.input_choice = device.stored_name;
            ImGui::CloseCurrentPopup();
        }
    // The rows were placed by hand, so an item without height marks where they end and the window
    // grows to it. Any height here would push the rows up from where device_menu_row_centre
    // expects them.
    ImGui::SetCursorScreenPos(ImVec2(at.x, y));
    ImGui::Dummy(ImVec2(width, 0));
    ImGui::EndPopup();
}

// The group's background, the microphone without fill, the PTT badge and
// the caret with its menu; true when the microphone was clicked.
bool microphone_group(RoomScreenState& state, const settings_store::Stored& settings, const CallBarKeys& keys,
                      ImVec2 at, float s, RoomUiOutcome& outcome) {
    const DockButton mic = microphone_button(state, keys);
    const DockColors colors = dock_colors(mic.kind);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Painted before the button, as later shapes cover earlier ones. It spans the microphone and
    // the caret, so both seem to be one button and share the base colour.
    draw->AddRectFilled(at, ImVec2(at.x + s + CARET_WIDTH, at.y + BUTTON_HEIGHT), widgets::draw_color(colors.base),
                        BUTTON_RADIUS);
    const Response clicked = dock_button(mic, at, s);
    // Drawn after the button so that it lies over the glyph's lower edge; left out while muted,
    // when holding the key isn't what the button offers.
    if (keys.push_to_talk && !state.muted) {
        const ImVec2 c(at.x + s / 2, at.y + BUTTON_HEIGHT - 8);
        draw->AddRectFilled(ImVec2(c.x - 13, c.y - 6), ImVec2(c.x + 13, c.y + 6),
                            widgets::draw_color(theme_color(theme::Surface4)), 3);
        widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Medium, 9), c, theme_color(theme::Text2), "PTT");
    }
    const ImVec2 caret_min(at.x + s, at.y), caret_max(at.x + s + CARET_WIDTH, at.y + BUTTON_HEIGHT);
    const Response caret = widgets::interact(ImGui::GetID("microfono-lista"), caret_min, caret_max, widgets::Sense::Click);
    if (caret.hovered)
        draw->AddRectFilled(ImVec2(caret_min.x, caret_min.y + 6), ImVec2(caret_max.x, caret_max.y - 6),
                            widgets::draw_color(white_veil(10)), 6);
    widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 13),
                               ImVec2(caret.centre().x - 2, caret.centre().y), colors.glyph, ICON_CARET);
    widgets::pointing_hand(caret);
    widgets::hover_text(caret, tr("Choose microphone"));
    const ImGuiID menu = ImGui::GetID("##microfonos");
    // Taken before the toggle; comparing it with the state afterwards tells a menu that has just
    // opened from one that stays open.
    const bool was_open = ImGui::IsPopupOpen(menu, ImGuiPopupFlags_None);
    widgets::toggle_popup(caret, menu);
    // Each listing is a server round trip: only when the menu opens.
    if (!was_open && ImGui::IsPopupOpen(menu, ImGuiPopupFlags_None)) refresh_input_devices(state);
    if (ImGui::IsPopupOpen(menu, ImGuiPopupFlags_None))
        ImGui::SetNextWindowPos(menu_anchor(caret_min), ImGuiCond_Always, ImVec2(0, 1));
    device_menu(state, settings, outcome);
    widgets::remember_popup(menu);
    // The caret's click was dealt with here; the caller hears only of the microphone's.
    return clicked.clicked;
}

Response leave_button(ImVec2 at, float width, bool wide) {
    const ImGuiID id = ImGui::GetID("dock-salir");
    const Response r = widgets::interact(id, at, ImVec2(at.x + width, at.y + BUTTON_HEIGHT), widgets::Sense::Click);
    if (!r.visible) return r;
    const float t = widgets::animate_bool(ImHashStr("hover", 0, id), r.hovered, HOVER_SECONDS);
    const Rgba danger = theme_color(theme::Danger);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(r.min, r.max,
                        widgets::draw_color(theme::lerp(theme::scaled(danger, 0.14f), theme::scaled(danger, 0.24f), t)),
                        BUTTON_RADIUS);
    const gui::FontId glyph = widgets::font_for(gui::Family::Icons, 18);
    const Rgba ink = theme_color(theme::DangerText);
    // The wide form has the label starting at 33; with the 50 that call_bar_geometry adds to the
    // label's width, 17 remain on its right.
    if (wide) {
        widgets::draw_text_centred(draw, glyph, ImVec2(r.min.x + 19, r.centre().y), ink, ICON_LEAVE);
        const gui::FontId label = widgets::font_for(gui::Family::Semibold, 14);
        const std::string_view text = tr("Leave");
        const ImVec2 size = widgets::text_size(label, text);
        widgets::draw_text(draw, label, ImVec2(r.min.x + 33, std::round(r.centre().y - size.y / 2)), ink, text);
    } else {
        widgets::draw_text_centred(draw, glyph, r.centre(), ink, ICON_LEAVE);
    }
    widgets::pointing_hand(r);
    widgets::hover_text(r, tr("Leave the room"));
    widgets::mark_button("salir", widgets::TextButton{}, r);
    return r;
}

void separator(ImDrawList* draw, float x, float centre_y) {
    draw->AddLine(ImVec2(x, centre_y - 13), ImVec2(x, centre_y + 13),
                  widgets::draw_color(theme_color(theme::LineStrong)), 1);
}

}  // namespace

// Picks the wide form with a labelled Leave when it fits, otherwise a compact one with Leave as a
// plain button. The 16 taken off the area leave 8 on either side of the bar.
CallBarGeometry call_bar_geometry(float area_width, float leave_label_width) {
    CallBarGeometry g;
    const float avail = area_width - 16;
    // 422 is the wide bar without Leave: seven buttons of 46, seven gaps of 6 and 58 of fixed
    // parts. With a label 40 wide the bar needs 512, so an area of 528 is the narrowest that gets
    // it.
    g.wide = avail >= 422 + (leave_label_width + 50);
    if (g.wide) {
        g.button = 46;
        g.gap = 6;
        g.leave_width = leave_label_width + 50;
    } else {
        // A compact bar with buttons of 46 is 454 wide, and each of its eight buttons, Leave
        // included, gives up an eighth of what is missing. With 374 available, 80 are missing, the
        // buttons become 36 and the bar is 374 again. At 326 they reach 30 and shrink no further.
        g.button = std::max(46 - std::max(454 - avail, 0.f) * 0.125f, 30.f);
        g.gap = 4;
        g.leave_width = g.button;
    }
    // The 40 are two margins of 8 and the caret's 24; the 18 are the two separator slots.
    // call_bar_places lays out the same parts, so a change to one has to be made in both.
    g.width = 7 * g.gap + 7 * g.button + 40 + 18 + g.leave_width;
    return g;
}

CallBarPlaces call_bar_places(ImVec2 area_min, ImVec2 area_max, float leave_label_width) {
    CallBarPlaces p;
    const CallBarGeometry g = call_bar_geometry(area_max.x - area_min.x, leave_label_width);
    p.geometry = g;
    // Rounded so that the bar's left edge falls on a whole point: a bar of 512 in an area from 0
    // to 1000 starts at 244.
    const float x0 = std::round((area_min.x + area_max.x - g.width) / 2);
    const float y1 = area_max.y - 22;
    p.min = ImVec2(x0, y1 - g.height);
    p.max = ImVec2(x0 + g.width, y1);
    const float s = g.button, top = p.min.y + 8;
    float x = x0 + 8;
    p.microphone = ImVec2(x, top);
    p.caret = ImVec2(x + s, top);
    // The caret adjoins the microphone without a gap, so the first dock starts after both and one
    // gap.
    x += s + CARET_WIDTH + g.gap;
    for (std::size_t i = 0; i < p.docks.size(); ++i) {
        p.docks[i] = ImVec2(x, top);
        x += s + g.gap;
        // A 9-wide slot with its separator after the music and the settings.
        if (i == static_cast<std::size_t>(DockSlot::Music) || i == static_cast<std::size_t>(DockSlot::Settings)) {
            // x has already passed the gap, which is taken off again to reach the button's right
            // edge; 4.5 is the middle of the slot. With a gap of 6 the next button then starts 15
            // after this one.
            p.separators[i == static_cast<std::size_t>(DockSlot::Music) ? 0 : 1] = x - g.gap + 4.5f;
            x += SLOT_WIDTH;
        }
    }
    p.leave = ImVec2(x, top);
    return p;
}

// Counts up from the menu's bottom, which is fixed, so the heading's height doesn't matter. rows
// includes "System default", which is row 0. With the caret at y = 700 and three rows, the bottom
// is at 694, the first row starts at 590 and its centre is at 606.
ImVec2 device_menu_row_centre(ImVec2 caret_min, std::size_t rows, std::size_t row) {
    const ImVec2 corner = menu_anchor(caret_min);
    const float top = corner.y - MENU_PADDING - MENU_ROW * static_cast<float>(rows);
    return ImVec2(corner.x + MENU_WIDTH / 2, top + MENU_ROW * static_cast<float>(row) + MENU_ROW / 2);
}

// Uses the font and the text leave_button draws with; a different font there would make the label
// miss its space.
float leave_label_width() { return widgets::text_size(widgets::font_for(gui::Family::Semibold, 14), tr("Leave")).x; }

void call_bar_ui(RoomScreenState& state, ImVec2 area_min, ImVec2 area_max, const settings_store::Stored& settings,
                 const CallBarKeys& keys, RoomUiOutcome& outcome) {
    // Worked out anew each frame, so the bar follows the area's size and the translated label's
    // width.
    const CallBarPlaces p = call_bar_places(area_min, area_max, leave_label_width());
    const CallBarGeometry& g = p.geometry;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    paint_soft_shadow(draw, ImVec2(p.min.x, p.min.y + 12), ImVec2(p.max.x, p.max.y + 12), 22, 110, 36);
    draw->AddRectFilled(p.min, p.max, widgets::draw_color(theme_color(theme::Surface2)), 22);
    draw->AddRect(p.min, p.max, widgets::draw_color(theme_color(theme::LineStrong)), 22, 0, 1);
    const float s = g.button, centre_y = p.min.y + 8 + BUTTON_HEIGHT / 2;
    auto at = [&](DockSlot slot) { return p.docks[static_cast<std::size_t>(slot)]; };

    ImGui::PushID("barra-llamada");
    const bool mic = microphone_group(state, settings, keys, p.microphone, s, outcome);

    DockButton deafen;
    deafen.glyph = ICON_HEADPHONES;
    deafen.crossed = state.deafened;
    deafen.kind = state.deafened ? 2 : 0;
    deafen.tooltip = with_key(state.deafened ? tr("Undeafen") : tr("Deafen me"), keys.deafen);
    const Response deafen_response = dock_button(deafen, at(DockSlot::Deafen), s);
    const bool deafen_clicked = deafen_response.clicked;
    widgets::mark_area("ensordecer", deafen.tooltip, deafen_response.min, deafen_response.max);

    DockButton camera;
    camera.glyph = ICON_CAMERA;
    camera.crossed = !state.own_camera;
    camera.kind = state.own_camera ? 3 : 0;
    camera.tooltip = state.own_camera ? tr("Turn off the camera") : tr("Turn on the camera");
    const bool camera_clicked = dock_button(camera, at(DockSlot::Camera), s).clicked;

    DockButton share;
    share.glyph = ICON_SCREEN;
    // A share that is still starting already gets the accent; only the tooltip and the busy mark
    // tell it from a running one.
    share.kind = state.screen_share_stop || state.pending_share ? 3 : 0;
    share.tooltip = state.screen_share_stop ? tr("Stop sharing")
                    : state.pending_share   ? tr("Starting to share…")
                                            : tr("Share screen");
    const Response share_response = dock_button(share, at(DockSlot::Share), s);
    const bool share_clicked = share_response.clicked;
    widgets::TextButton share_mark;
    share_mark.busy = state.pending_share.has_value();
    widgets::mark_button("compartir-pantalla", share_mark, share_response);

    DockButton music;
    music.glyph = ICON_MUSIC;
    music.kind = state.music_share ? 3 : 0;
    music.tooltip = state.music_share ? tr("Stop sharing music") : tr("Listen together: share the music of a program");
    const bool music_clicked = dock_button(music, at(DockSlot::Music), s).clicked;

    DockButton chat;
    chat.glyph = ICON_CHAT;
    // Kind 4 falls under the default case of dock_colors and so looks the same as 3.
    chat.kind = state.chat_open ? 4 : 0;
    chat.tooltip = state.chat_open ? tr("Hide the chat") : tr("Show the chat");
    const Response chat_response = dock_button(chat, at(DockSlot::Chat), s);
    widgets::mark_button("chat", widgets::TextButton{}, chat_response);
    widgets::mark_area("chat-estado", chat.tooltip, chat_response.min, chat_response.max);
    const bool chat_clicked = chat_response.clicked;
    // Drawn after the button so that the dot lies on top of it, 9 in from the top right corner.
    if (!state.chat_open && state.unread_chat > 0)
        draw->AddCircleFilled(ImVec2(at(DockSlot::Chat).x + s - 9, at(DockSlot::Chat).y + 9), 4.5f,
                              widgets::draw_color(theme_color(theme::Danger)), 16);

    DockButton gear;
    gear.glyph = ICON_GEAR;
    gear.tooltip = tr("Settings");
    const Response gear_response = dock_button(gear, at(DockSlot::Settings), s);
    widgets::mark_button("ajustes-llamada", widgets::TextButton{}, gear_response);
    const bool settings_clicked = gear_response.clicked;
    for (float x : p.separators) separator(draw, x, centre_y);

    const bool leave_clicked = leave_button(p.leave, g.leave_width, g.wide).clicked;
    ImGui::PopID();

    // The clicks, once the whole bar is drawn.
    if (mic) click_microphone(state);
    if (deafen_clicked) click_deafen(state);
    if (camera_clicked) toggle_camera(state);
    // While a share is starting neither branch applies and the click does nothing.
    if (share_clicked) {
        if (state.screen_share_stop) stop_screen_share(state);
        else if (!state.pending_share) open_share_dialog(state);
    }
    if (music_clicked) click_music(state);
    if (chat_clicked) {
        state.chat_open = !state.chat_open;
        // Hiding the chat clears the count too, as its messages have been in view; new ones count
        // from zero.
        state.unread_chat = 0;
    }
    if (settings_clicked) outcome.open_settings = true;
    if (leave_clicked) click_leave(state, outcome);
    // Needed every frame and not just after a click; it follows click_leave so that it works on
    // the state that click left.
    keep_leave_confirmed(state, outcome);
}

StatusLine call_status_line_ui(const RoomScreenState& state) { return call_status_line(state); }

// Microphone and deafening act on the state right here, while Leave and Back only raise flags for
// the caller. The flags are never lowered here, so the caller has to reset them.
RowPlaces call_controls_row(RoomScreenState& state, float side, RowFlags& flags) {
    RowPlaces places;
    ImGui::PushID("fila-llamada");
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
    const bool mic = widgets::styled_button("microfono", state.muted ? ICON_MICROPHONE_OFF : ICON_MICROPHONE,
                                            state.muted ? tr("Unmute") : tr("Mute me"), state.muted ? 2 : 0, side)
                         .clicked;
    ImGui::SameLine();
    // The crossed headphones of the bar have no glyph of their own: the
    // row marks deafening by its colour.
    const bool deafen = widgets::styled_button("ensordecer", ICON_HEADPHONES,
                                               state.deafened ? tr("Undeafen") : tr("Deafen me"),
                                               state.deafened ? 2 : 0, side)
                            .clicked;
    // Right to left: Leave at the edge, Back before it.
    ImGui::SameLine();
    widgets::TextButton back;
    back.text = std::string(tr("Back"));
    back.icon = ICON_BACK;
    back.kind = 1;
    back.height = side;
    back.font_size = 14;
    back.corner_radius = 10;
    // The button is placed by its left edge but aligned to the right, so its width must be known
    // before it is drawn. The parts repeat the button's own: a label at font_size 14, the icon, a
    // gap of 7 and the padding.
    const float back_width = widgets::text_size(widgets::font_for(gui::Family::Semibold, 14), back.text).x +
                             widgets::text_size(widgets::font_for(gui::Family::Icons, 17), ICON_BACK).x + 7 +
                             widgets::text_button_padding(side);
    // The cursor plus the width left gives the right edge of the content wherever the first two
    // buttons ended. With that edge at 400, a side of 36 and a Back of 90, Leave starts at 364 and
    // Back at 268.
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    const float y = ImGui::GetCursorScreenPos().y;
    ImGui::SetCursorScreenPos(ImVec2(right - side, y));
    places.leave = widgets::styled_button("salir", ICON_LEAVE, tr("Leave"), 2, side);
    ImGui::SetCursorScreenPos(ImVec2(right - side - 6 - back_width, y));
    places.back = widgets::text_button(back);
    ImGui::PopStyleVar();
    ImGui::PopID();
    if (mic) click_microphone(state);
    if (deafen) click_deafen(state);
    if (places.leave.clicked) flags.leave = true;
    if (places.back.clicked) flags.back = true;
    return places;
}

namespace {

gui::FontId pill_name_font() { return widgets::font_for(gui::Family::Semibold, 13.5f); }
gui::FontId pill_line_font() { return widgets::font_for(gui::Family::Proportional, 11.5f); }

}  // namespace

float call_pill_row_height() {
    // At least 28, the height of the Back button: lines of 13 and 12 give 28, lines of 16 and 14
    // give 30.
    return std::max(widgets::text_size(pill_name_font(), "Ag").y + widgets::text_size(pill_line_font(), "Ag").y, 28.f);
}

// Paints the dot, the name over the status line and a Back button. There is no Leave here, so
// places.leave keeps its default.
RowPlaces call_pill_row(RoomScreenState& state, std::string_view name, RowFlags& flags) {
    RowPlaces places;
    ImGui::PushID("pildora-llamada");
    const StatusLine status = call_status_line(state);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const gui::FontId name_font = pill_name_font(), line_font = pill_line_font();
    const float name_h = widgets::text_size(name_font, "Ag").y, line_h = widgets::text_size(line_font, "Ag").y;
    const float height = call_pill_row_height();
    draw->AddCircleFilled(ImVec2(at.x + 4, at.y + height / 2), 3.5f, widgets::draw_color(theme_color(status.color)),
                          16);
    // The 34 are the button's 28 and a gap of 6; the texts give up another 14 for the dot. In a
    // pill 200 wide they start at 14, may be 152 wide and end 6 before the button.
    const float column_x = at.x + 8 + 6, column_w = std::max(width - 34, 0.f);
    const float text_top = at.y + (height - name_h - line_h) / 2;
    widgets::draw_text(draw, name_font, ImVec2(column_x, text_top), theme_color(theme::Text),
                       widgets::elide_to_width(name_font, name, column_w - 14));
    const std::string line = call_duration_text(call_elapsed(state)) + "  ·  " + status.text;
    const std::string shown = widgets::elide_to_width(line_font, line, column_w - 14);
    widgets::draw_text(draw, line_font, ImVec2(column_x, text_top + name_h), theme_color(theme::Text3), shown);
    places.line_min = ImVec2(column_x, text_top + name_h);
    // Measured on the shortened text, so the rectangle covers what is painted and not the full
    // line.
    places.line_max = ImVec2(column_x + widgets::text_size(line_font, shown).x, text_top + name_h + line_h);
    places.line = shown;
    ImGui::SetCursorScreenPos(ImVec2(at.x + width - 28, at.y + (height - 28) / 2));
    places.back = widgets::styled_button("volver", ICON_BACK, tr("Back to the call"), 1, 28);
    if (places.back.clicked) flags.back = true;
    // The button moved the cursor, so it is reset and one item of the row's full size is laid down
    // for whatever follows.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(width, height));
    ImGui::PopID();
    return places;
}

}  // namespace tolvenar::room_screen
