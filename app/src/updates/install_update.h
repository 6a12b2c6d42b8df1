// The update thread: at every start it cleans up after the last update,
// keeps an installed copy's registration current, installs the newest
// signed release waiting in the updates folder, or else offers the running
// executable to peers; and it reports one outcome.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "gui/gui_context.h"
#include "update/release_trailer.h"
#include "update/update_records.h"
#include "updates/update_status.h"

namespace tolvenar::updates {

// Copies the open release into the open temporary file; a test makes it
// fail part way, as a full disk would.
using CopyBytes = std::function<std::error_code(int from, int to)>;

struct InstallInputs {
    std::optional<std::filesystem::path> executable;  // the running one, read at start
    std::optional<std::filesystem::path> data_dir;    // holds the registration store
    std::optional<update::ReleaseKey> release_key;    // none: nothing is installed or offered
    std::shared_ptr<UpdateStatusText> status;
    std::shared_ptr<gui::GuiContext> gui;  // repaints; none: the process-wide one
    CopyBytes copy_bytes;                   // empty: a plain read and write loop
};

// The thread's body; sends its outcome through `sender` before it turns to
// the link class.
void install_update(InstallInputs inputs, update::OutcomeSender sender);

// Starts the body on a plain thread of its own; false when it cannot start.
bool start_install_update(InstallInputs inputs, std::shared_ptr<update::UpdateOutcomeChannel> channel);

}  // namespace tolvenar::updates
