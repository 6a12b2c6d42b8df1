// What the community editor's draft means: filling it from a community,
// the rules its sections follow, and turning a submitted draft into the
// owner's new charter or a moderator's decree actions.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "communities/editor/community_draft.h"
#include "community/charter.h"
#include "community/decrees.h"
#include "result/result.h"
#include "settings_store/stored.h"

namespace tolvenar::communities {

inline constexpr std::uint16_t MODERATOR_CHANNEL_FLOOR_BASE = 1024;
inline constexpr std::uint16_t MODERATOR_CHANNEL_FLOOR_SPAN = 40000;

// The draft of a community not made yet.
CommunityDraft new_community_draft();

// The draft of a saved community from its effective charter; `permissions`
// are the user's there (an owner gets every bit). The picture bytes are
// read from the picture store.
CommunityDraft open_community_editor(const community::CommunityId& id, const settings_store::SavedCommunity& saved,
                                     const community::Charter& charter, std::uint32_t permissions,
                                     std::uint64_t now_ms);

// A moderator's channels start above a value that differs between devices
// and over time, so that two moderators adding channels at once rarely
// pick the same id: 1024 + (keyed hash of the time mod 40000).
std::uint16_t moderator_channel_floor(std::uint64_t now_ms);

// The draft's channels as a charter keeps them: voice and quiet ones keep nothing.
std::vector<community::Channel> charter_channels(const std::vector<community::Channel>& draft_channels);

// The new community's charter: the trimmed name, the look, a text channel
// "chat" (1) with the chosen retention and a voice channel "General" (2),
// both named in the user's language.
community::Charter new_community_charter(const CommunityDraft& draft,
                                         std::optional<community::CharterPicture> picture);

// The owner's edit on top of the effective charter (not sealed yet).
community::Charter owner_edited_charter(const community::Charter& effective, const CommunityDraft& draft,
                                        std::optional<community::CharterPicture> picture);

// What a moderator's draft changes, as decree actions in the order members
// apply them; the charter's validation refuses a result that breaks it.
struct ModeratorEdit {
    community::Charter result;
    std::vector<community::DecreeAction> actions;
};
Result<ModeratorEdit, community::CharterError> moderator_edit(const community::Charter& effective,
                                                              const CommunityDraft& draft);

// "Create" or "Save" is enabled: the trimmed name and every channel name are not empty.
bool draft_can_submit(const CommunityDraft& draft);

// The sections' changes.
void add_draft_channel(CommunityDraft& draft);
std::uint8_t next_channel_kind(std::uint8_t kind);  // text → voice → quiet → text
// The smallest role id 1..255 not in use.
std::optional<std::uint8_t> free_role_id(const std::vector<roles::Role>& roles);
void add_draft_role(CommunityDraft& draft);
bool can_add_role(const CommunityDraft& draft);

}  // namespace tolvenar::communities
