/*
 * Draws the stage of a call: the watched screens in a grid above a strip of people or, when none
 * is watched, the people alone. stage_panel_ui paints the frame and opens a child window for
 * room_stage_ui, which draws the header, carries out what was picked in it, then draws the banners
 * and one of the two views. Everything is redrawn each frame from the shared RoomScreenState, and
 * clicks change that state directly. Clicks are mostly noted while drawing and acted on
 * afterwards, so a list or member is not changed while it is being drawn. Only the wish to hide
 * the call goes back to the caller, in StageOutcome.
 */
#include "room_screen/stage/stage.h"

#include "i18n/i18n.h"
#include "room_screen/camera_controls.h"
#include "room_screen/dialogs/share_choice.h"
#include "room_screen/dialogs/report.h"
#include "room_screen/remote_control.h"
#include "room_screen/screen_control.h"
#include "room_screen/shared_operations.h"
#include "room_screen/stage/stage_icons.h"
#include "room_screen/stage/stage_layout.h"
#include "room_screen/stage/stage_notices.h"
#include "room_screen/stage/tiles.h"
#include "room_screen/watched_screens.h"
#include "session/session.h"
#include "widgets/buttons.h"
#include "widgets/form_controls.h"
#include "widgets/interaction.h"
#include "widgets/test_marks.h"

#include <imgui.h>

#include <algorithm>
#include <optional>
#include <string>

