// The Communities screen and the community view drawn on their own at the
// widths where their layout changes, with the role line, the menu, the
// voice rows, the prompt cards and the view's channel selection.
#include "community_screen/communities_screen.h"

#include "communities/channel_room/driver_test_support.h"
#include "communities/store/stored_keys.h"
#include "community/test_support.h"
#include "community_screen/prompt_cards.h"
#include "community_screen/screen_parts.h"
#include "widgets/headless_gui.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace tolvenar::community_screen {
namespace {

using communities::driver_testing::AsOwner;
using communities::driver_testing::saved_community;
using community::testing::Community;
namespace rs = communities::channel_room_state;

// Draws the Communities screen and the community view in headless frames, then checks the record
// of what was drawn together with the state and settings that the drawing changed. The fixture
// owns what a frame reads and writes, so a test fills it in, draws through screen() or view(), and
// reads last_drawn_communities(). Clicks take their position from a rectangle recorded by an
// earlier frame, so a frame has to be drawn before the first click. The tables reset the state or
// the saved communities between rows where a leftover would change the next result. The role line,
// the menu entries and the voice row texts are checked by calling their functions directly,
// without a frame.
constexpr std::uint16_t CHAT = community::testing::CHAT, GENERAL = community::testing::GENERAL;

// A rectangle that was not drawn keeps its zeros, so its centre is (0, 0) and a click there tests
// nothing; check that the item was drawn first.
ImVec2 centre(const DrawnRect& r) { return ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2); }

// GoogleTest builds a new fixture for each test, so nothing carries over between tests, but the
// state and the settings do persist from frame to frame within one.
class CommunitiesScreen : public widgets::testing::HeadlessGui {
protected:
    // The charter is dated one second before the fixture's clock, so it is already in the past
    // when a frame reads it. Sealing the same charter again gives the same date as long as the
    // clock stands still.
    community::SignedCharter seal(community::Charter charter) {
        return c.seal(std::move(charter), community::unix_time_ms(clock) - 1000);
    }
    // Appends and does not replace: a test that saves a changed charter of the same community
    // clears the list first, or the old entry would still stand before the new one.
    void save(const community::SignedCharter& charter, AsOwner owner = AsOwner::No) {
        settings.communities.push_back(saved_community(c, charter, owner));
    }
    // The screen body in a window `width` wide.
    ScreenOutcome screen(float width) {
        ScreenOutcome out;
        frame([&] {
            gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
            // The inputs refer to the fixture's state and settings, so what a click changes is
            // there to check after the frame. may_join is copied, so a new value counts from the
            // next frame.
            ScreenInputs in{state, settings, own_identity, clock, f, may_join};
            out = communities_screen_ui(in, width);
        });
        return out;
    }
    // The view over a rectangle `width` wide at the window's top left.
    ScreenOutcome view(float width) {
        // The rectangle starts at x = 0, so the recorded split equals the split's screen position
        // and `width` is the whole area shared by the column and the pane.
        ScreenOutcome out;
        frame([&] {
            gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
            ScreenInputs in{state, settings, own_identity, clock, f, may_join};
            out = community_view_ui(in, 0, 0, width, 690);
        });
        return out;
    }
    // Valid after screen() alone: view() resets this optional, and reading it then would
    // dereference an empty one.
    const DrawnCommunityScreen& drawn() { return *last_drawn_communities().screen; }

    Community c;
    communities::CommunityUiState state;
    settings_store::Stored settings;
    identity::IdentityKey own_identity = identity::IdentityKey::generate();
    task::ManualClock clock;
    std::vector<gui::InputEvent> events;
    bool may_join = true;
};

