/*
 * Toggles a popup from its opener and closes the topmost one on Escape. Two flags per popup sit in
 * the current window's state storage: remember_popup notes whether the popup is open, a press
 * copies that note, and the release decides by the copy. toggle_popup and remember_popup must
 * therefore run in the same window, in that order.
 */
#include "widgets/popup_opener.h"

#include "widgets/dialog_frame.h"

#include <imgui_internal.h>

namespace tolvenar::widgets {

namespace {

ImGuiID open_before_id(ImGuiID popup_id) { return ImHashStr("abierta", 0, popup_id); }
ImGuiID open_at_press_id(ImGuiID popup_id) { return ImHashStr("al-pulsar", 0, popup_id); }

}  // namespace

void toggle_popup(const Response& opener, ImGuiID popup_id) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID at_press = open_at_press_id(popup_id);
    if (opener.held && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
        storage->SetBool(at_press, storage->GetBool(open_before_id(popup_id), false));
    if (!opener.clicked) return;
    // A keyboard activation has no press: the popup's state now decides.
    if (storage->GetBool(at_press, false) || ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None))
        close_popup(popup_id);
    else
        ImGui::OpenPopupEx(popup_id);
    // Used up by this click, so an old press cannot decide a later keyboard activation.
    storage->SetBool(at_press, false);
}

void remember_popup(ImGuiID popup_id) {
    ImGui::GetStateStorage()->SetBool(open_before_id(popup_id), ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None));
}

void close_popup(ImGuiID popup_id) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    for (int level = 0; level < g.OpenPopupStack.Size; ++level) {
        if (g.OpenPopupStack[level].PopupId == popup_id) {
            // Closing a level also closes the levels above it, hence the popups opened from this
            // one.
            ImGui::ClosePopupToLevel(level, true);
            return;
        }
    }
}

int open_popup_count() { return ImGui::GetCurrentContext()->OpenPopupStack.Size; }

void close_popup_on_escape(int open_at_start) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // A popup that took the Escape itself, or one opened in this frame, stays.
    if (open_at_start == 0 || g.OpenPopupStack.Size < open_at_start || !escape_pressed()) return;
    // Levels count from 0: with two open at the start, level 1 goes and level 0 stays.
    ImGui::ClosePopupToLevel(open_at_start - 1, true);
    take_escape();
}

}  // namespace tolvenar::widgets
