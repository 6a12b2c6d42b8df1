// The search palette over the home screens: Ctrl+K or the rail's Search
// button opens it, typing part of a name lists up to eight friends and
// saved rooms, and choosing one hands its room request to the host, which
// passes it to the call start once the palette has drawn.
#pragma once

#include "gui/gui_shell.h"
#include "settings_store/stored.h"
#include "social/friend_rows.h"
#include "social/saved_rooms.h"
#include "social/social_state.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::home {

inline constexpr std::size_t SEARCH_RESULTS_MAX = 8;

// What the host keeps while the palette is open; absent while closed.
struct SearchState {
    std::string query;
    std::uint64_t selected = 0;  // into the current results
    // Typed before the field had the keyboard, handed to it once it has it.
    std::u32string typed_early;
};

// One row of the palette, built anew every frame.
struct SearchResult {
    std::string title;     // the friend's or the room's name as stored
    std::string subtitle;  // translated
    std::optional<std::string> action;  // "Call", "Ask to join", "Join", "Open"; none for nothing to do
    // None for an offline friend and for a room with neither keys nor invite.
    std::optional<social::RoomRequest> target;
    bool person = false;
    social::UserId id{};  // the friend's, for a person
};

// The online friends (in their row order) whose name matches, then the
// saved rooms, then the offline mutual friends; the first eight. The
// query is trimmed and lower-cased; an empty one matches every name.
// Building stops at the eighth row, so the friends in a room are looked
// up for the rooms listed only.
std::vector<SearchResult> search_results(std::string_view query, std::span<const social::FriendRow> rows,
                                         const settings_store::Stored& settings,
                                         const std::map<social::UserId, social::ReceivedProfile>& friend_profiles,
                                         social::SavedRoomMatcher& matcher);

struct PaletteInputs {
    std::span<const social::FriendRow> rows;  // the online friends in their order
    const settings_store::Stored& settings;
    const social::SocialState& social;  // profiles and pictures
    social::SavedRoomMatcher& matcher;
    std::span<const gui::InputEvent> events;  // this frame's, in order
    bool room_start_pending = false;          // choosing does nothing meanwhile
};

struct PaletteOutcome {
    std::optional<social::RoomRequest> request;  // the chosen row's target
    bool closed = false;  // by a choice carried out, Escape or the backdrop
};

// True when this frame's input opens the palette: Ctrl+K.
bool palette_opening_keys(std::span<const gui::InputEvent> events);

// Draws the open palette over the whole window and applies this frame's
// keys and clicks to the state.
PaletteOutcome search_palette_ui(SearchState& state, const PaletteInputs& in);

// For tests: what the last palette drawn on this thread showed.
struct DrawnPalette {
    std::vector<SearchResult> results;
    std::uint64_t selected = 0;
    std::optional<std::string> empty_text;
    bool key_help = false;
    struct Box {
        float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    };
    Box panel;
    std::vector<Box> rows;
};
const DrawnPalette& last_drawn_palette();

}  // namespace tolvenar::home
