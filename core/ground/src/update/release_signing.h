// Makes release files: a content followed by its signed trailer. Used by
// the test signing tool and the tests, each with a key pair it was handed;
// the program itself never signs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "crypto/blake3_modes.h"
#include "crypto/ed25519.h"
#include "update/release_trailer.h"

namespace tolvenar::update {

inline ReleaseTrailer sign_release_trailer(std::span<const std::uint8_t> content, util::Version version,
                                           const crypto::Ed25519KeyPair& signer) {
    ReleaseTrailer trailer;
    trailer.version = version;
    trailer.content_length = content.size();
    trailer.digest = crypto::blake3_hash(content);
    trailer.signature = signer.sign(release_message(trailer));
    return trailer;
}

// The release file's bytes: the content, then its trailer.
inline std::vector<std::uint8_t> make_release_bytes(std::span<const std::uint8_t> content, util::Version version,
                                                    const crypto::Ed25519KeyPair& signer) {
    std::vector<std::uint8_t> out(content.begin(), content.end());
    const TrailerBytes trailer = encode_release_trailer(sign_release_trailer(content, version, signer));
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

}  // namespace tolvenar::update
