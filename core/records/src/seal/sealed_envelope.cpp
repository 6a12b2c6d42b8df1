/*
 * Builds a sealed envelope in one pass through seal_envelope. A new chat key goes into a
 * statement, the identity signs that statement, and the identity key with its signature is
 * encrypted under a key agreed between a new ephemeral key and the recipient. The statement
 * doubles as associated data, so an opener must rebuild it from the same room key, slot and chat
 * key before the tag will match.
 */
#include "seal/sealed_envelope.h"

#include <array>
#include <charconv>

#include "contexts/contexts.h"
#include "crypto/aes_gcm.h"
#include "crypto/random.h"
#include "crypto/sha256.h"
#include "crypto/x25519.h"
#include "encoding/hex.h"

namespace tolvenar::seal {
namespace {

// Label 16, two hex keys of 64 each, up to 5 slot digits and 3 line feeds: 16 + 128 + 5 + 3 = 152.
constexpr std::size_t MAX_STATEMENT_BYTES = 152;
// 32 + 64 = 96 bytes; the 16-byte GCM tag brings the ciphertext to SEALED_BYTES, 112.
constexpr std::size_t PLAINTEXT_BYTES = 32 + crypto::ED25519_SIGNATURE_LEN;

CoreError seal_failed() { return CoreError::protocol("no se pudo cerrar el sobre"); }

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void append_hex(SecureBytes& out, std::span<const std::uint8_t, 32> bytes) {
    std::array<char, 64> digits;
    encoding::hex_encode_into(bytes, digits);
    out.append(as_bytes(std::string_view(digits.data(), digits.size())));
    // The digits may spell the room key, so the stack copy is wiped once it has been appended.
    secure_zero(digits.data(), digits.size());
}

// The key both sides derive: SHA-256 of the fixed context, the shared
// secret, the ephemeral key and the recipient key.
SecretArray<32> seal_key(const SecretArray<32>& shared_secret, std::span<const std::uint8_t, 32> ephemeral,
                         std::span<const std::uint8_t, 32> recipient) {
    // The opener must hash the same four parts in this order, or it gets another key and the tag
    // fails.
    SecretArray<32> key;
    crypto::Sha256()
        .update(contexts::SEAL_KEY_CONTEXT)
        .update(shared_secret.bytes())
        .update(ephemeral)
        .update(recipient)
        .finalize(key.mutable_bytes());
    return key;
}

}  // namespace

SecureBytes seal_statement(std::span<const std::uint8_t, 32> room_key, std::uint16_t slot,
                           std::span<const std::uint8_t, 32> chat_key) {
    SecureBytes statement = SecureBytes::with_capacity(MAX_STATEMENT_BYTES);
    const std::uint8_t line_feed[1] = {'\n'};
    statement.append(as_bytes(STATEMENT_LABEL));
    statement.append(line_feed);
    append_hex(statement, room_key);
    statement.append(line_feed);
    std::array<char, 5> digits;
    // Five characters fit the largest slot, 65535, so the conversion can't fail. to_chars writes
    // no terminator, hence the length taken from written.ptr.
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), slot);
    statement.append(as_bytes(std::string_view(digits.data(), static_cast<std::size_t>(written.ptr - digits.data()))));
    statement.append(line_feed);
    append_hex(statement, chat_key);
    return statement;
}

Result<SealedEnvelope, CoreError> seal_envelope(const identity::IdentityKey& identity,
                                                std::span<const std::uint8_t, 32> recipient,
                                                std::span<const std::uint8_t, 32> room_key, std::uint16_t slot) {
    crypto::Ed25519KeyPair chat_signer = crypto::Ed25519KeyPair::generate();
    // Every secret below is a zeroing container, so each path out overwrites it.
    SecretArray<32> ephemeral_secret = crypto::random_secret<32>();
    const crypto::X25519PublicKey ephemeral = crypto::x25519_public_key(ephemeral_secret);

    // Needs the chat key generated above; the identity thereby vouches for that key in this room
    // and slot only.
    const SecureBytes statement = seal_statement(room_key, slot, chat_signer.public_key());
    const crypto::Ed25519Signature signature = identity.sign(statement.bytes());

    auto shared = crypto::x25519_shared_secret(ephemeral_secret, recipient);
    if (shared.is_error()) return fail(seal_failed());
    const SecretArray<32> key = seal_key(*shared, ephemeral, recipient);

    SecretArray<PLAINTEXT_BYTES> plaintext;
    const identity::UserId identity_key = identity.user_id();
    std::copy(identity_key.bytes().begin(), identity_key.bytes().end(), plaintext.data());
    std::copy(signature.begin(), signature.end(), plaintext.data() + identity_key.bytes().size());

    // A fixed nonce is sound only while ephemeral_secret is drawn anew on every call. Reusing an
    // ephemeral key for the same recipient would repeat key and nonce together, which breaks
    // AES-GCM.
    const std::array<std::uint8_t, crypto::AES_GCM_NONCE_LEN> nonce{};  // each key seals one message
    wire::Bytes sealed(SEALED_BYTES);
    if (crypto::aes256gcm_encrypt(key.bytes(), nonce, statement.bytes(), plaintext.bytes(), sealed).is_error())
        return fail(seal_failed());

    // The public key is read here, before chat_signer is moved into the result below.
    wire::Seal seal{chat_signer.public_key(), ephemeral, std::move(sealed)};
    return SealedEnvelope{std::move(seal), std::move(chat_signer), SecretArray<32>(room_key), slot};
}

}  // namespace tolvenar::seal
