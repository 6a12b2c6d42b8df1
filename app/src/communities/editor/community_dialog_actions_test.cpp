// What the community dialogs carry out: a community made from a draft, an
// owner's edit sealed and a moderator's turned into decrees, a pasted
// owner key or invite, leaving and dissolving.
#include <gtest/gtest.h>

#include <filesystem>

#include "communities/channel_room/member_actions.h"
#include "communities/editor/community_dialog_actions.h"
#include "communities/editor/community_editing.h"
#include "communities/store/archive.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "community/test_support.h"
#include "i18n/i18n.h"
#include "invite/community_invite.h"
#include "platform/temp_home_for_tests.h"

namespace tolvenar::communities {
namespace {

namespace decree = community::decree;
using community::testing::Community;
using community::testing::sample_charter;

// Each test gets a fresh community `c`, empty settings and a clock that stands still, inside a
// temporary home for anything written to disk. Actions run through world(), which refers to these
// members, so a test reads the results straight from `settings` and `state`.
class CommunityDialogActions : public tolvenar::testing::TempHome {
protected:
    // The current language outlives a test, so it is put back to English here; other tests compare
    // notices with English literals.
    void TearDown() override {
        i18n::set_current_language(i18n::Language::En);
        TempHome::TearDown();
    }

    Community c;
    task::ManualClock clock{task::WallTime(std::chrono::milliseconds(1'800'000'000'000))};
    identity::IdentityKey identity = identity::IdentityKey::generate();
    settings_store::Stored settings;
    CommunityUiState state;
    // Derived from this identity's seed and the id of `c`, so it must be declared after both:
    // members are initialised in order of declaration.
    crypto::Ed25519KeyPair me = community::community_identity_key(identity.seed(), c.id());

    // Built by value but holding references, so one world stays usable while a test changes the
    // settings. `now` is the zero time, and there is no task set and no official community unless
    // a test sets one.
    DialogWorld world() { return DialogWorld{state, settings, &identity, clock, {}, nullptr, nullptr}; }

