// The community channel call being entered: what the call takes over when
// it starts (its title, its community tile, who may remove whom), kept by
// the App from the channel's choice until the call begins or another room
// is entered.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/ed25519.h"
#include "roles/roles.h"

namespace tolvenar::communities {

struct CommunityCall {
    std::optional<std::array<std::uint8_t, 32>> picture;  // the charter's picture id
    std::string invite_link;                              // the community invite, web form
    std::string community_name;
    std::string channel_name;
    std::vector<roles::MemberMark> role_marks;     // of every assignment, in the charter's order
    std::vector<roles::MemberMark> removed_marks;  // the charter's removed list
    std::shared_ptr<const crypto::Ed25519KeyPair> signer;  // the owner key or the community identity
    std::array<std::uint8_t, 32> community_id{};
    std::uint16_t channel_id = 0;
    bool quiet = false;  // members join with the microphone off
    bool is_owner = false;
    bool can_remove_members = false;
    std::uint8_t icon = 0;
    std::uint8_t colour = 0;
};

}  // namespace tolvenar::communities
