/*
 * Builds a modal dialog from two toolkit windows a frame: a backdrop over the whole viewport that
 * takes the pointer, then a centred panel left open for the caller to fill. The layer carries the
 * backdrop's draw list, its click and the popup state from begin_dialog to end_dialog, which must
 * follow in the same frame to end the panel, paint its shadow and tell whether the dialog should
 * close. Escape is consumed through the toolkit's key timing, so one press closes one layer.
 */
#include "widgets/dialog_frame.h"

#include "theme/theme_colors.h"
#include "widgets/interaction.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace tolvenar::widgets {

namespace {

constexpr float CORNER_RADIUS = 18;
constexpr float INNER_MARGIN = 24;
constexpr ImU32 BACKDROP = IM_COL32(0, 0, 0, 150);
constexpr float SHADOW_DOWN = 12;
constexpr float SHADOW_BLUR = 36;
constexpr int SHADOW_ALPHA = 110;

constexpr ImGuiWindowFlags LAYER_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
                                         ImGuiWindowFlags_NoNav;

float on_grid(float x) { return std::round(x * 32) / 32; }

int escape_index() { return ImGui::GetKeyIndex(ImGuiKey_Escape); }

}  // namespace

// Twelve filled rectangles, from 18 of growth down to 1.5, overlap so that the dark builds up
// towards the panel. Integer division gives each an alpha of 110 / 12 = 9.
void paint_shadow(ImDrawList* draw, ImVec2 min, ImVec2 max, float corner_radius) {
    constexpr int RINGS = 12;
    min.y += SHADOW_DOWN;
    max.y += SHADOW_DOWN;
    for (int i = RINGS; i >= 1; --i) {
        const float grow = SHADOW_BLUR / 2 * static_cast<float>(i) / RINGS;
        const int alpha = SHADOW_ALPHA / RINGS;
        draw->AddRectFilled(ImVec2(min.x - grow, min.y - grow), ImVec2(max.x + grow, max.y + grow),
                            IM_COL32(0, 0, 0, std::clamp(alpha, 0, 255)), corner_radius + grow);
    }
}

// The minimum is applied last, so it wins even where the window is narrower. With a limit of 480
// and a margin of 48, 800 usable gives 480 and 460 gives 412, if the minimum is no larger.
float dialog_width(float usable_width, float limit, float margin) {
    return std::max(DIALOG_MIN_WIDTH, std::min(limit, on_grid(usable_width) - margin));
}

bool escape_pressed() {
    const ImGuiIO& io = ImGui::GetIO();
    const int key = escape_index();
    if (key < 0 || key >= IM_ARRAYSIZE(io.KeysDown)) return false;
    if (io.KeyCtrl || io.KeyShift || io.KeyAlt || io.KeySuper) return false;
    return io.KeysDown[key] && io.KeysDownDuration[key] == 0.0f;
}

// FLT_MIN is above 0, so later checks in this frame see no press. A negative duration would mean a
// released key, and the toolkit would report a new press next frame.
void take_escape() {
    ImGuiIO& io = ImGui::GetIO();
    const int key = escape_index();
    if (key < 0 || key >= IM_ARRAYSIZE(io.KeysDown)) return;
    // A press is a duration of exactly 0; the toolkit counts on from here.
    if (io.KeysDownDuration[key] == 0.0f) io.KeysDownDuration[key] = FLT_MIN;
}

bool popup_open() { return ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); }

DialogLayer begin_dialog(const char* id, float width_limit, bool topmost, float margin) {
    DialogLayer layer;
    layer.id = id;
    layer.topmost = topmost;
    // Taken before the caller's widgets run: a popup they close with Escape this frame still
    // counts as open in end_dialog.
    layer.popup_was_open = popup_open();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    layer.width = dialog_width(viewport->WorkSize.x, width_limit, margin);

    const std::string backdrop_name = layer.id + "##fondo";
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::Begin(backdrop_name.c_str(), nullptr, LAYER_FLAGS | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar(3);
    // The backdrop goes to the front first and the panel after it; the other order would dim and
    // block the panel.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    layer.backdrop = ImGui::GetWindowDrawList();
    layer.backdrop->AddRectFilled(viewport->Pos, ImVec2(viewport->Pos.x + viewport->Size.x,
                                                        viewport->Pos.y + viewport->Size.y), BACKDROP);
    // The whole window is one item: clicks and drags on it reach nothing behind.
    const Response backdrop =
        interact(ImGui::GetID("fondo"), viewport->Pos,
                          ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y),
                          Sense::ClickAndDrag);
    layer.backdrop_clicked = backdrop.clicked;
    ImGui::End();

    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y / 2),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // A height of 0 lets the toolkit fit the panel to its content; 480 of content width makes a
    // window 528 wide.
    ImGui::SetNextWindowSize(ImVec2(layer.width + 2 * INNER_MARGIN, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(INNER_MARGIN, INNER_MARGIN));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, CORNER_RADIUS);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, draw_color(theme::theme_color(theme::Surface)));
    ImGui::PushStyleColor(ImGuiCol_Border, draw_color(theme::theme_color(theme::Line)));
    ImGui::Begin(layer.id.c_str(), nullptr, LAYER_FLAGS | ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    return layer;
}

bool end_dialog(DialogLayer& layer) {
    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    // The window fits itself to what it held a frame before: one more
    // frame shows it at its new size, also when nothing else is asked for.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID fitted = ImGui::GetID("alto-ajustado");
    const float content = window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y;
    // The -1 default differs from real content heights, so the first frame asks for another. The
    // half-pixel tolerance keeps rounding from requesting frames without end.
    if (window->Hidden || std::abs(storage->GetFloat(fitted, -1) - content) > 0.5f)
        request_repaint_after(std::chrono::nanoseconds(0));
    storage->SetFloat(fitted, content);
    ImGui::End();
    // Only now is the panel's size read. Drawing into the backdrop's list puts the shadow over the
    // dimming and under the panel.
    if (layer.backdrop) paint_shadow(layer.backdrop, min, ImVec2(min.x + size.x, min.y + size.y), CORNER_RADIUS);
    bool close = layer.backdrop_clicked;
    if (layer.topmost && !layer.popup_was_open && escape_pressed()) {
        take_escape();
        close = true;
    }
    return close;
}

}  // namespace tolvenar::widgets
