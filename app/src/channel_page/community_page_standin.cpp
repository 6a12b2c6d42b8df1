/*
 * Draws just the channel's name as text; it defines the same function as community_page.cpp, so a
 * program can link one of them.
 */
#include "channel_page/community_page.h"

#include <imgui.h>

namespace tolvenar::channel_page {

// FIXME: the channel page replaces this.
void community_page_ui(communities::CommunityUiState&, gui::GuiFrame&, std::string_view,
                       const community::CommunityId&, const community::SignedCharter&,
                       const community::Channel& channel, bool) {
    ImGui::TextUnformatted(channel.name.c_str());
}

}  // namespace tolvenar::channel_page
