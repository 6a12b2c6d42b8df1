/*
 * Finds a member's role by two linear searches, first mark to assignment, then role id to role;
 * role_permissions builds on that result.
 */
#include "roles/roles.h"

namespace tolvenar::roles {

const Role* role_of(const std::vector<Role>& roles, const std::vector<RoleAssignment>& assignments,
                    const MemberMark& mark) {
    for (const RoleAssignment& assignment : assignments) {
        if (assignment.mark != mark) continue;
        for (const Role& role : roles)
            if (role.id == assignment.role) return &role;
        // The first assignment with the mark decides, even when its role id is unknown; later ones
        // are not tried.
        return nullptr;
    }
    return nullptr;
}

std::uint32_t role_permissions(const std::vector<Role>& roles, const std::vector<RoleAssignment>& assignments,
                               const MemberMark& mark) {
    const Role* role = role_of(roles, assignments, mark);
    // Stored permissions of 0x13 give 3.
    return role ? role->permissions & ALL_PERMISSIONS : 0;
}

}  // namespace tolvenar::roles
