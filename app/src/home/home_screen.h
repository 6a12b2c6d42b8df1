// The Home screen: the greeting with the own status, creating a room or
// joining one by code or link, the private-room switch, the first saved
// rooms as tiles and the saved communities as cards, and, on a narrow
// window, the sidebar's content. It keeps nothing between frames; what the
// user did comes back to its host, which carries it out once it has drawn.
#pragma once

#include "communities/community_ui_state.h"
#include "gui/gui_context.h"
#include "home/drawn.h"
#include "settings_store/stored.h"
#include "social/saved_rooms.h"
#include "social/social_state.h"
#include "task/clock.h"
#include "theme/theme_colors.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::home {

// The room start under way, as the create and join buttons show it.
enum class RoomStart : std::uint8_t { None, Creating, Joining };

struct HomeInputs {
    const settings_store::Stored& settings;
    std::string& join_text;  // edited in place by the join field
    const social::SocialState& social;
    communities::CommunityUiState& communities;  // its picture cache fills as pictures load
    const task::WallClock& clock;                // the communities' states
    gui::RepaintSink& repaint;
    // Which friends are in which saved room, worked out once per text.
    social::SavedRoomMatcher& matcher;
    RoomStart room_start = RoomStart::None;
    // The right side panel shows beside the screen; without it the screen
    // ends with that panel's content.
    bool sidebar_beside = true;
    float width = 0;  // the column, from the cursor
    // The host's pieces drawn inside the screen, at the layout's cursor:
    // the banners under the greeting, and the right panel's content.
    std::function<void()> banners;
    std::function<void()> side_panel;
    // Verified by the maker's list, or the official community.
    std::function<bool(const communities::CommunityId&)> known_community;
};

struct HomeOutcome {
    std::optional<settings_store::Availability> availability;  // another status was chosen
    std::optional<bool> private_rooms;                         // the switch's new value
    bool create = false;  // "Create a room", while no start is under way
    bool join = false;    // join asked with a text and no start under way
    bool see_all = false;
    bool new_room = false;
    std::optional<social::RoomRequest> request;  // the last tile clicked
    std::optional<communities::CommunityId> community;
};

HomeOutcome home_screen(const HomeInputs& inputs);

// The rooms and communities grid: columns of at least 210 with 12 between
// them, one to five.
std::size_t home_columns(float width);
struct RoomTiles {
    std::size_t columns = 1;
    float tile_width = 0;
    std::size_t shown = 0;  // whole rows of the limit, at most the rooms saved
};
RoomTiles room_tiles(float width, std::size_t saved_rooms);

// The saved communities the screen shows, in stored order: those whose
// keys name a community with a state, neither dissolved nor blocked.
struct HomeCommunity {
    communities::CommunityId id{};
    community::Charter charter;
};
std::vector<HomeCommunity> home_communities(const std::vector<settings_store::SavedCommunity>& saved,
                                            const communities::CommunityUiState& state,
                                            const task::WallClock& clock);

// For tests: what the last Home screen drawn on this thread showed.
struct DrawnTile {
    std::string name, pill, subtitle;
    bool live = false;
    theme::Slot outline = theme::Line;
    std::size_t faces = 0;
    DrawnButton button;
    DrawnRect rect;
};
struct DrawnCommunityCard {
    std::string name, subtitle;
    theme::Slot subtitle_colour = theme::Text3;
    bool verified = false;
    DrawnRect rect;
};
struct DrawnHome {
    float width = 0;  // the column's
    std::string greeting;
    std::string status;
    DrawnRect status_chip;
    DrawnButton create, join;
    DrawnRect join_field;
    std::string join_placeholder;
    bool side_by_side = false;
    DrawnRect private_label;
    bool private_on = false;
    DrawnButton new_room;
    std::optional<DrawnButton> see_all;
    bool no_rooms_text = false;
    std::size_t columns = 0;
    std::vector<DrawnTile> tiles;
    bool communities_heading = false;
    std::vector<DrawnCommunityCard> communities;
    bool side_panel = false;  // the right panel's content was drawn inline
    HomeOutcome outcome;
};
const DrawnHome& last_drawn_home();

}  // namespace tolvenar::home
