// The page of one text channel: how long it keeps its messages, the
// message list, who is typing, and the composer that signs and posts into
// the channel's room. What the list asks for is carried out in the same
// frame: copy, open a link, delete for everyone, report, open a card.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "communities/community_ui_state.h"
#include "community/charter.h"
#include "gui/gui_shell.h"

#include <imgui.h>

namespace tolvenar::channel_page {

inline constexpr std::size_t COMPOSER_LIMIT = 1000;

// Draws into the current window's remaining content region.
void community_page_ui(communities::CommunityUiState& state, gui::GuiFrame& frame, std::string_view own_name,
                       const community::CommunityId& community, const community::SignedCharter& derived,
                       const community::Channel& channel, bool is_owner);

enum class PageState : std::uint8_t { Removed, Connected, Connecting };
PageState channel_page_state(const communities::CommunityUiState& state, const community::CommunityId& community,
                             const community::SignedCharter& derived, bool is_owner);

// Where the last frame drew the page's pieces, for tests.
struct DrawnChannelPage {
    int frame = -1;
    PageState state = PageState::Connecting;
    std::string hint;
    ImGuiID field_id = 0;
    ImVec2 field_min{0, 0}, field_max{0, 0};
    ImVec2 send_min{0, 0}, send_max{0, 0};
    ImVec2 emoji_min{0, 0}, emoji_max{0, 0};
    bool send_enabled = false;
    std::optional<std::string> clock_line;
    std::optional<std::string> typing_line;
    std::optional<std::string> link_error;
};
const DrawnChannelPage& last_drawn_channel_page();

}  // namespace tolvenar::channel_page
