// The people of a community's channel room: the list of the right panel,
// with each member's picture, name, level and role, a click for the card
// and, for the owner and for moderators who may remove members, the menu
// of roles and removal; and the cache of the members' picture textures.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "communities/community_ui_state.h"
#include "community/charter.h"
#include "gui/texture.h"
#include "wire/records.h"

#include <imgui.h>

namespace tolvenar::channel_page {

using Member = std::pair<std::uint16_t, communities::ChannelRoomMember>;

// The open room's members by ascending slot; none without a room.
std::vector<Member> channel_room_members(const communities::CommunityRooms& record);
// The founder first, then by lower-cased name (full Unicode), stable.
void sort_channel_room_members(std::vector<Member>& members);

inline constexpr std::size_t AVATAR_PICTURE_BYTES = 96 * 96 * 4;
inline constexpr std::size_t AVATAR_TEXTURE_LIMIT = 256;
// The texture of a 96 × 96 RGBA picture, made once per distinct picture;
// none for any other size. A full cache is emptied before the next one.
const gui::Texture* member_avatar_texture(std::map<std::uint64_t, gui::Texture>& cache, const wire::Bytes& pixels);
// The cache's key of a picture: SipHash-1-3 with zero keys over the length
// (64-bit little-endian) and the bytes.
std::uint64_t avatar_picture_hash(const wire::Bytes& pixels);

struct MemberListInputs {
    community::CommunityId community{};
    const community::SignedCharter* derived = nullptr;
    std::optional<community::MemberKey> own_key;
    bool is_owner = false;
    std::uint32_t own_permissions = 0;
    std::map<std::uint64_t, gui::Texture>* textures = nullptr;
};

struct MemberListOutcome {
    std::vector<communities::CommunityMemberAction> actions;
    struct Clicked {
        ImVec2 min{0, 0}, max{0, 0};
        std::uint16_t slot = 0;
    };
    std::optional<Clicked> clicked;
};

// The rows of the sorted members at the layout's cursor.
MemberListOutcome community_member_list_ui(const MemberListInputs& inputs, const std::vector<Member>& members);

// Whether the user gets the row's menu, and whether it holds the roles.
struct MemberMenu {
    bool shown = false;
    bool roles = false;
};
MemberMenu member_menu_for(const MemberListInputs& inputs, const communities::ChannelRoomMember& member);

// Where the last frame drew the rows, for tests.
struct DrawnMemberRow {
    std::uint16_t slot = 0;
    std::string name;    // as shown, "(you)" included
    std::string second;  // "Founder", the role, "Member" or "Checking…"
    ImVec2 min{0, 0}, max{0, 0};
    MemberMenu menu;
};
struct DrawnMemberList {
    int frame = -1;
    std::vector<DrawnMemberRow> rows;
    std::vector<std::string> menu_items;  // of the open menu, in order
};
const DrawnMemberList& last_drawn_member_list();

}  // namespace tolvenar::channel_page
