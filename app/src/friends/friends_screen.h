// The Friends page of the main panel: the own friend link to share, adding
// a friend by friend link, ID or "@", and the stored friends with their
// state, presence and actions. It keeps nothing of its own: everything is in
// the social record and the settings, and what it starts it starts after it
// has drawn.
#pragma once

#include "gui/gui_context.h"
#include "settings_store/stored.h"
#include "social/saved_rooms.h"
#include "social/social_pump.h"
#include "social/social_state.h"
#include "task/runtime.h"

#include <imgui.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::friends {

using social::UserId;

// What the page works with in one frame; all of it borrowed.
struct FriendsScreenContext {
    social::SocialState& social;
    settings_store::Stored& settings;
    // Why the friends' link endpoint did not start; none while it runs or starts.
    const std::optional<std::string>& link_error;
    const UserId& own_id;
    // The running link layer; null while it is off.
    social::SocialLink* link = nullptr;
    // Where the "@" search runs, and the window it wakes.
    task::TaskSet& tasks;
    const std::shared_ptr<gui::GuiContext>& gui;
    social::Instant now;
    // No call start is under way: Join, Ask to join and Call are offered.
    bool offered = true;
    // The page's column, from the cursor.
    float width = 0;
};

// A friend whose card is to open, and the row it opens beside.
struct ProfileTarget {
    UserId id{};
    ImVec2 min, max;
};

struct FriendsScreenOutcome {
    // The stored friends changed: the host saves the settings once.
    bool settings_changed = false;
    // For the call start, after the page has drawn.
    std::optional<social::RoomRequest> room_request;
    std::optional<ProfileTarget> view_profile;
};

FriendsScreenOutcome friends_screen(FriendsScreenContext& context);

// A friend link handed to the program: the Add panel opens with it, trimmed,
// and the last Add's result is forgotten. The host shows the page.
void prefill_add_friend(social::SocialState& social, std::string_view text);

// Where the page drew a named button last (the copy button "copiar-enlace-amigo",
// "anadir-amigo", and per row "aceptar-", "ignorar-", "quitar-" with the
// friend's short ID text), for tests that press them; none when it never was.
struct DrawnFriendsButton {
    ImVec2 min, max;
    ImVec2 centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
};
std::optional<DrawnFriendsButton> drawn_friends_button(std::string_view mark);

}  // namespace tolvenar::friends
