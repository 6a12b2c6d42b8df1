// SipHash-1-3: a keyed 64-bit hash for tables whose keys come from peers,
// so that nobody can choose keys that fall into one bucket.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tolvenar::community {

struct SipKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// A key from the secure random source.
SipKey random_sip_key();

std::uint64_t siphash13(const SipKey& key, std::span<const std::uint8_t> input);

// The hasher of the hash tables that hold message numbers, each table with
// a key of its own.
struct NumberHash {
    SipKey key = random_sip_key();
    std::size_t operator()(const std::array<std::uint8_t, 16>& number) const {
        return static_cast<std::size_t>(siphash13(key, number));
    }
};

}  // namespace tolvenar::community
