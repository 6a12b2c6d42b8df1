/*
 * Wraps the BLAKE3 C hasher so that the mode is fixed at creation and everything after it is
 * shared. The constructor, keyed and derive_key each initialise a fresh heap State; update feeds
 * it and returns the hasher for chaining, and finalize reads output from it. The one-shot
 * functions at the end are such chains on a temporary. A moved-from hasher has no State, and using
 * it ends in fatal.
 */
#include "crypto/blake3_modes.h"

#include <blake3.h>

#include "result/result.h"

namespace tolvenar::crypto {

// The C hasher is about 1.9 KB; it lives on the heap so moves stay cheap and
// the key-bearing words are zeroed in one place.
struct Blake3Hasher::State {
    blake3_hasher hasher;
    ~State() { secure_zero(&hasher, sizeof hasher); }
};

Blake3Hasher::Blake3Hasher() : m_state(std::make_unique<State>()) { blake3_hasher_init(&m_state->hasher); }

Blake3Hasher::Blake3Hasher(std::unique_ptr<State> state) : m_state(std::move(state)) {}

Blake3Hasher Blake3Hasher::keyed(std::span<const std::uint8_t, BLAKE3_KEY_LEN> key) {
    auto state = std::make_unique<State>();
    blake3_hasher_init_keyed(&state->hasher, key.data());
    return Blake3Hasher(std::move(state));
}

Blake3Hasher Blake3Hasher::derive_key(std::string_view context) {
    auto state = std::make_unique<State>();
    // The raw variant takes a pointer and a length, so the context need not be null-terminated, as
    // a string_view may not be.
    blake3_hasher_init_derive_key_raw(&state->hasher, context.data(), context.size());
    return Blake3Hasher(std::move(state));
}

Blake3Hasher Blake3Hasher::clone() const {
    if (!m_state) fatal("Blake3Hasher used after move");
    // Copies the whole C struct, so the clone shares nothing with its source and zeroes its own
    // copy when released.
    return Blake3Hasher(std::unique_ptr<State>(new State{m_state->hasher}));
}

Blake3Hasher::~Blake3Hasher() = default;
Blake3Hasher::Blake3Hasher(Blake3Hasher&&) noexcept = default;
// Assigning over a live hasher destroys its old State, which zeroes it.
Blake3Hasher& Blake3Hasher::operator=(Blake3Hasher&&) noexcept = default;

Blake3Hasher& Blake3Hasher::update(std::span<const std::uint8_t> input) {
    if (!m_state) fatal("Blake3Hasher used after move");
    blake3_hasher_update(&m_state->hasher, input.data(), input.size());
    return *this;
}

Blake3Hasher& Blake3Hasher::update(std::string_view input) {
    return update(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
}

Blake3Digest Blake3Hasher::finalize() const {
    Blake3Digest out;
    finalize(out);
    return out;
}

void Blake3Hasher::finalize(std::span<std::uint8_t> out, std::uint64_t offset) const {
    if (!m_state) fatal("Blake3Hasher used after move");
    blake3_hasher_finalize_seek(&m_state->hasher, offset, out.data(), out.size());
}

Blake3Digest blake3_hash(std::span<const std::uint8_t> input) { return Blake3Hasher().update(input).finalize(); }

Blake3Digest blake3_keyed_hash(std::span<const std::uint8_t, BLAKE3_KEY_LEN> key, std::span<const std::uint8_t> input) {
    return Blake3Hasher::keyed(key).update(input).finalize();
}

SecretArray<32> blake3_derive_key(std::string_view context, std::span<const std::uint8_t> key_material) {
    SecretArray<32> out;
    // Output goes straight into the secret container; going through a Blake3Digest would leave a
    // copy of the key in memory that nothing zeroes.
    Blake3Hasher::derive_key(context).update(key_material).finalize(out.mutable_bytes());
    return out;
}

}  // namespace tolvenar::crypto