namespace tolvenar::room_screen {

namespace {

using theme::theme_color;

ImVec2 at_box(const Box& b) { return ImVec2(b.x, b.y); }
ImVec2 end_box(const Box& b) { return ImVec2(b.right(), b.bottom()); }

// The subtitle is unset when several screens are watched, or when the one watched has no share to
// describe.
struct Titles {
    std::string title;
    std::optional<std::string> subtitle;
};

// One watched screen gives its owner's name and the picture's quality, such as "1080p · 30 fps ·
// with sound"; several give only their count; none gives the room's name and the number of people.
Titles stage_titles(const RoomScreenState& state) {
    Titles t;
    const auto& w = state.watched_screens;
    if (w.size() == 1) {
        t.title = tr_format("{name}'s screen", {{"name", member_display_name(state.members, w[0])}});
        // A watched slot may have no member or no share at this moment. The title then stands
        // without a subtitle.
        const auto member = state.members.find(w[0]);
        if (member != state.members.end() && member->second.share) {
            const wire::ShareInfo& share = *member->second.share;
            std::string sub = std::to_string(share.height) + "p · " + std::to_string(share.fps) + " fps";
            if (share.audio) sub += " · " + std::string(tr("with sound"));
            t.subtitle = std::move(sub);
        }
    } else if (w.size() > 1) {
        t.title = tr_format("{count} screens", {{"count", std::to_string(w.size())}});
    } else {
        t.title = state.room_name ? *state.room_name : room_title(state);
        t.subtitle = state.members.size() == 1
                         ? std::string(tr("1 person"))
                         : tr_format("{count} people", {{"count", std::to_string(state.members.size())}});
    }
    return t;
}

}  // namespace

// Called once the header is drawn, with what was clicked in it. Stopping wins over switching to
// another screen when both are asked for.
void apply_stage_header_requests(RoomScreenState& state, const HeaderRequests& requests, StageOutcome& outcome) {
    if (requests.stop_controlling) stop_controlling_screen(state);
    // The first watched screen is the one that fills the window; the check keeps `front` from
    // being called on an empty list.
    if (requests.full_screen && !state.watched_screens.empty())
        state.stage_focus = StageFocus::screen(state.watched_screens.front());
    if (requests.stop_watching) {
        // Control is given up first, so it does not outlast the watching it depends on.
        stop_controlling_screen(state);
        stop_watching_all_screens(state);
    } else if (requests.switch_to) {
        watch_screen(state, *requests.switch_to);
    }
    // Only raises the flag and does not clear it, so the caller must pass an outcome that starts
    // out clear.
    if (requests.hide_call) outcome.hide_call = true;
}

namespace {

// Draws up to three banners from top to bottom: the host change, this device's own share, and who
// controls it. The last needs the share, so it is skipped when nothing is shared.
void banners(RoomScreenState& state) {
    if (state.reconnecting)
        banner_ui(theme::Warning, BANNER_BUTTON_ROW, [](float width) {
            host_change_banner_ui("The host has left. Bringing everyone together with the new host…", width);
        });
    if (!state.screen_share_stop) return;
    // Set by the button inside the banner and acted on after banner_ui returns, so the share is
    // not ended while its banner is still being drawn.
    bool stop = false;
    banner_ui(theme::Accent, BANNER_BUTTON_ROW, [&](float width) {
        sharing_banner_ui(viewers_text(state.share_viewers), shown_source_title(state.own_share_title), stop, width);
    });
    // After the banner the cursor stands at its lower edge. The position is in screen coordinates
    // and is written only in frames that draw this banner.
    state.sharing_banner_bottom = ImGui::GetCursorScreenPos().y;
    // Returns here because the control banner below would speak of a share that has just ended.
    if (stop) {
        stop_screen_share(state);
        return;
    }
    if (!state.controlled_by) return;
    bool take_back = false;
    banner_ui(theme::Warning, BANNER_BUTTON_ROW, [&](float width) {
        being_controlled_banner_ui(member_display_name(state.members, *state.controlled_by), take_back, width);
    });
    if (take_back) take_back_screen(state);
}

// Whether this device may ask to control the member's screen.
bool control_offered(const RoomScreenState& state, std::uint16_t slot) {
    // Not offered for a screen already under control, outside a call, or for this device's own
    // screen.
    if (state.controlling == slot || !state.call || slot == own_slot(state)) return false;
    // A hosting device needs no version check. A guest needs a session whose host passes the minor
    // version check, so without a session control is not offered.
    const bool host_accepts = hosting(state) || (state.call->session && state.call->session->host_minor_ge_6());
    const auto member = state.members.find(slot);
    // The member must still be here and sharing, and a share at 15 fps is not offered for control.
    return host_accepts && member != state.members.end() && member->second.share && member->second.share->fps != 15;
}

void name_chip(const RoomScreenState& state, ImVec2 min, ImVec2 max, std::uint16_t slot) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const gui::FontId font = widgets::font_for(gui::Family::Medium, 13);
    const std::string name = member_display_name(state.members, slot);
    // The name gets the cell's width less 60, but at least 20 so that a tiny cell cannot give a
    // negative width. In a cell 200 wide a long name is cut to 140; with 34 for the dot and
    // margins the chip is 174 wide and ends 16 before the cell's right edge.
    const float w = std::max(20.f, std::min(widgets::text_size(font, name).x, max.x - min.x - 60));
    const ImVec2 a(min.x + 10, min.y + 10), b(a.x + w + 34, a.y + 28);
    draw->AddRectFilled(a, b, IM_COL32(0, 0, 0, 170), 10);
    draw->AddCircleFilled(ImVec2(a.x + 13, (a.y + b.y) / 2), 4, widgets::draw_color(theme_color(theme::Accent)), 16);
    widgets::draw_text(draw, font, ImVec2(a.x + 24, a.y + 5), theme_color(theme::Text),
                       widgets::elide_to_width(font, name, w));
}

// The hover toolbar of a watched screen; at most one of its actions runs.
void screen_toolbar(RoomScreenState& state, ImVec2 min, ImVec2 max, std::uint16_t slot) {
    const auto member = state.members.find(slot);
    const bool offered = control_offered(state, slot);
    const bool audio = member != state.members.end() && member->second.share && member->second.share->audio;
    const float k = offered ? 5.f : 4.f;
    // Each button takes 32 with 4 between them, and 12 is for the ends. Four buttons need 12 + 128
    // + 12 = 152, five need 188, and sound adds 120 for the slider and its icon.
    const float width = (k - 1) * 4 + k * 32 + 12 + (audio ? 120.f : 0.f);
    const ImVec2 bar_max(max.x - 10, min.y + 8 + 32), bar_min(bar_max.x - width, min.y + 8);
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(bar_min.x - 2, bar_min.y - 2),
                                              ImVec2(bar_max.x + 2, bar_max.y + 2), IM_COL32(0, 0, 0, 170), 10);
    // The buttons have the same names for each screen, so the slot is what keeps their ids apart.
    ImGui::PushID(static_cast<int>(slot));
    float x = bar_max.x - 4;
    // Each call moves x left by a button and then by the gap, so the first button made is the
    // rightmost and the order of the calls is the order on screen from right to left.
    auto button = [&](const char* id, const char* glyph, std::string_view hover, std::uint8_t kind) {
        x -= 32;
        ImGui::SetCursorScreenPos(ImVec2(x, bar_min.y));
        x -= 4;
        return widgets::styled_button(id, glyph, hover, kind, 32).clicked;
    };
    const bool stop = button("dejar", stage_icons::STOP_WATCHING, tr("Stop watching this screen"), 1);
    const bool fill = button("llenar", stage_icons::FILL, tr("Fill the whole window  ·  double-click"), 1);
    const bool compact_on = state.compact_screen == slot;
    const bool compact = button("compacto", stage_icons::COMPACT,
                                tr(compact_on ? "Stop showing it in compact mode"
                                              : "Show it in compact mode: on top of everything, where you want it, "
                                                "while Tolvenar is in the background"),
                                compact_on ? 4 : 1);
    const bool report = button("denunciar", stage_icons::REPORT, tr("Report this screen"), 1);
    bool ask = false;
    if (offered) {
        // While the request is pending the button stays visible in its marked look, but the check
        // at the end ignores further clicks on it.
        const bool asked = state.control_asked == slot;
        ask = button("controlar", stage_icons::CONTROL,
                     tr(asked ? "Waiting for them to let you…" : "Ask to control their screen, to help them"),
                     asked ? 4 : 1);
        widgets::mark_item("controlar-" + std::to_string(slot), asked ? "asked" : "");
    }
    if (audio) {
        x -= 84;
        ImGui::SetCursorScreenPos(ImVec2(x, (bar_min.y + bar_max.y) / 2 - 10));
        // `member` is valid here because `audio` is true only when the member was found and shares
        // with sound.
        float gain = member->second.screen_gain;
        if (widgets::slider("volumen-pantalla", gain, 0.f, 2.f, 84).changed) {
            // The new gain is stored for the slider's next frame and sent to the audio side at
            // once, so both hold the same value while the slider is dragged.
            member->second.screen_gain = gain;
            audio_command(state, audio::SetGain{slot, GAIN_SCREEN, gain});
        }
        const gui::FontId icon = widgets::font_for(gui::Family::Icons, 17);
        const ImVec2 size = widgets::text_size(icon, stage_icons::SCREEN_SOUND);
        x -= 4 + size.x;
        widgets::draw_text(ImGui::GetWindowDrawList(), icon, ImVec2(x, (bar_min.y + bar_max.y) / 2 - size.y / 2),
                           theme_color(theme::Text2), stage_icons::SCREEN_SOUND);
    }
    ImGui::PopID();

