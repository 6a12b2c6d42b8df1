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
#include "settings_store/stored.h"
#include "task/clock.h"
#include "theme/theme_colors.h"
#include "widgets/avatars.h"
#include "widgets/interaction.h"

namespace tolvenar::community_screen {

// The glyphs of the icon font these screens use.
namespace glyph {
inline constexpr const char* FOUNDER = "\xef\x80\x85";    // star
inline constexpr const char* MORE = "\xef\x85\x81";       // ellipsis-h
inline constexpr const char* INVITE = "\xef\x88\xb4";     // user-plus
inline constexpr const char* BOARD = "\xef\x82\x8d";      // thumb-tack
inline constexpr const char* VERIFIED = "\xef\x81\x98";   // check-circle
inline constexpr const char* BLOCKED = "\xef\x81\x9e";    // ban
inline constexpr const char* VOICE = "\xef\x80\xa8";      // volume-up
inline constexpr const char* QUIET = "\xef\x84\xb1";      // microphone-slash
inline constexpr const char* TEXT = "\xef\x8a\x92";       // hashtag
inline constexpr const char* EDIT = "\xef\x81\x80";       // pencil
inline constexpr const char* CHEVRON = "\xef\x81\x94";    // chevron-right
inline constexpr const char* PRIVACY = "\xef\x80\xa3";    // lock
inline constexpr const char* REPORT = "\xef\x80\xa4";     // flag
inline constexpr const char* WARNING = "\xef\x81\xb1";    // exclamation-triangle
inline constexpr const char* CREATE = "\xef\x81\xa7";     // plus
inline constexpr const char* JOIN = "\xef\x82\x90";       // sign-in
inline constexpr const char* COMMUNITY = "\xef\x83\x80";  // users
inline constexpr const char* NOT_NOW = "\xef\x80\x8d";    // times
inline constexpr const char* COPY = "\xef\x83\x85";       // files-o
inline constexpr const char* OWNER_KEY = "\xef\x82\x84";  // key
inline constexpr const char* LEAVE = "\xef\x82\x8b";      // sign-out
inline constexpr const char* DISSOLVE = "\xef\x80\x94";   // trash-o
inline constexpr const char* HOME = "\xef\x80\x95";       // home
inline constexpr const char* PEOPLE = "\xef\x83\x80";     // users
inline constexpr const char* KEPT = "\xef\x80\x97";       // clock-o
inline constexpr const char* LIVE_ONLY = "\xef\x83\xa7";  // bolt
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
