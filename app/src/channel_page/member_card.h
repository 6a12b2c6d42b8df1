// The profile card of a community member, floating beside the row or name
// it was opened from; one per frame however many places ask for it.
#pragma once

#include "communities/community_ui_state.h"
#include "community/charter.h"
#include "gui/gui_context.h"
#include "theme/theme_colors.h"

#include <cstddef>
#include <utility>

namespace tolvenar::channel_page {

// Draws the card of `member_card_target`, if any; clears the target when
// the card closes, the member left the room or the record is gone.
void member_card_ui(communities::CommunityUiState& state, gui::GuiContext& context,
                    const community::SignedCharter* derived);

// How many times a banner was decoded for the card, for tests.
std::size_t member_card_banner_decodes();
// The colours of the card drawn last, for tests.
std::pair<theme::Rgba, theme::Rgba> last_member_card_colors();

}  // namespace tolvenar::channel_page
