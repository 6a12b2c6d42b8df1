/*
 * Draws the profile card of the community member named by the target in the shared state, in a
 * window of its own beside the place that opened it. The member is looked up anew in each frame,
 * and the target is dropped when the room or member is gone or the closing rules say so. Name,
 * colours, decor and chips are gathered into a view for the card widget. The decoded banner is
 * kept between frames, and the height measured in one frame places the card in the next.
 */
#include "channel_page/member_card.h"

#include "badges/badge_images.h"
#include "avatar/card_colors.h"
#include "channel_page/channel_icons.h"
#include "channel_page/member_list.h"
#include "community/keys.h"
#include "community_editor/editor_sections.h"
#include "decor/catalogue.h"
#include "decor/painters.h"
#include "decor/unlocks.h"
#include "i18n/i18n.h"
#include "room_screen/member_card.h"
#include "room_screen/people_icons.h"
#include "theme/theme_colors.h"
#include "widgets/profile_card.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

namespace tolvenar::channel_page {

namespace {

using theme::theme_color;

constexpr const char* MEMBER_CARD_WINDOW = "##tarjeta-comunidad";
// The window is larger than the card by this much on each side, so that the shadow is not clipped.
constexpr float CARD_SHADOW_ROOM = 40;

// The card record the banner was made from; kept alive so that its
// address names it.
std::shared_ptr<const wire::Card> g_banner_card;
// Counts attempts, so a banner that fails to decode is included.
std::size_t g_banner_decodes = 0;
// The decoded banner's pixels, for the card's colours; empty without one.
std::vector<std::uint8_t> g_banner_pixels;
std::pair<theme::Rgba, theme::Rgba> g_last_colors;
// The ImGui context and frame in which a card was last handled. Two contexts can reach the same
// frame number, so both parts are compared; -1 matches no frame.
std::pair<ImGuiContext*, int> g_card_drawn{nullptr, -1};

// The lowest byte comes first: 0xFF332211 gives 0x11, 0x22, 0x33, 0xFF.
theme::Rgba packed_colour(std::uint32_t rgba) {
    return {static_cast<std::uint8_t>(rgba), static_cast<std::uint8_t>(rgba >> 8),
            static_cast<std::uint8_t>(rgba >> 16), static_cast<std::uint8_t>(rgba >> 24)};
}

widgets::CardChip member_badge_tag(const documents::Badge& badge) {
    return {badge, badge.label, decor::badge_icon_glyph(badge.icon).data(), badges::badge_tint_color(badge.colour)};
}

// Rounds to the nearest 1/32: 10.02 becomes 321/32, or 10.03125.
float card_snap(float x) { return std::round(x * 32) / 32; }


}  // namespace

std::size_t member_card_banner_decodes() { return g_banner_decodes; }

std::pair<theme::Rgba, theme::Rgba> last_member_card_colors() { return g_last_colors; }

// A null charter is allowed and just leaves out the role chip. The guard is set before the
// lookups, so a second call in the frame does nothing even when the first found no member.
void member_card_ui(communities::CommunityUiState& state, gui::GuiContext&, const community::SignedCharter* derived) {
    if (!state.member_card_target) return;
    // One card a frame, however many places draw it.
    const int frame = ImGui::GetFrameCount();
    if (g_card_drawn.first == GImGui && g_card_drawn.second == frame) return;
    g_card_drawn = {GImGui, frame};

    // A copy, so that the values stay usable whatever happens to the target in the state.
    const communities::MemberCardTarget target = *state.member_card_target;
    const auto record = state.rooms.find(target.community);
    if (record == state.rooms.end() || !record->second.room) {
        // Dropping the target keeps the card from reappearing by itself when the room is back.
        state.member_card_target.reset();
        return;
    }
    const auto found = record->second.room->members.find(target.slot);
    if (found == record->second.room->members.end()) {
        state.member_card_target.reset();
        return;
    }
    const communities::ChannelRoomMember& member = found->second;

    // The banner, decoded again only for another card record.
    if (!state.card_banner || g_banner_card != member.card) {
        g_banner_card = member.card;
        // Filling the outer optional marks this card as handled, even if it has no banner or
        // decoding fails; otherwise the work would be repeated in each frame.
        state.card_banner.emplace();
        g_banner_pixels.clear();
        if (member.card && member.card->banner) {
            ++g_banner_decodes;
            if (auto picture = avatar::decode_banner_jpeg(*member.card->banner)) {
                *state.card_banner = gui::Texture::named("banner-comunidad", *picture);
                // Moved out last, since the texture above is made from the same pixels.
                g_banner_pixels = std::move(picture->rgba);
            }
        }
    }
    // The outer optional is filled by now; an empty inner one means there is no banner to show.
    const gui::Texture* banner = *state.card_banner ? &*state.card_banner : nullptr;

    widgets::ProfileCardView view;
    view.name = member.name;
    if (member.card) view.card.bio = member.card->bio;
    const gui::Texture* picture =
        member.avatar ? member_avatar_texture(state.avatar_textures, *member.avatar) : nullptr;
    view.avatar = picture;
    view.banner = banner;
    // Six bytes hold two RGB colours, made opaque here. A member's own colours win over those
    // derived from the theme and picture.
    if (member.decor.colors) {
        const auto& c = *member.decor.colors;
        view.colors = {theme::Rgba{c[0], c[1], c[2], 255}, theme::Rgba{c[3], c[4], c[5], 255}};
    } else {
        // Stays empty when there is neither banner nor avatar, and the colours are then asked for
        // from the theme number alone, which is 0 without a card record.
        std::optional<std::span<const std::uint8_t>> pixels;
        // The colours of what the card shows on top: the banner, else the picture.
        if (banner) pixels = std::span<const std::uint8_t>(g_banner_pixels);
        else if (member.avatar) pixels = std::span<const std::uint8_t>(*member.avatar);
        const avatar::CardColors colours = avatar::card_colors(member.card ? member.card->theme : 0, pixels);
        view.colors = {packed_colour(avatar::first_card_color(colours)), packed_colour(avatar::second_card_color(colours))};
    }
    g_last_colors = view.colors;
    const std::vector<std::string> no_rewards;
    view.decor = decor::effective_decor(member.decor, member.badge ? member.badge->rewards : no_rewards, member.level);
    view.show_level = member.level.has_value();
    view.level = member.level.value_or(0);
    using Kind = community::ProofCheck::Kind;
    // The founder's chip takes the place of a role. A member gets a role chip if the charter names
    // a role for the proven key.
    if (member.proof.kind == Kind::Founder) {
        view.chips.push_back({std::nullopt, std::string(tr("Founder")), ICON_FOUNDER, theme_color(theme::Warning)});
    } else if (member.proof.kind == Kind::Member && derived) {
        if (const auto role = community::charter_role_of(derived->charter, member.proof.key))
            view.chips.push_back({std::nullopt, role->name, community_editor::role_icon_glyph(role->icon),
                                  community_editor::community_colour(role->colour)});
    }
    if (member.badge) {
        // A sanction hides the badge: a member with both shows just the restricted chip.
        if (member.badge->sanction)
            view.chips.push_back({std::nullopt, std::string(tr("Restricted")), ICON_RESTRICTED, theme_color(theme::Danger)});
        else if (member.badge->badge)
            view.chips.push_back(member_badge_tag(*member.badge->badge));
    }

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const room_screen::CardRect screen{card_snap(viewport->WorkPos.x), card_snap(viewport->WorkPos.y),
                                       card_snap(viewport->WorkPos.x + viewport->WorkSize.x),
                                       card_snap(viewport->WorkPos.y + viewport->WorkSize.y)};
    const room_screen::CardRect anchor{target.x0, target.y0, target.x1, target.y1};
    // Community and slot are mixed into the id, so each member's card keeps its own measured
    // height.
    ImGuiID id = ImHashStr("tarjeta-comunidad");
    id = ImHashData(target.community.data(), target.community.size(), id);
    id = ImHashData(&target.slot, sizeof target.slot, id);
    // The first height stands in until this card has been drawn once and its real height stored.
    float height = room_screen::MEMBER_CARD_FIRST_HEIGHT;
    if (ImGuiWindow* window = ImGui::FindWindowByName(MEMBER_CARD_WINDOW))
        height = window->StateStorage.GetFloat(id, room_screen::MEMBER_CARD_FIRST_HEIGHT);
    const ImVec2 at = room_screen::member_card_position(screen, anchor, height);
    // Shifted up and left by the shadow room, so that the card itself lands on the computed
    // position: a card at 200 has its window at 160, and a height of 300 makes a window 380 high.
    ImGui::SetNextWindowPos(ImVec2(at.x - CARD_SHADOW_ROOM, at.y - CARD_SHADOW_ROOM));
    ImGui::SetNextWindowSize(
        ImVec2(room_screen::MEMBER_CARD_WIDTH + 2 + 2 * CARD_SHADOW_ROOM, height + 2 * CARD_SHADOW_ROOM));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(CARD_SHADOW_ROOM, CARD_SHADOW_ROOM));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin(MEMBER_CARD_WINDOW, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoScrollbar);
    // Begin has already read both values, so they are dropped before the contents are drawn with
    // them.
    ImGui::PopStyleVar(2);
    // Raised in each frame, because the window does not take focus when it appears and would
    // otherwise stay behind others.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImGui::PushID(static_cast<int>(id));
    ImGui::SetCursorScreenPos(at);
    const widgets::CardOutcome outcome = widgets::show_profile_card(view, {}, true, decor::profile_card_painters());
    ImGui::PopID();
    // Stored in the window under the member's id, where the lookup above finds it in the next
    // frame.
    ImGui::GetCurrentWindow()->StateStorage.SetFloat(id, outcome.max.y - outcome.min.y);
    ImGui::End();

    // The last input tells whether the card was opened in this very frame.
    const room_screen::CardCloseInputs inputs = room_screen::card_close_inputs(
        outcome.clicked.has_value(), {outcome.min.x, outcome.min.y, outcome.max.x, outcome.max.y},
        {target.x0, target.y0, target.x1, target.y1}, static_cast<std::uint64_t>(frame) == target.frame);
    // The target goes after the card is drawn, so a closing card is still seen in this frame.
    if (!room_screen::member_card_stays_open(inputs)) state.member_card_target.reset();
}

}  // namespace tolvenar::channel_page