    if (stop) {
        // Control of this screen ends before the watching does. Control of another screen is left
        // alone.
        if (state.controlling == slot) stop_controlling_screen(state);
        stop_watching_screen(state, slot);
    } else if (fill) {
        toggle_screen_focus(state, slot);
    } else if (compact) {
        // There is one compact screen at most: picking another replaces it, and picking the same
        // one again clears it. Only turning it on shows the explanation.
        state.compact_screen = compact_on ? std::nullopt : std::optional<std::uint16_t>(slot);
        if (!compact_on)
            push_room_toast(state, widgets::ToastKind::Notice,
                            std::string(tr("When Tolvenar is in the background, this screen stays on top. Drag it "
                                           "wherever you want.")));
    } else if (report) {
        open_report_dialog(state, slot, member_display_name(state.members, slot), ReportScreen{});
    } else if (ask && state.control_asked != slot) {
        // Remembered before sending, so that the next frame shows the request as pending and a
        // second click does not send it again. Only one request is remembered: asking for another
        // screen replaces it.
        state.control_asked = slot;
        send_to_host(state, wire::guest::RequestControl{slot});
        push_room_toast(state, widgets::ToastKind::Notice,
                        tr_format("You asked {name} to let you control their screen",
                                  {{"name", member_display_name(state.members, slot)}}));
    }
}

