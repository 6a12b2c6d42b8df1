// A column inside a card: new lines start at its left edge, and widgets that
// take the available width take its width, not the window's.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

namespace tolvenar::widgets {

class CardColumn {
public:
    CardColumn(float left, float right) : m_window(ImGui::GetCurrentWindow()) {
        m_work = m_window->WorkRect;
        m_content = m_window->ContentRegionRect;
        m_window->WorkRect.Max.x = right;
        m_window->ContentRegionRect.Max.x = right;
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
        ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y));
        ImGui::BeginGroup();
    }
    ~CardColumn() {
        ImGui::EndGroup();
        ImGui::PopStyleVar();
        m_window->WorkRect = m_work;
        m_window->ContentRegionRect = m_content;
    }
    CardColumn(const CardColumn&) = delete;
    CardColumn& operator=(const CardColumn&) = delete;

private:
    ImGuiWindow* m_window;
    ImRect m_work, m_content;
};

}  // namespace tolvenar::widgets
