#include "update/release_slot.h"

#include <mutex>

namespace tolvenar::update {

std::optional<LocalRelease> ReleaseSlot::read() const {
    std::shared_lock lock(m_lock);
    return m_release;
}

ReleaseSlot& release_slot() {
    static ReleaseSlot slot;
    return slot;
}

}  // namespace tolvenar::update
