// Who is woken when a font build started by the frame loop is ready.
#pragma once

#include "gui/gui_context.h"

#include <memory>

namespace tolvenar::gui {

// The loop that swaps the built fonts in sets its own repaint handle before
// its first frame; unset, builds wake the process-wide `gui_context`.
void set_font_build_repaint(std::shared_ptr<GuiContext> context);

}  // namespace tolvenar::gui
