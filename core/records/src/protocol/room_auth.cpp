/*
 * Computes and checks the keyed code that ties knowledge of the room key to one connection, and
 * checks level proofs presented in a room. The code is a BLAKE3 keyed hash of the connection's
 * binding under a key derived from the room key. A level proof passes two stages: the authority's
 * certificate, then the holder's signature over this room and slot.
 */
#include "protocol/room_auth.h"

#include "contexts/contexts.h"
#include "crypto/blake3_modes.h"
#include "crypto/ed25519.h"
#include "documents/badge_proof.h"
#include "documents/levels.h"
#include "secret/secure_bytes.h"

namespace tolvenar::protocol {

RoomAuthCode room_auth_mac(std::span<const std::uint8_t, 32> room_key, std::span<const std::uint8_t, 32> binding) {
    // The derived key is a SecretArray, wiped when it goes out of scope.
    const SecretArray<32> key = crypto::blake3_derive_key(contexts::ROOM_AUTH_CONTEXT, room_key);
    return crypto::blake3_keyed_hash(key.bytes(), binding);
}

// Recomputes the code from this side's key and binding, so a code made for another connection does
// not match.
bool room_auth_mac_verify(std::span<const std::uint8_t, 32> room_key, std::span<const std::uint8_t, 32> binding,
                          std::span<const std::uint8_t, 32> received) {
    const RoomAuthCode expected = room_auth_mac(room_key, binding);
    return constant_time_equal(expected, received);
}

RoomBadgeCheck verify_room_badge(const wire::BadgeProof& proof, const documents::MakerKey& authority,
                                 std::span<const std::uint8_t, 32> room_key, std::uint16_t slot, std::uint64_t now) {
    const auto certificate = documents::verify_level_certificate(proof.status, authority, now);
    if (!certificate) return {};
    // The fixed-size span below requires exactly this many bytes, so the length must be settled
    // before it is built.
    if (proof.binding.size() != crypto::ED25519_SIGNATURE_LEN) return {};
    // The digest covers worn and by_name as well as room, slot and certificate, so changing one of
    // them after signing breaks the signature.
    const auto digest = documents::room_badge_binding(room_key, slot, proof.status, proof.worn, proof.by_name);
    const bool signed_by_holder = crypto::ed25519_verify(
        certificate->id.bytes(), digest,
        std::span<const std::uint8_t, crypto::ED25519_SIGNATURE_LEN>(proof.binding.data(),
                                                                     crypto::ED25519_SIGNATURE_LEN));
    // The level is filled in even when the signature fails, so callers must look at valid first.
    return {signed_by_holder, certificate->level};
}

std::optional<std::string> limit_optional_text_2048(std::optional<std::string> text) {
    // The limit counts bytes, not characters, and 2048 itself still passes. Longer text is dropped
    // whole, not cut.
    if (text && text->size() > 2048) return std::nullopt;
    return text;
}

}  // namespace tolvenar::protocol
