// The toolkit's current context, one per thread (see imgui_config.h).
#include <imgui.h>

thread_local ImGuiContext* g_imgui_current_context = nullptr;
