// What the community screens, dialogs and the frame's community work keep
// between frames, owned by the application object and touched on the frame
// thread only. The fields of the dialogs, the report and the member card
// join with the screens that use them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <unordered_map>
#include <variant>
#include <vector>

#include "communities/channel_room/community_rooms.h"
#include "communities/channel_room/member_actions.h"
#include "communities/community_events.h"
#include "communities/community_report_slot.h"
#include "communities/editor/community_draft.h"
#include "communities/picture_store.h"
#include "communities/store/archive_writer.h"
#include "community/charter.h"
#include "community/keys.h"
#include "community/siphash.h"
#include "gui/icon_table.h"
#include "gui/texture.h"
#include "identity/user_id.h"
#include "records/directory_client.h"
#include "settings_store/stored.h"
#include "task/clock.h"
#include "wire/records.h"

namespace tolvenar::communities {

using community::CommunityId;
using ChannelRef = std::pair<CommunityId, std::uint16_t>;

// What the last lookup of a channel's room record found.
namespace channel_room_state {
struct Nobody {};
struct Live {};
struct LiveWithNames {
    std::vector<std::string> names;
    std::uint8_t count = 0;
};
}  // namespace channel_room_state
using ChannelRoomState =
    std::variant<channel_room_state::Nobody, channel_room_state::Live, channel_room_state::LiveWithNames>;

// A request of a channel row to the application.
struct ChannelCallAction {
    static constexpr std::uint16_t JOIN = 0;
    static constexpr std::uint16_t BACK_TO_CALL = 1;
    static constexpr std::uint16_t NONE = 0xFFFF;
    std::uint16_t kind = NONE;  // other values open the Communities screen
    std::uint16_t channel = 0;
    CommunityId community{};
};

struct PendingCommunityInvite {
    std::optional<community::SignedCharter> charter;
    community::CommunityKeys keys;
    bool looking = false;  // a charter fetch for it has not answered yet
};

namespace member_action {
struct SetRole {
    std::optional<std::uint8_t> role;
    CommunityId community{};
    community::MemberKey member{};
};
struct Remove {
    std::string name;
    CommunityId community{};
    community::MemberKey member{};
};
}  // namespace member_action
using CommunityMemberAction = std::variant<member_action::SetRole, member_action::Remove>;

struct CommunityNotice {
    std::string text;
    bool success = false;
};

// The member whose card is open: the row it opened from, in screen
// coordinates, and the frame it opened in.
struct MemberCardTarget {
    CommunityId community{};
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::uint64_t frame = 0;
    std::uint16_t slot = 0;
};

// What the frame's upkeep knows of one saved community, kept while its
// stored texts stay the same: the frames compare the texts instead of
// reading and checking them again.
struct SavedCommunityFacts {
    std::uint64_t keys_digest = 0;
    std::optional<std::string> charter;
    std::vector<std::string> decrees;
    const identity::IdentityKey* identity = nullptr;
    std::optional<std::uint64_t> texts_digest;  // of keys, charter and decrees
    // Read from them:
    std::optional<CommunityId> id;
    std::optional<community::SignedCharter> derived;
    bool decrees_to_prune = false;  // one does not read, or a charter overtook it
    std::uint64_t highest_base = 0;  // of the decrees that stay
    bool owner_key = false;          // an owner key of this community is saved
    bool removed = false;            // the user, not its owner, is among the charter's removed
    std::optional<std::uint32_t> permissions;  // of the key the user acts with
    std::optional<std::string> role;
};

struct CommunityUiState {
    CommunityUiState() {
        auto [sender, receiver] = task::make_unbounded_channel<CommunityEvent>();
        event_sender = std::move(sender);
        event_receiver = std::move(receiver);
    }
    // The jobs' channel: every job gets a copy of the sender, so it stays
    // open as long as the state does.
    CommunityEventSender event_sender;
    CommunityEventReceiver event_receiver;
    std::optional<CommunityId> selected;
    std::optional<std::pair<CommunityId, std::uint64_t>> shown_community;  // with its frame number
    std::map<CommunityId, std::uint16_t> selected_channels;
    std::optional<ChannelRef> open_channel_page;
    CommunityRoomsMap rooms;
    std::map<ChannelRef, std::pair<ChannelRoomState, task::SteadyTime>> channel_rooms;
    std::optional<ChannelRef> call_channel;
    std::set<CommunityId> verified_communities;
    std::set<CommunityId> blocked_communities;
    std::optional<std::string> catalogue_seen;  // its text and signature, as last applied
    std::set<CommunityId> republish;
    std::map<CommunityId, task::SteadyTime> published_at;
    std::map<CommunityId, task::SteadyTime> charter_schedule;
    bool own_relay = false;
    std::optional<PendingCommunityInvite> pending_invite;
    std::map<CommunityId, std::string> role_names;
    std::map<CommunityId, std::uint32_t> own_permissions;  // absent counts as 0
    std::vector<CommunityNotice> notices;
    CommunityDialog dialog;
    std::optional<CommunityId> edit_request;
    std::optional<CommunityId> owner_key_request;
    std::optional<PendingCommunityReport> community_report;
    std::optional<MemberCardTarget> member_card_target;
    std::optional<gui::Texture> card_banner;
    std::map<ChannelRef, std::string> channel_drafts;
    std::vector<CommunityMemberAction> member_actions;
    bool wrote_in_community = false;
    std::map<std::uint64_t, gui::Texture> avatar_textures;  // at most 256
    std::optional<wire::Profile> own_profile;
    std::shared_ptr<const identity::IdentityKey> identity;
    CommunityPictureCache picture_cache;

