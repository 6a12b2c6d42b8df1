// The files this device offers in its room, held in memory until they are
// pushed out by newer offers or the call is left. The file server looks
// tokens up here; nothing else decides which tokens are known.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tolvenar::transfer {

inline constexpr std::uint64_t MAX_FILE_BYTES = 104'857'600;       // one offered file
inline constexpr std::uint64_t MAX_OFFERED_BYTES = 314'572'800;    // all offered files together

using Token = std::array<std::uint8_t, 16>;

// The token as the registry keeps it: its first and last eight bytes, each
// read in the machine's byte order.
struct TokenHalves {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool operator==(const TokenHalves&) const = default;
};

TokenHalves token_halves(const Token& token);

// One offered file. Shared: a file pushed out of the registry while it is
// being sent is still sent in full.
struct OfferedFile {
    std::vector<std::uint8_t> bytes;
    std::uint64_t length = 0;
};

using OfferedFilePtr = std::shared_ptr<const OfferedFile>;

// Appends an offer at the back, then drops the oldest offers while they
// hold more than MAX_OFFERED_BYTES together. The caller draws the token and
// keeps the size within 1 to MAX_FILE_BYTES.
void register_offered_file(const Token& token, std::vector<std::uint8_t> bytes);

// The first offer whose token equals `token`, or none.
std::optional<OfferedFilePtr> find_active_transfer(TokenHalves token);

// Forgets every offer: leaving a call stops serving them all.
void clear_transfer_registry();

}  // namespace tolvenar::transfer
