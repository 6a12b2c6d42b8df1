// Shared by the community tests: an owner, a small valid charter and keys.
#pragma once

#include <string>

#include "community/charter.h"
#include "community/keys.h"
#include "crypto/random.h"

namespace tolvenar::community::testing {

inline constexpr std::uint16_t CHAT = 1;     // text, kept a week
inline constexpr std::uint16_t GENERAL = 2;  // voice
inline constexpr std::uint16_t LIVE = 3;     // text, live only
inline constexpr std::uint16_t ALWAYS = 4;   // text, kept always

inline Charter sample_charter() {
    Charter charter;
    charter.name = "Amigos";
    charter.board = "Bienvenidos";
    charter.channels = {{CHAT, "chat", 2, 168}, {GENERAL, "General", 0, 0}, {LIVE, "directo", 2, 0},
                        {ALWAYS, "archivo", 2, RETENTION_ALWAYS}};
    return charter;
}

struct Community {
    crypto::Ed25519KeyPair owner = crypto::Ed25519KeyPair::generate();
    SecretArray<32> secret = crypto::random_secret<32>();

    CommunityId id() const { return owner.public_key(); }
    CommunityKeys keys() const { return CommunityKeys{owner.public_key(), secret.clone()}; }
    SignedCharter seal(Charter charter, std::uint64_t now_ms = 1'700'000'000'000,
                       const SignedCharter* previous = nullptr) const {
        return seal_charter(owner, std::move(charter), previous, now_ms).value();
    }
};

}  // namespace tolvenar::community::testing
