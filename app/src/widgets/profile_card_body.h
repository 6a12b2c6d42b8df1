// Inside the profile card: the body laid out top to bottom, and the
// background that can only be painted once the body's height is known.
// The card's box (profile_card.cpp) is the only caller.
#pragma once

#include "widgets/profile_card.h"

#include <vector>

namespace tolvenar::widgets {

// The draw-list channels of the card, in painting order: what is painted
// after the body is laid out still lands under it.
enum CardChannel : int {
    CHANNEL_FRAME = 0,     // shadow, flat fill, the decoration's gradient
    CHANNEL_BANNER,        // banner
    CHANNEL_BANNER_FADE,   // the gradient's end over the banner
    CHANNEL_SHADE,         // the shade of a card without own colours
    CHANNEL_RING,          // the picture's ring
    CHANNEL_PICTURE,       // picture and frame
    CHANNEL_DOT_RING,      // the presence dot's ring
    CHANNEL_TOP,           // everything else
    CARD_CHANNELS,
};

// The parts of the body below the header, as bits of CardBody::parts.
enum CardPart : unsigned {
    PART_SUB_LINE = 1u << 0,
    PART_CHIPS = 1u << 1,
    PART_ABOUT_ME = 1u << 2,
    PART_PLAYING = 1u << 3,
    PART_LINES = 1u << 4,
    PART_STATUS = 1u << 5,
    PART_VOLUME = 1u << 6,
    PART_NOTE = 1u << 7,
    PART_ACTIONS = 1u << 8,
};

struct CardBody {
    float bottom = 0;
    float banner_bottom = 0;
    ImVec2 picture_centre{0, 0};
    unsigned parts = 0;
    int chip_rows = 0;
    float name_right = 0, pill_left = 0;  // the painted name's right edge, the level pill's left
    Response status, note;                // the status selector and the note field, when lent
    std::vector<Response> action_rects;   // one per action, as laid out
};

// For tests: the body of the last card drawn on this thread.
const CardBody& last_card_body();

// Lays the body out from the layout's cursor, `width` wide, at time t, into
// `body` (whose lists keep their storage from frame to frame).
void profile_card_ui(const ProfileCardView& view, float width, float banner_height, float t, CardExtras extras,
                     CardOutcome& outcome, const CardPainters& painters, CardBody& body);

// The top colour of a card whose decoration carries its own colours, its
// bottom colour, and the colour at a height between the two.
struct CardGradient {
    theme::Rgba top, bottom;
    float top_y = 0, bottom_y = 0;
    theme::Rgba at(float y) const;
};
CardGradient card_gradient(const ProfileCardView& view, float top_y, float bottom_y);

// The gradient fill, the banner's fade into it and the rings of the picture
// and the dot, each into its channel.
void paint_card_background(ImDrawList* draw, const ProfileCardView& view, const CardBody& body, ImVec2 min, ImVec2 max);

}  // namespace tolvenar::widgets
