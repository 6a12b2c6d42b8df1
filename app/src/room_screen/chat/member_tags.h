// What follows a member's name in the chat and the people lists: a worn
// badge, the restricted mark or the community owner's mark; and the
// decoration the member's name and picture are drawn with.
#pragma once

#include "documents/badges.h"
#include "room_screen/screen_state.h"
#include "wire/records.h"

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <variant>

namespace tolvenar::room_screen {

struct OwnerTag {
    bool operator==(const OwnerTag&) const = default;
};
using MemberTag = std::variant<documents::Badge, RestrictedMark, OwnerTag>;

wire::Decor member_decor(const RoomScreenState& state, std::uint16_t slot);
std::optional<MemberTag> member_tag(const RoomScreenState& state, std::uint16_t slot);
// Paints the tag in the 18 × 18 square centred at (x + 13, y) with its hover text.
void paint_member_tag(ImGuiID id, float x, float y, const MemberTag& tag);

}  // namespace tolvenar::room_screen