    // The background jobs and what they are doing: one job per kind and
    // community, picture or channel, and one code derivation at all.
    std::optional<std::pair<CommunityId, std::uint64_t>> call_community;  // with its frame number
    std::set<CommunityId> charter_fetching;
    std::set<CommunityId> publishing;  // a publication's event is awaited
    std::map<ChannelRef, std::pair<std::string, std::shared_ptr<const codes::CodeKey>>> channel_codes;
    std::set<ChannelRef> room_lookups_running;
    std::set<PictureId> pictures_fetching;
    std::map<PictureId, task::SteadyTime> picture_retry;  // no fetch before
    std::shared_ptr<const records::DirectoryClient> directory;
    bool code_deriving = false;
    bool pictures_swept = false;
    // By the saved communities' order; the key hides the keys texts.
    std::vector<SavedCommunityFacts> saved_facts;
    community::SipKey facts_key = community::random_sip_key();
    // Facts read before and since replaced, by a digest of the texts they
    // were read from: a community whose texts go back to what they were is
    // not read again. Holds two saved sets; past that it starts over.
    std::unordered_map<std::uint64_t, SavedCommunityFacts> facts_by_texts;
    // When the channel rooms were last told the own card, decor and badge.
    std::optional<task::SteadyTime> last_channel_update;
    // The kept-message archives' writes, off the frame thread.
    ArchiveWriter archive_writer;
};

// The facts of `saved`, entry `at` of the saved communities, when the
// frame's upkeep read them from its present texts; null for an entry added
// or changed since, which the caller reads itself. Steady frames draw the
// communities from these without parsing a key.
const SavedCommunityFacts* current_saved_facts(const CommunityUiState& state,
                                               const settings_store::SavedCommunity& saved, std::size_t at);

// A saved community's id and derived state, from its current facts or else
// read from its texts now.
class SavedCommunityRead {
public:
    SavedCommunityRead(const CommunityUiState& state, const settings_store::SavedCommunity& saved, std::size_t at,
                       const task::WallClock& clock);
    const std::optional<CommunityId>& id() const { return m_facts ? m_facts->id : m_id; }
    // Null when it does not derive.
    const community::SignedCharter* derived() const {
        const auto& held = m_facts ? m_facts->derived : m_derived;
        return held ? &*held : nullptr;
    }

private:
    const SavedCommunityFacts* m_facts = nullptr;
    std::optional<CommunityId> m_id;
    std::optional<community::SignedCharter> m_derived;
};

// The icon-font glyphs a community can choose, by its charter's icon index.
inline constexpr std::array<char32_t, 16> COMMUNITY_ICONS{
    icons::code::USERS_THREE, icons::code::GAME_CONTROLLER, icons::code::MUSIC_NOTES,   icons::code::BOOK_OPEN,
    icons::code::CODE,        icons::code::PAINT_BRUSH,     icons::code::ROCKET_LAUNCH, icons::code::HEART,
    icons::code::LIGHTNING,   icons::code::PLANET,          icons::code::SWORD,         icons::code::COFFEE,
    icons::code::CAMERA,      icons::code::TROPHY,          icons::code::LEAF,          icons::code::FIRE};
constexpr char32_t community_icon(std::uint8_t index) {
    return index < COMMUNITY_ICONS.size() ? COMMUNITY_ICONS[index] : COMMUNITY_ICONS[0];
}

}  // namespace tolvenar::communities
