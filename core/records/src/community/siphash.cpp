/*
 * Computes SipHash-1-3 over a byte span. The 128-bit key seeds four 64-bit words, each 8-byte
 * block and then a closing word pass through one round, and three more rounds finish the hash.
 * Results made under different keys cannot be compared.
 */
#include "community/siphash.h"

#include "crypto/random.h"

namespace tolvenar::community {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// Needs n of at most 8, since a shift by 64 or more is undefined; n of 0 reads nothing and gives
// 0.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return value;
}

}  // namespace

SipKey random_sip_key() {
    std::array<std::uint8_t, 16> bytes;
    crypto::random_bytes(bytes);
    return SipKey{load_le(bytes.data(), 8), load_le(bytes.data() + 8, 8)};
}

std::uint64_t siphash13(const SipKey& key, std::span<const std::uint8_t> input) {
    State s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
            key.k1 ^ 0x7465646279746573ULL};
    const std::size_t whole = input.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le(input.data() + i, 8));
    // The length's low byte shares this word with up to seven leftover bytes: a 10-byte input
    // gives 10 << 56 plus bytes 8 and 9. Inputs that differ just in trailing zeros thus still
    // differ here.
    const std::uint64_t last = (static_cast<std::uint64_t>(input.size() & 0xff) << 56) |
                               load_le(input.data() + whole, input.size() - whole);
    s.absorb(last);
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace tolvenar::community
