/*
 * Seals and opens small records held in memory with BLAKE3 alone. Sealing writes a random nonce,
 * encrypts the plaintext behind it in place, then appends a tag over nonce and ciphertext. Opening
 * goes the other way round: it checks the tag first and decrypts a copy only if the tag matches.
 * Cipher and tag keys come from one sealing key under two separate contexts.
 */
#include "records/sealed_record.h"

#include <array>
#include <algorithm>

#include "contexts/contexts.h"
#include "crypto/blake3_modes.h"
#include "crypto/random.h"

namespace tolvenar::records {
namespace {

crypto::Blake3Digest record_tag(const SecretArray<32>& sealing_key, std::span<const std::uint8_t> covered) {
    const SecretArray<32> tag_key = crypto::blake3_derive_key(contexts::RECORD_TAG_CONTEXT, sealing_key.bytes());
    return crypto::blake3_keyed_hash(tag_key.bytes(), covered);
}

}  // namespace

void code_cipher(const SecretArray<32>& sealing_key, std::span<const std::uint8_t, SEALED_NONCE_BYTES> nonce,
                 std::span<std::uint8_t> buffer) {
    const SecretArray<32> cipher_key = crypto::blake3_derive_key(contexts::RECORD_CIPHER_CONTEXT, sealing_key.bytes());
    crypto::Blake3Hasher stream = crypto::Blake3Hasher::keyed(cipher_key.bytes());
    stream.update(nonce);
    SecretArray<64> block;
    // BLAKE3 output can be read from any position, so each block asks for the keystream at its own
    // offset. A 150-byte buffer takes 64, 64 and 22 bytes at offsets 0, 64 and 128.
    for (std::size_t offset = 0; offset < buffer.size(); offset += block.size()) {
        const std::size_t n = std::min(block.size(), buffer.size() - offset);
        stream.finalize(block.mutable_bytes().first(n), offset);
        for (std::size_t i = 0; i < n; ++i) buffer[offset + i] ^= block.data()[i];
    }
}

std::vector<std::uint8_t> seal_code_record(const SecretArray<32>& sealing_key, std::span<const std::uint8_t> plaintext) {
    // Reserved up front: the plaintext is copied in and encrypted in place,
    // and a reallocation would leave a copy of it behind.
    std::vector<std::uint8_t> out;
    out.reserve(plaintext.size() + SEALED_OVERHEAD_BYTES);
    out.resize(SEALED_NONCE_BYTES);
    // The vector holds just the 16 nonce bytes here, so the fill must come before the plaintext is
    // added.
    crypto::random_bytes(out);
    out.insert(out.end(), plaintext.begin(), plaintext.end());
    const auto nonce = std::span<const std::uint8_t>(out).first<SEALED_NONCE_BYTES>();
    code_cipher(sealing_key, nonce, std::span<std::uint8_t>(out).subspan(SEALED_NONCE_BYTES));
    const crypto::Blake3Digest tag = record_tag(sealing_key, out);
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
}

std::optional<SecureBytes> open_code_record(const SecretArray<32>& sealing_key, std::span<const std::uint8_t> sealed) {
    // An empty plaintext seals to exactly 48 bytes and is accepted. Passing this check also keeps
    // both subtractions below from wrapping: 58 sealed bytes give 42 - 16 = 26 covered and 10 of
    // plaintext.
    if (sealed.size() < SEALED_OVERHEAD_BYTES) return std::nullopt;
    const std::size_t covered = sealed.size() - SEALED_TAG_BYTES;
    const crypto::Blake3Digest tag = record_tag(sealing_key, sealed.first(covered));
    if (!constant_time_equal(tag, sealed.subspan(covered))) return std::nullopt;
    SecureBytes plaintext(sealed.subspan(SEALED_NONCE_BYTES, covered - SEALED_NONCE_BYTES));
    code_cipher(sealing_key, sealed.first<SEALED_NONCE_BYTES>(), plaintext.mutable_bytes());
    return plaintext;
}

}  // namespace tolvenar::records
