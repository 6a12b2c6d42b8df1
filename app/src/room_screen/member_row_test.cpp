/*
 * Checks the row at two levels. The MemberRowFacts tests call the functions that compute values on
 * a scripted room, without a window; the MemberRowUi tests draw three rows headless, move a
 * pointer by hand and read back actions, popups and repaint requests. Clicks are aimed through
 * row_rects, so a UI test has to draw once before it can click. Table cases that alter a member
 * build a new room each time, so that no case inherits another's state.
 */
#include "room_screen/member_row.h"

#include "community/keys.h"
#include "room_screen/room_test_support.h"
#include "widgets/headless_gui.h"

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <functional>

namespace tolvenar::room_screen {
namespace {

using testing::Role;
using testing::ScriptedRoom;
using I = RowIndicator;

// In the default scripted room Ana is the host, Yo the viewer and Luis another guest.
constexpr std::uint16_t ROW_ANA = 1, ROW_YO = 2, ROW_LUIS = 3;

// Copies just the first count entries. The unused places hold the enum's zero value, which is
// Deafened, so comparing whole arrays would show indicators that are not there.
std::vector<RowIndicator> indicators(const RoomScreenState& state, std::uint16_t slot) {
    const RowIndicators got = row_indicators(state, slot);
    return {got.items.begin(), got.items.begin() + static_cast<std::ptrdiff_t>(got.count)};
}

TEST(MemberRowFacts, IndicatorsRunRightToLeftInTheirOrder) {
    struct Case {
        const char* what;
        std::uint16_t slot;
        std::function<void(RoomScreenState&, RoomMemberView&)> set;
        std::vector<RowIndicator> expected;
    };
    // The last two cases split the link rule: a round trip without link_direct shows nothing, and
    // the host shows nothing even though false is a value.
    const Case cases[] = {
        {"nothing", ROW_LUIS, [](auto&, auto&) {}, {}},
        {"deafened hides muted", ROW_LUIS, [](auto&, auto& m) { m.deafened = m.muted = true; }, {I::Deafened}},
        {"muted hides talking", ROW_LUIS, [](auto&, auto& m) { m.muted = m.talking = true; }, {I::Muted}},
        {"talking", ROW_LUIS, [](auto&, auto& m) { m.talking = true; }, {I::Talking}},
        {"every kind at once", ROW_LUIS,
         [](auto&, auto& m) {
             // Muted and deafened stay off here, since either would hide Talking. The four entries
             // expected fill the array completely.
             m.talking = true;
             m.share = testing::SCREEN;
             m.music = "Radio";
             m.link_direct = true;
         },
         {I::Talking, I::Sharing, I::Music, I::Link}},
        {"a watched share", ROW_LUIS,
         [](auto& s, auto& m) {
             // Watching replaces the Sharing indicator and does not add a second one.
             m.share = testing::SCREEN;
             s.watched_screens = {ROW_LUIS};
         },
         {I::Watched}},
        {"no link before the first report", ROW_LUIS, [](auto&, auto& m) { m.link_rtt_ms = 40; }, {}},
        {"never the host's link", ROW_ANA, [](auto&, auto& m) { m.link_direct = false; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRoom room;
        // at() throws for a slot the room lacks, so a mistyped case fails instead of testing
        // nothing.
        c.set(*room.state, room.state->members.at(c.slot));
        EXPECT_EQ(indicators(*room.state, c.slot), c.expected);
    }
}

TEST(MemberRowFacts, AHostWhoStartedMutedShowsMuted) {
    // The host's voice state arrives with the peers of the join.
    ScriptedRoom room;
    CallLink link;
    link.peers_at_join = {testing::peer(1, "Ana"), testing::peer(2, "Yo")};
    // Muted but not deafened; the second half sets both and expects Deafened alone.
    link.peers_at_join[0].voice = wire::VoiceState{true, false};
    link.own_slot = 2;
    link.host_slot = 1;
    auto state = begin_room_state(std::move(link), RoomStateStart{});
    EXPECT_EQ(indicators(*state, 1), std::vector<RowIndicator>{I::Muted});
    // The link was moved into the first state, so it is emptied and filled again before it is used
    // a second time.
    link = CallLink{};
    link.peers_at_join = {testing::peer(1, "Ana"), testing::peer(2, "Yo")};
    link.peers_at_join[0].voice = wire::VoiceState{true, true};
    link.own_slot = 2;
    link.host_slot = 1;
    state = begin_room_state(std::move(link), RoomStateStart{});
    EXPECT_EQ(indicators(*state, 1), std::vector<RowIndicator>{I::Deafened});
}

TEST(MemberRowFacts, RoundTripBars) {
    using theme::Accent, theme::Warning, theme::Danger, theme::Surface4;
    // Both sides of each limit, 119 and 120, 249 and 250, plus the two ends of the 16-bit range.
    const std::pair<std::uint16_t, std::array<theme::Slot, 3>> cases[] = {
        {0, {Accent, Accent, Accent}},        {119, {Accent, Accent, Accent}},
        {120, {Warning, Warning, Surface4}},  {249, {Warning, Warning, Surface4}},
        {250, {Danger, Surface4, Surface4}},  {65535, {Danger, Surface4, Surface4}},
    };
    for (const auto& [rtt, bars] : cases) {
        SCOPED_TRACE(rtt);
        EXPECT_EQ(link_bar_colors(rtt), bars);
    }
}

TEST(MemberRowFacts, StatusLineFirstMatchWins) {
    struct Case {
        const char* what;
        std::uint16_t slot;
        std::function<void(RoomScreenState&, RoomMemberView&)> set;
        std::optional<std::string> text;
    };
    // The mixed cases set two matches at once, so swapping two tests in row_status would change
    // the text: Luis shares, is watched and has music, and Ana is host and has music.
    const Case cases[] = {
        {"a plain guest", ROW_LUIS, [](auto&, auto&) {}, std::nullopt},
        {"the host", ROW_ANA, [](auto&, auto&) {}, "Host"},
        {"watched beats music", ROW_LUIS,
         [](auto& s, auto& m) {
             m.share = testing::SCREEN;
             m.music = "Radio";
             s.watched_screens = {ROW_LUIS};
         },
         "Watching their screen"},
        {"another's share", ROW_LUIS, [](auto&, auto& m) { m.share = testing::SCREEN; }, "Sharing · click to watch"},
        {"the own share", ROW_YO, [](auto&, auto& m) { m.share = testing::SCREEN; }, "Sharing screen"},
        {"music beats host", ROW_ANA, [](auto&, auto& m) { m.music = "Radio"; }, "Music · Radio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRoom room;
        c.set(*room.state, room.state->members.at(c.slot));
        const std::optional<RowStatus> status = row_status(*room.state, c.slot);
        // Compares the text alone, not the colour, and keeps "no status" apart from an empty text.
        EXPECT_EQ(status ? std::optional<std::string>(status->text) : std::nullopt, c.text);
    }
}

TEST(MemberRowFacts, MenuFlags) {
    // Three keys that differ in every byte. The mark of moderator_key is the one listed as a
    // moderator below; the founder is told by the flag in VerifiedMember, not by the key.
    std::array<std::uint8_t, 32> moderator_key{}, member_key{}, founder_key{};
    moderator_key.fill(1);
    member_key.fill(2);
    founder_key.fill(3);
    struct Case {
        const char* what;
        Role role;
        bool owner, remover;
        std::uint16_t slot;
        std::optional<VerifiedMember> verified;
        bool removable;
    };
    // The first two cases use the same moderator and differ in the viewer's right alone: an owner
    // may remove a moderator, a viewer who can merely remove members may not. The founder,
    // unverified and own-row cases grant both rights, so the refusal has to come from the target.
    const Case cases[] = {
        {"an owner removes a moderator", Role::Guest, true, false, ROW_LUIS, VerifiedMember{false, moderator_key},
         true},
        {"a remover spares a moderator", Role::Guest, false, true, ROW_LUIS, VerifiedMember{false, moderator_key},
         false},
        {"a remover removes a member", Role::Guest, false, true, ROW_LUIS, VerifiedMember{false, member_key}, true},
        {"nobody removes the founder", Role::Host, true, true, ROW_LUIS, VerifiedMember{true, founder_key}, false},
        {"nor an unverified member", Role::Host, true, true, ROW_LUIS, std::nullopt, false},
        {"nor themselves", Role::Guest, true, true, ROW_YO, VerifiedMember{false, member_key}, false},
        {"a member without rights", Role::Host, false, false, ROW_LUIS, VerifiedMember{false, member_key}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRoom room(c.role);
        RoomScreenState& s = *room.state;
        s.community = RoomCommunity{};
        s.community->viewer_is_owner = c.owner;
        s.community->viewer_can_remove = c.remover;
        s.community->moderators = {community::member_mark(moderator_key)};
        // Without a value the slot stays out of verified_members, which is how a member counts as
        // unverified.
        if (c.verified) s.verified_members[c.slot] = *c.verified;
        const MemberMenuFacts flags = unpack_member_menu_flags(member_menu_flags(s, c.slot));
        EXPECT_EQ(flags.may_remove_from_community, c.removable);
        // Hosting the room follows the role alone, whatever the community rights of the case are.
        EXPECT_EQ(flags.hosting, c.role == Role::Host);
    }
    // Outside a community nobody is removable from one.
    ScriptedRoom room(Role::Host);
    // Verified and seen by the host, yet not removable, because this room's community was never
    // set.
    room.state->verified_members[ROW_LUIS] = VerifiedMember{false, member_key};
    room.state->members.at(ROW_LUIS).share = testing::SCREEN;
    // Share and watch are set together so that the watching flag has something to report.
    room.state->watched_screens = {ROW_LUIS};
    const MemberMenuFacts flags = unpack_member_menu_flags(member_menu_flags(*room.state, ROW_LUIS));
    EXPECT_FALSE(flags.may_remove_from_community);
    EXPECT_TRUE(flags.watching);
    EXPECT_FALSE(flags.camera);
    EXPECT_EQ(flags.friend_button, FriendButtonState::CanAsk);
}

// The rows drawn headless, the pointer set by hand.
class MemberRowUi : public widgets::testing::HeadlessGui {
protected:
    // Draws the rows of slots 1..3, one under the other, and answers what each returned.
    std::map<std::uint16_t, MemberAction> draw(RoomScreenState& state) {
        std::map<std::uint16_t, MemberAction> out;
        frame([&] {
            // A child 258 wide at (10, 10) fixes the row width that the click test expects.
            ImGui::SetCursorScreenPos(ImVec2(10, 10));
            ImGui::BeginChild("filas", ImVec2(258, 400));
            for (std::uint16_t slot : {ROW_ANA, ROW_YO, ROW_LUIS}) out[slot] = member_row(state, *context, slot);
            ImGui::EndChild();
        });
        return out;
    }
    // Presses and lets go at a point; what the rows returned on the release.
    std::map<std::uint16_t, MemberAction> click(RoomScreenState& state, ImVec2 at, int button = 0) {
        // One click takes three draws: the pointer arrives, the button goes down, the button comes
        // up. The first lets ImGui settle what lies under the new position before the press.
        // Actions of the first two draws are dropped, so a row that answered on the press would
        // fail the test.
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        draw(state);
        io.MouseDown[button] = true;
        draw(state);
        io.MouseDown[button] = false;
        return draw(state);
    }
    // The picture starts 6 from the left and is 38 wide, so its centre is at 25.
    static ImVec2 picture_of(const RowRect& r) { return ImVec2(r.min_x + 25, (r.min_y + r.max_y) / 2); }
    // 120 lies between the picture, which ends at 44, and the button, which starts at 222 in a row
    // 258 wide.
    static ImVec2 body_of(const RowRect& r) { return ImVec2(r.min_x + 120, (r.min_y + r.max_y) / 2); }
    // The same 22 from the right edge that the row uses for the button's centre.
    static ImVec2 more_of(const RowRect& r) { return ImVec2(r.max_x - 22, (r.min_y + r.max_y) / 2); }
};

TEST_F(MemberRowUi, ClicksGiveTheRowsActions) {
    ScriptedRoom room;
    RoomScreenState& s = *room.state;
    s.members.at(ROW_LUIS).share = testing::SCREEN;
    // Fills row_rects, which the checks and all the clicks below read.
    draw(s);
    ASSERT_EQ(s.row_rects.size(), 3u);
    EXPECT_EQ(s.row_rects.at(ROW_YO).max_y - s.row_rects.at(ROW_YO).min_y, MEMBER_ROW_HEIGHT);
    EXPECT_EQ(s.row_rects.at(ROW_YO).max_x - s.row_rects.at(ROW_YO).min_x, 258);

    struct Case {
        const char* what;
        std::uint16_t slot;
        ImVec2 (*where)(const RowRect&);
        MemberAction expected;
    };
    // These cases share one room, so the one that opens the menu has to be last: an open popup
    // would take the next click.
    const Case cases[] = {
        {"the own picture", ROW_YO, picture_of, MemberAction::OpenCard},
        {"the own row's body", ROW_YO, body_of, MemberAction::None},
        {"another's picture", ROW_ANA, picture_of, MemberAction::OpenCard},
        {"a member who does not share", ROW_ANA, body_of, MemberAction::None},
        {"a member who shares", ROW_LUIS, body_of, MemberAction::ToggleWatch},
        {"the more-options button opens the menu", ROW_LUIS, more_of, MemberAction::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = click(s, c.where(s.row_rects.at(c.slot)));
        // The other rows must stay at None, which catches a click that reaches more than one row.
        for (const auto& [slot, action] : got)
            EXPECT_EQ(action, slot == c.slot ? c.expected : MemberAction::None) << "row " << slot;
    }
}

TEST_F(MemberRowUi, TheMenuOpensFromTheButtonOrARightClickAndPicksOneAction) {
    ScriptedRoom room(Role::Host);
    RoomScreenState& s = *room.state;
    draw(s);
    // A copy, so the aim stays the same over the later draws.
    const RowRect luis = s.row_rects.at(ROW_LUIS);
    click(s, more_of(luis));
    ImGuiWindow* menu = nullptr;
    // Looks through ImGui's own window list for an active popup, since the row does not report
    // that its menu is open.
    for (ImGuiWindow* window : GImGui->Windows)
        if (window->Active && (window->Flags & ImGuiWindowFlags_Popup)) menu = window;
    ASSERT_TRUE(menu) << "no menu after the button";
    // A press on the button again closes it, and the release does not reopen it.
    click(s, more_of(luis));
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
    // A right click on the row opens the same menu there; its last row is
    // the host's "Remove from the room".
    click(s, body_of(luis), 1);
    // Exactly one popup: the right click opened the context menu and did not bring the button's
    // menu back as well.
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
    menu = GImGui->OpenPopupStack[0].Window;
    ASSERT_TRUE(menu);
    // CursorMaxPos marks the end of the menu's content; 17 above it falls on the last entry.
    const auto got = click(s, ImVec2(menu->InnerRect.Min.x + 60, menu->DC.CursorMaxPos.y - 17));
    EXPECT_EQ(got.at(ROW_LUIS), MemberAction::RemoveFromRoom);
    EXPECT_EQ(got.at(ROW_ANA), MemberAction::None);
    // One more draw after the pick shows that the menu stays closed.
    draw(s);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
}

TEST_F(MemberRowUi, ADecorationAsksForFramesOnlyWhileThePointerIsOnItsRow) {
    wire::Decor framed;
    framed.frame = 1;
    wire::Decor plated;
    plated.plate = 2;
    wire::Decor still_style;
    still_style.name_style = 1;
    struct Case {
        const char* what;
        wire::Decor decor;
        bool over;
        bool repaints;
    };
    // Frames need both a pointer on the row and a decoration that moves: the framed row fails the
    // first condition when left alone, the plain row and the still name style fail the second.
    const Case cases[] = {
        {"a plain row under the pointer", {}, true, false},
        {"a framed row away from it", framed, false, false},
        {"a framed row under it", framed, true, true},
        {"a plated row under it", plated, true, true},
        {"a still name style under it", still_style, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRoom room;
        RoomScreenState& s = *room.state;
        s.members.at(ROW_LUIS).decor = c.decor;
        // Parks the pointer far outside the rows, which end at x 268. This first draw also
        // supplies the rectangle that body_of needs.
        pointer(ImVec2(900, 650), false);
        draw(s);
        pointer(c.over ? body_of(s.row_rects.at(ROW_LUIS)) : ImVec2(900, 650), false);
        draw(s);
        // Drops the requests left by the earlier draws, so the last draw alone decides the answer.
        take_repaint_request();
        draw(s);
        EXPECT_EQ(take_repaint_request(), c.repaints);
    }
}

TEST(MemberRowFacts, DecorationsMoveOnlyUnderThePointerOrWhileTalking) {
    wire::Decor framed;
    framed.frame = 2;
    wire::Decor still_style;
    still_style.name_style = 1;
    still_style.name_font = 3;
    wire::Decor moving_style;
    moving_style.name_style = 200;
    struct Case {
        const char* what;
        bool over, talking;
        const wire::Decor* decor;
        float t;
        bool repaints;
    };
    const Case cases[] = {
        {"nobody looks", false, false, &framed, 2.6f, false},
        {"under the pointer", true, false, &framed, 7.25f, true},
        {"while talking", false, true, &moving_style, 7.25f, true},
        {"a still style never asks for frames", true, true, &still_style, 7.25f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Five hours and 7.25 s: the wrap at 3600 has to leave 7.25, where the unwrapped time
        // would be 18007.25. The last case gets this running time too, although its style asks for
        // no frames.
        const RowDecorTime got = row_decor_time(c.over, c.talking, *c.decor, 3600 * 5 + 7.25);
        EXPECT_FLOAT_EQ(got.t, c.t);
        EXPECT_EQ(got.repaints, c.repaints);
    }
}

}  // namespace
}  // namespace tolvenar::room_screen
