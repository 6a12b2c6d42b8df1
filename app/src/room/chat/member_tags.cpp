#include "room/chat/member_tags.h"

namespace tolvenar::room {

wire::Decor member_decor(const RoomScreenState&, std::uint16_t) { return {}; }  // FIXME: decorations

std::optional<MemberTag> member_tag(const RoomScreenState&, std::uint16_t) { return std::nullopt; }  // FIXME: tags

void paint_member_tag(ImGuiID, float, float, const MemberTag&) {
    // FIXME: the tag's painting.
}

}  // namespace tolvenar::room
