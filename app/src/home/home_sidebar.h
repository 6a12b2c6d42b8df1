// The home sidebar: who of the friends is online right now and where, with
// one-click Join, Ask to join and Call; the friend requests waiting; the
// saved communities with something going on; and, pinned to the bottom, the
// own level and the tip of the day. It keeps nothing between frames but the
// bottom block's height in the toolkit's memory, and hands what was clicked
// back to its host, which carries it out once the sidebar has drawn.
#pragma once

#include "communities/community_ui_state.h"
#include "gui/gui_context.h"
#include "room_screen/member_card.h"
#include "settings_store/stored.h"
#include "social/friend_rows.h"
#include "social/saved_rooms.h"
#include "social/social_state.h"
#include "task/clock.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::home {

using social::UserId;

// A friend row or its chip was clicked: the friend card opens beside it.
struct CardOpening {
    UserId friend_id{};
    room_screen::CardRect rect;
};

// In the right panel the bottom block is pinned to the panel's bottom; drawn
// inline at the end of the Home screen it follows the rest.
enum class SidebarPlacement : std::uint8_t { Panel, Inline };

struct SidebarInputs {
    const settings_store::Stored& settings;
    const social::SocialState& social;
    // The online friends in their order (the mutual ones with a profile).
    std::span<const social::FriendRow> rows;
    communities::CommunityUiState& communities;  // its picture cache fills as pictures load
    const task::WallClock& clock;                // the community states and the tip of the day
    bool no_room_start = true;  // Call, Join, Ask to join and joining a voice channel are offered only then
    gui::RepaintSink& repaint;
    SidebarPlacement placement = SidebarPlacement::Panel;
    // In the panel: a screen height the pinned block stays above, where a
    // card floats over the panel's foot (the call kept behind Home).
    std::optional<float> clear_below;
};

struct SidebarOutcome {
    std::optional<social::RoomRequest> request;  // the last one clicked in this frame
    bool open_friends = false;                   // the requests button or "Add a friend"
    std::optional<CardOpening> card;
    // A community row (kind 2, also the Communities screen's choice) or a
    // voice-channel row (kind 0) was clicked.
    std::optional<communities::ChannelCallAction> community_choice;
    bool open_levels = false;  // the level card was clicked
};

// Draws the whole sidebar at the layout's cursor, down to the bottom of the
// current window's content area.
SidebarOutcome home_sidebar_ui(const SidebarInputs& inputs);

// Whole days since 1970-01-01 UTC, modulo the ten tips; 0 before 1970.
std::size_t tip_of_the_day(task::WallTime now);
// The tip's text, translated.
std::string_view tip_text(std::size_t index);

// For tests: what the last sidebar drawn on this thread showed, and where.
struct DrawnFriendRow {
    std::string name;
    std::string label;
    bool in_room = false;                         // in the "In a room" section
    room_screen::CardRect rect;                   // the row
    std::optional<room_screen::CardRect> button;  // the Join or Ask to join button under it
    bool call_button = false;
};
struct DrawnCommunity {
    std::string name;
    std::string second_line;
    room_screen::CardRect rect;
    std::vector<std::string> channels;  // the busy voice channels' texts
    std::vector<room_screen::CardRect> channel_rects;
};
struct DrawnSidebar {
    std::optional<std::string> online_count;
    std::optional<std::string> requests_button;
    std::optional<room_screen::CardRect> requests_rect;
    room_screen::CardRect add_friend_rect;
    std::vector<std::string> sections;
    std::vector<DrawnFriendRow> rows;
    std::optional<std::string> message;
    std::vector<DrawnCommunity> communities;
    bool level_card = false;
    std::size_t tip = 0;
    float bottom_top = 0;     // where the bottom block starts
    float bottom_height = 0;  // as measured
    float panel_bottom = 0;
    SidebarOutcome outcome;
};
const DrawnSidebar& last_drawn_sidebar();

}  // namespace tolvenar::home
