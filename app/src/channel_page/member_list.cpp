/*
 * Draws the people of a channel room as 40 px rows and hands back what the user asked for,
 * changing no community data itself. channel_room_members copies the room's people out,
 * sort_channel_room_members orders them, and community_member_list_ui lays out that vector in the
 * order given, so sorting has to come first. For each row it fetches the picture through the
 * texture cache, picks the second line and asks member_menu_for what the user may do. Clicks and
 * menu choices travel back in MemberListOutcome. A file-wide record of the drawn rows and menu
 * items is refilled along the way, without a lock.
 */
#include "channel_page/member_list.h"

#include "channel_page/channel_icons.h"
#include "community/keys.h"
#include "community/siphash.h"
#include "community_editor/editor_sections.h"
#include "i18n/i18n.h"
#include "levels/level_pill.h"
#include "theme/theme_colors.h"
#include "theme/theme_style.h"
#include "widgets/avatars.h"
#include "widgets/interaction.h"
#include "widgets/labels.h"
#include "widgets/menu_item_row.h"
#include "widgets/test_marks.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tolvenar::channel_page {

namespace {

using theme::theme_color;
using widgets::draw_color;
using widgets::font_for;

// Written by community_member_list_ui and member_menu_ui, and handed out by reference through
// last_drawn_member_list, so a reader sees the values change with the next drawing.
DrawnMemberList g_drawn_members;


bool is_founder(const communities::ChannelRoomMember& member) {
    return member.proof.kind == community::ProofCheck::Kind::Founder;
}

struct SecondLine {
    const char* glyph = nullptr;
    std::string text;
    theme::Rgba colour;
};

// The proof decides first: a founder or a pending proof returns before the charter is consulted,
// so a role assigned to such a key does not show here. Without a charter, or without a role in it,
// the line falls back to "Member". A null glyph makes the row start its text where the icon would
// have been.
SecondLine second_line(const MemberListInputs& in, const communities::ChannelRoomMember& member) {
    using Kind = community::ProofCheck::Kind;
    if (member.proof.kind == Kind::Founder) return {ICON_FOUNDER, std::string(tr("Founder")), theme_color(theme::Warning)};
    if (member.proof.kind == Kind::Invalid) return {nullptr, std::string(tr("Checking…")), theme_color(theme::Text3)};
    if (in.derived)
        if (const auto role = community::charter_role_of(in.derived->charter, member.proof.key))
            return {community_editor::role_icon_glyph(role->icon), role->name,
                    community_editor::community_colour(role->colour)};
    return {nullptr, std::string(tr("Member")), theme_color(theme::Text3)};
}

// The row's menu; the actions it produced, if any.
void member_menu_ui(const MemberListInputs& in, const communities::ChannelRoomMember& member, const MemberMenu& menu,
                    std::vector<communities::CommunityMemberAction>& actions) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 2));
    // The record is refilled whenever a menu is drawn, in the order of the rows on screen; each
    // push_back below must stay beside the row it stands for.
    std::vector<std::string>& items = g_drawn_members.menu_items;
    items.clear();
    const community::MemberKey& key = member.proof.key;
    if (menu.roles) {
        widgets::caption_label(tr("Role"));
        const std::optional<roles::Role> held =
            in.derived ? community::charter_role_of(in.derived->charter, key) : std::nullopt;
        items.emplace_back(tr("No role"));
        // The tick sits on this row when no role is held; once one is held it moves to that role's
        // row below. Choosing it sends SetRole with an empty role, which stands for taking the
        // role away.
        if (widgets::menu_item_row(held ? ICON_NO_ROLE : ICON_CHOSEN, tr("No role"), theme::Text))
            actions.push_back(communities::member_action::SetRole{std::nullopt, in.community, key});
        const std::vector<roles::Role> none;
        // A missing charter is treated as one without roles, so the loop draws nothing and the
        // hint below appears.
        const std::vector<roles::Role>& roles_list = in.derived ? in.derived->charter.roles : none;
        for (const roles::Role& role : roles_list) {
            // Role names may repeat; the role's id on ImGui's stack gives rows with equal names
            // different surroundings.
            ImGui::PushID(role.id);
            items.push_back(role.name);
            const char* glyph = held && held->id == role.id ? ICON_CHOSEN : community_editor::role_icon_glyph(role.icon);
            if (widgets::menu_item_row(glyph, role.name, community_editor::community_colour(role.colour)))
                actions.push_back(communities::member_action::SetRole{role.id, in.community, key});
            ImGui::PopID();
        }
        if (roles_list.empty()) {
            ImGui::PushFont(widgets::font_for(gui::Family::Proportional, 12).font);
            ImGui::PushStyleColor(ImGuiCol_Text, theme::to_draw_color(theme_color(theme::Text3)));
            ImGui::TextWrapped("%s", std::string(tr("Create roles in Edit community")).c_str());
            ImGui::PopStyleColor();
            ImGui::PopFont();
        }
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x + ImGui::GetContentRegionAvail().x, at.y),
                                            draw_color(theme_color(theme::Line)), 1);
        ImGui::Dummy(ImVec2(0, 1));
    }
    // Both kinds of menu end with this row; for a remover without the right to roles it is the
    // whole menu.
    items.emplace_back(tr("Remove from the community"));
    if (widgets::menu_item_row(ICON_REMOVE, tr("Remove from the community"), theme::Danger))
        actions.push_back(communities::member_action::Remove{member.name, in.community, key});
    ImGui::PopStyleVar();
}

}  // namespace

