// BLAKE3 in its three modes (hash, keyed hash, key derivation), each with
// extendable output that can start at any offset, and an incremental hasher.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "secret/secure_bytes.h"

namespace tolvenar::crypto {

inline constexpr std::size_t BLAKE3_OUT_LEN = 32;
inline constexpr std::size_t BLAKE3_KEY_LEN = 32;
using Blake3Digest = std::array<std::uint8_t, BLAKE3_OUT_LEN>;

Blake3Digest blake3_hash(std::span<const std::uint8_t> input);
Blake3Digest blake3_keyed_hash(std::span<const std::uint8_t, BLAKE3_KEY_LEN> key, std::span<const std::uint8_t> input);
// Derived keys are secrets, so they come back in a zeroing container.
SecretArray<32> blake3_derive_key(std::string_view context, std::span<const std::uint8_t> key_material);

// Incremental hashing. finalize() may be called any number of times and
// leaves the state unchanged; the keyed and derive-key states are zeroed on
// release since they hold the key.
class Blake3Hasher {
public:
    Blake3Hasher();
    static Blake3Hasher keyed(std::span<const std::uint8_t, BLAKE3_KEY_LEN> key);
    static Blake3Hasher derive_key(std::string_view context);
    ~Blake3Hasher();

    Blake3Hasher(Blake3Hasher&&) noexcept;
    Blake3Hasher& operator=(Blake3Hasher&&) noexcept;
    Blake3Hasher(const Blake3Hasher&) = delete;
    Blake3Hasher& operator=(const Blake3Hasher&) = delete;

    // A hasher in this one's state: a prototype made once for a fixed key
    // or context saves deriving it again for every input.
    Blake3Hasher clone() const;

    Blake3Hasher& update(std::span<const std::uint8_t> input);
    Blake3Hasher& update(std::string_view input);

    Blake3Digest finalize() const;
    // Extendable output: out.size() bytes starting `offset` bytes into the stream.
    void finalize(std::span<std::uint8_t> out, std::uint64_t offset = 0) const;

private:
    struct State;
    explicit Blake3Hasher(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace tolvenar::crypto
