/*
 * Paints one member's camera or shared screen over a rectangle, decides whether the frame leaves
 * that view, and draws the fading header on top. Within a frame the picture comes first, because
 * remote control and zoom decide what a click means. The exit is settled next, and a frame that
 * leaves draws no header. The header's opacity follows the time since `focus_activity_at`, and its
 * size is kept in ImGui's storage so that the next frame can paint the shadow beneath it. Exits
 * and the end of control are written straight into the room's state.
 */
#include "room_screen/focused_view.h"

#include "gui/icon_table.h"
#include "gui/input_events.h"
#include "i18n/i18n.h"
#include "room_screen/screen_control.h"
#include "room_screen/shared_operations.h"
#include "room_screen/stage/tiles.h"
#include "room_screen/watched_screens.h"
#include "theme/theme_colors.h"
#include "widgets/buttons.h"
#include "widgets/interaction.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <span>

namespace tolvenar::room_screen {

namespace {

using namespace std::chrono_literals;

constexpr const char* ICON_STOP_CONTROLLING = tolvenar::icons::HAND_GRABBING;  // hand-grabbing: let go of the screen
constexpr const char* ICON_EXIT_FOCUS = tolvenar::icons::CORNERS_IN;             // corners-in: leave the whole-window view
constexpr float HEADER_FADE_SECONDS = 0.15f;
// Used for both the header window and its shadow, which must share the same top edge.
constexpr float HEADER_TOP = 16;
constexpr float SHADOW_BLUR = 36, SHADOW_DROP = 12;
constexpr int SHADOW_ALPHA = 110;

bool escape_pressed(std::span<const gui::InputEvent> events) {
    return std::any_of(events.begin(), events.end(), [](const gui::InputEvent& e) {
        // get_if gives null for events of other kinds. Only the press counts, so the repeats of a
        // key held down do not leave the view.
        const auto* key = std::get_if<gui::KeyEvent>(&e);
        return key && key->key == GLFW_KEY_ESCAPE && key->action == GLFW_PRESS;
    });
}

// Goes by this frame's events, so a pointer resting over the view is not activity.
bool pointer_moved(std::span<const gui::InputEvent> events) {
    return std::any_of(events.begin(), events.end(),
                       [](const gui::InputEvent& e) { return std::holds_alternative<gui::PointerMoveEvent>(e); });
}

// A soft shadow under the header, where it was drawn last frame: layers of
// growing rounded rectangles whose alphas add up to the shadow's.
void paint_header_shadow(ImDrawList* draw, ImVec2 min, ImVec2 max, float opacity) {
    constexpr int LAYERS = 9;
    const float alpha_each = SHADOW_ALPHA * opacity / LAYERS;
    for (int i = 0; i < LAYERS; ++i) {
        // Grows from 2 pixels at i = 0 to 18, half the blur, at i = 8.
        const float grow = SHADOW_BLUR / 2 * (i + 1) / LAYERS;
        // Smaller layers are darker: at full opacity the alpha goes from 24 at i = 0 to 3 at i =
        // 8. The layers overlap, so the shadow thins out towards its edge.
        const auto alpha = static_cast<int>(std::lround(alpha_each * (LAYERS - i) / LAYERS * 2));
        draw->AddRectFilled(ImVec2(min.x - grow, min.y - grow + SHADOW_DROP),
                            ImVec2(max.x + grow, max.y + grow + SHADOW_DROP),
                            IM_COL32(0, 0, 0, std::clamp(alpha, 0, 255)), 14 + grow);
    }
}

void paint_camera(RoomScreenState& state, std::uint16_t slot, ImVec2 min, ImVec2 max) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Black goes first, so it fills the bars beside a fitted picture and the whole rectangle while
    // the member has no picture.
    draw->AddRectFilled(min, max, IM_COL32(0, 0, 0, 255));
    if (const CameraPicture* picture = member_camera_frame(state, slot); picture && picture->texture) {
        const gui::Texture& texture = picture->texture;
        const FittedPicture fitted = fit_picture(texture.width(), texture.height(), min, max);
        draw->AddImage(texture.id(), fitted.min, fitted.max);
    }
    // Asked with or without a picture, so the view keeps looking for the camera's next frame even
    // when no input arrives.
    state.ask_repaint(100ms);
}

}  // namespace