// Copies every member, so the caller can sort and move the result without touching the record.
std::vector<Member> channel_room_members(const communities::CommunityRooms& record) {
    std::vector<Member> out;
    if (!record.room) return out;
    for (const auto& [slot, member] : record.room->members) out.emplace_back(slot, member);
    return out;
}

void sort_channel_room_members(std::vector<Member>& members) {
    // Names are lower-cased once per member rather than in every comparison. The sort then runs
    // over indexes, which keeps keys[i] matched to members[i] while the order is being found.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) keys.emplace_back(i18n::lower_case(members[i].second.name), i);
    std::vector<std::size_t> order(members.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const bool fa = is_founder(members[a].second), fb = is_founder(members[b].second);
        // Only when exactly one of the two is a founder does this decide; otherwise the names do,
        // and equal names keep their incoming order through the stable sort.
        if (fa != fb) return fa;
        return keys[a].first < keys[b].first;
    });
    std::vector<Member> sorted;
    sorted.reserve(members.size());
    // The order holds each index once, so no member is moved from twice.
    for (std::size_t i : order) sorted.push_back(std::move(members[i]));
    members = std::move(sorted);
}

std::uint64_t avatar_picture_hash(const wire::Bytes& pixels) {
    // The length first, as eight little-endian bytes, then the pixels.
    std::vector<std::uint8_t> input(8 + pixels.size());
    // Widened to 64 bits and written byte by byte, so the key does not depend on the machine's
    // word size or byte order. A full picture has 36864 bytes, 0x9000, which gives 00 90 followed
    // by six zero bytes.
    std::uint64_t length = pixels.size();
    for (int i = 0; i < 8; ++i) input[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    if (!pixels.empty()) std::memcpy(input.data() + 8, pixels.data(), pixels.size());
    return community::siphash13(community::SipKey{0, 0}, input);
}

const gui::Texture* member_avatar_texture(std::map<std::uint64_t, gui::Texture>& cache, const wire::Bytes& pixels) {
    // The size check comes before hashing and guards the fixed 96 × 96 below: a Picture built from
    // fewer bytes would not fill its dimensions.
    if (pixels.size() != AVATAR_PICTURE_BYTES) return nullptr;
    const std::uint64_t hash = avatar_picture_hash(pixels);
    // Map nodes stay in place when others are inserted, so a returned pointer lasts until the
    // cache is cleared.
    if (const auto found = cache.find(hash); found != cache.end()) return &found->second;
    if (cache.size() >= AVATAR_TEXTURE_LIMIT) cache.clear();
    gui::Picture picture{96, 96, std::vector<std::uint8_t>(pixels.begin(), pixels.end())};
    char name[40];
    // The prefix has 15 characters and the hash 16 hex digits, 32 bytes with the terminator, which
    // fits the 40.
    std::snprintf(name, sizeof name, "cara-comunidad-%016llx", static_cast<unsigned long long>(hash));
    return &cache.emplace(hash, gui::Texture::named(name, picture)).first->second;
}

// The tests run from the strictest down and the first match decides. Founders and pending proofs
// get no menu even from the owner, nor does the user's own row. The owner gets roles and removal;
// someone else needs permission bit 4, and then only for a member without a role, so one role
// holder cannot remove another.
MemberMenu member_menu_for(const MemberListInputs& in, const communities::ChannelRoomMember& member) {
    if (member.proof.kind != community::ProofCheck::Kind::Member) return {};
    if (in.own_key && *in.own_key == member.proof.key) return {};
    if (in.is_owner) return {true, true};
    const bool holds_role = in.derived && community::charter_role_of(in.derived->charter, member.proof.key).has_value();
    if (!holds_role && (in.own_permissions & 4) != 0) return {true, false};
    return {};
}

MemberListOutcome community_member_list_ui(const MemberListInputs& in, const std::vector<Member>& members) {
    MemberListOutcome outcome;
    DrawnMemberList& drawn = g_drawn_members;
    drawn.frame = ImGui::GetFrameCount();
    drawn.rows.clear();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float width = ImGui::GetContentRegionAvail().x;
    for (const auto& [slot, member] : members) {
        // Hashed from the slot and not from the row's position, so a row keeps its identity when
        // somebody joins above it.
        const ImGuiID id = ImHashData(&slot, sizeof slot, ImGui::GetID("persona"));
        const ImVec2 top = ImGui::GetCursorScreenPos();
        const widgets::Response row = widgets::interact(id, top, ImVec2(top.x + width, top.y + 40), widgets::Sense::Click);
        ImGui::Dummy(ImVec2(width, 40));
        if (row.hovered) {
            widgets::pointing_hand(row);
            draw->AddRectFilled(ImVec2(row.min.x - 2, row.min.y - 2), ImVec2(row.max.x + 2, row.max.y + 2),
                                draw_color(theme_color(theme::Line)), 6);
        }
        const float middle = top.y + 20;
        const gui::Texture* picture = member.avatar && in.textures ? member_avatar_texture(*in.textures, *member.avatar) : nullptr;
        widgets::paint_avatar(draw, ImVec2(top.x + 2, middle - 14), ImVec2(top.x + 30, middle + 14), picture, member.name);

        // The key counts only once its proof is valid, so an unproven member presenting the user's
        // key is not labelled "(you)".
        const bool own = in.own_key && member.proof.valid() && *in.own_key == member.proof.key;
        const std::string shown = own ? member.name + " (" + std::string(tr("you")) + ")" : member.name;
        const float x = top.x + 40;
        float level_width = 0;
        // Room for the level badge is set aside before the name is cut, so a long name shortens
        // instead of pushing the badge out. With a 240 px row and a level text 20 px wide, the
        // name gets 240 - 40 - 41.8 = 158.2 px; it is given at least 30.
        if (member.level) level_width = levels::measure_level_text(*member.level).x + 16.8f + 5;
        const gui::FontId name_font = font_for(gui::Family::Medium, 13.5f);
        const std::string cut = widgets::elide_to_width(name_font, shown, std::max(top.x + width - x - level_width, 30.f));
        widgets::draw_text(draw, name_font, ImVec2(x, top.y + 3), theme_color(theme::Text), cut);
        if (member.level) {
            const float after = x + widgets::text_size(name_font, cut).x;
            widgets::level_badge_ui(ImHashData(&slot, sizeof slot, ImGui::GetID("comunidad")), after,
                                    top.y + 3 + name_font.size / 2, *member.level);
        }
        const SecondLine second = second_line(in, member);
        float text_x = x;
        if (second.glyph) {
            const gui::FontId icon = font_for(gui::Family::Icons, 12);
            const ImVec2 size = widgets::text_size(icon, second.glyph);
            widgets::draw_text(draw, icon, ImVec2(x, top.y + 29.5f - size.y / 2), second.colour, second.glyph);
            text_x = x + size.x + 4;
        }
        const gui::FontId small = font_for(gui::Family::Medium, 11.5f);
        widgets::draw_text(draw, small, ImVec2(text_x, top.y + 22), second.colour,
                           widgets::elide_to_width(small, second.text, std::max(top.x + width - text_x, 0.f)));

        const MemberMenu menu = member_menu_for(in, member);
        drawn.rows.push_back({slot, shown, second.text, row.min, row.max, menu});
        // The row is recorded first, so the marks count from persona-1.
        widgets::mark_area("persona-" + std::to_string(drawn.rows.size()), shown, row.min, row.max);
        if (row.clicked) outcome.clicked = MemberListOutcome::Clicked{row.min, row.max, slot};
        if (!menu.shown) continue;
        widgets::hover_text(row, tr("Right-click for roles and moderation"));
        // Every row uses the same popup name; the slot on the id stack is what makes it that row's
        // own menu. OpenPopup and BeginPopup must both run under it.
        ImGui::PushID(static_cast<int>(slot));
        if (row.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("menu-persona");
        ImGui::SetNextWindowSize(ImVec2(220, 0));
        if (ImGui::BeginPopup("menu-persona")) {
            // Actions of all rows share one vector, so growth during this menu, not mere content,
            // tells that something was chosen and the popup can close.
            const std::size_t before = outcome.actions.size();
            member_menu_ui(in, member, menu, outcome.actions);
            if (outcome.actions.size() != before) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        ImGui::PopID();
    }
    return outcome;
}

const DrawnMemberList& last_drawn_member_list() { return g_drawn_members; }

}  // namespace tolvenar::channel_page
