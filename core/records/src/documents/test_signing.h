// For tests only: the test maker key pair, whose secret half must never
// reach the program, and helpers that sign fixtures with it. Only *_test.cpp
// files include this header.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/ed25519.h"
#include "documents/maker_key.h"
#include "wire/records.h"

namespace tolvenar::documents::testing {

inline crypto::Ed25519KeyPair test_maker_key_pair() {
    std::array<std::uint8_t, 32> seed;
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return crypto::Ed25519KeyPair::from_seed(seed);
}

inline MakerKey test_maker_key() { return test_maker_key_pair().public_key(); }

inline wire::Signed sign_with(const crypto::Ed25519KeyPair& signer, std::string text) {
    const auto signature = signer.sign(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return wire::Signed{std::move(text), wire::Bytes(signature.begin(), signature.end())};
}

// A document signed by the test maker key.
inline wire::Signed maker_signed(std::string text) { return sign_with(test_maker_key_pair(), std::move(text)); }

}  // namespace tolvenar::documents::testing