    // A saved community of `c`; this device's identity holds a role with
    // `permissions` unless it holds the owner key.
    void join_with(std::uint32_t permissions, bool as_owner, community::Charter charter = sample_charter()) {
        // Replaces the sample's roles with a single one, id 1, so tests can count roles from a
        // known start.
        charter.roles = {{1, "mod", 0, permissions, 0}};
        community::set_member_role_entry(charter, me.public_key(), 1);
        settings_store::SavedCommunity saved;
        const community::CommunityId id = c.id();
        // Id first, then secret, the same layout that keys_hex writes.
        std::vector<std::uint8_t> keys(id.begin(), id.end());
        keys.insert(keys.end(), c.secret.bytes().begin(), c.secret.bytes().end());
        saved.keys = settings_store::SecretText(to_hex_lower(keys));
        if (as_owner) saved.owner = settings_store::SecretText(to_hex_lower(c.owner.seed()));
        // Sealed one second before the clock's time, at 1'799'999'999'000 ms, so a charter sealed
        // by the tested code carries a later time.
        saved.charter =
            to_hex_lower(community::encode_signed_charter(c.seal(charter, community::unix_time_ms(clock) - 1000)));
        settings.communities.push_back(std::move(saved));
    }
    // Reads the first saved community, so that entry must exist and hold a charter. It is worked
    // out afresh on each call, which lets a test compare the state before and after an action.
    community::SignedCharter effective() { return *community_state_cached(settings.communities.at(0), clock); }
    // The permissions are passed in by the test rather than looked up in `state.own_permissions`,
    // so they should match what join_with was given.
    CommunityDraft editor(std::uint32_t permissions) {
        return open_community_editor(c.id(), settings.communities.at(0), effective().charter, permissions,
                                     community::unix_time_ms(clock));
    }
    std::string last_notice() const { return state.notices.empty() ? "" : state.notices.back().text; }
};

// Creates one community in Spanish and a second in German with the same world, checking the saved
// keys, the charter, the channel counter and the UI state.
TEST_F(CommunityDialogActions, CreatingTrimsTheNameAndNamesTheChannelsInTheUsersLanguage) {
    i18n::set_current_language(i18n::Language::Es);
    CommunityDraft draft = new_community_draft();
    draft.name = "  Viernes  ";
    draft.chat_retention = 24;
    auto w = world();
    ASSERT_TRUE(create_community(draft, w));
    ASSERT_EQ(settings.communities.size(), 1u);
    const settings_store::SavedCommunity& saved = settings.communities[0];
    EXPECT_EQ(saved.last_channel, 2);
    const auto owner = saved_community_owner_key(saved);
    ASSERT_TRUE(owner);
    // The id is taken from the saved owner key and then compared with the one in the saved keys,
    // which proves that the two fields belong together.
    const community::CommunityId id = owner->public_key();
    EXPECT_EQ(community_invite_id(saved.keys.view()), id);
    const community::Charter charter = community_state_cached(saved, clock)->charter;
    EXPECT_EQ(charter.name, "Viernes");
    ASSERT_EQ(charter.channels.size(), 2u);
    EXPECT_EQ(charter.channels[0].id, 1);
    // The expected name goes through tr while Spanish is still current, so the check follows the
    // translation table instead of a fixed word.
    EXPECT_EQ(charter.channels[0].name, std::string(tr("chat")));
    EXPECT_TRUE(charter.channels[0].is_text());
    // The 24 set on the draft must reach the text channel; a fresh draft would have given 168.
    EXPECT_EQ(charter.channels[0].retention, 24u);
    EXPECT_EQ(charter.channels[1].id, 2);
    EXPECT_EQ(charter.channels[1].name, std::string(tr("General")));
    EXPECT_EQ(charter.channels[1].kind, static_cast<std::uint8_t>(community::ChannelKind::Voice));
    EXPECT_EQ(state.selected, id);
    EXPECT_TRUE(state.republish.contains(id));
    // The notice uses the name from the sealed charter, so the spaces typed around "Viernes" are
    // gone here too.
    EXPECT_EQ(last_notice(), tr_format("{name} is ready: invite your friends", {{"name", "Viernes"}}));

    // Where the language's rows differ from the keys, the names do too.
    i18n::set_current_language(i18n::Language::De);
    CommunityDraft german = new_community_draft();
    german.name = "Freitag";
    // Creating appends, so the German community is at index 1 and the Spanish one stays at 0.
    ASSERT_TRUE(create_community(german, w));
    const community::Charter other = community_state_cached(settings.communities.at(1), clock)->charter;
    EXPECT_EQ(other.channels[0].name, "Chat");
    EXPECT_EQ(other.channels[1].name, "Allgemein");
}

TEST_F(CommunityDialogActions, OwnerEditResealsOnceAndRaisesTheChannelCounter) {
    // The role grants nothing, so the full permissions seen in the draft below can come only from
    // the owner key.
    join_with(0, true);
    const std::uint64_t before = effective().charter.revision;
    CommunityDraft draft = editor(0);
    ASSERT_TRUE(draft.is_owner);
    EXPECT_EQ(draft.permissions, ALL_PERMISSIONS);
    add_draft_role(draft);
    add_draft_channel(draft);
    draft.channels.back().name = "nuevo";
    // Read before saving, because save_community_edit takes the draft by mutable reference.
    const std::uint16_t added = draft.channels.back().id;
    auto w = world();
    ASSERT_TRUE(save_community_edit(draft, w));
    const community::Charter after = effective().charter;
    EXPECT_GT(after.revision, before);
    // The "mod" role from join_with plus the one added to the draft.
    EXPECT_EQ(after.roles.size(), 2u);
    ASSERT_NE(after.channel(added), nullptr);
    EXPECT_GE(settings.communities[0].last_channel, added);
    // An owner's change goes into a new charter, so no decree is recorded beside it.
    EXPECT_TRUE(settings.communities[0].decrees.empty());
    EXPECT_TRUE(state.republish.contains(c.id()));
    EXPECT_EQ(last_notice(), "Community saved");
}

TEST_F(CommunityDialogActions, ModeratorEditsBecomeDecreesAboveTheFloor) {
    join_with(roles::MANAGE_CHANNELS | roles::REMOVE_MEMBERS, false);
    {
        // A draft without changes gives an empty action list: saving succeeds and shows its
        // notice, yet records no decree.
        CommunityDraft unchanged = editor(roles::MANAGE_CHANNELS | roles::REMOVE_MEMBERS);
        ASSERT_FALSE(unchanged.is_owner);
        auto w = world();
        ASSERT_TRUE(save_community_edit(unchanged, w));
        EXPECT_EQ(last_notice(), "Community saved");
        EXPECT_TRUE(settings.communities[0].decrees.empty());
    }
    CommunityDraft draft = editor(roles::MANAGE_CHANNELS | roles::REMOVE_MEMBERS);
    // A moderator's new channels are numbered from a floor of their own instead of from the
    // owner's counter. The counter holds the last id given, so the first added channel lies
    // strictly above the floor.
    EXPECT_GE(draft.next_channel_id, MODERATOR_CHANNEL_FLOOR_BASE);
    add_draft_channel(draft);
    draft.channels.back().name = "deberes";
    const std::uint16_t added = draft.channels.back().id;
    EXPECT_GT(added, MODERATOR_CHANNEL_FLOOR_BASE);
    // The channel "directo" goes.
    std::erase_if(draft.channels, [](const community::Channel& ch) { return ch.id == community::testing::LIVE; });
    auto w = world();
    ASSERT_TRUE(save_community_edit(draft, w));
    // One decree adds "deberes" and one deletes the live channel.
    EXPECT_EQ(settings.communities[0].decrees.size(), 2u);
    const community::Charter after = effective().charter;
    EXPECT_NE(after.channel(added), nullptr);
    EXPECT_EQ(after.channel(community::testing::LIVE), nullptr);
    // Saving as a moderator leaves the owner's counter as it was, and the charter is not sealed
    // again, so nothing is marked for republishing.
    EXPECT_EQ(settings.communities[0].last_channel, 0);
    EXPECT_FALSE(state.republish.contains(c.id()));
}

// One draft holds every kind of change, and only the permission bits vary between rows. Changes
// the bits do not allow are left out without an error, and the allowed ones must come in a fixed
// order.
TEST_F(CommunityDialogActions, ModeratorDiffFollowsTheBitsAndTheOrder) {
    community::Charter effective_charter = sample_charter();
    // A single removed member, so `forgive_all` must yield exactly one ForgiveMember action.
    const community::MemberMark removed{1, 2, 3, 4, 5, 6, 7, 8};
    effective_charter.removed = {removed};
    CommunityDraft draft;
    draft.is_owner = false;
    // The draft starts as a copy of the charter's channels; the charter itself stays unchanged, so
    // each step below shows up as a difference.
    draft.channels = effective_charter.channels;
    draft.channels[0].name = "charla";                       // edited
    draft.channels.erase(draft.channels.begin() + 2);        // deleted
    draft.channels.push_back({5000, "nuevo", 0, 168});       // added, voice: kept 0
    draft.board = "otro";
    draft.forgive_all = true;
    struct Row {
        const char* name;
        std::uint32_t bits;
        std::vector<std::size_t> kinds;  // variant indexes in order
    };
    // Default-made actions supply the variant indexes, so the rows keep working if the variant's
    // order changes.
    const auto index = [](community::DecreeAction action) { return action.index(); };
    const std::size_t edit = index(decree::EditChannel{}), del = index(decree::DeleteChannel{}),
                      add = index(decree::AddChannel{}), board = index(decree::SetBoard{}),
                      forgive = index(decree::ForgiveMember{});
    const Row rows[] = {
        {"nothing allowed", 0, {}},
        {"channels", roles::MANAGE_CHANNELS, {edit, del, add}},
        {"board", roles::EDIT_BOARD, {board}},
        {"removed", roles::REMOVE_MEMBERS, {forgive}},
        {"all", ALL_PERMISSIONS, {edit, del, add, board, forgive}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        draft.permissions = row.bits;
        auto made = moderator_edit(effective_charter, draft);
        ASSERT_TRUE(made);
        std::vector<std::size_t> kinds;
        for (const auto& action : made->actions) kinds.push_back(action.index());
        EXPECT_EQ(kinds, row.kinds);
        if (row.bits & roles::MANAGE_CHANNELS) {
            // The added channel is third, after the edit and the delete. Its draft retention of
            // 168 must become 0 because it is a voice channel.
            const auto* added = std::get_if<decree::AddChannel>(&made->actions[2]);
            ASSERT_NE(added, nullptr);
            EXPECT_EQ(added->retention, 0u);
        }
    }
}

TEST_F(CommunityDialogActions, NewDraftsAndFilledDrafts) {
    const CommunityDraft fresh = new_community_draft();
    EXPECT_TRUE(fresh.is_owner);
    EXPECT_EQ(fresh.permissions, ALL_PERMISSIONS);
    EXPECT_EQ(fresh.chat_retention, 168u);
    EXPECT_TRUE(fresh.channels.empty());
    EXPECT_FALSE(draft_can_submit(fresh));
    CommunityDraft spaces = new_community_draft();
    // White space alone counts as no name, so the draft cannot be submitted.
    spaces.name = " \n ";
    EXPECT_FALSE(draft_can_submit(spaces));

    join_with(0, true);
    // Set above the sample's highest channel id, 4, to show that the editor starts from the stored
    // counter. Otherwise an id used by a deleted channel could be given again.
    settings.communities[0].last_channel = 9;
    CommunityDraft draft = editor(0);
    EXPECT_EQ(draft.next_channel_id, 9);
    EXPECT_EQ(draft.existing_channel_ids, (std::vector<std::uint16_t>{1, 2, 3, 4}));
    // The voice channel shows a week, and saving keeps it 0.
    EXPECT_EQ(draft.channels[1].retention, 168u);
    EXPECT_EQ(charter_channels(draft.channels)[1].retention, 0u);
    EXPECT_TRUE(draft_can_submit(draft));
    // One blank channel name blocks the whole draft, even though the community's own name is fine.
    draft.channels[0].name = " ";
    EXPECT_FALSE(draft_can_submit(draft));
    // The lowest unused id from 1 upwards is chosen: with 2 and 3 taken it is 1, and with 1 to 3
    // taken it is 4.
    EXPECT_EQ(free_role_id({{2, "a", 0, 0, 0}, {3, "b", 0, 0, 0}}), 1);
    EXPECT_EQ(free_role_id({{1, "a", 0, 0, 0}, {2, "b", 0, 0, 0}, {3, "c", 0, 0, 0}}), 4);
    CommunityDraft last;
    // Starts at the largest 16-bit value: the counter stays there instead of wrapping round to 0.
    last.next_channel_id = 0xFFFF;
    add_draft_channel(last);
    add_draft_channel(last);
    EXPECT_EQ(last.channels[1].id, 0xFFFF);
}

// The rows share one settings object and run in order, so the checks after the loop see their
// combined effect: only the first two rows change anything.
TEST_F(CommunityDialogActions, PastedTexts) {
    join_with(0, false);
    Community unknown;
    const std::string saved_key = community::owner_key_text(c.owner, c.secret);
    const std::string unknown_key = community::owner_key_text(unknown.owner, unknown.secret);
    std::string mistyped = saved_key;
    // Swaps one character for a different one whatever it was, so the text surely differs from the
    // real key.
    mistyped[40] = mistyped[40] == 'A' ? 'B' : 'A';
    const std::string invite = invite::community_invite_text(unknown.keys());
    struct Row {
        const char* name;
        std::string text;
        std::size_t outcome;  // variant index
        std::string error;
    };
    const std::string not_either = "That's not a community invite or an owner key";
    const Row rows[] = {
        {"owner key of a saved community", saved_key, 0, ""},
        {"owner key of an unknown one", "  " + unknown_key + "\n", 0, ""},
        {"invite", "\n " + invite + " ", 1, ""},
        {"hola", "hola", 2, not_either},
        {"mistyped owner key", mistyped, 2, not_either},
        {"empty", "", 2, not_either},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto w = world();
        JoinOutcome outcome = submit_join_text(row.text, w);
        ASSERT_EQ(outcome.index(), row.outcome);
        if (auto* refused = std::get_if<join_outcome::Refused>(&outcome)) {
            EXPECT_EQ(refused->error, row.error);
        }
        if (auto* hand_on = std::get_if<join_outcome::HandOn>(&outcome)) {
            // The invite was pasted with white space around it and must be handed on without it.
            EXPECT_EQ(hand_on->invite.text, invite);
        }
    }
    ASSERT_EQ(settings.communities.size(), 2u);
    // The saved one keeps its keys and gains its owner; the new one waits for its charter.
    EXPECT_TRUE(saved_community_owner_key(settings.communities[0]));
    EXPECT_TRUE(community_state_cached(settings.communities[0], clock));
    // The second row's key was unknown, so it was appended as a new entry. This world has no
    // official community to supply a charter, which leaves that field empty.
    EXPECT_EQ(community_invite_id(settings.communities[1].keys.view()), unknown.id());
    EXPECT_TRUE(saved_community_owner_key(settings.communities[1]));
    EXPECT_FALSE(settings.communities[1].charter);
    EXPECT_EQ(state.selected, unknown.id());
    EXPECT_EQ(last_notice(), "You're its owner again");
}

// Leaves the same community twice: first as the official one with state and an archive to clear,
// then as an ordinary one.
TEST_F(CommunityDialogActions, LeavingForgetsTheCommunityAndItsArchive) {
    join_with(0, false);
    const std::vector<std::uint8_t> kept{1, 2, 3};
    // Writes a real archive into the temporary home, so its removal can be checked on disk.
    ASSERT_TRUE(write_community_archive(c.id(), std::span<const std::uint8_t>(kept)));
    const auto archive = community_archive_path(c.id());
    ASSERT_TRUE(archive && std::filesystem::exists(*archive));
    state.republish.insert(c.id());
    state.charter_schedule[c.id()] = {};
    state.published_at[c.id()] = {};
    state.selected = c.id();
    // Has the same keys as `c`, which is what makes leaving it count as dismissing the official
    // community.
    OfficialCommunity official{c.keys(), c.seal(sample_charter())};
    auto w = world();
    w.official = &official;
    leave_community(c.id(), w);
    EXPECT_TRUE(settings.communities.empty());
    EXPECT_FALSE(std::filesystem::exists(*archive));
    EXPECT_TRUE(settings.official_dismissed);
    EXPECT_FALSE(state.republish.contains(c.id()));
    EXPECT_FALSE(state.charter_schedule.contains(c.id()));
    EXPECT_FALSE(state.published_at.contains(c.id()));
    EXPECT_FALSE(state.selected);

    join_with(0, false);
    // Reset by hand, because leaving can only set this flag. The second world names no official
    // community, so it must stay false.
    settings.official_dismissed = false;
    auto plain = world();
    leave_community(c.id(), plain);
    EXPECT_FALSE(settings.official_dismissed);
}

TEST_F(CommunityDialogActions, DissolvingSealsANewerDissolvedCharter) {
    join_with(0, false);
    auto w = world();
    EXPECT_FALSE(dissolve_community(c.id(), w));
    EXPECT_EQ(last_notice(), "Only its owner can change it");
    // The entry without an owner key is dropped first, since effective() reads index 0 and must
    // find the owner's entry there.
    settings.communities.clear();
    join_with(0, true);
    const std::uint64_t before = effective().charter.revision;
    ASSERT_TRUE(dissolve_community(c.id(), w));
    EXPECT_TRUE(effective().charter.dissolved);
    EXPECT_GT(effective().charter.revision, before);
    EXPECT_TRUE(state.republish.contains(c.id()));
    // Dissolving keeps the entry, which still holds the charter to be published.
    EXPECT_EQ(settings.communities.size(), 1u);

    // Without a charter there is nothing to seal.
    settings.communities[0].charter.reset();
    // The owner key is still saved, so the owner check passes and the refusal comes from the
    // missing charter. It also shows that no earlier cached state is used once the charter is
    // gone.
    EXPECT_FALSE(dissolve_community(c.id(), w));
    EXPECT_EQ(last_notice(), "Its details have not arrived yet");
}

}  // namespace
}  // namespace tolvenar::communities
