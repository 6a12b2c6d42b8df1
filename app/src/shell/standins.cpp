#include "shell/standins.h"

#include <algorithm>
#include <thread>

#include "shell/app.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "i18n/i18n.h"
#include "widgets/buttons.h"
#include "room_screen/dialogs/dialog_parts.h"

#include <imgui.h>

namespace tolvenar::shell {

void update_screen_overlay(room_screen::RoomScreenState&) {}

void community_presence_panel_ui(App& app, gui::GuiFrame& frame) { app.home_sidebar_entry(frame); }

bool settings_screen_open(const App&) { return false; }

void open_settings_screen(App&, SettingsSection) {}

void update_banners(App&, gui::GuiFrame&) {}

void community_actions_standin_ui(App& app, float width) {
    namespace slot = communities::community_dialog;
    communities::CommunityUiState& state = app.communities();
    const task::WallClock& wall = app.wall_clock();
    for (const settings_store::SavedCommunity& saved : app.settings().communities) {
        const std::optional<communities::CommunityId> id = communities::community_invite_id(saved.keys.view());
        const auto effective = id ? communities::community_state_cached(saved, wall) : std::nullopt;
        if (!effective) continue;
        const bool owner = communities::saved_community_owner_key(saved).has_value();
        ImGui::PushID(static_cast<int>((*id)[0] | (*id)[1] << 8 | (*id)[2] << 16));
        ImGui::TextUnformatted(effective->charter.name.c_str());
        const auto action = [&](std::string_view mark, std::string_view text) {
            widgets::TextButton button;
            button.text = std::string(text);
            button.kind = 1;
            button.height = 30;
            const bool clicked = room_screen::dialogs::dialog_button(mark, button);
            ImGui::SameLine();
            return clicked;
        };
        if (action("comunidad-editar", tr("Edit"))) state.edit_request = *id;
        if (owner && action("comunidad-llave", tr("Owner key"))) state.owner_key_request = *id;
        if (action("comunidad-salir", tr("Leave"))) state.dialog = slot::ConfirmLeave{*id};
        if (owner && action("comunidad-disolver", tr("Dissolve"))) state.dialog = slot::ConfirmDissolve{*id};
        ImGui::NewLine();
        ImGui::Dummy(ImVec2(width, 8));
        ImGui::PopID();
    }
}

}  // namespace tolvenar::shell
