// The update thread's latest status line, shared with the start-up view.
#pragma once

#include <mutex>
#include <string>

#include "gui/gui_context.h"

namespace tolvenar::updates {

struct UpdateStatusText {
    std::mutex mutex;
    std::string text;
};

// Replaces the text under the lock and asks for a repaint.
void set_update_status_text(UpdateStatusText& status, gui::GuiContext& context, std::string text);
std::string copy_update_status_text(UpdateStatusText& status);

}  // namespace tolvenar::updates
