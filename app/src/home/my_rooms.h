// The My rooms screen: the saved rooms with their codes, creating a
// permanent room, saving a friend's room by its link or code, opening,
// copying, giving to a friend and deleting. Its forms and open row live in
// the social record; the room it asks for, and whether the saved rooms
// changed, go back to its host once it has drawn.
#pragma once

#include "gui/gui_context.h"
#include "home/drawn.h"
#include "settings_store/stored.h"
#include "social/saved_rooms.h"
#include "social/social_state.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::home {

struct MyRoomsContext {
    // The forms, the confirming row and the open give panel; the friends'
    // profiles, pictures and gifts under way are only read.
    social::SocialState& social;
    settings_store::Stored& settings;  // `rooms` changes in place
    bool can_open = true;              // no room start is under way
    float width = 0;                   // the column, from the cursor
    gui::RepaintSink& repaint;         // a moving decoration asks for frames
};

struct MyRoomsOutcome {
    std::optional<social::RoomRequest> request;  // the last one clicked
    bool changed = false;                        // `rooms` changed: the host saves
};

MyRoomsOutcome my_rooms_screen(const MyRoomsContext& context);

// "New", here or on the Home screen: the create form opens empty and the
// save form and its error close.
void open_new_room_form(social::SocialState& social);

// For tests: what the last My rooms screen drawn on this thread showed.
struct DrawnRoomRow {
    std::string name, subtitle;
    std::optional<std::string> code;  // in halves, with keys only
    DrawnRect remove;                 // the delete control, either form
    std::optional<DrawnButton> confirm;
    std::string remove_hover;  // the icon's hover text; empty while it confirms
    std::optional<DrawnRect> copy, share;
    bool share_open = false;
    DrawnButton open;
};
struct DrawnGiftRow {
    std::string name, status;
    DrawnButton give;
    std::string give_hover;
};
struct DrawnMyRooms {
    bool title_beside_buttons = false;
    DrawnButton new_room, save_one;
    std::optional<DrawnRect> name_field, link_field;  // the open form's fields
    std::optional<DrawnButton> create, save;
    std::optional<DrawnRect> cancel;
    std::optional<std::string> error;
    bool no_rooms_text = false;
    std::vector<DrawnRoomRow> rows;
    std::optional<std::size_t> give_panel;
    bool add_friends_first = false;
    std::vector<DrawnGiftRow> gifts;
    MyRoomsOutcome outcome;
};
const DrawnMyRooms& last_drawn_my_rooms();

}  // namespace tolvenar::home
