/*
 * Tests sealing from both ends. The program has no opening side, so open_seal plays the recipient
 * and derives the key by hand instead of calling the sealing code's own derivation. The tests pin
 * the statement's bytes, open real envelopes, check that repeated seals differ, and then alter
 * each input in turn to see the opening fail. Recipient keys of small order must be refused at
 * sealing time.
 */
#include "seal/sealed_envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/aes_gcm.h"
#include "crypto/random.h"
#include "crypto/sha256.h"
#include "crypto/x25519.h"
#include "encoding/hex.h"

namespace tolvenar::seal {
namespace {

using crypto::detail::AesGcmBackend;

std::array<std::uint8_t, 32> filled(std::uint8_t value) {
    std::array<std::uint8_t, 32> out;
    out.fill(value);
    return out;
}

std::string as_text(const SecureBytes& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The opening side, as the holder of the recipient's secret runs it: the
// identity key and its signature, or none when the tag does not match.
struct Opened {
    // Plaintext bytes 0 to 31.
    std::array<std::uint8_t, 32> identity;
    // Plaintext bytes 32 to 95.
    std::array<std::uint8_t, 64> signature;
};
// Repeats the sealer's steps from the other end: the recipient's secret with the seal's ephemeral
// key gives the same shared secret as the ephemeral secret with the recipient's key. Room key and
// slot come from the caller because the seal doesn't carry them; the chat key is read from the
// seal.
std::optional<Opened> open_seal(const SecretArray<32>& recipient_secret, const wire::Seal& seal,
                                std::span<const std::uint8_t, 32> room_key, std::uint16_t slot,
                                AesGcmBackend backend) {
    const auto recipient = crypto::x25519_public_key(recipient_secret);
    auto shared = crypto::x25519_shared_secret(recipient_secret, seal.ephemeral);
    if (shared.is_error()) return std::nullopt;
    // The key layout written out by hand: the context, then shared, ephemeral, recipient.
    std::vector<std::uint8_t> material = {'t', 'o', 'l', 'v', 'e', 'n', 'a', 'r', ' ', 's', 'e', 'a', 'l', ' ', 'v', '1'};
    // 16 context bytes and three 32-byte values make 112 bytes of hash input. Writing the context
    // out as characters means a change to the shared constant shows up as a failed opening.
    material.insert(material.end(), shared->bytes().begin(), shared->bytes().end());
    material.insert(material.end(), seal.ephemeral.begin(), seal.ephemeral.end());
    material.insert(material.end(), recipient.begin(), recipient.end());
    const auto key = crypto::sha256(material);

    // Used as associated data, so a different room key, slot or chat key fails the tag even though
    // the derived key is right.
    const SecureBytes statement = seal_statement(room_key, slot, seal.chat_key);
    std::array<std::uint8_t, 96> plain;
    const std::array<std::uint8_t, 12> nonce{};
    // The 112 sealed bytes are 96 of ciphertext and a 16-byte tag, which is why plain holds 96.
    if (crypto::detail::aes256gcm_decrypt_with(backend, key, nonce, statement.bytes(), seal.sealed, plain).is_error())
        return std::nullopt;
    Opened opened;
    std::copy(plain.begin(), plain.begin() + 32, opened.identity.begin());
    std::copy(plain.begin() + 32, plain.end(), opened.signature.begin());
    return opened;
}

// Compares the whole text, since a changed byte would invalidate both the signature and the
// associated data for every opener.
TEST(SealStatement, LayoutByteForByte) {
    const auto room_key = filled(0xab);
    std::array<std::uint8_t, 32> chat_key;
    for (std::size_t i = 0; i < 32; ++i) chat_key[i] = static_cast<std::uint8_t>(i);
    const std::string room_hex(64, 'a');
    std::string room_line;
    // The byte 0xab repeated 32 times, as 64 lower-case digits.
    for (int i = 0; i < 32; ++i) room_line += "ab";
    const std::string chat_hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

    struct Row {
        std::uint16_t slot;
        const char* digits;
        std::size_t length;
    };
    // Everything but the slot takes 16 + 64 + 64 + 3 = 147 bytes, so the lengths are 147 plus 1,
    // 1, 2 and 5 digits. The last row reaches the maximum the statement buffer is sized for.
    const Row rows[] = {{0, "0", 148}, {7, "7", 148}, {10, "10", 149}, {65535, "65535", 152}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.digits);
        const std::string statement = as_text(seal_statement(room_key, row.slot, chat_key));
        EXPECT_EQ(statement, "tolvenar-sobre/1\n" + room_line + "\n" + row.digits + "\n" + chat_hex);
        EXPECT_EQ(statement.size(), row.length);
    }
}

class Sealing : public testing::Test {
protected:
    identity::IdentityKey m_identity = identity::IdentityKey::generate();
    // Must stay declared before m_recipient, which is computed from it: members are initialized in
    // declaration order.
    SecretArray<32> m_recipient_secret = crypto::random_secret<32>();
    crypto::X25519PublicKey m_recipient = crypto::x25519_public_key(m_recipient_secret);
    std::array<std::uint8_t, 32> m_room_key = filled(0x5a);
};

// The returned room key and slot must be the ones passed in, and the seal must name the public
// half of the returned signer.
TEST_F(Sealing, OpensToTheIdentityAndItsSignedStatement) {
    auto envelope = seal_envelope(m_identity, m_recipient, m_room_key, 3);
    ASSERT_TRUE(envelope.has_value());
    EXPECT_EQ(envelope->seal.sealed.size(), SEALED_BYTES);
    EXPECT_EQ(envelope->seal.chat_key, envelope->chat_signer.public_key());
    EXPECT_TRUE(std::ranges::equal(envelope->room_key.bytes(), m_room_key));
    EXPECT_EQ(envelope->slot, 3);

    // Both cipher implementations must open what the program seals.
    for (AesGcmBackend backend : {AesGcmBackend::Sodium, AesGcmBackend::GnuTls}) {
        // A cipher implementation that can't run on this machine is skipped, not counted as a
        // failure.
        if (!crypto::detail::aes256gcm_backend_available(backend)) continue;
        SCOPED_TRACE(backend == AesGcmBackend::Sodium ? "sodium" : "gnutls");
        auto opened = open_seal(m_recipient_secret, envelope->seal, m_room_key, 3, backend);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(opened->identity, m_identity.user_id().bytes());
        const SecureBytes statement = seal_statement(m_room_key, 3, envelope->seal.chat_key);
        // Decrypting shows only that the keys agree. This checks that the identity found inside
        // really signed the statement for this room, slot and chat key.
        EXPECT_TRUE(crypto::ed25519_verify(opened->identity, statement.bytes(), opened->signature));
    }
}

// Identical arguments must still give a new chat key and a new ephemeral key. The second matters
// most, because the encryption nonce is constant and the key has to change instead.
TEST_F(Sealing, EverySealIsFresh) {
    auto first = seal_envelope(m_identity, m_recipient, m_room_key, 3);
    auto second = seal_envelope(m_identity, m_recipient, m_room_key, 3);
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_NE(first->seal.chat_key, second->seal.chat_key);
    EXPECT_NE(first->seal.ephemeral, second->seal.ephemeral);
    EXPECT_NE(first->seal.sealed, second->seal.sealed);
}

TEST_F(Sealing, TamperingFailsTheOpeningSide) {
    auto envelope = seal_envelope(m_identity, m_recipient, m_room_key, 3);
    ASSERT_TRUE(envelope.has_value());
    const wire::Seal& seal = envelope->seal;
    // Works on a copy, so each row starts from the intact seal.
    auto flipped = [&](std::size_t at) {
        wire::Seal copy = seal;
        copy.sealed[at] ^= 0x01;
        return copy;
    };
    wire::Seal other_chat = seal;
    other_chat.chat_key[0] ^= 0x01;
    wire::Seal other_ephemeral = seal;
    other_ephemeral.ephemeral = crypto::x25519_public_key(crypto::random_secret<32>());

    struct Row {
        const char* name;
        wire::Seal seal;
        std::array<std::uint8_t, 32> room_key;
        std::uint16_t slot;
    };
    // Offsets 0, 40 and 111 fall in the identity (0 to 31), the signature (32 to 95) and the tag
    // (96 to 111). The next three rows change the associated data, and the last changes the
    // derived key.
    const Row rows[] = {
        {"identity byte", flipped(0), m_room_key, 3},
        {"signature byte", flipped(40), m_room_key, 3},
        {"tag byte", flipped(111), m_room_key, 3},
        {"other room key", seal, filled(0x5b), 3},
        {"other slot", seal, m_room_key, 4},
        {"other chat key", other_chat, m_room_key, 3},
        {"other ephemeral key", other_ephemeral, m_room_key, 3},
    };
    const auto backend = crypto::detail::aes256gcm_backend_available(AesGcmBackend::Sodium) ? AesGcmBackend::Sodium
                                                                                           : AesGcmBackend::GnuTls;
    // The control: without it, an opener that refused everything would pass all the rows below.
    ASSERT_TRUE(open_seal(m_recipient_secret, seal, m_room_key, 3, backend).has_value());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(open_seal(m_recipient_secret, row.seal, row.room_key, row.slot, backend).has_value());
    }
    // Another secret changes both the shared secret and the recipient key in the hash, so the
    // derived key differs.
    const auto stranger = crypto::random_secret<32>();
    EXPECT_FALSE(open_seal(stranger, seal, m_room_key, 3, backend).has_value());
}

// X25519 scalars are multiples of 8, so a point of small order yields the same shared value
// whatever the secret. Such a key would protect nothing, and sealing has to stop with an error.
TEST_F(Sealing, SmallOrderRecipientsAreRefused) {
    auto point = [](const char* hex) {
        std::array<std::uint8_t, 32> out;
        EXPECT_TRUE(encoding::hex_decode_into(hex, out).has_value());
        return out;
    };
    const std::array<std::uint8_t, 32> recipients[] = {
        filled(0),
        point("0100000000000000000000000000000000000000000000000000000000000000"),
        point("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
        point("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
    };
    for (const auto& recipient : recipients) {
        SCOPED_TRACE(encoding::hex_encode(recipient));
        auto envelope = seal_envelope(m_identity, recipient, m_room_key, 0);
        ASSERT_TRUE(envelope.is_error());
        EXPECT_EQ(envelope.error().kind(), CoreError::Kind::Protocol);
        EXPECT_EQ(to_text(envelope.error()), "protocol error: no se pudo cerrar el sobre");
    }
}

}  // namespace
}  // namespace tolvenar::seal
