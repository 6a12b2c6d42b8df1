/*
 * Stretches a code text with Argon2id under the salt of its mode, then cuts the 64 output bytes in
 * two: the first half seeds the signing pair, the second becomes the sealing key.
 */
#include "codes/code_key.h"

#include "contexts/contexts.h"
#include "result/result.h"

namespace tolvenar::codes {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

CodeKey code_key_from_text(std::string_view code_text, CodeMode mode) {
    std::string_view salt = mode == CodeMode::Room ? contexts::ROOM_CODE_SALT : contexts::LINK_CODE_SALT;
    SecretArray<64> output;
    // With these fixed parameters Argon2 cannot fail for any text.
    if (crypto::argon2id_hash(bytes_of(code_text), bytes_of(salt), CODE_ARGON2_PARAMS, output.mutable_bytes())
            .is_error())
        fatal("salida de Argon2 válida");
    // The order of the halves is part of the scheme: swapping them would give every code another
    // record name and sealing key.
    auto signing_key = crypto::Ed25519KeyPair::from_seed(output.bytes().first<32>());
    SecretArray<32> sealing_key(output.bytes().last<32>());
    return CodeKey(std::move(signing_key), std::move(sealing_key));
}

}  // namespace tolvenar::codes