TEST_F(CommunitiesScreen, TheLayoutChangesAtItsWidths) {
    save(seal(community::testing::sample_charter()));
    // The invite card is drawn while an invite is pending; without one, invite_narrow stays empty
    // and the card's width can't be checked.
    state.pending_invite.emplace();
    // The widths come in pairs around each change: the heading grows between 519 and 520, the
    // panel stops being narrow between 473 and 474, and the card between 485 and 486. At 474 the
    // two differ, which shows that they have separate limits.
    const struct Row {
        float width;
        float heading;
        bool panel_narrow, card_narrow;
    } rows[] = {
        // The panel's and the card's inner widths are the screen's less their 16 px margins.
        {519, 24, false, false}, {520, 30, false, false}, {473, 24, true, true}, {474, 24, false, true},
        {485, 24, false, true}, {486, 24, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        screen(row.width);
        EXPECT_EQ(drawn().heading_size, row.heading);
        EXPECT_EQ(drawn().panel_narrow, row.panel_narrow);
        // Stops the test before the next check dereferences an empty optional.
        ASSERT_TRUE(drawn().invite_narrow);
        EXPECT_EQ(*drawn().invite_narrow, row.card_narrow);
        // Puts a fresh invite in place, so each width starts with the same card whatever the frame
        // before did with it.
        state.pending_invite.emplace();
    }
}

TEST_F(CommunitiesScreen, TheViewSplitsItsAreaAndCentresTheHome) {
    save(seal(community::testing::sample_charter()));
    state.selected = c.id();
    // The split is 0.4 of the area, at most 250, and the column is the pane less 48, at most 760.
    // For 1250 the split is min(500, 250) = 250, the pane 1000, the column min(952, 760) = 760 and
    // the margin (1000 - 760) / 2 = 120. For 500 the split is 200, the pane 300, the column 252
    // and the margin 24.
    const struct Row {
        float area, split, column, margin;
    } rows[] = {
        {1000, 250, 702, 24},   // a pane of 750
        {1250, 250, 760, 120},  // a pane of 1000
        {750, 250, 452, 24},    // a pane of 500
        {500, 200, 252, 24},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.area);
        view(row.area);
        const DrawnCommunityView& drawn = last_drawn_communities().view;
        ASSERT_TRUE(drawn.drawn);
        EXPECT_FLOAT_EQ(drawn.split, row.split);
        EXPECT_FLOAT_EQ(drawn.home_column, row.column);
        EXPECT_FLOAT_EQ(drawn.home_margin, row.margin);
    }
}

