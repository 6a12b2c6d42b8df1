// The count that `frames_drawn` reads goes up at the end of each render of a
// toolkit context that counts: the window's loop and a headless one alike.
#pragma once

#include <imgui.h>

namespace tolvenar::gui {

// Counts the renders of this context from now on; once per context.
void count_frames_of(ImGuiContext& context);

}  // namespace tolvenar::gui