// Splits the space into the grid of watched screens and, in the lowest 116, a gap of 12 and the
// strip of people.
void screens_view(RoomScreenState& state) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const Box area{at.x, at.y, avail.x, std::max(0.f, avail.y - 116)};
    // A copy, because the toolbar can stop watching a screen in the middle of the loop. The cells
    // were worked out for this list, so the two must keep the same length and order.
    const std::vector<std::uint16_t> screens = state.watched_screens;
    const std::vector<Box> cells = screen_grid(screens.size(), area);
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const std::uint16_t s = screens[i];
        const ImVec2 min = at_box(cells[i]), max = end_box(cells[i]);
        const widgets::Response cell = interact_under(member_widget_id("pantalla", s), min, max, widgets::Sense::ClickAndDrag);
        widgets::mark_item("pantalla-" + std::to_string(s), state.controlling == s ? "controlled" : "");
        const ScreenPicture picture = paint_screen_picture(state, min, max, 14, s);
        if (picture.painted) {
            // The size of the newest decoded picture of this screen.
            const gui::Texture& shown = state.screen_textures.at(s);
            widgets::mark_item("imagen-pantalla-" + std::to_string(s),
                               std::to_string(shown.width()) + "x" + std::to_string(shown.height()));
        }
        // Only one of these gets the pointer. A controlled screen takes the input for its owner,
        // so a double click there does not change the focus; otherwise a double click fills the
        // window, and zooming is left for the rest. Control and zoom need a painted picture to map
        // positions onto; the double click does not.
        if (state.controlling == s && picture.painted) {
            remote_control_capture_ui(state, min, max, picture.min, picture.max, s);
        } else if (cell.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            toggle_screen_focus(state, s);
        } else if (picture.painted) {
            screen_zoom_ui(state, min, max, cell, picture.min, picture.max, picture.max, s);
        }
        // Tested against the rectangle and not through `cell.hovered`, since the toolbar's own
        // buttons lie over the cell and would take its hover. The flag keeps the toolbar up while
        // its slider is held.
        const bool over = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) && ImGui::IsMouseHoveringRect(min, max);
        // With a single screen the header already names its owner, so the chip appears only under
        // the pointer.
        if (screens.size() >= 2 || over) name_chip(state, min, max, s);
        if (over) screen_toolbar(state, min, max, s);
    }

    // The people strip, the own tile last.
    std::vector<std::uint16_t> slots = member_slots(state);
    sort_ids_target_last(slots, own_slot(state));
    const std::vector<Box> tiles = people_strip(slots.size(), {at.x, area.bottom() + 12, avail.x, STRIP_HEIGHT});
    for (std::size_t i = 0; i < tiles.size(); ++i)
        if (member_tile_ui(state, at_box(tiles[i]), end_box(tiles[i]), slots[i]).clicked)
            member_tile_clicked(state, slots[i]);
    // The cells and tiles are placed at absolute positions, so this claims the whole region in the
    // window's layout.
    ImGui::Dummy(avail);
}

