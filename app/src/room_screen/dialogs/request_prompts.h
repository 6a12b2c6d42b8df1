// The requests that wait for an answer during a call: friends knocking at
// the private room, then members asking to be friends, as a stack of cards
// in the window's top right corner.
#pragma once

#include "gui/gui_context.h"
#include "room_screen/screen_state.h"

namespace tolvenar::room_screen {

// The cards' width: the window's content width less 32, at most 380.
float request_prompt_width(float content_width);

// Draws the cards while a knock or a friend request is listed, in an area
// of its own, and settles this frame's answers before it returns: a knock's
// answer goes to `knock_answers` for the App, a friend request is answered
// in the call. Draws and changes nothing while both lists are empty.
void room_request_prompts(RoomScreenState& state, gui::GuiContext& context);

}  // namespace tolvenar::room_screen
