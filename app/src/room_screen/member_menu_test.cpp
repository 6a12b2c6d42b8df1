/*
 * Checks how friendship with a member is judged, what asking or accepting changes, and what the
 * dispatcher does for each kind of pick. The friendship tests are tables run on a fresh scripted
 * room per row, comparing the messages sent, the notices shown and the button state that follows.
 * The dispatcher tests use a headless GUI, because opening a card reads ImGui's frame count and
 * viewport, and they apply several actions in a row to one room.
 */
#include "room_screen/member_menu.h"

#include "room_screen/room_test_support.h"
#include "room_screen/watched_screens.h"
#include "widgets/headless_gui.h"

#include <gtest/gtest.h>

namespace tolvenar::room_screen {
namespace {

using testing::Role;
using testing::ScriptedRoom;
using settings_store::FriendState;

constexpr std::uint16_t LUIS_SLOT = 3;

// An id with all bytes equal to b, so different numbers give different ids that are easy to
// compare.
UserId id_of(std::uint8_t b) {
    UserId id{};
    id.fill(b);
    return id;
}

TEST(MemberFriendButton, FirstMatchWins) {
    struct Case {
        const char* what;
        bool befriended = false;
        std::optional<FriendState> known;  // the recognised friend's state
        bool asked_here = false;
        bool sent_here = false;
        FriendButtonState expected;
    };
    // Rows that set several facts at once prove the order. The befriended row also has requests
    // both ways and must still give Friends; the row asked in this room also has one sent from
    // here and must give TheyAsked.
    const Case cases[] = {
        {"a stranger", false, std::nullopt, false, false, FriendButtonState::CanAsk},
        {"ignored counts as a stranger", false, FriendState::Ignored, false, false, FriendButtonState::CanAsk},
        {"befriended in this room", true, std::nullopt, true, true, FriendButtonState::Friends},
        {"a mutual friend", false, FriendState::Mutual, true, false, FriendButtonState::Friends},
        {"asked in this room", false, std::nullopt, true, true, FriendButtonState::TheyAsked},
        {"a request received earlier", false, FriendState::Received, false, true, FriendButtonState::TheyAsked},
        {"asked from here", false, std::nullopt, false, true, FriendButtonState::RequestSent},
        {"a request sent earlier", false, FriendState::Sent, false, false, FriendButtonState::RequestSent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRoom room;
        RoomScreenState& s = *room.state;
        if (c.befriended) s.befriended.insert(LUIS_SLOT);
        if (c.known) {
            // Both maps are needed: the first leads from the slot to an id, the second from that
            // id to the stored state.
            s.recognized_friends[LUIS_SLOT] = id_of(9);
            s.friend_states[id_of(9)] = *c.known;
        }
        if (c.asked_here) s.room_friend_requests.push_back({LUIS_SLOT, id_of(9)});
        if (c.sent_here) s.friend_requests_sent.insert(LUIS_SLOT);
        EXPECT_EQ(member_friend_button_state(s, LUIS_SLOT), c.expected);
    }
    // A recognised member whose id left the friend list is not recognised.
    ScriptedRoom room;
    // Only the first map is filled, so the lookup finds an id but no state for it.
    room.state->recognized_friends[LUIS_SLOT] = id_of(9);
    EXPECT_FALSE(member_friend_identity(*room.state, LUIS_SLOT));
}

TEST(MemberFriendRequest, AsksAcceptsOrRefusesOnAnOldHost) {
    struct Case {
        const char* what;
        Role role = Role::Guest;
        std::uint8_t host_minor = 14;
        bool asked_here = false;
        bool received_before = false;
        bool sends;
        std::string toast;
        FriendButtonState after;
    };
    // The version counts only for guests: 3 is refused and 14 accepted, while the hosting row
    // sends even with 0. Without a call the same notice appears as for an old host.
    const Case cases[] = {
        {"a guest asks", Role::Guest, 14, false, false, true, "Friend request sent to Luis", FriendButtonState::RequestSent},
        {"the host asks", Role::Host, 0, false, false, true, "Friend request sent to Luis", FriendButtonState::RequestSent},
        {"accepting a request made here", Role::Guest, 14, true, false, true, "Luis and you are now friends",
         FriendButtonState::Friends},
        {"accepting a request received earlier", Role::Guest, 14, false, true, true, "Luis and you are now friends",
         FriendButtonState::Friends},
        {"a host on protocol 3", Role::Guest, 3, false, false, false,
         "The host's Tolvenar is older and can't pass friend requests on yet. Use your friend link instead.",
         FriendButtonState::CanAsk},
        {"no call", Role::NoCall, 14, false, false, false,
         "The host's Tolvenar is older and can't pass friend requests on yet. Use your friend link instead.",
         FriendButtonState::CanAsk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRoom room(c.role, c.host_minor);
        RoomScreenState& s = *room.state;
        // Needed in every row, as a user without an own identity gets no further than the first
        // check.
        s.own_identity = id_of(1);
        // Luis's request stands between two others, so the checks further down can see that just
        // his was taken out.
        if (c.asked_here) s.room_friend_requests = {{5, id_of(5)}, {LUIS_SLOT, id_of(9)}, {6, id_of(6)}};
        if (c.received_before) {
            s.recognized_friends[LUIS_SLOT] = id_of(9);
            s.friend_states[id_of(9)] = FriendState::Received;
        }
        send_friend_request_to_member(s, LUIS_SLOT);
        // The later check that nothing more was sent counts on this read taking the messages out
        // of the room.
        const auto sent = room.sent_of<wire::guest::FriendRequest>();
        ASSERT_EQ(sent.size(), c.sends ? 1u : 0u);
        if (c.sends) {
            EXPECT_EQ(sent[0].to, LUIS_SLOT);
            EXPECT_EQ(sent[0].device.key, id_of(1));
        }
        EXPECT_EQ(room.toast_texts(), std::vector<std::string>{c.toast});
        EXPECT_EQ(member_friend_button_state(s, LUIS_SLOT), c.after);
        if (c.after == FriendButtonState::Friends) {
            ASSERT_EQ(s.friend_events.size(), 1u);
            EXPECT_EQ(s.friend_events[0].kind, FriendEventKind::NowFriends);
            // Id 9 is the expected one on both ways to a friendship: the room request carries it
            // as its device, and the stored friend has it as the recognised identity.
            EXPECT_EQ(s.friend_events[0].user_id, id_of(9));
            EXPECT_EQ(s.friend_events[0].name, "Luis");
        }
        if (c.asked_here) {
            // The answered request goes; the others keep their order.
            ASSERT_EQ(s.room_friend_requests.size(), 2u);
            EXPECT_EQ(s.room_friend_requests[0].slot, 5);
            EXPECT_EQ(s.room_friend_requests[1].slot, 6);
        }
        // Asking again finds the request sent or the friendship made.
        send_friend_request_to_member(s, LUIS_SLOT);
        // A refused request leaves the button at CanAsk, so the second call is refused in the same
        // way and there is no message to look for.
        if (c.sends) {
            EXPECT_TRUE(room.sent_of<wire::guest::FriendRequest>().empty());
        }
    }
    // This room has no own identity. The function returns before it looks at the call, so not even
    // the notice about the host appears.
    ScriptedRoom anonymous;
    send_friend_request_to_member(*anonymous.state, LUIS_SLOT);
    EXPECT_TRUE(anonymous.sent().empty());
    EXPECT_TRUE(anonymous.toast_texts().empty());
}

class MemberActionDispatch : public widgets::testing::HeadlessGui {};

TEST_F(MemberActionDispatch, OpenTheCardAtTheRowOrTheScreenCentre) {
    ScriptedRoom room;
    RoomScreenState& s = *room.state;
    // All of it runs inside one frame, so the frame number stored in the card can be compared with
    // ImGui's current one.
    frame([&] {
        s.row_rects[LUIS_SLOT] = RowRect{10, 100, 250, 150};
        apply_member_action(s, *context, LUIS_SLOT, MemberAction::OpenCard);
        ASSERT_TRUE(s.member_card);
        EXPECT_EQ(s.member_card->slot, LUIS_SLOT);
        EXPECT_EQ(s.member_card->min_y, 100);
        EXPECT_EQ(s.member_card->frame, static_cast<std::uint64_t>(ImGui::GetFrameCount()));
        // Another member's card replaces it; without a row it sits mid-screen.
        apply_member_action(s, *context, 1, MemberAction::OpenCard);
        EXPECT_EQ(s.member_card->slot, 1);
        // The anchor is a point at the middle of the 1000 by 700 screen, so the left edge is 500
        // and the bottom edge 350.
        EXPECT_EQ(s.member_card->min_x, 500);
        EXPECT_EQ(s.member_card->max_y, 350);
    });
}

TEST_F(MemberActionDispatch, WatchEnlargeKickAndReport) {
    ScriptedRoom room;
    RoomScreenState& s = *room.state;
    // The member needs a share before the screen can be watched; the first toggle then starts
    // watching and the second stops it.
    s.members.at(LUIS_SLOT).share = testing::SCREEN;
    apply_member_action(s, *context, LUIS_SLOT, MemberAction::ToggleWatch);
    EXPECT_EQ(s.watched_screens, std::vector<std::uint16_t>{LUIS_SLOT});
    apply_member_action(s, *context, LUIS_SLOT, MemberAction::ToggleWatch);
    EXPECT_TRUE(s.watched_screens.empty());
    const auto watching = room.sent_of<wire::guest::Watching>();
    // Starting and stopping each tell the host, and the second message carries an empty list,
    // since no other screen was watched.
    ASSERT_EQ(watching.size(), 2u);
    EXPECT_TRUE(watching[1].sharers.empty());

    // No camera picture: nothing to enlarge.
    apply_member_action(s, *context, LUIS_SLOT, MemberAction::EnlargeCamera);
    EXPECT_EQ(s.stage_focus, StageFocus::none());
    s.camera_textures.emplace(
        LUIS_SLOT,
        CameraPicture{gui::Texture::from_picture(gui::Picture{2, 2, std::vector<std::uint8_t>(16, 255)}), s.now()});
    // Set beforehand, so that the check after the action can see it being cleared.
    s.focus_activity_at = s.now();
    apply_member_action(s, *context, LUIS_SLOT, MemberAction::EnlargeCamera);
    EXPECT_EQ(s.stage_focus, StageFocus::camera(LUIS_SLOT));
    EXPECT_FALSE(s.focus_activity_at);

    apply_member_action(s, *context, LUIS_SLOT, MemberAction::RemoveFromRoom);
    const auto kicks = room.sent_of<wire::guest::Kick>();
    ASSERT_EQ(kicks.size(), 1u);
    EXPECT_EQ(kicks[0].slot, LUIS_SLOT);
    // With no call there is no host to reach, and the same action must send nothing.
    ScriptedRoom alone(Role::NoCall);
    apply_member_action(*alone.state, *context, LUIS_SLOT, MemberAction::RemoveFromRoom);
    EXPECT_TRUE(alone.sent().empty());
}

TEST_F(MemberActionDispatch, RemovingFromTheCommunityQueuesTheRemovalAndLeavesTheNoticeToIt) {
    const std::array<std::uint8_t, 32> key = [] {
        std::array<std::uint8_t, 32> k{};
        k.fill(4);
        return k;
    }();
    for (const Role role : {Role::Host, Role::Guest}) {
        SCOPED_TRACE(role == Role::Host ? "host" : "moderator guest");
        ScriptedRoom room(role);
        RoomScreenState& s = *room.state;
        // Without a verified key the action ends early: nothing is queued and, even when hosting,
        // nobody is put out of the room.
        apply_member_action(s, *context, LUIS_SLOT, MemberAction::RemoveFromCommunity);  // not verified
        EXPECT_TRUE(s.community_removals.empty());
        s.verified_members[LUIS_SLOT] = VerifiedMember{false, key};
        apply_member_action(s, *context, LUIS_SLOT, MemberAction::RemoveFromCommunity);
        EXPECT_EQ(s.community_removals, (std::vector<std::array<std::uint8_t, 32>>{key}));
        // The count covers both calls above. One message for the host therefore also shows that
        // the unverified attempt sent none, and a guest queues the removal without sending any.
        EXPECT_EQ(room.sent_of<wire::guest::Kick>().size(), role == Role::Host ? 1u : 0u);
        // The removal may still fail on the next frame: no success yet.
        EXPECT_TRUE(room.toast_texts().empty());
    }
}

}  // namespace
}  // namespace tolvenar::room_screen
