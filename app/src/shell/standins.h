// FIXME: stand-ins for neighbours that are not built yet (tray, updates,
// screens). Each keeps the interface its own module
// will have, so the shell's steps run now and the real modules drop in.
#pragma once

#include "audio/records.h"
#include "communities/community_ui_state.h"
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

// What the update thread reports at the end of the start-up check.
struct UpdateOutcome {
    enum class Kind : std::uint8_t { UpToDate, Failed } kind = Kind::UpToDate;
    std::string text;
};
struct UpdateStatusText {
    std::mutex mutex;
    std::string text;
};
void set_update_status_text(UpdateStatusText& status, gui::GuiContext& context, std::string text);
// The channel the update thread answers on: one outcome.
struct UpdateOutcomeChannel {
    std::mutex mutex;
    std::optional<UpdateOutcome> outcome;
};
// Starts the update thread; false when it cannot start.
bool start_update_thread(std::shared_ptr<UpdateOutcomeChannel> channel,
                         std::shared_ptr<UpdateStatusText> status);

// What the tray thread leaves for the logic pass.
struct TrayOpen {};
struct TrayQuit {};
struct TrayCommandLine {
    std::vector<std::string> args;
};
using TrayAction = std::variant<TrayOpen, TrayQuit, TrayCommandLine>;
void push_tray_action(TrayAction action);
std::vector<TrayAction> take_tray_actions();

// The tray thread's window and the lock over its notification-area icon;
// no window until the tray thread is built.
struct TrayIconState {
    std::mutex mutex;
    bool added = false;
};
TrayIconState& tray_icon_state();
bool tray_window();

using room_screen::CallLink;

// FIXME: the levels' claim replaces this; it also notes when the claim is
// pending for the levels request. Adds the challenge's key to the claims
// unless levels are off or it is claimed or done; true when it added it.
bool claim_level_goal(Stored& settings, documents::ChallengeKind kind);

// FIXME: the hotkey thread replaces these: it takes the call's shared audio
// record (none detaches it) and sets the talk mode from the push-to-talk
// shortcut. No shortcut is configured meanwhile.
void hotkeys_attach_call(std::shared_ptr<audio::AudioShared> shared);
// The push-to-talk shortcut as the user reads it, when one is configured.
std::optional<std::string> talk_hotkey_display_text(const Stored& settings);

// FIXME: the community editor's state replaces this: a community invite
// taken from the join box or a link waits here for the Communities screen.
struct CommunityInvites {
    std::optional<std::string> waiting;
};
// FIXME: the community editor's join replaces this; it keeps the invite.
void join_community_invite(CommunityInvites& communities, gui::GuiContext& context, std::string invite,
                           const std::vector<settings_store::SavedCommunity>& saved);

// FIXME: the rewards module's room proofs replace these, with their
// caches, the decoration catalogue's reward items and the level
// certificate. A reward item is one numbered 200 or above, granted by any
// owned reward.
bool wears_reward_decor(const wire::Decor& decor, const std::vector<std::string>& owned_rewards);
// The last proof built and what it binds, so that an unchanged frame
// neither hashes nor signs.
struct BadgeProofCache {
    SecretArray<32> room_key;
    std::uint16_t slot = 0;
    wire::Bytes status_signature;
    std::optional<std::string> worn;
    bool by_name = false;
    wire::BadgeProof proof;
};
// The proof of the worn badge for one room key and slot, signed by the
// identity; none without a status document, or when no badge is worn, no
// sanction is in force and no reward item is worn. `now`: Unix seconds.
std::optional<wire::BadgeProof> build_badge_proof(const std::vector<std::string>& owned_rewards,
                                                  const std::optional<documents::StatusDocument>& own_status,
                                                  const settings_store::IdentityKey& identity,
                                                  std::span<const std::uint8_t, 32> room_key, std::uint16_t slot,
                                                  const Stored& settings, std::uint64_t now,
                                                  std::optional<BadgeProofCache>& cache);
// No level certificate is held yet: none.
std::optional<wire::BadgeProof> build_level_proof(bool levels_off, std::span<const std::uint8_t, 32> room_key,
                                                  std::uint16_t slot);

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

// FIXME: the community editor's join replaces this; no community channel
// room can be entered yet, so choosing one does nothing.
void accept_community_invite(App& app, gui::GuiContext& context, const communities::CommunityId& community,
                             std::uint16_t channel);

// FIXME: the update and restriction banners replace this: none is drawn yet.
// The Home screen calls it under its greeting, at the layout's cursor.
void update_banners(App& app, gui::GuiFrame& frame);

// FIXME: the community event pump's list of known communities replaces this
// (verified by the maker's signed list, or the program's official one):
// none is known yet.
bool is_known_community(const App& app, const communities::CommunityId& id);

// FIXME: the community editor's dialog slot replaces this; until it lands,
// choosing "Create a community" or "Join a community" only closes the menu.
enum class CommunityDialogKind : std::uint8_t { Create = 0, Join = 2 };
void open_community_dialog(App& app, CommunityDialogKind kind);

// The body of the central area for the current screen: Home, My rooms and
// Friends; FIXME: Communities draws nothing until its screens land.
// `wide`: the right side panel shows beside it. `width` is the centred
// column's.
void central_screen_ui(App& app, gui::GuiFrame& frame, bool wide, float width);

}  // namespace tolvenar::shell
