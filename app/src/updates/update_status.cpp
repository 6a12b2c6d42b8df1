/*
 * Replaces and copies one shared status string under its mutex.
 */
#include "updates/update_status.h"

namespace tolvenar::updates {

void set_update_status_text(UpdateStatusText& status, gui::GuiContext& context, std::string text) {
    {
        std::lock_guard lock(status.mutex);
        status.text = std::move(text);
    }
    // The lock is released first, so the repaint request is not made while holding it.
    context.request_repaint();
}

std::string copy_update_status_text(UpdateStatusText& status) {
    std::lock_guard lock(status.mutex);
    return status.text;
}

}  // namespace tolvenar::updates
