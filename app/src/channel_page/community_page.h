// A community's text channel page: its messages, the composer and the
// typing line, drawn into the rest of the current window's content region.
#pragma once

#include <string_view>

#include "communities/community_ui_state.h"
#include "community/charter.h"
#include "gui/gui_shell.h"

namespace tolvenar::channel_page {

void community_page_ui(communities::CommunityUiState& state, gui::GuiFrame& frame, std::string_view own_name,
                       const community::CommunityId& community, const community::SignedCharter& derived,
                       const community::Channel& channel, bool is_owner);

}  // namespace tolvenar::channel_page
