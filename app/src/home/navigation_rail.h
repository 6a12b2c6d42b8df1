// The navigation rail, the left column of the home screens: the brand mark
// and the notices button, Search, the four main screens, the saved rooms and
// communities as shortcuts, and the own profile entry at the bottom. It
// keeps nothing between frames beyond the toolkit's memory and hands what
// was clicked back to its host, which carries it out once the rail has drawn.
#pragma once

#include "communities/community_ui_state.h"
#include "gui/texture.h"
#include "room_screen/member_card.h"
#include "settings_store/stored.h"
#include "social/saved_rooms.h"
#include "social/social_state.h"
#include "task/clock.h"
#include "widgets/notices.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvenar::home {

inline constexpr std::size_t RAIL_ROOMS_MAX = 6;
inline constexpr std::size_t RAIL_COMMUNITIES_MAX = 12;

// The main screens the rail switches between, by their stored value.
enum class RailScreen : std::uint8_t { Home = 0, MyRooms = 1, Communities = 2, Friends = 3 };

// The two entries of the Communities header's plus menu.
enum class CommunityMenuChoice : std::uint8_t { Create, Join };

struct RailInputs {
    const settings_store::Stored& settings;
    const social::SocialState& social;
    communities::CommunityUiState& communities;  // its picture cache fills as pictures load
    const task::WallClock& clock;                // the community states
    social::SavedRoomMatcher& matcher;           // the friends inside each room
    widgets::NoticeList& notices;                // the notices button reads and clears it
    const gui::Texture* own_avatar = nullptr;
    RailScreen screen = RailScreen::Home;
    bool expanded = true;            // 258 wide; else the compact 78
    bool link_up = false;            // the link layer has started
    bool room_start_pending = false;  // the room rows are inert meanwhile
    // The program's own official community, verified without a list.
    std::function<bool(const communities::CommunityId&)> known_community;
    // As friends see the user: the availability in effect and the game.
    settings_store::Availability availability = settings_store::Availability::Available;
    std::optional<std::string> game;
};

struct RailOutcome {
    std::optional<RailScreen> screen;            // a navigation item
    bool open_search = false;                    // the Search button
    std::optional<social::RoomRequest> request;  // a room row, the last one clicked
    std::optional<communities::CommunityId> community;  // a community row
    bool rooms_fold_flipped = false;
    bool communities_fold_flipped = false;
    std::optional<CommunityMenuChoice> community_menu;
    // The avatar, or a secondary click on the profile box: the own card
    // opens beside that rectangle.
    std::optional<room_screen::CardRect> own_card;
    bool open_settings = false;  // a primary click on the profile box
};

// Draws the rail's card filling the current window's content area.
RailOutcome navigation_rail_ui(const RailInputs& inputs);

// The product's mark in a square of that side at the layout's cursor.
void brand_mark(float side);

// Incoming room invites plus stored friends who asked to be friends.
std::size_t friends_badge_count(const social::SocialState& social,
                                const std::vector<settings_store::Friend>& friends);
// The badge's one character: "9" for nine or more, none for nothing.
std::optional<std::string> friends_badge_text(std::size_t count);

// One stored community as the rail lists it.
struct RailCommunity {
    communities::CommunityId id{};
    std::string name;
    std::optional<communities::PictureId> picture;
    std::uint8_t icon = 0;
    std::uint8_t colour = 0;
};
// Walks the stored communities, at most `remaining` of them listed.
struct RailCommunityCursor {
    const communities::CommunityUiState& state;  // the saved communities' facts
    std::span<const settings_store::SavedCommunity> communities;
    std::size_t next = 0;
    std::size_t remaining = RAIL_COMMUNITIES_MAX;
};
// The next community to list: those whose keys name no community, whose
// state does not derive, or which were dissolved are skipped.
std::optional<RailCommunity> next_rail_community(RailCommunityCursor& cursor, const task::WallClock& clock);

// For tests: what the last rail drawn on this thread showed, and where.
struct DrawnRail {
    bool expanded = false;
    room_screen::CardRect card;
    bool product_name = false;
    std::optional<room_screen::CardRect> notices_button;
    room_screen::CardRect search;
    std::vector<room_screen::CardRect> items;  // Home, My rooms, Communities, Friends
    std::optional<std::string> friends_badge;
    std::optional<room_screen::CardRect> rooms_header;
    std::vector<std::string> rooms;
    std::vector<room_screen::CardRect> room_rects;
    std::optional<room_screen::CardRect> communities_header;
    std::optional<room_screen::CardRect> communities_plus;
    std::vector<std::string> communities;
    std::vector<room_screen::CardRect> community_rects;
    std::optional<std::string> communities_hint;
    room_screen::CardRect profile_box;
    room_screen::CardRect profile_avatar;
    std::optional<std::string> status_line;  // expanded only
    theme::Slot status_dot = theme::Text3;
    RailOutcome outcome;
};
const DrawnRail& last_drawn_rail();

}  // namespace tolvenar::home
