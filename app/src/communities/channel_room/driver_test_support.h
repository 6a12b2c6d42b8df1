// For the community loop's tests: a saved community as the settings hold
// it, made from a test community and a charter.
#pragma once

#include <string>
#include <vector>

#include "communities/store/stored_keys.h"
#include "community/charter.h"
#include "community/test_support.h"
#include "settings_store/stored.h"

namespace tolvenar::communities::driver_testing {

// The id's bytes come first and the secret's follow, joined into one hex string, the order in
// which the harness tests build their --keys argument.
inline std::string keys_hex(const community::testing::Community& c) {
    const community::CommunityId id = c.id();
    std::vector<std::uint8_t> keys(id.begin(), id.end());
    keys.insert(keys.end(), c.secret.bytes().begin(), c.secret.bytes().end());
    return to_hex_lower(keys);
}

inline std::string charter_hex(const community::SignedCharter& charter) {
    return to_hex_lower(community::encode_signed_charter(charter));
}

enum class AsOwner : bool { No, Yes };

// The charter is passed in already signed, so a test can save one that differs from the
// community's sample. Without AsOwner::Yes the owner field keeps its default, and community_signer
// then has no owner key to find here and falls back to the identity's key.
inline settings_store::SavedCommunity saved_community(const community::testing::Community& c,
                                                      const community::SignedCharter& charter,
                                                      AsOwner owner = AsOwner::No) {
    settings_store::SavedCommunity saved;
    saved.keys = settings_store::SecretText(keys_hex(c));
    saved.charter = charter_hex(charter);
    // The seed is stored, not the public key, since the owner's signing key has to be rebuilt from
    // it.
    if (owner == AsOwner::Yes) saved.owner = settings_store::SecretText(to_hex_lower(c.owner.seed()));
    return saved;
}

}  // namespace tolvenar::communities::driver_testing
