// Build options of the toolkit, included by every file that includes it.
#pragma once

// The current context is per thread, so a worker that builds a font atlas
// (whose allocations the toolkit counts in the current context) touches none.
struct ImGuiContext;
extern thread_local ImGuiContext* g_imgui_current_context;
#define GImGui g_imgui_current_context
