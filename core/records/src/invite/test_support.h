// Room invites for tests: a valid invite whose text can be grown to any
// length by a custom address the program does not interpret.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/ed25519.h"
#include "invite/room_invite.h"

namespace tolvenar::invite::testing {

inline RoomInvite invite_with_custom(std::size_t custom_bytes) {
    std::array<std::uint8_t, 32> seed{};
    seed[3] = 4;
    RoomInvite invite;
    invite.addr.id = crypto::Ed25519KeyPair::from_seed(seed).public_key();
    invite.addr.addrs.insert(IpAddr::v4({127, 0, 0, 1}, 4433));
    if (custom_bytes > 0) invite.addr.addrs.insert(CustomAddr{5, std::vector<std::uint8_t>(custom_bytes, 0x33)});
    invite.key.mutable_bytes()[0] = 0x42;
    return invite;
}

// A link of exactly `bytes` bytes (the invite grows a custom address).
inline std::string link_of_size(std::size_t bytes) {
    for (std::size_t n = 1; n < 2000; ++n) {
        std::string link = invite_link_text(invite_with_custom(n));
        if (link.size() == bytes) return link;
    }
    ADD_FAILURE() << "no link of " << bytes << " bytes";
    return {};
}

}  // namespace tolvenar::invite::testing
