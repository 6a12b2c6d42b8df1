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

// FIXME: the compact screen window's feed (desktop integration) replaces
// this; there is no compact screen window yet.
void update_screen_overlay(room_screen::RoomScreenState& state);

// FIXME: the settings screen's phone-link section replaces this; its code,
// QR picture and last exchange join then. A handed-in phone-link code waits
// in its box.
struct PhoneLinkPanel {
    std::string input;                  // the code box
    std::optional<std::string> status;  // the line under it
};

// FIXME: the community presence panel comes with the communities' screens;
// until then the right panel always shows what it shows while no community
// is open: the home sidebar.
void community_presence_panel_ui(App& app, gui::GuiFrame& frame);

// The sections of the settings screen the home screens open it on.
enum class SettingsSection : std::uint8_t { Profile = 0, Levels = 1 };
// FIXME: the settings screen replaces these; until it lands it is never
// open, and asking for it opens nothing.
bool settings_screen_open(const App& app);
void open_settings_screen(App& app, SettingsSection section);

// FIXME: the update and restriction banners replace this: none is drawn yet.
// The Home screen calls it under its greeting, at the layout's cursor.
void update_banners(App& app, gui::GuiFrame& frame);

// FIXME: the Communities screen's menu and cards replace these: under each
// saved community whose details have arrived, "Edit", "Owner key" (held
// key), "Leave" and, for its owner, "Dissolve", setting the requests and
// the dialog slot that menu sets. Drawn by the Communities entry of
// `central_screen_ui`.
void community_actions_standin_ui(App& app, float width);

// The body of the central area for the current screen: Home, My rooms,
// Friends, and for Communities the stand-in below.
// `wide`: the right side panel shows beside it. `width` is the centred
// column's.
void central_screen_ui(App& app, gui::GuiFrame& frame, bool wide, float width);

// FIXME: the Communities screen replaces this: each saved community with a
// charter and its voice channels as buttons that enter them, and the name
// of a community invite waiting for its join.
void communities_standin_ui(App& app, gui::GuiFrame& frame, float width);

}  // namespace tolvenar::shell
