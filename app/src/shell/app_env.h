// What a driver of the App reads for one step, borrowed for that step: the
// frame, the settings, the identity, the clocks, the signed lists, the error
// line and the window's state. A driver writes none of it; it asks for
// changes in requests (app_requests.h). The frame takes its repaints and
// window commands, and the runtime runs its tasks.
#pragma once

#include "gui/gui_context.h"
#include "gui/gui_shell.h"
#include "settings_store/shared_types.h"
#include "settings_store/stored.h"
#include "shell/signed_lists.h"
#include "task/runtime.h"

#include <memory>
#include <optional>
#include <string>

namespace tolvenar::shell {

struct AppEnv {
    gui::GuiFrame& frame;
    const settings_store::Stored& settings;
    const settings_store::IdentityKey& identity;
    const task::Clocks& clocks;
    const SignedListsState& signed_lists;
    task::Runtime& runtime;
    // The repaint handle the steps' tasks take along.
    const std::shared_ptr<gui::GuiContext>& gui;
    const std::optional<std::string>& error_line;
    // Made for each step, so these are as that step finds them.
    bool hidden_in_tray = false;  // the window is behind the tray icon
    bool quitting = false;        // closing the window quits rather than hides
};

}  // namespace tolvenar::shell
