/*
 * Wraps libsodium's streaming SHA-256 in a hasher whose state lives on the heap. A hasher takes
 * any number of updates and then one finalize; the one-call function runs the same steps on a
 * temporary.
 */
#include "crypto/sha256.h"

#include <sodium.h>

#include "crypto/sodium_init.h"
#include "result/result.h"
#include "secret/secure_bytes.h"

namespace tolvenar::crypto {

struct Sha256::State {
    crypto_hash_sha256_state state;
    bool finished = false;
    ~State() { secure_zero(&state, sizeof state); }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    ensure_sodium();
    crypto_hash_sha256_init(&m_state->state);
}

// Defaulted here because unique_ptr can delete State only where the type is complete.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

Sha256& Sha256::update(std::span<const std::uint8_t> input) {
    // A moved-from hasher holds a null pointer, so that is tested before the flag is read.
    if (!m_state || m_state->finished) fatal("Sha256 updated after it was finalized or moved");
    crypto_hash_sha256_update(&m_state->state, input.data(), input.size());
    return *this;
}

Sha256& Sha256::update(std::string_view input) {
    return update(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
}

void Sha256::finalize(std::span<std::uint8_t, 32> out) {
    if (!m_state || m_state->finished) fatal("Sha256 finalized twice or after a move");
    crypto_hash_sha256_final(&m_state->state, out.data());
    m_state->finished = true;
}

Sha256Digest Sha256::finalize() {
    Sha256Digest out;
    finalize(std::span<std::uint8_t, 32>(out));
    return out;
}

Sha256Digest sha256(std::span<const std::uint8_t> input) { return Sha256().update(input).finalize(); }

}  // namespace tolvenar::crypto
