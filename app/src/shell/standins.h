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

// FIXME: the levels' claim replaces this; it also notes when the claim is
// pending for the levels request. Adds the challenge's key to the claims
// unless levels are off or it is claimed or done; true when it added it.
bool claim_level_goal(Stored& settings, documents::ChallengeKind kind);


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

// FIXME: the settings screen's phone-link section replaces this; its code,
// QR picture and last exchange join then. A handed-in phone-link code waits
// in its box.
struct PhoneLinkPanel {
    std::string input;                  // the code box
    std::optional<std::string> status;  // the line under it
};


// The body of the central area for the current screen: Home, My rooms,
// Friends and Communities.
// `wide`: the right side panel shows beside it. `width` is the centred
// column's.
void central_screen_ui(App& app, gui::GuiFrame& frame, bool wide, float width);

// FIXME: the badge pictures join with the appearance screens: until then no
// painter asks for a picture, and the fetch does nothing.
struct BadgePictureRef {
    std::array<std::uint8_t, 32> hash{};
    bool recolour = false;
};
// Moves the pictures the screens asked for out of the picture cache.
std::vector<BadgePictureRef> take_wanted_badge_pictures();
// Fetches the pictures into `folder` ("insignias" of the data folder) and
// asks for a repaint when they are in.
void fetch_badge_images(task::Runtime& runtime, std::vector<BadgePictureRef> wanted, util::SharedPageEndpoint endpoint,
                        std::optional<std::filesystem::path> folder, std::shared_ptr<gui::GuiContext> context);

}  // namespace tolvenar::shell
