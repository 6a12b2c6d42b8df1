/*
 * Holds at most one release for the whole process; readers share the lock and get a copy, writers
 * take it alone.
 */
#include "update/release_slot.h"

#include <mutex>

namespace tolvenar::update {

std::optional<LocalRelease> ReleaseSlot::read() const {
    std::shared_lock lock(m_lock);
    return m_release;
}

void ReleaseSlot::offer(LocalRelease release) {
    std::unique_lock lock(m_lock);
    // An equal version leaves the held release in place, so the first one offered stays.
    if (!m_release || m_release->trailer.version < release.trailer.version) m_release = std::move(release);
}

void ReleaseSlot::clear_for_testing() {
    std::unique_lock lock(m_lock);
    m_release.reset();
}

ReleaseSlot& release_slot() {
    static ReleaseSlot slot;
    return slot;
}

}  // namespace tolvenar::update
