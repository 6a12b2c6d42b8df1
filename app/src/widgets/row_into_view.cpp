#include "widgets/row_into_view.h"

#include "widgets/content_settling.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace tolvenar::widgets {

namespace {

bool inside(const ImGuiWindow* window, const ImGuiWindow* area) {
    for (; window; window = window->ParentWindow)
        if (window == area) return true;
    return false;
}

}  // namespace

void scroll_row_into_view() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* area = ImGui::GetCurrentWindow();
    // How far the content moved since the last frame.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID("##arriba-anterior");
    const float top = area->DC.CursorStartPos.y;
    const float shift = top - storage->GetFloat(key, top);
    storage->SetFloat(key, top);

    if (!content_settling_now(g.Time)) return;
    const ImGuiID focused = keyboard_focus_id();
    if (focused == 0 || g.NavId != focused || !g.NavWindow || !inside(g.NavWindow, area)) return;
    // Where the field was laid out last frame. A window that has not begun
    // yet in this frame still has last frame's origin.
    ImRect rect = ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[0]);
    if (g.NavWindow != area) rect.Translate(ImVec2(0, shift));
    // A field of another column is not this area's.
    const float centre = (rect.Min.x + rect.Max.x) / 2;
    if (centre < area->Rect().Min.x || centre > area->Rect().Max.x || rect.Min.y < top) return;
    if (area->ClipRect.Contains(rect)) return;
    rect.Expand(ROW_INTO_VIEW_MARGIN);
    ImGui::ScrollToRect(area, rect, ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY);
}

}  // namespace tolvenar::widgets