TEST_F(CommunitiesScreen, TheRoleLineCountsThePeopleInChannels) {
    community::Charter charter = community::testing::sample_charter();
    // A second voice channel lets two rooms be added up, and brings the sample's 4 channels to the
    // 5 that the expected lines name.
    charter.channels.push_back({5, "Juegos", 0, 0});
    const std::uint16_t voice[] = {GENERAL, 5};
    // A Live channel carries no count and adds one person, while counts are summed: 2 + 3 gives 5
    // people. A count of 0 adds nobody, so the line falls back to the number of channels. Founder
    // wins over a role name, and an empty role name is shown as it is, not replaced by Member.
    const struct Row {
        const char* what;
        bool owner;
        std::optional<std::string> role;
        std::vector<rs::LiveWithNames> rooms;  // count only, by channel
        std::optional<int> live_only;          // a Live channel among them
        std::string line;
    } rows[] = {
        {"a member, nobody in", false, std::nullopt, {}, std::nullopt, "Member · 5 channels"},
        {"one Live channel", false, std::nullopt, {}, 0, "Member · 1 person in channels"},
        {"two and three people", false, std::nullopt, {{{}, 2}, {{}, 3}}, std::nullopt, "Member · 5 people in channels"},
        {"a live record of nobody", false, "Mods", {{{}, 0}}, std::nullopt, "Mods · 5 channels"},
        {"the founder", true, "Mods", {}, std::nullopt, "Founder · 5 channels"},
        {"an empty role name", false, "", {}, std::nullopt, " · 5 channels"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        state = {};
        // Sets the entry when the row has a role, even an empty one, because a missing name and an
        // empty name give different lines.
        if (row.role) state.role_names[c.id()] = *row.role;
        for (std::size_t i = 0; i < row.rooms.size(); ++i)
            state.channel_rooms[{c.id(), voice[i]}] = {row.rooms[i], {}};
        // live_only is an index into `voice`, not a channel id: 0 stands for GENERAL.
        if (row.live_only) state.channel_rooms[{c.id(), voice[*row.live_only]}] = {rs::Live{}, {}};
        EXPECT_EQ(community_role_line(state, c.id(), &charter, row.owner), row.line);
    }
    // Without a charter there is no channel count to show, so the line says that the details are
    // still being looked for.
    EXPECT_EQ(community_role_line(state, c.id(), nullptr, false), "Looking for its details…");
}

TEST_F(CommunitiesScreen, TheMenuOffersWhatThePermissionsAllow) {
    const std::vector<std::string> member{"Copy invite", "-", "Leave the community"};
    const std::vector<std::string> editor{"Copy invite", "Edit community", "-", "Leave the community"};
    // Bits 1, 4 and 8 are each enough for the Edit entry, while 2 alone is not. The owner gets it
    // with no bits set, along with the two entries that the other rows lack.
    const struct Row {
        const char* what;
        bool owner;
        std::uint32_t bits;
        std::vector<std::string> entries;
    } rows[] = {
        {"no bits", false, 0, member},
        {"delete messages alone", false, 2, member},
        {"manage channels", false, 1, editor},
        {"remove members", false, 4, editor},
        {"edit the board", false, 8, editor},
        {"the owner",
         true,
         0,
         {"Copy invite", "Edit community", "Owner key", "-", "Leave the community", "Dissolve for everyone"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Compares whole lists, so the order of the entries and the place of the separators count
        // too.
        EXPECT_EQ(community_menu_entries(row.owner, row.bits), row.entries);
    }
}

TEST_F(CommunitiesScreen, VoiceRowsFollowTheLookupAndTheCall) {
    const community::Channel voice{GENERAL, "General", 0, 0}, quiet{6, "Tranquilo", 1, 0};
    // `elsewhere` is in the same community and differs in the channel alone, so a row that
    // compared just the community would wrongly offer Back.
    const communities::ChannelRef here{c.id(), GENERAL}, elsewhere{c.id(), 9};
    using Room = std::optional<communities::ChannelRoomState>;
    // The call decides first: in this call the button is Back and stays enabled even when may_join
    // is false. Otherwise a live room gives Join, and an empty or unknown one gives Open. Names
    // are shown when there is a count: three people with two names read "and 1 more" (3 - 2), and
    // a count of 0 falls back to "Live now". The quiet channel's hint gives way once somebody is
    // in it.
    const struct Row {
        const char* what;
        community::Channel channel;
        Room room;
        std::optional<communities::ChannelRef> call;
        bool may_join;
        std::string status, button;
        bool enabled;
    } rows[] = {
        {"still looking", voice, std::nullopt, std::nullopt, true, "Looking…", "Open", true},
        {"nobody", voice, rs::Nobody{}, std::nullopt, true, "Nobody right now", "Open", true},
        {"live", voice, rs::Live{}, std::nullopt, true, "Live now", "Join", true},
        {"live with no count", voice, rs::LiveWithNames{{"Ana"}, 0}, std::nullopt, true, "Live now", "Join", true},
        {"live with three", voice, rs::LiveWithNames{{"Ana", "Luis"}, 3}, std::nullopt, true, "Ana, Luis and 1 more",
         "Join", true},
        {"a quiet channel nobody is in", quiet, rs::Nobody{}, std::nullopt, true,
         "Quiet · you join with the microphone off", "Open", true},
        {"a live quiet channel", quiet, rs::Live{}, std::nullopt, true, "Live now", "Join", true},
        {"in this call", voice, rs::Nobody{}, here, true, "Nobody right now", "Back", true},
        {"in this call while joining", voice, rs::Live{}, here, false, "Live now", "Back", true},
        {"in another call", voice, rs::Live{}, elsewhere, true, "Live now", "Join", true},
        {"while a join is set up", voice, rs::Live{}, std::nullopt, false, "Live now", "Join", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        state = {};
        // No entry at all is the "still looking" case, which is not the same as an entry that says
        // Nobody.
        if (row.room) state.channel_rooms[{c.id(), row.channel.id}] = {*row.room, {}};
        state.call_channel = row.call;
        const VoiceRowView shown = voice_row_view(state, c.id(), row.channel, row.may_join);
        EXPECT_EQ(shown.status, row.status);
        EXPECT_EQ(shown.button, row.button);
        EXPECT_EQ(shown.enabled, row.enabled);
    }
}

TEST_F(CommunitiesScreen, OnlyTheCurrentCallsRowReactsWhileAJoinIsSetUp) {
    // One voice channel and no official card: the row stays inside the window.
    community::Charter charter = community::testing::sample_charter();
    charter.channels = {{GENERAL, "General", 0, 0}};
    save(seal(charter));
    // Keeps the official community's card from taking height above the panel.
    settings.official_dismissed = true;
    state.selected = c.id();
    state.channel_rooms[{c.id(), GENERAL}] = {rs::Live{}, {}};
    may_join = false;
    screen(700);
    ASSERT_EQ(last_drawn_communities().voice_rows.size(), 1u);
    // Copied by value because the record is rewritten in each frame. The same point serves for the
    // three clicks, though the button's text changes between them.
    const DrawnRect button = last_drawn_communities().voice_rows[0].button_rect;
    ScreenOutcome out;
    // The callback assigns `out` in each frame it draws, so what is checked is the outcome of the
    // last frame of the click.
    click(centre(button), [&] { out = screen(700); });
    EXPECT_EQ(out.action.kind, communities::ChannelCallAction::NONE);

    // may_join is still false here: going back to the current call sets up no new join, so the
    // same button now answers.
    state.call_channel = communities::ChannelRef{c.id(), GENERAL};
    click(centre(button), [&] { out = screen(700); });
    EXPECT_EQ(out.action.kind, communities::ChannelCallAction::BACK_TO_CALL);
    EXPECT_EQ(out.action.channel, GENERAL);

    // Out of the call and with joins allowed again, the same click has to ask for a join of this
    // channel.
    state.call_channel.reset();
    may_join = true;
    click(centre(button), [&] { out = screen(700); });
    EXPECT_EQ(out.action.kind, communities::ChannelCallAction::JOIN);
    EXPECT_EQ(out.action.community, c.id());
}

TEST_F(CommunitiesScreen, TheDetailPanelsByStanding) {
    community::Charter charter = community::testing::sample_charter();
    // The member key belongs to this community: it is derived from the identity's seed and the
    // community's id. The removed list holds a mark made from that key, so the test derives it in
    // the way the view does.
    const community::MemberKey own = community::community_identity_key(own_identity.seed(), c.id()).public_key();
    community::Charter removing = charter;
    removing.removed.push_back(community::member_mark(own));
    // Ownership is checked before the removed list, so an owner who is on it keeps the owner's
    // panels. A blocked community loses the channels and the report button but keeps the invite
    // button.
    const struct Row {
        const char* what;
        community::Charter charter;
        AsOwner owner;
        bool blocked;
        bool invite, report, channels, removed_notice, blocked_notice;
    } rows[] = {
        {"a member", charter, AsOwner::No, false, true, true, true, false, false},
        {"the owner", charter, AsOwner::Yes, false, true, false, true, false, false},
        {"a removed member", removing, AsOwner::No, false, false, false, false, true, false},
        {"the owner on the removed list", removing, AsOwner::Yes, false, true, false, true, false, false},
        {"a blocked community", charter, AsOwner::No, true, true, false, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        settings.communities.clear();
        save(seal(row.charter), row.owner);
        // Leaves no community selected, so the rows also show that the screen picks the saved one
        // by itself.
        state = {};
        if (row.blocked) state.blocked_communities.insert(c.id());
        screen(700);
        EXPECT_EQ(drawn().invite_button, row.invite);
        EXPECT_EQ(drawn().report_button, row.report);
        EXPECT_EQ(drawn().channels_panel, row.channels);
        EXPECT_EQ(drawn().removed_notice, row.removed_notice);
        EXPECT_EQ(drawn().blocked_notice, row.blocked_notice);
        // Recorded for each standing, the removed and the blocked one included.
        ASSERT_TRUE(state.shown_community);
        EXPECT_EQ(state.shown_community->first, c.id());
    }
}

TEST_F(CommunitiesScreen, UnreadPillsAndThePrivacyNote) {
    community::Charter charter;
    charter.name = "Amigos";
    // Kind 2 is a text channel and kind 0 a voice channel; the last field is the retention, 0
    // here, so nothing is kept.
    charter.channels = {{1, "uno", 2, 0}, {2, "dos", 2, 0}, {3, "tres", 2, 0}, {4, "voz", 0, 0}};
    save(seal(charter));
    state.selected = c.id();
    // The pill is capped above 99: 99 reads "99", 100 reads "99+", and 0 gives no pill, so three
    // text channels leave two pills.
    state.rooms[c.id()].store.unread = {{1, 99}, {2, 100}, {3, 0}};
    screen(700);
    EXPECT_EQ(drawn().pills, (std::vector<std::string>{"99", "99+"}));
    EXPECT_EQ(drawn().privacy_note,
              "Nothing said in its channels is stored. Your identity here is different from the one in other "
              "communities.");

    // One text channel that keeps its messages is enough to change the note for the whole
    // community.
    charter.channels[2].retention = 24;
    settings.communities.clear();
    save(seal(charter));
    screen(700);
    // rfind with position 0 finds the text at the start or not at all, so this compares the note's
    // opening and leaves the rest free.
    EXPECT_EQ(drawn().privacy_note.rfind("Calls are never stored.", 0), 0u);
}

TEST_F(CommunitiesScreen, TheInviteCardInItsThreeForms) {
    const community::SignedCharter charter = seal(community::testing::sample_charter());
    // Join is closed only while the lookup runs. When it ends without a charter the community can
    // still be joined from its keys, and the saved entry then has no charter.
    const struct Row {
        const char* what;
        bool charter, looking;
        std::string title, subtitle;
        bool join;
    } rows[] = {
        {"looking for it", false, true, "Looking for it…", "", false},
        {"no charter came", false, false, "A community", "Its details will arrive when someone from it opens Tolvenar.",
         true},
        {"a charter", true, false, "Amigos", "4 channels", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        state = {};
        state.pending_invite = communities::PendingCommunityInvite{
            row.charter ? std::optional(charter) : std::nullopt, c.keys(), row.looking};
        screen(700);
        EXPECT_EQ(drawn().invite_title, row.title);
        EXPECT_EQ(drawn().invite_subtitle, row.subtitle);
        EXPECT_EQ(drawn().invite_join_enabled, row.join);
        // A disabled Join takes no click.
        ScreenOutcome out;
        click(centre(drawn().join_card), [&] { out = screen(700); });
        // A taken Join does three things together: it stores the community, asks for a save and
        // ends the invite. A disabled one does none of them.
        EXPECT_EQ(settings.communities.size(), row.join ? 1u : 0u);
        EXPECT_EQ(out.save, row.join);
        EXPECT_EQ(state.pending_invite.has_value(), !row.join);
        if (row.join) {
            EXPECT_EQ(state.selected, c.id());
            const settings_store::SavedCommunity& joined = settings.communities[0];
            // The id is worked out from the stored keys text, which shows that the keys were saved
            // in a form that can be read back.
            EXPECT_EQ(communities::community_invite_id(joined.keys.view()), c.id());
            EXPECT_FALSE(joined.owner);
            EXPECT_TRUE(joined.decrees.empty());
            EXPECT_EQ(joined.last_channel, 0);
            EXPECT_EQ(joined.charter.has_value(), row.charter);
        }
        // The next row counts the entries from zero again.
        settings.communities.clear();
    }
    // "Not now" ends the invite and changes nothing stored.
    state.pending_invite = communities::PendingCommunityInvite{charter, c.keys(), false};
    screen(700);
    ScreenOutcome out;
    click(centre(drawn().not_now), [&] { out = screen(700); });
    EXPECT_FALSE(state.pending_invite);
    EXPECT_FALSE(out.save);
    EXPECT_TRUE(settings.communities.empty());
}

TEST_F(CommunitiesScreen, SelectionRepairAndTheOfficialOffer) {
    const auto official = communities::load_official_community();
    ASSERT_TRUE(official);
    // Keys that don't parse stand for a damaged entry; it has to be passed over, not selected.
    settings_store::SavedCommunity damaged;
    damaged.keys = settings_store::SecretText("not hex at all");
    community::Charter gone = community::testing::sample_charter();
    gone.dissolved = true;
    Community other;
    settings_store::SavedCommunity official_saved = joined_community(official->keys, official->charter);
    const settings_store::SavedCommunity valid = saved_community(c, seal(community::testing::sample_charter()));
    const settings_store::SavedCommunity dissolved =
        saved_community(other, other.seal(gone, community::unix_time_ms(clock) - 1000));
    // `repaired` is the selection after one frame. A selection that is missing or not in the list
    // moves to the first usable community, and with none usable it is cleared and the empty state
    // shows. The official offer disappears when it was dismissed or when that community is already
    // saved.
    const struct Row {
        const char* what;
        std::vector<settings_store::SavedCommunity> saved;
        std::optional<communities::CommunityId> selected;
        bool dismissed;
        std::optional<communities::CommunityId> repaired;
        bool empty, official;
    } rows[] = {
        {"none", {}, std::nullopt, false, std::nullopt, true, true},
        {"damaged first keys", {damaged, valid}, std::nullopt, false, c.id(), false, true},
        {"the selected one left", {valid}, other.id(), false, c.id(), false, true},
        {"only a dissolved one", {dissolved}, other.id(), false, std::nullopt, true, true},
        {"official dismissed", {valid}, c.id(), true, c.id(), false, false},
        {"official joined", {valid, official_saved}, c.id(), false, c.id(), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        settings.communities = row.saved;
        settings.official_dismissed = row.dismissed;
        state = {};
        state.selected = row.selected;
        screen(700);
        EXPECT_EQ(state.selected, row.repaired);
        EXPECT_EQ(drawn().empty_state, row.empty);
        EXPECT_EQ(drawn().official_narrow.has_value(), row.official);
    }
    // "Don't show again" sets the flag and asks for one save.
    settings.communities = {valid};
    settings.official_dismissed = false;
    screen(700);
    ScreenOutcome out;
    click(centre(drawn().dismiss), [&] { out = screen(700); });
    EXPECT_TRUE(settings.official_dismissed);
    EXPECT_TRUE(out.save);
    // The flag was set while a frame was being drawn, so a further frame shows the screen without
    // the card.
    screen(700);
    EXPECT_FALSE(drawn().official_narrow);
}

TEST_F(CommunitiesScreen, AnOpenTextChannelThatTurnsVoiceShowsTheHome) {
    community::Charter charter = community::testing::sample_charter();
    save(seal(charter));
    state.selected = c.id();
    // An entry here opens a channel's page in place of the home; no entry means the home.
    state.selected_channels[c.id()] = CHAT;
    view(1000);
    EXPECT_EQ(last_drawn_communities().view.page_channel, CHAT);

    // The owner turns the channel into a voice channel: the first frame that sees it shows the home.
    charter.channels[0].kind = 0;
    settings.communities.clear();
    save(seal(charter));
    view(1000);
    EXPECT_FALSE(last_drawn_communities().view.page_channel);
    EXPECT_GT(last_drawn_communities().view.home_column, 0);
    // The entry itself is gone, so the channel would not reopen by itself if it became a text
    // channel again.
    EXPECT_FALSE(state.selected_channels.contains(c.id()));

    // A blocked community shows only its notice on the right, whatever is selected.
    state.selected_channels[c.id()] = community::testing::LIVE;
    state.blocked_communities.insert(c.id());
    view(1000);
    EXPECT_TRUE(last_drawn_communities().view.blocked);
    EXPECT_FALSE(last_drawn_communities().view.page_channel);
    // The record starts from zeros in each frame, so a zero column means that the home was not
    // drawn.
    EXPECT_EQ(last_drawn_communities().view.home_column, 0);
}

TEST_F(CommunitiesScreen, TheColumnAndTheHomeBothAskForCallsAndTheHomeCountsAreUncapped) {
    save(seal(community::testing::sample_charter()));
    state.selected = c.id();
    // 150 is above the column's cap of 99, so the home's button shows that its count is not cut.
    state.rooms[c.id()].store.unread = {{CHAT, 150}};
    view(1000);
    EXPECT_EQ(last_drawn_communities().view.home_buttons.front(), "chat  ·  150");
    // A copy, because the clicks below draw new frames and each one clears the recorded rows.
    const auto rows = last_drawn_communities().voice_rows;
    ASSERT_EQ(rows.size(), 2u);  // the column's, then the home's
    // The column's row is pressed as a whole and has no button of its own, so its `rect` is used;
    // the home's row is pressed on its button.
    for (const DrawnRect& pressed : {rows[0].rect, rows[1].button_rect}) {
        ScreenOutcome out;
        click(centre(pressed), [&] { out = view(1000); });
        EXPECT_EQ(out.action.kind, communities::ChannelCallAction::JOIN);
        EXPECT_EQ(out.action.channel, GENERAL);
        EXPECT_EQ(out.action.community, c.id());
    }
}

TEST_F(CommunitiesScreen, AnInviteIsNotOfferedToARemovedMemberInTheView) {
    community::Charter charter = community::testing::sample_charter();
    charter.removed.push_back(
        community::member_mark(community::community_identity_key(own_identity.seed(), c.id()).public_key()));
    save(seal(charter));
    state.selected = c.id();
    view(1000);
    // The button's rectangle keeps its zeros when the button was not drawn.
    EXPECT_EQ(last_drawn_communities().view.invite.max_x, 0);
    settings.communities.clear();
    save(seal(community::testing::sample_charter()));
    view(1000);
    EXPECT_GT(last_drawn_communities().view.invite.max_x, 0);
}

// The Home row and the home's scroll area are told apart: activating the
// row from the keyboard while the home shows leaves the keyboard on the
// row, where a shared identity would take it into the home's area.
TEST_F(CommunitiesScreen, TheHomeRowAndTheHomeAreaAreTwoItems) {
    save(seal(community::testing::sample_charter()));
    state.selected = c.id();
    view(1000);
    view(1000);
    ASSERT_GT(last_drawn_communities().view.home_column, 0) << "the home shows";
    // Builds the same id as the view does for its Home row: the salt's hash seeds the hash of the
    // community's id. A length of 0 makes ImHashStr read up to the terminator, which gives the
    // same hash as passing the length.
    const ImGuiID row = ImHashData(c.id().data(), c.id().size(), ImHashStr("inicio-comunidad", 0, 0));
    // ImGui queues the activation and carries it out in a later frame, hence the frames drawn
    // before the check.
    ImGui::ActivateItem(row);
    view(1000);
    view(1000);
    EXPECT_EQ(ImGui::GetCurrentContext()->NavId, row);
    EXPECT_GT(last_drawn_communities().view.home_column, 0);
}

}  // namespace
}  // namespace tolvenar::community_screen
