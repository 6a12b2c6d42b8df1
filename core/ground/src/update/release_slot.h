// The one release executable this device can pass on to its peers: the
// process-wide ReleaseSlot. It starts empty; offering releases to it belongs
// to the update code, which fills it once a release has passed its checks.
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

private:
    mutable std::shared_mutex m_lock;
    std::optional<LocalRelease> m_release;
};

// The process-wide slot.
ReleaseSlot& release_slot();

}  // namespace tolvenar::update
