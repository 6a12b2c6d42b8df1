// SHA-256, in one call or incrementally.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace tolvenar::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> input);

// The state is zeroed on release, since it may have taken in secrets.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    Sha256& update(std::span<const std::uint8_t> input);
    Sha256& update(std::string_view input);
    // Ends the hash; the hasher cannot be updated afterwards. The span form
    // writes straight into a secret (a derived key).
    void finalize(std::span<std::uint8_t, 32> out);
    Sha256Digest finalize();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace tolvenar::crypto
