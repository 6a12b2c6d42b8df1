// The host's question before leaving a room with others in it: leave and
// let the room go on, close it for everyone, or stay.
#include "i18n/i18n.h"
#include "widgets/dialog_frame.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/shared_operations.h"
#include "theme/theme_colors.h"
#include "widgets/interaction.h"

#include <imgui.h>

namespace tolvenar::room_screen::dialogs {

namespace {

using theme::theme_color;

// The member with the lowest slot other than the user; the room's own
// succession decides who really takes over.
std::string next_host_name(const RoomScreenState& state) {
    const std::uint16_t own = own_slot(state);
    for (const auto& [slot, member] : state.members)
        if (slot != own) return member_display_name(state.members, slot);
    return std::string(tr("Someone else"));
}

}  // namespace

bool leave_dialog_open(const RoomScreenState& state) { return state.leave_prompt && !state.leave_requested; }

void leave_dialog_ui(RoomScreenState& state, bool topmost) {
    const std::string next = next_host_name(state);
    widgets::DialogLayer layer = widgets::begin_dialog("##salir-de-la-sala", 460, topmost);
    const gui::FontId title = widgets::font_for(gui::Family::Semibold, 18);
    const std::string title_text(tr("Leave the room?"));
    widgets::draw_text(ImGui::GetWindowDrawList(), title, ImGui::GetCursorScreenPos(), theme_color(theme::Text),
                       title_text);
    ImGui::Dummy(ImVec2(layer.width, widgets::text_size(title, title_text).y));
    space(4);
    wrapped_text(tr_format("{next} will be the new host and the room will go on without you. The invites you have "
                           "sent will stop working.",
                           {{"next", next}}),
                 gui::Family::Proportional, 14, theme_color(theme::Text2));
    space(16);
    widgets::TextButton button;
    button.min_width = 84;
    button.height = 40;
    button.font_size = 14;
    button.text = std::string(tr("Leave"));
    button.kind = 0;
    const bool leave = dialog_button("salir-dejar", button);
    ImGui::SameLine();
    button.text = std::string(tr("Close for everyone"));
    button.kind = 4;
    const bool close_all = dialog_button("salir-cerrar-para-todos", button);
    ImGui::SameLine();
    button.text = std::string(tr("Cancel"));
    button.kind = 2;
    const bool cancel = dialog_button("salir-cancelar", button);
    const bool frame_close = widgets::end_dialog(layer);

    if (leave || close_all) {
        // The leave itself runs with the frame's other room requests.
        state.close_for_everyone = close_all;
        state.leave_requested = true;
    } else if (cancel || frame_close) {
        state.leave_prompt = false;
    }
}

}  // namespace tolvenar::room_screen::dialogs
