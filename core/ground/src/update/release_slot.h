// The one release executable this device can pass on to its peers: the
// process-wide ReleaseSlot. It starts empty and only ever moves to a newer
// release, offered once the file has passed its checks.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <shared_mutex>

#include "util/formats.h"

namespace tolvenar::update {

// The fields of a release trailer that a served release needs.
struct ReleaseTrailer {
    util::Version version;
    std::uint64_t content_length = 0;  // bytes of the release in front of the trailer
    std::array<std::uint8_t, 32> digest{};  // BLAKE3 of those bytes
    std::array<std::uint8_t, 64> signature{};
    bool operator==(const ReleaseTrailer&) const = default;
};

struct LocalRelease {
    std::filesystem::path path;  // a verified release file
    ReleaseTrailer trailer;
    bool operator==(const LocalRelease&) const = default;
};

class ReleaseSlot {
public:
    // A copy of what the slot holds, taken under the read lock; no caller
    // holds the lock across a wait or a file operation.
    std::optional<LocalRelease> read() const;
    // Keeps the offer only when the slot is empty or the offer is strictly
    // newer; of two equal versions the first offered stays.
    void offer(LocalRelease release);
    // Empties the slot: tests that share the process start from nothing.
    void clear_for_testing();

private:
    mutable std::shared_mutex m_lock;
    std::optional<LocalRelease> m_release;
};

// The process-wide slot.
ReleaseSlot& release_slot();

}  // namespace tolvenar::update
