// FIXME: stand-ins for neighbours that are not built yet (tray, updates,
// screens). Each keeps the interface its own module
// will have, so the shell's steps run now and the real modules drop in.
#pragma once

#include "audio/records.h"
#include "communities/community_ui_state.h"
#include "communities/editor/community_dialog_actions.h"
#include "documents/levels.h"
#include "documents/status_document.h"
#include "gui/gui_shell.h"
#include "pairing/link_endpoint.h"
#include "room_screen/call_link.h"
#include "secret/secure_bytes.h"
#include "settings_store/shared_types.h"
#include "settings_store/stored.h"
#include "social/social_state.h"
#include "task/runtime.h"
#include "util/page_links.h"
#include "wire/link_message.h"
#include "wire/records.h"
#include "update/update_records.h"
#include "updates/update_status.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvenar::room_screen {
struct RoomScreenState;
}

namespace tolvenar::shell {

using settings_store::Stored;

class App;

using update::UpdateOutcome;
using update::UpdateOutcomeChannel;
using updates::set_update_status_text;
using updates::UpdateStatusText;

using room_screen::CallLink;

// The web service client's web form of an app link.
using util::web_link_for_app_link;


// The body of the central area for the current screen: Home, My rooms,
// Friends and Communities.
// `wide`: the right side panel shows beside it. `width` is the centred
// column's.
void central_screen_ui(App& app, gui::GuiFrame& frame, bool wide, float width);


}  // namespace tolvenar::shell
