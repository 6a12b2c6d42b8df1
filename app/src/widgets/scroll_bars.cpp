#include "widgets/scroll_bars.h"

#include "theme/theme_colors.h"
#include "theme/theme_style.h"

#include <imgui_internal.h>

#include <algorithm>
#include <optional>

namespace tolvenar::widgets {

namespace {

struct Drag {
    ImGuiContext* context = nullptr;
    ImGuiID window = 0;  // 0: no bar is dragged
    float grab = 0;      // the pointer's distance below the handle's top
};
Drag g_drag;

Drag& drag() {
    if (g_drag.context != ImGui::GetCurrentContext()) g_drag = Drag{ImGui::GetCurrentContext()};
    return g_drag;
}

struct Bar {
    ImRect strip;   // where the bar takes the pointer: its full width
    float top = 0, length = 0;  // the handle, along the strip
    float travel = 0;           // how far the handle's top moves
};

bool scrolled(const ImGuiWindow* w, bool this_frame) {
    const bool shown = this_frame ? w->Active : w->WasActive;
    return shown && !w->Hidden && !w->Collapsed && !(w->Flags & ImGuiWindowFlags_NoScrollbar) && w->ScrollMax.y > 0;
}

Bar bar_of(const ImGuiWindow* w) {
    const theme::WidgetStyle& s = theme::widget_style();
    const ImRect inner = w->InnerRect;
    const float x1 = inner.Max.x - s.scroll_bar_outer_margin;
    Bar bar;
    bar.strip = ImRect(x1 - s.scroll_bar_width, inner.Min.y + s.scroll_bar_inner_margin, x1,
                       inner.Max.y - s.scroll_bar_inner_margin);
    const float track = std::max(bar.strip.GetHeight(), s.scroll_bar_handle_min);
    const float visible = inner.GetHeight();
    bar.length = std::clamp(track * visible / (visible + w->ScrollMax.y), s.scroll_bar_handle_min, track);
    bar.travel = track - bar.length;
    bar.top = bar.strip.Min.y + bar.travel * std::clamp(w->Scroll.y / w->ScrollMax.y, 0.f, 1.f);
    return bar;
}

// The pointer is over the window or a child of it, and no popup lies between.
bool area_hovered(const ImGuiWindow* w) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* hovered = g.HoveredWindow;
    return hovered && (hovered == w || ImGui::IsWindowChildOf(hovered, const_cast<ImGuiWindow*>(w), false));
}

void scroll_to_pointer(ImGuiWindow* w, float grab) {
    const Bar bar = bar_of(w);
    if (bar.travel <= 0) return;
    const float top = ImGui::GetIO().MousePos.y - grab;
    ImGui::SetScrollY(w, std::clamp((top - bar.strip.Min.y) / bar.travel, 0.f, 1.f) * w->ScrollMax.y);
}

}  // namespace

FloatingScrollBars::FloatingScrollBars() {
    ImGuiIO& io = ImGui::GetIO();
    Drag& d = drag();
    if (d.window) {
        ImGuiWindow* w = ImGui::FindWindowByID(d.window);
        if (!w || !scrolled(w, false)) d.window = 0;
        else scroll_to_pointer(w, d.grab);
        // The release ends the drag and belongs to no widget under the bar.
        if (!io.MouseDown[0]) d.window = 0, io.MouseReleased[0] = false;
        return;
    }
    if (!io.MouseClicked[0]) return;
    // The windows as the last frame laid them out: the innermost scrolled
    // window under the pointer whose bar holds the press takes it.
    for (ImGuiWindow* w = ImGui::GetCurrentContext()->HoveredWindow; w; w = w->ParentWindow) {
        if (!scrolled(w, false)) continue;
        const Bar bar = bar_of(w);
        if (!bar.strip.Contains(io.MousePos)) continue;
        const float y = io.MousePos.y;
        d.window = w->ID;
        d.grab = y >= bar.top && y <= bar.top + bar.length ? y - bar.top : bar.length / 2;
        scroll_to_pointer(w, d.grab);
        io.MouseClicked[0] = false;
        break;
    }
}

FloatingScrollBars::~FloatingScrollBars() {
    const theme::WidgetStyle& s = theme::widget_style();
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    for (ImGuiWindow* w : g.Windows) {
        if (!scrolled(w, true)) continue;
        const Bar bar = bar_of(w);
        const bool over_area = area_hovered(w);
        const bool interacting = drag().window == w->ID || (over_area && bar.strip.Contains(pointer));
        if (!over_area && !interacting) continue;  // dormant: both opacities are 0
        const int state = interacting ? 2 : 1;
        const float width = interacting ? s.scroll_bar_width : s.scroll_bar_dormant_width;
        const float x1 = bar.strip.Max.x, x0 = x1 - width;
        ImDrawList* draw = w->DrawList;
        draw->PushClipRect(w->OuterRectClipped.Min, w->OuterRectClipped.Max, false);
        draw->AddRectFilled(ImVec2(x0, bar.strip.Min.y), ImVec2(x1, bar.strip.Max.y),
                            theme::to_draw_color(theme::theme_color(theme::Surface3), s.scroll_bar_track_opacity[state]),
                            width / 2);
        draw->AddRectFilled(ImVec2(x0, bar.top), ImVec2(x1, bar.top + bar.length),
                            theme::to_draw_color(theme::theme_color(theme::Text), s.scroll_bar_handle_opacity[state]),
                            width / 2);
        draw->PopClipRect();
    }
}

}  // namespace tolvenar::widgets