// Back is tested apart from the rest, so there is a way out even while clicks and Escape belong to
// the remote screen.
bool focused_view_exits(bool clicked, bool back, bool escape, bool controlling_now) {
    return back || (!controlling_now && (clicked || escape));
}

FittedPicture fit_picture(float width, float height, ImVec2 min, ImVec2 max) {
    const float rw = max.x - min.x, rh = max.y - min.y;
    // Written as a negated comparison so that NaN is caught along with zero and negative sizes.
    // The result is an empty rectangle at the corner, and the divisions below never see a zero
    // size.
    if (!(width > 0) || !(height > 0)) return {min, min};
    // The smaller scale makes both sides fit. For 1920 × 1080 in 1000 × 700 the scales are 0.521
    // and 0.648, so the picture is 1000 × 562.5 with 68.75 free above and below.
    const float s = std::min(rw / width, rh / height);
    const float w = width * s, h = height * s;
    const ImVec2 at(min.x + (rw - w) / 2, min.y + (rh - h) / 2);
    return {at, ImVec2(at.x + w, at.y + h)};
}

std::string focused_title(const RoomScreenState& state, StageFocus focus) {
    const std::string name = member_display_name(state.members, focus.slot);
    // Tested before the own slot, so the own screen is titled with the member's name; "Your" is
    // for the own camera.
    if (focus.kind == StageFocus::Kind::Screen) return tr_format("{name}'s screen", {{"name", name}});
    if (focus.slot == own_slot(state)) return std::string(tr("Your camera"));
    return tr_format("{name}'s camera", {{"name", name}});
}

void focused_header_ui(std::string_view title, RoomScreenState& state, bool controlling_now, float content_width) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The row is as high as its buttons; the dot and the title sit on its middle.
    constexpr float ROW = 40;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + (ROW - 8) / 2));
    const widgets::Response dot = widgets::allocate(ImGui::GetID("punto"), ImVec2(8, 8), widgets::Sense::Hover);
    draw->AddCircleFilled(dot.centre(), 3.5f, widgets::draw_color(theme::theme_color(theme::Accent)));

    const gui::FontId font = widgets::font_for(gui::Family::Medium, 14);
    // Leaves 260 pixels of the view's width for the rest of the row, but never gives the title
    // less than 80. A view 1000 wide allows 740, and below 340 the minimum applies.
    const std::string shown = widgets::elide_to_width(font, title, std::max(content_width - 260, 80.f));
    const ImVec2 size = widgets::text_size(font, shown);
    const ImVec2 title_at(start.x + 8 + ImGui::GetStyle().ItemSpacing.x, start.y);
    ImGui::SetCursorScreenPos(title_at);
    // Reserves the title's space at the full row height, so SameLine puts the buttons level with
    // it. The text itself is painted through the draw list.
    widgets::allocate(ImGui::GetID("titulo"), ImVec2(size.x, ROW), widgets::Sense::Hover);
    widgets::draw_text(draw, font, ImVec2(title_at.x, title_at.y + (ROW - size.y) / 2), theme::theme_color(theme::Text),
                       shown);
    ImGui::SameLine(0, 12);

    widgets::TextButton button;
    button.kind = 1;
    button.height = ROW;
    button.font_size = 14;
    button.corner_radius = 10;
    if (controlling_now) {
        button.icon = ICON_STOP_CONTROLLING;
        button.text = std::string(tr("Stop controlling"));
        if (widgets::text_button(button).clicked) stop_controlling_screen(state);
        ImGui::SameLine();
    }
    button.icon = ICON_EXIT_FOCUS;
    // The key is left out while controlling, because Escape does not leave the view then.
    button.text = std::string(controlling_now ? tr("Exit") : tr("Exit  ·  Esc"));
    if (widgets::text_button(button).clicked) state.stage_focus = StageFocus::none();
}