// Shown while no screen is watched. A notice offers the screens that could be watched; below it
// comes the grid of people or, for a host with nobody else in the room, the camera strip and the
// empty room panel.
void people_view(RoomScreenState& state, const std::vector<std::uint16_t>& unwatched) {
    if (!unwatched.empty()) {
        std::optional<std::uint16_t> chosen;
        banner_ui(theme::Accent, 34, [&](float width) { sharing_notice_ui(unwatched, state, chosen, width); });
        // Acted on after the notice is drawn. The rest of this frame is still the people view; the
        // screens appear in the next one.
        if (chosen) watch_screen(state, *chosen);
    }
    if (hosting_alone(state)) {
        camera_strip_ui(state, 200);
        empty_room_panel_ui(state);
        return;
    }
    // Taken after the notice, so the grid gets only the space left below it.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    std::vector<std::uint16_t> slots = member_slots(state);
    sort_ids_target_last(slots, own_slot(state));
    const std::vector<Box> tiles = people_grid(slots.size(), {at.x, at.y, avail.x, avail.y});
    for (std::size_t i = 0; i < tiles.size(); ++i)
        if (member_tile_ui(state, at_box(tiles[i]), end_box(tiles[i]), slots[i]).clicked)
            member_tile_clicked(state, slots[i]);
    ImGui::Dummy(avail);
}

}  // namespace

// This device's own share is left out: it is not something to watch here, and the sharing banner
// covers it.
std::vector<std::uint16_t> unwatched_sharers(const RoomScreenState& state) {
    std::vector<std::uint16_t> out;
    const std::uint16_t own = own_slot(state);
    for (const auto& [slot, member] : state.members)
        if (member.share && slot != own && !is_watched(state, slot)) out.push_back(slot);
    return out;
}

std::vector<std::uint16_t> member_slots(const RoomScreenState& state) {
    std::vector<std::uint16_t> out;
    out.reserve(state.members.size());
    for (const auto& entry : state.members) out.push_back(entry.first);
    return out;
}

// The others keep their order: 0, 1, 3 with target 0 becomes 1, 3, 0. If the target is not in the
// list, nothing changes.
void sort_ids_target_last(std::vector<std::uint16_t>& slots, std::uint16_t target) {
    std::stable_partition(slots.begin(), slots.end(), [&](std::uint16_t s) { return s != target; });
}

void stage_panel_ui(RoomScreenState& state, StageOutcome& outcome) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::GetContentRegionAvail();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 end(at.x + size.x, at.y + size.y);
    draw->AddRectFilled(at, end, widgets::draw_color(theme_color(theme::Surface)), 18);
    draw->AddRect(at, end, widgets::draw_color(theme_color(theme::Line)), 18, 0, 1);
    // Leaves 16 on each side and a strip at the bottom for the call bar. The minimum of 1 matters
    // because ImGui reads a child size of zero or less as the space that remains, which would let
    // the stage cover that strip.
    const ImVec2 inner(std::max(1.f, size.x - 32), std::max(1.f, size.y - 32 - CALL_BAR_STRIP));
    ImGui::SetCursorScreenPos(ImVec2(at.x + 16, at.y + 16));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild("##escenario", inner, false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // BeginChild has already taken the padding, so it is popped before the content is drawn and
    // does not reach windows opened inside.
    ImGui::PopStyleVar();
    room_stage_ui(state, outcome);
    // Needed whatever BeginChild returned, or ImGui's window stack is left unbalanced.
    ImGui::EndChild();
}

void room_stage_ui(RoomScreenState& state, StageOutcome& outcome) {
    // Taken before the header's clicks are carried out, so it serves only the header; the people
    // view below asks for a fresh list.
    const std::vector<std::uint16_t> unwatched = unwatched_sharers(state);
    const Titles titles = stage_titles(state);
    HeaderRequests requests;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    stage_header_ui(titles.title, titles.subtitle, state, unwatched, requests);
    // The content starts 52 below the top, 40 for the header and 12 of gap, wherever the header
    // left the cursor.
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 40 + 12));
    // Done before the banners and the view are drawn, so a click in the header already shows in
    // this frame: after "stop watching", for example, the list is empty and the people view is
    // chosen below.
    apply_stage_header_requests(state, requests, outcome);
    banners(state);
    if (!state.watched_screens.empty()) screens_view(state);
    else people_view(state, unwatched_sharers(state));
}

}  // namespace tolvenar::room_screen
