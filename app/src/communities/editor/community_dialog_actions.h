// What the community dialogs do once the user has chosen: a new community
// made and saved, an edit sealed by the owner or signed as decrees by a
// moderator, a pasted owner key or invite taken, a community left or
// dissolved, and the edit and owner-key requests of other screens served.
// Each changes only the settings and the community state it is given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "communities/community_ui_state.h"
#include "communities/editor/community_draft.h"
#include "communities/official_community.h"
#include "community/charter.h"
#include "identity/user_id.h"
#include "result/result.h"
#include "settings_store/stored.h"
#include "task/clock.h"
#include "task/runtime.h"

namespace tolvenar::communities {

// What the dialogs act on.
struct DialogWorld {
    CommunityUiState& state;
    settings_store::Stored& settings;
    const identity::IdentityKey* identity = nullptr;
    const task::WallClock& wall;
    task::SteadyTime now{};
    task::TaskSet* room_tasks = nullptr;  // where a left community's channel room is left
    const OfficialCommunity* official = nullptr;
};

// A new charter is due for fetching this long after the community is made.
inline constexpr std::chrono::seconds NEW_COMMUNITY_FETCH_DELAY{600};

// Makes and saves the draft's community; a translated error text otherwise,
// with nothing saved.
Result<void, std::string> create_community(CommunityDraft& draft, DialogWorld& world);
// Carries out a submitted edit: the owner's new charter, or a moderator's decrees.
Result<void, std::string> save_community_edit(CommunityDraft& draft, DialogWorld& world);

namespace join_outcome {
struct OwnerKeyTaken {};   // saved; the settings changed
struct HandOn {            // an invite for the join preview
    WipedText invite;
};
struct Refused {
    std::string error;     // translated, first letter upper-cased
};
}  // namespace join_outcome
using JoinOutcome = std::variant<join_outcome::OwnerKeyTaken, join_outcome::HandOn, join_outcome::Refused>;
// An owner key or an invite pasted into the join dialog.
JoinOutcome submit_join_text(std::string_view text, DialogWorld& world);

// Forgets the community on this device: its settings entry, its schedule,
// its channel room and its kept messages.
void leave_community(const community::CommunityId& id, DialogWorld& world);
// Seals a dissolved charter for publication; false (with a warning notice) when it cannot.
bool dissolve_community(const community::CommunityId& id, DialogWorld& world);

// The edit request, then the owner key request, each taken whether or not
// it can be served; a served one replaces the dialog in the slot.
void serve_dialog_requests(DialogWorld& world);

// The display name of a saved community for the confirmations: its
// effective charter's name, or "this community".
std::string community_display_name(const settings_store::SavedCommunity& saved, const task::WallClock& wall);

}  // namespace tolvenar::communities
