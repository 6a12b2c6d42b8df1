/*
 * Moves a community's settings between its charter and the editor's draft. A draft starts with
 * defaults or is filled from a saved community, small helpers then add channels and roles to it,
 * and draft_can_submit tells whether it is ready. A submitted draft becomes a new charter, the
 * owner's edited charter or a moderator's list of actions. Channel ids tie draft and charter
 * together: the moderator's path finds changes by matching them, so next_channel_id starts no
 * lower than the highest id in the charter.
 */
#include "communities/editor/community_editing.h"

#include <algorithm>

#include "communities/picture_store.h"
#include "communities/store/stored_keys.h"
#include "community/siphash.h"
#include "i18n/i18n.h"
#include "text/text_rules.h"

namespace tolvenar::communities {

namespace {

using community::Channel;
using community::ChannelKind;
using community::Charter;

constexpr std::uint8_t TEXT_KIND = static_cast<std::uint8_t>(ChannelKind::Text);
constexpr std::uint8_t VOICE_KIND = static_cast<std::uint8_t>(ChannelKind::Voice);
constexpr std::uint8_t QUIET_KIND = static_cast<std::uint8_t>(ChannelKind::Quiet);

// The pointer leads into `channels` and holds only while that vector is unchanged; null means no
// channel has the id.
const Channel* channel_with_id(const std::vector<Channel>& channels, std::uint16_t id) {
    for (const Channel& channel : channels)
        if (channel.id == id) return &channel;
    return nullptr;
}

bool marks_hold(const std::vector<community::MemberMark>& marks, const community::MemberMark& mark) {
    return std::find(marks.begin(), marks.end(), mark) != marks.end();
}

}  // namespace

CommunityDraft new_community_draft() { return CommunityDraft{}; }

// The result lies in 1024..41023, so it fits 16 bits and leaves at least 24512 ids above it. A
// hash of 81234 gives 81234 mod 40000 = 1234, plus 1024 = 2258.
std::uint16_t moderator_channel_floor(std::uint64_t now_ms) {
    // Keys drawn once per process: the floor differs between devices.
    static const community::SipKey key = community::random_sip_key();
    std::array<std::uint8_t, 8> time{};
    for (std::size_t i = 0; i < time.size(); ++i) time[i] = static_cast<std::uint8_t>(now_ms >> (8 * i));
    return static_cast<std::uint16_t>(community::siphash13(key, time) % MODERATOR_CHANNEL_FLOOR_SPAN +
                                      MODERATOR_CHANNEL_FLOOR_BASE);
}

CommunityDraft open_community_editor(const community::CommunityId& id, const settings_store::SavedCommunity& saved,
                                     const Charter& charter, std::uint32_t permissions, std::uint64_t now_ms) {
    CommunityDraft draft;
    draft.community_id = id;
    // Ownership comes from the saved owner key alone; for an owner the `permissions` argument is
    // ignored.
    draft.is_owner = saved_community_owner_key(saved).has_value();
    draft.permissions = draft.is_owner ? ALL_PERMISSIONS : permissions;
    std::uint16_t highest = 0;
    for (const Channel& channel : charter.channels) highest = std::max(highest, channel.id);
    // Taking the saved last id into account keeps the count from falling back when the charter's
    // highest channel is gone. With ids 1, 2 and 5 and a saved 7, an owner's next channel gets 8;
    // a moderator with floor 2258 gets 2259.
    draft.next_channel_id = std::max(highest, saved.last_channel);
    if (!draft.is_owner) draft.next_channel_id = std::max(draft.next_channel_id, moderator_channel_floor(now_ms));
    draft.name = charter.name;
    draft.board = charter.board;
    draft.icon = charter.icon;
    draft.colour = charter.colour;
    draft.roles = charter.roles;
    // Each channel is a copy, so the retention set for the editor does not reach the caller's
    // charter.
    for (Channel channel : charter.channels) {
        // Voice and quiet channels show a week if made text in the editor.
        if (channel.kind == VOICE_KIND || channel.kind == QUIET_KIND) channel.retention = DEFAULT_RETENTION;
        draft.existing_channel_ids.push_back(channel.id);
        draft.channels.push_back(std::move(channel));
    }
    if (charter.picture) draft.picture = load_community_picture(charter.picture->id);
    draft.removed_count = charter.removed.size();
    return draft;
}

// Undoes the week that open_community_editor puts on voice and quiet channels. Without it a
// moderator's untouched voice channel would differ from the charter's 0 and yield an EditChannel.
std::vector<Channel> charter_channels(const std::vector<Channel>& draft_channels) {
    std::vector<Channel> out = draft_channels;
    for (Channel& channel : out)
        if (!channel.is_text()) channel.retention = 0;
    return out;
}

// Ids 1 and 2 are fixed here; the draft's own channel and role lists are not read.
Charter new_community_charter(const CommunityDraft& draft, std::optional<community::CharterPicture> picture) {
    Charter charter;
    charter.name = std::string(text::trim_white_space(draft.name));
    charter.board = draft.board;
    charter.icon = draft.icon;
    charter.colour = draft.colour;
    charter.channels = {
        Channel{1, std::string(tr("chat")), TEXT_KIND, draft.chat_retention},
        Channel{2, std::string(tr("General")), VOICE_KIND, 0},
    };
    charter.picture = picture;
    return charter;
}

Charter owner_edited_charter(const Charter& effective, const CommunityDraft& draft,
                             std::optional<community::CharterPicture> picture) {
    // Starting from the effective charter carries over whatever the editor has no field for.
    Charter charter = effective;
    charter.name = std::string(text::trim_white_space(draft.name));
    charter.board = draft.board;
    charter.icon = draft.icon;
    charter.colour = draft.colour;
    charter.channels = charter_channels(draft.channels);
    charter.roles = draft.roles;
    charter.picture = picture;
    // Must run after charter.roles is replaced, since it keeps only assignments whose role id is
    // still listed there. If role 2 is gone from the draft, the assignments to 2 go too.
    std::erase_if(charter.assignments, [&](const roles::RoleAssignment& given) {
        return std::none_of(charter.roles.begin(), charter.roles.end(),
                            [&](const roles::Role& role) { return role.id == given.role; });
    });
    if (draft.forgive_all) charter.removed.clear();
    return charter;
}

// Copies only the sections the permission bits allow into a charter, then compares that with the
// effective one to get the actions. Draft changes outside those bits are dropped without an error.
Result<ModeratorEdit, community::CharterError> moderator_edit(const Charter& effective, const CommunityDraft& draft) {
    Charter changed = effective;
    if (draft.permissions & PERMISSION_CHANNELS) changed.channels = charter_channels(draft.channels);
    if (draft.permissions & PERMISSION_BOARD) changed.board = draft.board;
    if ((draft.permissions & PERMISSION_REMOVE) && draft.forgive_all) changed.removed.clear();
    // The comparison below reads the normalized charter, so the actions carry the values that were
    // validated. A refusal returns before any action is built.
    ModeratorEdit edit{community::normalize_charter(std::move(changed)), {}};
    if (auto refused = community::validate_charter(edit.result)) return fail(*refused);

    const Charter& result = edit.result;
    // Matches by id: going from channels 1 and 2 to a renamed 1 and a new 9 gives EditChannel 1,
    // DeleteChannel 2, AddChannel 9. With deletions ahead of additions, the channel count on the
    // way never exceeds the larger of the two lists.
    for (const Channel& before : effective.channels) {
        if (const Channel* after = channel_with_id(result.channels, before.id)) {
            if (after->name != before.name || after->retention != before.retention)
                edit.actions.push_back(community::decree::EditChannel{before.id, after->name, after->retention});
        } else {
            edit.actions.push_back(community::decree::DeleteChannel{before.id});
        }
    }
    for (const Channel& after : result.channels)
        if (!channel_with_id(effective.channels, after.id))
            edit.actions.push_back(community::decree::AddChannel{after.id, after.name, after.kind, after.retention});
    if (result.board != effective.board) edit.actions.push_back(community::decree::SetBoard{result.board});
    // Clearing the list has no action of its own: forgiving three removed members becomes three
    // ForgiveMember actions.
    for (const community::MemberMark& mark : effective.removed)
        if (!marks_hold(result.removed, mark)) edit.actions.push_back(community::decree::ForgiveMember{mark});
    for (const community::MemberMark& mark : result.removed)
        if (!marks_hold(effective.removed, mark)) edit.actions.push_back(community::decree::RemoveMember{mark});
    return edit;
}

// Names of white space alone count as empty. An empty channel list passes, which a new community's
// draft relies on.
bool draft_can_submit(const CommunityDraft& draft) {
    if (text::trim_white_space(draft.name).empty()) return false;
    return std::none_of(draft.channels.begin(), draft.channels.end(),
                        [](const Channel& channel) { return text::trim_white_space(channel.name).empty(); });
}

void add_draft_channel(CommunityDraft& draft) {
    // At the last id the next channel repeats it; the charter's check refuses that on saving.
    if (draft.next_channel_id < 0xFFFF) ++draft.next_channel_id;
    // The name starts empty, so draft_can_submit stays false until the user types one.
    draft.channels.push_back(Channel{draft.next_channel_id, {}, TEXT_KIND, DEFAULT_RETENTION});
}

// Any byte that is neither text nor voice leads back to text, so an unknown kind also ends up in
// the cycle.
std::uint8_t next_channel_kind(std::uint8_t kind) {
    if (kind == TEXT_KIND) return VOICE_KIND;
    if (kind == VOICE_KIND) return QUIET_KIND;
    return TEXT_KIND;
}

std::optional<std::uint8_t> free_role_id(const std::vector<roles::Role>& roles) {
    // The counter is wider than a byte: an 8-bit one would wrap from 255 to 0 and the loop would
    // not end. Ids 1, 2 and 4 in use give 3; 0 is never handed out.
    for (unsigned id = 1; id <= 255; ++id)
        if (std::none_of(roles.begin(), roles.end(), [&](const roles::Role& role) { return role.id == id; }))
            return static_cast<std::uint8_t>(id);
    return std::nullopt;
}

bool can_add_role(const CommunityDraft& draft) {
    return draft.roles.size() < community::MAX_ROLES && free_role_id(draft.roles).has_value();
}

// Checks the same limits as can_add_role, so a call at the limit leaves the draft unchanged.
void add_draft_role(CommunityDraft& draft) {
    const std::optional<std::uint8_t> id = free_role_id(draft.roles);
    if (!id || draft.roles.size() >= community::MAX_ROLES) return;
    // The count before adding picks the look, wrapped to 8 colours and 16 icons: a count of 9
    // would give colour 1 and icon 9.
    const auto before = static_cast<std::uint8_t>(draft.roles.size());
    roles::Role role;
    role.id = *id;
    role.name = std::string(tr("Moderator"));
    role.permissions = PERMISSION_DELETE | PERMISSION_REMOVE;
    role.colour = static_cast<std::uint8_t>(before % 8);
    role.icon = static_cast<std::uint8_t>(before % 16);
    draft.roles.push_back(std::move(role));
}

}  // namespace tolvenar::communities