FocusedViewOutcome focused_view_ui(RoomScreenState& state, StageFocus focus, ImVec2 min, ImVec2 max) {
    FocusedViewOutcome outcome;
    const std::span<const gui::InputEvent> events = state.frame_input;
    ImGui::PushID("enfocada");
    const ImGuiID view_id = ImGui::GetID("vista");
    const widgets::Response area = widgets::interact(view_id, min, max, widgets::Sense::ClickAndDrag);
    // A drag that pans the picture ends with a release on it, which is no click.
    const ImGuiIO& io = ImGui::GetIO();
    // ImGui stores the squared distance, so the threshold is squared too. It is the farthest point
    // reached during the press, so a drag that returns to where it began still counts as one.
    const bool dragged = io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] > io.MouseDragThreshold * io.MouseDragThreshold;
    bool area_clicked = area.clicked && !dragged;

    if (focus.kind == StageFocus::Kind::Camera) {
        paint_camera(state, focus.slot, min, max);
    } else if (focus.kind == StageFocus::Kind::Screen) {
        const ScreenPicture picture = paint_screen_picture(state, min, max, 0, focus.slot);
        // Control counts only when the picture was painted. Without one `controlling_now` stays
        // false, and a click or Escape leaves the view even if `controlling` names this slot.
        if (picture.painted && state.controlling == focus.slot) {
            remote_control_capture_ui(state, min, max, picture.min, picture.max, focus.slot);
            outcome.controlling_now = true;
        } else if (picture.painted) {
            // True means the zoom took the click, so it must not leave the view as well.
            if (screen_zoom_ui(state, min, max, area, picture.min, picture.max, picture.max, focus.slot))
                area_clicked = false;
        }
    }

    const bool back = gui::back_key_pressed(events) || gui::back_button_pressed(events);
    if (focused_view_exits(area_clicked, back, escape_pressed(events), outcome.controlling_now)) {
        state.stage_focus = StageFocus::none();
        outcome.exited = true;
        // This return needs its own PopID, or ImGui's ID stack would stay unbalanced.
        ImGui::PopID();
        return outcome;
    }

    const SteadyTime now = state.now();
    // An unset time counts as activity, so the header shows when the view first opens. A click
    // gets this far only while controlling, since otherwise it has already left the view.
    if (pointer_moved(events) || area_clicked || !state.focus_activity_at) state.focus_activity_at = now;
    const auto since = now - *state.focus_activity_at;
    const bool visible = since < FOCUS_HEADER_SHOWN;
    const float opacity = widgets::animate_bool(view_id, visible, HEADER_FADE_SECONDS);
    // With the pointer at rest no input would bring a new frame, so this asks for the one in which
    // the header starts to fade: 2000 ms after the last activity it asks for 500 ms.
    if (visible) state.ask_repaint(FOCUS_HEADER_SHOWN - since);
    ImGui::PopID();
    if (opacity <= 0) return outcome;
    outcome.header_opacity = std::min(opacity, 1.f);

    // The header's rectangle of the last frame places its shadow in this one.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID width_id = ImGui::GetID("cabecera-ancho"), height_id = ImGui::GetID("cabecera-alto");
    const float last_w = storage->GetFloat(width_id, 0), last_h = storage->GetFloat(height_id, 0);
    const float centre_x = (min.x + max.x) / 2;
    // No size is stored before the header's first frame, so that frame has no shadow.
    if (last_w > 0)
        paint_header_shadow(ImGui::GetWindowDrawList(), ImVec2(centre_x - last_w / 2, min.y + HEADER_TOP),
                            ImVec2(centre_x + last_w / 2, min.y + HEADER_TOP + last_h), outcome.header_opacity);

    const std::string title = focused_title(state, focus);
    const float content_width = max.x - min.x;
    // The pivot of 0.5 centres the window on `centre_x` whatever its automatic width, which
    // matches the shadow's rectangle.
    ImGui::SetNextWindowPos(ImVec2(centre_x, min.y + HEADER_TOP), ImGuiCond_Always, ImVec2(0.5f, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, outcome.header_opacity);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 8));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, widgets::draw_color(theme::theme_color(theme::Surface)));
    ImGui::PushStyleColor(ImGuiCol_Border, widgets::draw_color(theme::theme_color(theme::LineStrong)));
    ImGui::Begin("##cabecera-enfocada", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleColor(2);
    // Takes off the four variables pushed last. Alpha was pushed first and stays until after End,
    // so it covers the header's contents too.
    ImGui::PopStyleVar(4);
    focused_header_ui(title, state, outcome.controlling_now, content_width);
    // Must be read before End, while the header is still the current window.
    const ImVec2 drawn = ImGui::GetWindowSize();
    ImGui::End();
    ImGui::PopStyleVar();
    // `storage` was fetched before Begin, so it belongs to the surrounding window, where the next
    // frame reads the size.
    storage->SetFloat(width_id, drawn.x);
    storage->SetFloat(height_id, drawn.y);
    return outcome;
}

}  // namespace tolvenar::room_screen
