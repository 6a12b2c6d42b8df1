#include "crypto/ed25519.h"

#include <sodium.h>

#include "crypto/random.h"
#include "crypto/sodium_init.h"
#include "result/result.h"

namespace tolvenar::crypto {
namespace {

// Arithmetic modulo p = 2^255 − 19 in five 51-bit limbs, just enough to decide
// whether an encoding decompresses. Only public values pass through it, so it
// need not run in constant time.
using u64 = std::uint64_t;
using u128 = unsigned __int128;
constexpr u64 MASK51 = (u64{1} << 51) - 1;

struct Fe {
    u64 limb[5];
};

Fe fe_from_bytes(std::span<const std::uint8_t, 32> s) {
    auto load = [&](int at) {
        u64 v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | (at + i < 32 ? s[static_cast<std::size_t>(at + i)] : 0);
        return v;
    };
    Fe f;
    f.limb[0] = load(0) & MASK51;
    f.limb[1] = (load(6) >> 3) & MASK51;
    f.limb[2] = (load(12) >> 6) & MASK51;
    f.limb[3] = (load(19) >> 1) & MASK51;
    f.limb[4] = (load(24) >> 12) & MASK51;  // bit 255 (the sign of x) is dropped
    return f;
}

// Brings every limb below 2^51, folding the excess of the top limb back in
// as 19 (since 2^255 = 19 mod p).
Fe fe_carry(Fe f) {
    for (;;) {
        for (int i = 0; i < 4; ++i) {
            f.limb[i + 1] += f.limb[i] >> 51;
            f.limb[i] &= MASK51;
        }
        u64 top = f.limb[4] >> 51;
        if (top == 0) return f;
        f.limb[4] &= MASK51;
        f.limb[0] += 19 * top;
    }
}

Fe fe_add(const Fe& a, const Fe& b) {
    Fe r;
    for (int i = 0; i < 5; ++i) r.limb[i] = a.limb[i] + b.limb[i];
    return fe_carry(r);
}

Fe fe_sub(const Fe& a, const Fe& b) {
    // Adds 4p first so that no limb goes below zero.
    constexpr u64 FOUR_P0 = 4 * (MASK51 - 18), FOUR_P = 4 * MASK51;
    Fe r;
    r.limb[0] = a.limb[0] + FOUR_P0 - b.limb[0];
    for (int i = 1; i < 5; ++i) r.limb[i] = a.limb[i] + FOUR_P - b.limb[i];
    return fe_carry(r);
}

Fe fe_mul(const Fe& a, const Fe& b) {
    u128 t[5] = {};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            u128 product = static_cast<u128>(a.limb[i]) * b.limb[j];
            if (i + j < 5) t[i + j] += product;
            else t[i + j - 5] += product * 19;
        }
    Fe r;
    u128 carry = 0;
    for (int i = 0; i < 5; ++i) {
        t[i] += carry;
        r.limb[i] = static_cast<u64>(t[i]) & MASK51;
        carry = t[i] >> 51;
    }
    r.limb[0] += static_cast<u64>(carry) * 19;
    return fe_carry(r);
}

// The canonical value (fully reduced below p), for comparisons.
Fe fe_reduce(Fe f) {
    f = fe_carry(f);
    // Subtract p once when f >= p.
    u64 q = (f.limb[0] + 19) >> 51;
    for (int i = 1; i < 5; ++i) q = (f.limb[i] + q) >> 51;
    f.limb[0] += 19 * q;
    for (int i = 0; i < 4; ++i) {
        f.limb[i + 1] += f.limb[i] >> 51;
        f.limb[i] &= MASK51;
    }
    f.limb[4] &= MASK51;
    return f;
}

bool fe_equal(const Fe& a, const Fe& b) {
    Fe x = fe_reduce(a), y = fe_reduce(b);
    for (int i = 0; i < 5; ++i)
        if (x.limb[i] != y.limb[i]) return false;
    return true;
}

bool fe_is_zero(const Fe& a) { return fe_equal(a, Fe{{0, 0, 0, 0, 0}}); }

// a^(2^n): n squarings.
Fe fe_square_times(Fe a, int n) {
    for (int i = 0; i < n; ++i) a = fe_mul(a, a);
    return a;
}

// a^((p − 1) / 2) = a^(2^254 − 10), the exponent of Euler's criterion, by
// the usual addition chain through a^(2^250 − 1): 254 squarings and 12
// multiplications where plain square-and-multiply takes about 500 steps.
Fe fe_pow_half_p_minus_1(const Fe& a) {
    const Fe a2 = fe_mul(a, a);
    const Fe a4 = fe_mul(a2, a2);
    const Fe a8 = fe_mul(a4, a4);
    const Fe a9 = fe_mul(a8, a);
    const Fe a11 = fe_mul(a9, a2);
    const Fe a_5_0 = fe_mul(fe_mul(a11, a11), a9);  // a^(2^5 − 1)
    const Fe a_10_0 = fe_mul(fe_square_times(a_5_0, 5), a_5_0);
    const Fe a_20_0 = fe_mul(fe_square_times(a_10_0, 10), a_10_0);
    const Fe a_40_0 = fe_mul(fe_square_times(a_20_0, 20), a_20_0);
    const Fe a_50_0 = fe_mul(fe_square_times(a_40_0, 10), a_10_0);
    const Fe a_100_0 = fe_mul(fe_square_times(a_50_0, 50), a_50_0);
    const Fe a_200_0 = fe_mul(fe_square_times(a_100_0, 100), a_100_0);
    const Fe a_250_0 = fe_mul(fe_square_times(a_200_0, 50), a_50_0);
    // (2^250 − 1) · 2^4 + 6 = 2^254 − 10.
    return fe_mul(fe_square_times(a_250_0, 4), fe_mul(a4, a2));
}

// d = −121665 / 121666, little-endian.
constexpr std::uint8_t D_BYTES[32] = {0xa3, 0x78, 0x59, 0x13, 0xca, 0x4d, 0xeb, 0x75, 0xab, 0xd8, 0x41,
                                      0x41, 0x4d, 0x0a, 0x70, 0x00, 0x98, 0xe8, 0x79, 0x77, 0x79, 0x40,
                                      0xc7, 0x8c, 0x73, 0xfe, 0x6f, 0x2b, 0xee, 0x6c, 0x03, 0x52};

bool y_is_canonical(std::span<const std::uint8_t, 32> s) {
    // Non-canonical means y >= p: 0x7f, then thirty 0xff, then a low byte of 0xed or more.
    if ((s[31] & 0x7f) != 0x7f) return true;
    for (std::size_t i = 1; i < 31; ++i)
        if (s[i] != 0xff) return true;
    return s[0] < 0xed;
}

}  // namespace

