/*
 * Checks the crypto wrappers against fixed expected outputs and, for Ed25519 point decoding,
 * against libsodium's own answers on random input. Small helpers turn hex and text literals into
 * the byte vectors, views and secrets that the wrappers take. Most tests pair a known answer with
 * a refusal: a changed signature, a small-order key or a damaged ciphertext must be turned down,
 * and where an output buffer is involved it must come back zeroed. The AES-GCM tests run once per
 * backend, so both are held to the same bytes.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "crypto/aes_gcm.h"
#include "crypto/argon2id.h"
#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "crypto/sha256.h"
#include "crypto/x25519.h"
#include "encoding/hex.h"

namespace tolvenar::crypto {
namespace {

using encoding::hex_encode;

// The result is unwrapped without a check, so this is for well-formed literals alone.
std::vector<std::uint8_t> hex(std::string_view text) { return encoding::hex_decode(text).value(); }
// Returns a view, not a copy: the text must outlive it, which string literals do. The terminating
// zero is not counted, so "x" gives one byte.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
// Decodes straight into the secret, with no plain vector in between. The check is EXPECT because
// ASSERT returns without a value and so works only in void functions.
template <std::size_t N>
SecretArray<N> secret_from_hex(std::string_view text) {
    SecretArray<N> out;
    EXPECT_TRUE(encoding::hex_decode_into(text, out.mutable_bytes()).has_value());
    return out;
}

TEST(Argon2id, MatchesTheArgon2Tool) {
    // Expected values from the argon2 tool:
    //   printf %s "$PASSWORD" | argon2 "$SALT" -id -t T -m LOG2_KIB -p P -l LEN -r
    struct Row {
        const char* name;
        const char* password;
        const char* salt;
        Argon2Params params;
        const char* expected;
    };
    // The middle parameter is the memory in KiB, while the tool's -m takes its base-2 logarithm:
    // 32768 is 2^15, so -m 15, and 1024 is -m 10.
    const Row rows[] = {
        {"29-byte salt, code parameters", "ABC123", "tolvenar 2026 room code argon", {3, 32768, 1},
         "356ea209e441b2d5f5f8c90f9c75daebe6f5a7d89b741c5aa8b228d6e296fb0acbdf2fd11bc363783843ddde94ae5808d2102f6d48fb05"
         "3edcd24c9f00cffc01"},
        {"32-byte salt, code parameters", "K7M2QX9P", "tolvenar 2026 phonelink argon v1", {3, 32768, 1},
         "5f5e89fe726b219ed9286c66b00e3307c43ce756eb9e5816a666c3ae0cdc7bc6d04bd0ab2eda9a9541051a94af0f42881b0361535e0460"
         "74528dd5a1f5d876c2"},
        {"two lanes, 100-byte output", "password", "somesaltsomesalt", {2, 1024, 2},
         "01e68d881562bc352e3e915877cb2ca0f56f895443dad625d3551f21d8810ddad8e8d546b2457776f76a3105ec8a94bdc62c5c7e74b07531"
         "3fb942d96eb771c4c03db3afcfd84604e56b7c6691aecceb25faf0fc9e326ef99e62ff6e08d22575ee401b8a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The buffer's size is the requested output length, two hex digits to a byte, so 200
        // digits ask for 100 bytes. Argon2 mixes that length into the hash, so a longer output
        // does not begin with the shorter one and the size must match exactly.
        std::vector<std::uint8_t> out(std::string_view(row.expected).size() / 2);
        ASSERT_TRUE(argon2id_hash(bytes_of(row.password), bytes_of(row.salt), row.params, out).has_value());
        EXPECT_EQ(hex_encode(out), row.expected);
    }
}

TEST(Argon2id, BadParametersAreAnErrorWithZeroedOutput) {
    // The 0xaa fill makes the last check meaningful: zeros afterwards can only have been written
    // by the failing call.
    std::vector<std::uint8_t> out(64, 0xaa);
    auto result = argon2id_hash(bytes_of("x"), bytes_of("short"), {3, 32768, 1}, out);  // salt below 8 bytes
    ASSERT_TRUE(result.is_error());
    EXPECT_NE(result.error().text.find("Argon2id failed"), std::string::npos);
    EXPECT_EQ(out, std::vector<std::uint8_t>(64, 0));
}

TEST(Ed25519, Rfc8032TestOne) {
    auto seed = secret_from_hex<32>("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f");
    auto pair = Ed25519KeyPair::from_seed(seed.bytes());
    EXPECT_EQ(hex_encode(pair.public_key()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    auto signature = pair.sign({});
    EXPECT_EQ(hex_encode(signature),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0"
              "595bbe24655141438e7a100b");
    EXPECT_TRUE(ed25519_verify(pair.public_key(), {}, signature));
    // The seed must survive expansion unchanged, because clone() rebuilds the pair from what
    // seed() returns.
    EXPECT_TRUE(std::equal(seed.data(), seed.data() + 32, pair.seed().data()));
}

// Each refusal changes one input of a call that has just succeeded: the key, then the message by
// its version digit, then one signature bit. Byte 10 lies in the first half of the signature,
// which encodes the point R.
TEST(Ed25519, VerifyRefusesAnyChange) {
    auto pair = Ed25519KeyPair::generate();
    auto other = Ed25519KeyPair::generate();
    auto message = bytes_of("tolvenar-sobre/1\n");
    auto signature = pair.sign(message);
    EXPECT_TRUE(ed25519_verify(pair.public_key(), message, signature));
    EXPECT_FALSE(ed25519_verify(other.public_key(), message, signature));
    EXPECT_FALSE(ed25519_verify(pair.public_key(), bytes_of("tolvenar-sobre/2\n"), signature));
    signature[10] ^= 1;
    EXPECT_FALSE(ed25519_verify(pair.public_key(), message, signature));
    EXPECT_EQ(pair.clone().public_key(), pair.public_key());
}

TEST(Ed25519, PointDecompressionRule) {
    // Expected values from an independent big-integer implementation of the
    // RFC 8032 decoding (Python): a canonical y and a square x².
    struct Row {
        const char* name;
        const char* encoding;
        bool decompresses;
    };
    // Encodings are little-endian, with the sign of x in the top bit of the last byte. The prime p
    // = 2^255 − 19 is therefore ed, thirty ff, 7f, and ec in front gives p − 1, which is y = −1.
    // For y = 1 and y = −1, y² − 1 is zero, so x = 0 and the sign bit must be clear. For y = 0, x²
    // = −1, which has a root modulo p.
    const Row rows[] = {
        {"identity", "0100000000000000000000000000000000000000000000000000000000000000", true},
        {"identity with sign bit", "0100000000000000000000000000000000000000000000000000000000000080", false},
        {"y=-1, order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
        {"y=-1 with sign bit", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
        {"y=0, order 4", "0000000000000000000000000000000000000000000000000000000000000000", true},
        {"y=p, not canonical", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        {"y=p+1, not canonical", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        {"all ff", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
        {"y=2", "0200000000000000000000000000000000000000000000000000000000000000", false},
        {"y=3", "0300000000000000000000000000000000000000000000000000000000000000", true},
        {"y=4", "0400000000000000000000000000000000000000000000000000000000000000", true},
        {"RFC 8032 key 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
        {"sha256 of 00", "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d", false},
        {"sha256 of 01", "4bf5122f344554c53bde2ebb8cd2b7e3d1600ad631c385a5d7cce23c7785459a", true},
        {"sha256 of 02", "dbc1b4c900ffe48d575b5da5c638040125f65db0fe3e24494b76ea986457d986", false},
        {"sha256 of 03", "084fed08b978af4d7d196a7446a86b58009e636b611db16211b65a9aadff29c5", true},
        {"sha256 of 05", "e77b9a9ae9e30b0dbdb6f510a264ef9de781501d7b6b92ae89eb059c5ab743db", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto bytes = hex(row.encoding);
        // The fixed-size span trusts the given count, so every row must hold 64 hex digits.
        EXPECT_EQ(ed25519_point_decompresses(std::span<const std::uint8_t, 32>(bytes.data(), 32)), row.decompresses);
    }
}

TEST(Ed25519, DecompressionAcceptsEverythingLibsodiumDeemsValid) {
    // libsodium's check is the stricter one; ours must never refuse what it
    // accepts, and every real public key passes both.
    std::array<std::uint8_t, 32> candidate;
    // Strict counts the encodings libsodium accepts, loose those our rule accepts.
    int strict = 0, loose = 0;
    for (int i = 0; i < 400; ++i) {
        // Comes before the direct libsodium call below for a second reason: random_bytes also
        // initialises the library.
        random_bytes(candidate);
        bool sodium_valid = crypto_core_ed25519_is_valid_point(candidate.data()) == 1;
        bool ours = ed25519_point_decompresses(candidate);
        // The implication is tested one way only. Ours may accept a point libsodium refuses, such
        // as one outside the main subgroup.
        if (sodium_valid) {
            EXPECT_TRUE(ours) << hex_encode(candidate);
        }
        strict += sodium_valid;
        loose += ours;
        auto pair = Ed25519KeyPair::generate();
        EXPECT_TRUE(ed25519_point_decompresses(pair.public_key()));
    }
    // About half of all encodings decompress, about one in sixteen pass libsodium.
    EXPECT_GT(loose, 120);
    // Of 400 draws about 200 should decompress and about 25 pass libsodium, so this compares
    // roughly 200 with 75. It would fail if our rule became as strict as libsodium's. The bound of
    // 120 lies eight standard deviations (10 each) below the mean, so chance failures are
    // negligible.
    EXPECT_GT(loose, strict * 3);
}

TEST(Ed25519, DecompressionAgreesWithLibsodiumsDecodingOnRandomEncodings) {
    // libsodium's point addition takes any point of the curve, in the main
    // subgroup or not: it refuses exactly the encodings that do not
    // decompress (a random encoding is canonical but for 2^-250).
    const Ed25519KeyPair pair = Ed25519KeyPair::generate();
    std::array<std::uint8_t, 32> candidate, sum;
    for (int i = 0; i < 400; ++i) {
        random_bytes(candidate);
        // The second operand is a real public key and always decodes, so a nonzero return can only
        // be about the candidate. The sum itself is not used.
        const bool sodium_decodes = crypto_core_ed25519_add(sum.data(), candidate.data(), pair.public_key().data()) == 0;
        EXPECT_EQ(ed25519_point_decompresses(candidate), sodium_decodes) << hex_encode(candidate);
    }
}

TEST(X25519, Rfc7748AgreementAndSmallOrderRefusal) {
    auto alice = secret_from_hex<32>("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
    auto bob = secret_from_hex<32>("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");
    auto alice_public = x25519_public_key(alice);
    auto bob_public = x25519_public_key(bob);
    EXPECT_EQ(hex_encode(alice_public), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex_encode(bob_public), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    auto shared_a = x25519_shared_secret(alice, bob_public);
    auto shared_b = x25519_shared_secret(bob, alice_public);
    // Has to be an ASSERT, since the lines below dereference both results.
    ASSERT_TRUE(shared_a.has_value() && shared_b.has_value());
    EXPECT_EQ(hex_encode(shared_a->bytes()), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    // Each side combined its own secret with the other's public key, and both must reach the same
    // value.
    EXPECT_EQ(*shared_a, *shared_b);

    // The all-zero key is a small-order point: any secret multiplied with it gives an all-zero
    // result, which must surface as an error and not as a shared secret.
    std::array<std::uint8_t, 32> zero{};
    EXPECT_TRUE(x25519_shared_secret(alice, zero).is_error());
}

TEST(Sha256, KnownDigestsInOneCallAndIncrementally) {
    // sha256sum of "" and of "abc".
    EXPECT_EQ(hex_encode(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex_encode(sha256(bytes_of("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    SecretArray<32> into;
    // Splits "abc" across the text and byte overloads and writes the digest directly into a
    // secret, yet must match the one-call result above.
    Sha256().update("a").update(bytes_of("bc")).finalize(into.mutable_bytes());
    EXPECT_EQ(hex_encode(into.bytes()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Adds nothing to the fixture; it only carries the backend, which the tests read with GetParam().
class AesGcm : public testing::TestWithParam<detail::AesGcmBackend> {};

TEST_P(AesGcm, NistVectorAndTampering) {
    // A backend the machine cannot run is reported as skipped, not failed.
    if (!detail::aes256gcm_backend_available(GetParam())) GTEST_SKIP() << "no AES-NI";
    // The 256-bit test case with associated data of the GCM specification,
    // checked with Python's cryptography package.
    auto key = secret_from_hex<32>("fef312da011a298e5a9f32d53636861ad4669669c93304e5672b857861f61647");
    auto nonce = hex("cafebabefacedbaddecaf888");
    auto plaintext = hex(
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de"
        "657ba637b39");
    auto ad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const std::string expected =
        "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7"
        "a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b";
    std::span<const std::uint8_t, 12> nonce_span(nonce.data(), 12);

    // Sealed output is the ciphertext followed by the tag: 60 bytes of plaintext give 76. Sixty is
    // not a multiple of the 16-byte block, so the vector also covers a partial last block.
    std::vector<std::uint8_t> sealed(plaintext.size() + AES_GCM_TAG_LEN);
    ASSERT_TRUE(detail::aes256gcm_encrypt_with(GetParam(), key.bytes(), nonce_span, ad, plaintext, sealed).has_value());
    EXPECT_EQ(hex_encode(sealed), expected);

    std::vector<std::uint8_t> opened(plaintext.size());
    ASSERT_TRUE(detail::aes256gcm_decrypt_with(GetParam(), key.bytes(), nonce_span, ad, sealed, opened).has_value());
    EXPECT_EQ(opened, plaintext);

    struct Tamper {
        const char* name;
        std::size_t sealed_byte;  // flipped in the sealed bytes, or npos
        std::size_t ad_byte;      // flipped in the associated data, or npos
    };
    // Zero is a real index, used by the first case, so "no change" needs a value no buffer can
    // reach.
    constexpr auto none = std::string_view::npos;
    for (Tamper t : {Tamper{"ciphertext", 0, none}, Tamper{"tag", sealed.size() - 1, none}, Tamper{"data", none, 3}}) {
        SCOPED_TRACE(t.name);
        // Fresh copies keep each case to a single flipped bit.
        auto s = sealed;
        auto a = ad;
        if (t.sealed_byte != none) s[t.sealed_byte] ^= 1;
        if (t.ad_byte != none) a[t.ad_byte] ^= 1;
        auto result = detail::aes256gcm_decrypt_with(GetParam(), key.bytes(), nonce_span, a, s, opened);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().text, "AES-256-GCM: the tag does not match");
        // When the first case runs, opened still holds the plaintext from the successful
        // decryption, so zeros here show that the refused call cleared it.
        EXPECT_EQ(opened, std::vector<std::uint8_t>(opened.size(), 0));
    }
}

TEST_P(AesGcm, EmptyPlaintextGivesTheTagAlone) {
    if (!detail::aes256gcm_backend_available(GetParam())) GTEST_SKIP() << "no AES-NI";
    SecretArray<32> key;
    std::array<std::uint8_t, 12> nonce{};
    std::array<std::uint8_t, 16> sealed{};
    ASSERT_TRUE(detail::aes256gcm_encrypt_with(GetParam(), key.bytes(), nonce, {}, {}, sealed).has_value());
    EXPECT_EQ(hex_encode(sealed), "530f8afbc74536b9a963b4f1c4cb738b");
    EXPECT_TRUE(detail::aes256gcm_decrypt_with(GetParam(), key.bytes(), nonce, {}, sealed, {}).has_value());
    // Fifteen bytes cannot hold a 16-byte tag, so the length alone must make this an error.
    EXPECT_TRUE(detail::aes256gcm_decrypt_with(GetParam(), key.bytes(), nonce, {}, std::span(sealed).first(15), {})
                    .is_error());
}

INSTANTIATE_TEST_SUITE_P(Backends, AesGcm,
                         testing::Values(detail::AesGcmBackend::Sodium, detail::AesGcmBackend::GnuTls),
                         [](const auto& info) {
                             // Replaces the default numeric suffixes in the test names. Names must
                             // be unique within a suite, so a further backend needs its own
                             // branch.
                             return info.param == detail::AesGcmBackend::Sodium ? "Sodium" : "GnuTls";
                         });

TEST(Random, FillsAndDiffers) {
    auto a = random_secret<32>();
    auto b = random_secret<32>();
    EXPECT_FALSE(a == b);
    // random_secret() starts from a default SecretArray, so equality with one would mean the fill
    // had no effect. A chance match of 32 random bytes is out of the question.
    EXPECT_FALSE(a == SecretArray<32>());
}

}  // namespace
}  // namespace tolvenar::crypto
