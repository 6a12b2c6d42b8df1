/*
 * Works out from the room state which decoration a member may show and which single tag stands
 * beside the name, then paints that tag. For the own slot both answers come from what the state
 * holds about this user; for others they come from the badge proof and level stored under their
 * slot. The two lookups only read the state and can be repeated each frame. Painting takes the
 * chosen tag alone and adds its hover text.
 */
#include "room_screen/chat/member_tags.h"

#include "badges/badge_icons.h"
#include "badges/badge_images.h"
#include "decor/painters.h"
#include "decor/unlocks.h"
#include "i18n/i18n.h"
#include "room_screen/chat/chat_icons.h"
#include "room_screen/shared_operations.h"
#include "widgets/interaction.h"

#include <imgui_internal.h>

#include <cmath>
#include <span>
#include <string>

namespace tolvenar::room_screen {

namespace {

constexpr float TAG_SIZE = 18;

void paint_disc_and_glyph(ImDrawList* draw, ImVec2 centre, theme::Rgba color, const char* glyph) {
    draw->AddCircleFilled(centre, TAG_SIZE / 2, widgets::draw_color(theme::scaled(color, 0.22f)), 24);
    widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 11), centre, color, glyph);
}

// Null when the slot has no proof. The pointer leads into the state's own map, so it must not be
// kept past a change to that entry.
const documents::CheckedBadgeProof* proof_of(const RoomScreenState& state, std::uint16_t slot) {
    const auto found = state.member_badges.find(slot);
    return found == state.member_badges.end() ? nullptr : &found->second;
}

}  // namespace

// The decoration a member has set is not returned as it is: effective_decor gets it together with
// the rewards and level known for that member. An unknown slot gets a default Decor.
wire::Decor member_decor(const RoomScreenState& state, std::uint16_t slot) {
    const auto member = state.members.find(slot);
    if (member == state.members.end()) return wire::Decor{};
    if (slot == own_slot(state))
        return decor::effective_decor(member->second.decor, state.own_reward_ids, state.own_level);
    const documents::CheckedBadgeProof* proof = proof_of(state, slot);
    // A view into the proof, not a copy; without a proof it is empty, so no rewards are claimed.
    const std::span<const std::string> rewards =
        proof ? std::span<const std::string>(proof->rewards) : std::span<const std::string>();
    // An unknown level is passed on as nullopt, which stays distinct from level 0.
    const auto level = state.member_levels.find(slot);
    return decor::effective_decor(member->second.decor, rewards,
                                  level == state.member_levels.end() ? std::nullopt
                                                                     : std::optional<std::uint32_t>(level->second));
}

// Restriction comes first, then ownership, then the badge. The badge is held as a candidate and
// not returned at once, because the owner tag found later replaces it.
std::optional<MemberTag> member_tag(const RoomScreenState& state, std::uint16_t slot) {
    std::optional<MemberTag> candidate;
    if (slot == own_slot(state)) {
        if (std::holds_alternative<RestrictedMark>(state.own_name_badge)) return RestrictedMark{};
        if (const auto* badge = std::get_if<documents::Badge>(&state.own_name_badge)) candidate = *badge;
    } else if (const documents::CheckedBadgeProof* proof = proof_of(state, slot)) {
        // Only a verified proof is kept here, so its badge is a verified one;
        // an active sanction is the member's restriction mark.
        if (proof->sanction) return RestrictedMark{};
        if (proof->badge) candidate = *proof->badge;
    }
    // Outside a community nobody is tagged as owner. A restricted member has already returned
    // above, so being a founder does not hide the restriction.
    if (state.community) {
        const auto verified = state.verified_members.find(slot);
        if (verified != state.verified_members.end() && verified->second.founder) return OwnerTag{};
    }
    return candidate;
}

void paint_member_tag(ImGuiID id, float x, float y, const MemberTag& tag) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // `y` is the tag's vertical centre and `x` the edge it follows: with a radius of 9, the tag
    // starts 4 px to the right of `x`.
    const ImVec2 centre(x + 13, y);
    const ImVec2 min(centre.x - TAG_SIZE / 2, centre.y - TAG_SIZE / 2), max(centre.x + TAG_SIZE / 2, centre.y + TAG_SIZE / 2);
    // The caller's id seeds the hash, so each tag needs its own id to be hovered separately.
    const widgets::Response r = widgets::interact(ImHashStr("marca", 0, id), min, max, widgets::Sense::Hover);
    if (const auto* badge = std::get_if<documents::Badge>(&tag)) {
        // Without a texture for the badge, its glyph on a tinted disc stands in, in the same place
        // and size.
        if (decor::tinted_badge_texture(*badge)) {
            badges::paint_badge_icon(draw, min, max, *badge, 1.f);
        } else {
            paint_disc_and_glyph(draw, centre, badges::badge_tint_color(badge->colour), badges::badge_icon_glyph(badge->icon));
        }
        // The text is put together only while hovered, which spares a string for each badge in
        // each frame. A label, if there is one, goes on a second line.
        if (r.hovered) widgets::hover_text(r, badge->label.empty() ? badge->name : badge->name + "\n" + badge->label);
    } else if (std::holds_alternative<RestrictedMark>(tag)) {
        paint_disc_and_glyph(draw, centre, theme::theme_color(theme::Danger), chat::ICON_RESTRICTED);
        widgets::hover_text(r, tr("Restricted: limited use for not following the rules"));
    } else {
        // Reached by whatever is neither a badge nor a restriction, so a new kind of MemberTag
        // needs its own branch or it will be painted as an owner.
        paint_disc_and_glyph(draw, centre, theme::theme_color(theme::Warning), chat::ICON_OWNER);
        widgets::hover_text(r, tr("Owner of this community"));
    }
}

}  // namespace tolvenar::room_screen
