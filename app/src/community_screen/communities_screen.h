// The Communities screen's body and, in a wide window, the community view:
// they take what they read and write from the App in one record and hand
// back what the App carries out after drawing (a settings save, a channel
// call request). What the last frame drew is kept for the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "communities/community_ui_state.h"
#include "gui/gui_shell.h"
#include "identity/user_id.h"
#include "settings_store/stored.h"
#include "task/clock.h"

namespace tolvenar::community_screen {

struct ScreenInputs {
    communities::CommunityUiState& state;
    settings_store::Stored& settings;
    const identity::IdentityKey& identity;
    const task::WallClock& clock;
    gui::GuiFrame& frame;
    bool may_join = true;  // no room join is being set up
};

struct ScreenOutcome {
    bool save = false;  // once, after the frame
    communities::ChannelCallAction action;
};

// The heading, the notes, the prompt cards, the rail and the selected
// community's panels, at the layout's cursor, `width` wide.
ScreenOutcome communities_screen_ui(ScreenInputs& in, float width);

// The open community over the whole rectangle: the channel column at the
// left, its home, a channel page or the blocked notice at the right.
ScreenOutcome community_view_ui(ScreenInputs& in, float x0, float y0, float x1, float y1);

// What the last frames drew, for tests that read the layout.
struct DrawnRect {
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};
struct DrawnCommunityScreen {
    float heading_size = 0;
    bool panel_narrow = false;         // the detail panel's buttons under its header
    std::optional<bool> invite_narrow;  // none: no invite card
    std::optional<bool> official_narrow;
    std::vector<communities::CommunityId> rail;
    bool empty_state = false;
    std::string invite_title, invite_subtitle;
    bool invite_join_enabled = false;
    std::string role_line;
    bool invite_button = false;
    bool report_button = false;
    bool blocked_notice = false;
    bool removed_notice = false;
    bool channels_panel = false;
    bool pending_panel = false;
    std::string privacy_note;
    std::vector<std::string> pills;  // the text channels' unread pills
    DrawnRect more, invite, join_card, not_now, dismiss, official_join, create, join_one;
    std::vector<std::pair<communities::CommunityId, DrawnRect>> tiles;
    std::vector<std::pair<std::uint16_t, DrawnRect>> text_rows;
};
struct DrawnVoiceRow {
    std::uint16_t channel = 0;
    std::string status;
    std::string button;
    bool enabled = false;
    bool accent = false;
    DrawnRect rect, button_rect;
};
struct DrawnCommunityView {
    bool drawn = false;
    float split = 0;
    float home_column = 0, home_margin = 0;  // zero while a channel is open
    std::optional<std::uint16_t> page_channel;  // the text channel handed to the page
    bool blocked = false;
    std::string presence_line;
    std::vector<std::string> home_buttons;
    DrawnRect home_row, home_area, more, invite;
    std::vector<std::pair<std::uint16_t, DrawnRect>> column_text_rows;
    std::vector<std::pair<std::uint16_t, DrawnRect>> home_text_buttons;
};
struct DrawnCommunities {
    std::optional<DrawnCommunityScreen> screen;  // none when the body was not drawn
    DrawnCommunityView view;
    std::vector<DrawnVoiceRow> voice_rows;  // of the screen's panel, the column or the home, in drawing order
    std::vector<std::string> menu;  // the community menu's entries while it is open; "-" a separator
    std::vector<std::pair<std::string, DrawnRect>> menu_rows;
};
const DrawnCommunities& last_drawn_communities();

}  // namespace tolvenar::community_screen
