// The community dialogs of the home screens, drawn once per frame from the
// dialog slot: the editor for creating or changing a community, joining by
// invite or owner key, the owner key, and leaving or dissolving. A chosen
// action runs after its dialog has closed, in the same frame.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "communities/community_ui_state.h"
#include "communities/editor/community_dialog_actions.h"
#include "gui/gui_context.h"
#include "settings_store/stored.h"
#include "task/runtime.h"

namespace tolvenar::community_editor {

// What the dialogs act on beside the community state.
struct CommunityDialogsContext {
    gui::GuiContext& gui;
    settings_store::Stored& settings;
    const identity::IdentityKey* identity = nullptr;
    const task::WallClock& wall;
    task::SteadyTime now{};
    task::TaskSet* room_tasks = nullptr;
    const communities::OfficialCommunity* official = nullptr;
    // Hands a pasted invite to the join preview (the slot is emptied first).
    std::function<void(std::string invite)> join_invite;
    // Puts the owner key text on the clipboard.
    std::function<void(std::string_view key_text)> copy_owner_key;
};

// Serves the edit and owner-key requests, then runs the slot's dialog for
// this frame; true when the settings changed and must be saved.
bool community_dialogs_ui(communities::CommunityUiState& state, CommunityDialogsContext& context);

}  // namespace tolvenar::community_editor
