// The member card: a person's profile card floating beside the row it was
// opened from, with chips that say who they are in this room and what they
// do, their voice volume and the buttons that fit them. It stays until a
// press outside it, Escape, one of its buttons, or the person leaving.
#pragma once

#include "room_screen/screen_state.h"
#include "widgets/profile_card.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tolvenar::room_screen {

// What a card button does.
enum class CardButton : std::uint8_t {
    ToggleWatch = 0,
    EnlargeCamera = 1,
    Friend = 2,       // send or accept
    EditProfile = 3,  // the own card
    Report = 4,
};

struct MemberCardContent {
    widgets::ProfileCardView view;
    std::vector<CardButton> buttons;  // one per view action
    bool volume = false;              // the card offers the voice volume
};
// The card of the member in `slot`; none when the slot has no member. It
// builds the member's animated banner on first use.
std::optional<MemberCardContent> member_card_content(RoomScreenState& state, std::uint16_t slot);

struct CardRect {
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};
inline constexpr float MEMBER_CARD_WIDTH = 340;
inline constexpr float MEMBER_CARD_FIRST_HEIGHT = 420;  // before the card was ever drawn
// The card's top-left corner: beside the anchor, inside the usable screen;
// centred on a screen narrower than 680.
ImVec2 member_card_position(const CardRect& screen, const CardRect& anchor, float height);

// Whether an open card stays open this frame.
struct CardCloseInputs {
    bool button_clicked = false;
    bool popup_open = false;  // a menu of the toolkit is open
    bool escape = false;
    bool opened_this_frame = false;
    bool press_outside = false;  // a press outside the card and its anchor
};
bool member_card_stays_open(const CardCloseInputs& inputs);
// This frame's input as the closing rule reads it, for a card drawn at
// `card` from `anchor`.
CardCloseInputs card_close_inputs(bool button_clicked, const CardRect& card, const CardRect& anchor,
                                  bool opened_this_frame);

// Draws the open card, if any, and carries out what it reports.
void room_member_card_ui(RoomScreenState& state, gui::GuiContext& context);

}  // namespace tolvenar::room_screen
