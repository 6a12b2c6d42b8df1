// Roles in a community and the rights they give: the permission bits, the
// roles and role assignments a charter carries, who holds which role, and
// which right each kind of moderator change needs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvenar::roles {

// The 8 bytes that stand for a member's key inside a charter and a decree.
using MemberMark = std::array<std::uint8_t, 8>;

// RolePermissions bits; only the low four mean anything.
inline constexpr std::uint32_t MANAGE_CHANNELS = 1;  // "Manage channels"
inline constexpr std::uint32_t DELETE_MESSAGES = 2;  // "Delete messages"
inline constexpr std::uint32_t REMOVE_MEMBERS = 4;   // "Remove members"
inline constexpr std::uint32_t EDIT_BOARD = 8;       // "Edit the board"
inline constexpr std::uint32_t ALL_PERMISSIONS = 15;  // what the owner holds

struct Role {
    std::uint8_t id = 0;  // unique, never 0
    std::string name;
    std::uint8_t colour = 0;
    std::uint32_t permissions = 0;
    std::uint8_t icon = 0;
    bool operator==(const Role&) const = default;
};

struct RoleAssignment {
    MemberMark mark{};
    std::uint8_t role = 0;
    bool operator==(const RoleAssignment&) const = default;
};

// The role of the first assignment with this mark, by the first role with
// its id; null when either is missing.
const Role* role_of(const std::vector<Role>& roles, const std::vector<RoleAssignment>& assignments,
                    const MemberMark& mark);
// That role's permissions masked to the four bits; 0 without one.
std::uint32_t role_permissions(const std::vector<Role>& roles, const std::vector<RoleAssignment>& assignments,
                               const MemberMark& mark);

// The kinds of moderator change, by their tag on the wire.
enum class DecreeKind : std::uint8_t {
    AddChannel = 0,
    EditChannel = 1,
    DeleteChannel = 2,
    RemoveMember = 3,
    ForgiveMember = 4,
    SetBoard = 5,
};

// The bit the author of a change of this kind must hold.
constexpr std::uint32_t decree_permission(DecreeKind kind) {
    switch (kind) {
    case DecreeKind::AddChannel:
    case DecreeKind::EditChannel:
    case DecreeKind::DeleteChannel: return MANAGE_CHANNELS;
    case DecreeKind::RemoveMember:
    case DecreeKind::ForgiveMember: return REMOVE_MEMBERS;
    case DecreeKind::SetBoard: return EDIT_BOARD;
    }
    return ALL_PERMISSIONS;
}

}  // namespace tolvenar::roles
