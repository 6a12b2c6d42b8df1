// The pieces the Communities screen, the community view and the community
// home share: framed boxes, texts at a size, the community's look, the role
// line, the voice rows, the menu and the panels of the selected community.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "communities/community_ui_state.h"
#include "community/charter.h"
#include "community_screen/communities_screen.h"
#include "gui/icon_table.h"
#include "settings_store/stored.h"
#include "task/clock.h"
#include "theme/theme_colors.h"
#include "widgets/avatars.h"
#include "widgets/interaction.h"

namespace tolvenar::community_screen {

// The glyphs of the icon font these screens use.
namespace glyph {
inline constexpr const char* FOUNDER = icons::CROWN_SIMPLE;          // crown: the founder
inline constexpr const char* MORE = icons::DOTS_THREE;               // dots-three: the community menu
inline constexpr const char* INVITE = icons::USER_PLUS;              // user-plus: copy an invite
inline constexpr const char* BOARD = icons::PUSH_PIN;                // push-pin: the board
inline constexpr const char* VERIFIED = icons::SEAL_CHECK;           // seal-check: a verified community
inline constexpr const char* BLOCKED = icons::PROHIBIT;              // prohibit: blocked, or removed from it
inline constexpr const char* VOICE = icons::SPEAKER_HIGH;            // speaker-high: a voice channel
inline constexpr const char* QUIET = icons::MOON;                    // moon: a quiet channel
inline constexpr const char* TEXT = icons::HASH;                     // hash: a text channel
inline constexpr const char* EDIT = icons::PENCIL_SIMPLE;            // pencil: edit the community
inline constexpr const char* CHEVRON = icons::CARET_RIGHT;           // caret-right: opens the channel
inline constexpr const char* PRIVACY = icons::LOCK_SIMPLE;           // lock: the privacy note
inline constexpr const char* REPORT = icons::FLAG;                   // flag: report the community
inline constexpr const char* WARNING = icons::PROHIBIT_INSET;        // prohibit-inset: the own relay note
inline constexpr const char* CREATE = icons::PLUS;                   // plus: create; edit the channels
inline constexpr const char* JOIN = icons::SIGN_IN;                  // sign-in: join a community or a call
inline constexpr const char* JOIN_WITH_INVITE = icons::LINK;         // link: join one by its invite
inline constexpr const char* COMMUNITY = icons::USERS_FOUR;          // users-four: no community yet, or one not known
inline constexpr const char* NOT_NOW = icons::X;                     // x: put a prompt away
inline constexpr const char* COPY = icons::LINK;                     // link: copy the invite
inline constexpr const char* OWNER_KEY = icons::KEY;                 // key: the owner key
inline constexpr const char* LEAVE = icons::SIGN_OUT;                // sign-out: leave the community
inline constexpr const char* DISSOLVE = icons::TRASH;                // trash: dissolve for everyone
inline constexpr const char* HOME = icons::HOUSE_LINE;               // house-line: the community's home
inline constexpr const char* PEOPLE = icons::USERS;                  // users: people here right now
inline constexpr const char* KEPT = icons::CLOCK_COUNTER_CLOCKWISE;  // clock-counter-clockwise: messages kept a while
inline constexpr const char* LIVE_ONLY = icons::BROADCAST;           // broadcast: live only
}  // namespace glyph

// A box drawn behind content of a height known once it is drawn: the fill
// goes onto a layer under the content. Boxes nest.
class FramedBox {
public:
    FramedBox(float width, float margin_x, float margin_y, float min_height = 0);
    float inner_width() const { return m_width - 2 * m_margin_x; }
    void end(theme::Rgba fill, std::optional<theme::Rgba> stroke, float radius);

private:
    ImDrawList* m_draw;
    ImDrawListSplitter m_splitter;
    ImVec2 m_top;
    float m_width, m_margin_x, m_margin_y, m_min_height;
};
theme::Rgba faded(theme::Rgba color, float fraction);
// The panel card (surface, line, 16) across `width`.
inline constexpr float PANEL_MARGIN = 16;
void end_panel_card(FramedBox& box);

void space(float height);
// Wrapped text at the cursor, `width` wide.
void wrapped_text(std::string_view text, gui::Family family, float size, theme::Slot colour, float width);
// One line cut with "…" at the cursor.
void line_text(std::string_view text, gui::Family family, float size, theme::Slot colour, float width);
DrawnRect rect_of(const widgets::Response& response);
DrawnRect last_item_rect();

// The grey of a community whose charter has not arrived.
inline constexpr theme::Rgba UNKNOWN_COLOUR{0x9E, 0xA5, 0xB2, 255};

// The community's look: its picture when it has a texture, else its glyph
// on its colour; "Community" on grey while no charter has arrived.
struct CommunityLook {
    std::string name;
    widgets::CommunityIcon icon;
    theme::Rgba colour;
};
CommunityLook community_look(communities::CommunityUiState& state, const community::Charter* charter);

// Founder, the role's name as the charter gives it, else Member.
std::string community_role_label(const communities::CommunityUiState& state, const community::CommunityId& id,
                                 bool is_owner);
// The role and how many people the channel lookups found, or the channel count.
std::string community_role_line(const communities::CommunityUiState& state, const community::CommunityId& id,
                                const community::Charter* charter, bool is_owner);
void verified_mark_ui(float size);
void blocked_community_notice_ui(float width);
void removed_notice_ui(float width);
void own_relay_note_ui(float width);
std::string privacy_note_text(const std::vector<community::Channel>& channels);
void community_privacy_note_ui(const std::vector<community::Channel>& channels, float width);
void report_community(communities::CommunityUiState& state, const std::vector<settings_store::SavedCommunity>& saved,
                      const community::CommunityId& id, const task::WallClock& clock);

// The menu's entries for these permissions; "-" stands for the separator.
std::vector<std::string> community_menu_entries(bool is_owner, std::uint32_t permissions);
void community_menu_ui(communities::CommunityUiState& state, const widgets::Response& more,
                       const community::CommunityId& id, bool is_owner, const community::CommunityKeys& keys);
// The invite's web link on the clipboard, and the notice that says so.
void copy_community_invite(communities::CommunityUiState& state, const community::CommunityKeys& keys);

// What a voice row shows for its channel's lookup and the current call.
struct VoiceRowView {
    std::string status;
    bool live = false;
    bool current = false;
    std::string button;
    bool enabled = false;
};
VoiceRowView voice_row_view(const communities::CommunityUiState& state, const community::CommunityId& id,
                            const community::Channel& channel, bool may_join);
// Writes `out` when the user asked for something.
void voice_channel_row_ui(communities::ChannelCallAction& out, const communities::CommunityUiState& state,
                          const community::CommunityId& id, const community::Channel& channel, bool may_join,
                          float width);

std::uint64_t unread_of(const communities::CommunityUiState& state, const community::CommunityId& id,
                        std::uint16_t channel);

// The record of this frame, filled by the pieces as they draw.
DrawnCommunities& drawn_now();

}  // namespace tolvenar::community_screen