bool ed25519_point_decompresses(std::span<const std::uint8_t, ED25519_PUBLIC_KEY_LEN> encoding) {
    if (!y_is_canonical(encoding)) return false;
    const bool x_sign = (encoding[31] & 0x80) != 0;
    const Fe one{{1, 0, 0, 0, 0}};
    const Fe d = fe_from_bytes(std::span<const std::uint8_t, 32>(D_BYTES));
    Fe y = fe_from_bytes(encoding);
    Fe y2 = fe_mul(y, y);
    Fe u = fe_sub(y2, one);
    Fe v = fe_add(fe_mul(d, y2), one);  // never zero: −1/d is not a square
    // x² = u/v has a root exactly when u·v is zero or a square.
    Fe uv = fe_mul(u, v);
    if (fe_is_zero(uv)) return !x_sign;  // x = 0: a set sign bit is refused
    return fe_equal(fe_pow_half_p_minus_1(uv), one);
}

Ed25519KeyPair Ed25519KeyPair::from_seed(std::span<const std::uint8_t, ED25519_SEED_LEN> seed) {
    ensure_sodium();
    Ed25519KeyPair pair;
    if (crypto_sign_seed_keypair(pair.m_public.data(), pair.m_secret.data(), seed.data()) != 0)
        fatal("Ed25519 key pair from seed failed");
    return pair;
}

Ed25519KeyPair Ed25519KeyPair::generate() {
    SecretArray<ED25519_SEED_LEN> seed = random_secret<ED25519_SEED_LEN>();
    return from_seed(seed.bytes());
}

Ed25519Signature Ed25519KeyPair::sign(std::span<const std::uint8_t> message) const {
    Ed25519Signature signature;
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), m_secret.data());
    return signature;
}

bool ed25519_verify(std::span<const std::uint8_t, ED25519_PUBLIC_KEY_LEN> public_key,
                    std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, ED25519_SIGNATURE_LEN> signature) {
    ensure_sodium();
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

}  // namespace tolvenar::crypto
