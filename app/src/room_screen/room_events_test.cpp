/*
 * Drives the room screen with scripted host messages and background results, then checks what the
 * user would see, hear and send. Event tests pass a message straight to the handler through apply,
 * while frame tests queue events or job results and run room_frame_update, so the draining of the
 * queues is tested too. The default scripted room has the host in slot 1, this device in slot 2
 * and another member in slot 3, and the expected member counts start from those three. Time comes
 * from a clock moved by hand, so no test sleeps. The transfer registry and the current language
 * outlive a single test, so the tests that change them put them back.
 */
#include "room_screen/room_events.h"

#include "i18n/i18n.h"
#include "room_screen/frame_driver.h"
#include "room_screen/friend_tags.h"
#include "room_screen/room_jobs.h"
#include "room_screen/room_test_support.h"
#include "room_screen/shared_operations.h"
#include "room_screen/watched_screens.h"
#include "testing/temp_dir.h"
#include "transfer/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tolvenar::room_screen {
namespace {

using namespace std::chrono_literals;
using testing::Role;
using testing::ScriptedRoom;
namespace host = wire::host;

// Takes the event by value, so a table case passed as an lvalue is copied and keeps its own event
// for later checks. The return value is the handler's wish to leave the room; empty means stay.
std::optional<LeaveRequest> apply(ScriptedRoom& room, wire::HostMessage event) {
    return handle_room_event(*room.state, std::move(event));
}

// Each case starts from a new room with three members, so the expected count is three plus or
// minus the effect of one event. The system lines, the cues and the audio commands are compared
// separately, because an event may touch one and not the others.
TEST(RoomScreenEvents, MembersComeAndGo) {
    struct Case {
        const char* what;
        wire::HostMessage event;
        std::vector<std::string> lines;
        std::vector<std::uint8_t> cues;
        std::size_t members;
        bool forgets;
    };
    std::vector<Case> cases;
    cases.push_back({"a new member", host::PeerJoined{testing::peer(5, "Bea")}, {"Bea has joined"}, {0}, 4, false});
    // A join for an occupied slot replaces what is known of that member: the count stays at 3, and
    // neither a line nor a cue tells of it.
    cases.push_back({"a rejoin updates in place", host::PeerJoined{testing::peer(3, "Luisa", testing::SCREEN)}, {}, {}, 3, false});
    cases.push_back({"a member leaves", host::PeerLeft{3}, {"Luis has left"}, {1}, 2, true});
    // Slot 9 was never in the room, so the line falls back to a general name and no cue plays. The
    // audio side is still told to forget the slot, which is why this case expects true with the
    // count unchanged.
    cases.push_back({"an unknown slot leaves", host::PeerLeft{9}, {"Someone has left"}, {}, 3, true});
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRoom room;
        EXPECT_FALSE(apply(room, c.event));
        EXPECT_EQ(room.system_lines(), c.lines);
        const bool forgot = std::any_of(room.audio_commands->begin(), room.audio_commands->end(), [](const auto& cmd) {
            return std::holds_alternative<audio::ForgetMember>(cmd);
        });
        EXPECT_EQ(forgot, c.forgets);
        EXPECT_EQ(room.cues(), c.cues);
        EXPECT_EQ(room.state->members.size(), c.members);
    }
    // The table only counts members, which an ignored rejoin would also satisfy. This part checks
    // that the new name and the share flag really reached the entry in slot 3.
    ScriptedRoom room;
    apply(room, host::PeerJoined{testing::peer(3, "Luisa", testing::SCREEN)});
    EXPECT_EQ(room.state->members.at(3).name(), "Luisa");
    EXPECT_TRUE(room.state->members.at(3).share);
}

// The quiet window is measured on the steady clock from host_changed_at. Inside it, starts of
// shares and music leave no line and no cue, but the state behind them is still updated.
TEST(RoomScreenEvents, SharesAndMusicKeepQuietForFifteenSecondsAfterAHostChange) {
    ScriptedRoom room;
    room.state->host_changed_at = room.clock->steady_now();
    // 14 s lies inside the window, so both starts that follow must stay silent.
    room.clock->advance(14s);
    apply(room, host::ShareStarted{3, testing::SCREEN});
    apply(room, host::PeerMusic{1, std::string("Radio")});
    EXPECT_TRUE(room.cues().empty());
    EXPECT_TRUE(room.system_lines().empty());
    // Only the start of music is held back. Its stop writes a line even at 14 s, and that line
    // names the member in slot 1.
    apply(room, host::PeerMusic{1, std::nullopt});
    EXPECT_EQ(room.system_lines(), std::vector<std::string>{"Ana stopped sharing music"});
    // The silent start at 14 s did mark slot 3 as sharing. Without this stop, the start at 15 s
    // would count as a repeat and stay silent for the wrong reason.
    apply(room, host::ShareStopped{3});
    // 14 s + 1 s = 15 s exactly: the window has ended at that instant, so the next start is
    // announced.
    room.clock->advance(1s);
    apply(room, host::ShareStarted{3, testing::SCREEN});
    apply(room, host::ShareStarted{3, testing::SCREEN});  // already sharing: silent
    EXPECT_EQ(room.cues(), (std::vector<std::uint8_t>{7, 6}));

    // A watched screen that stops is forgotten locally, with its line.
    watch_screen(*room.state, 3);
    room.sent();
    apply(room, host::ShareStopped{3});
    EXPECT_TRUE(room.state->watched_screens.empty());
    EXPECT_EQ(room.system_lines().back(), "Luis stopped sharing");
}

// Fills the room with state that belongs to the old host, then hands the room to this device. The
// checks cover three things: what is told to the user, what is cleared, and what is sent again to
// the new host.
TEST(RoomScreenEvents, HostChangeRunsInOrderAndAnnouncesAgain) {
    ScriptedRoom room;
    // These values are tied to the old host or to its members. Each must be cleared by the change,
    // since a flag left set would keep the new host from being told, and an old invite or
    // controller would no longer apply.
    room.state->friend_tag_sent = true;
    room.state->own_pictures.last_card_sent = wire::Card{};
    room.state->member_levels[3] = 4;
    room.state->invite_text = "tolvenar://x";
    room.state->muted = true;
    room.state->accepted_controller = 3;
    room.state->controlled_by = 3;
    // One button and one key are held on a remote screen. Dropping control has to release both, or
    // they would stay pressed; hence the two injector records expected below.
    room.state->remote_input.target = ScreenTarget{1};
    room.state->remote_input.held_buttons = {0};
    room.state->remote_input.held_keys = {0x11};
    // A running share is what makes StartShare follow the voice state in the messages sent after
    // the change.
    room.state->screen_share_stop = std::make_unique<testing::FakeShare>();

    // Luis (3) goes, Bea (5) comes, this device (2) becomes the host.
    apply(room, host::HostChanged{2, {testing::peer(2, "Yo"), testing::peer(5, "Bea")}});

    // The new list lacks slot 3 and adds slot 5, yet neither gets a line. Only the departure of
    // the old host and the new role are told, with a single cue.
    EXPECT_EQ(room.system_lines(), (std::vector<std::string>{"Ana has left", "You are now the host"}));
    EXPECT_EQ(room.toast_texts(), std::vector<std::string>{"You are now the host. Earlier invites no longer work"});
    EXPECT_EQ(room.state->host_slot, 2);
    EXPECT_EQ(room.state->members.size(), 2u);
    EXPECT_TRUE(room.state->members.contains(5));
    EXPECT_EQ(room.cues(), std::vector<std::uint8_t>{1});
    EXPECT_FALSE(room.state->friend_tag_sent);
    EXPECT_FALSE(room.state->own_pictures.last_card_sent);
    EXPECT_TRUE(room.state->member_levels.empty());
    EXPECT_FALSE(room.state->invite_text);
    EXPECT_FALSE(room.state->controlled_by);
    EXPECT_FALSE(room.state->remote_input.target);
    EXPECT_EQ(room.injector->records.size(), 2u) << "the held button and key came up";
    // The order counts: the voice state goes first and carries the mute set before the change,
    // then the running share is started again. Nothing else may be sent.
    const auto sent = room.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(std::get<wire::guest::Voice>(room.last_sent[0]).voice.muted);
    EXPECT_TRUE(std::holds_alternative<wire::guest::StartShare>(room.last_sent[1]));
    ASSERT_TRUE(room.state->window_title);
}

// The user is Yo (2) under Ana (1) with Luis (3). Whoever the new host
// lists, the old host is gone at once and the user stays; the end of the
// place held for Ana adds no second line, another member's leaving does.
TEST(RoomScreenEvents, TheOldHostGoesAtAHostChangeAndItsHeldPlaceEndsWithoutASecondLine) {
    struct Case {
        const char* name;
        wire::host::HostChanged event;
        std::vector<std::string> lines;
    };
    // Every event lists slot 1 among the members although that host is gone, so the handler cannot
    // simply copy the list. The last case also sets the merged flag, which adds a third line.
    const Case cases[] = {
        {"Luis hosts and holds Ana's place",
         {3, {testing::peer(1, "Ana"), testing::peer(2, "Yo"), testing::peer(3, "Luis")}},
         {"Ana has left", "Luis is now the host"}},
        {"this device hosts and holds Ana's and Luis's places",
         {2, {testing::peer(2, "Yo"), testing::peer(1, "Ana"), testing::peer(3, "Luis")}},
         {"Ana has left", "You are now the host"}},
        {"this device's part of a split room moves over to Luis",
         {3, {testing::peer(1, "Ana"), testing::peer(2, "Yo"), testing::peer(3, "Luis")}, true},
         {"Ana has left", "Luis is now the host", "The room had split in two and is one again. Luis hosts it now."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRoom room;
        apply(room, c.event);
        EXPECT_EQ(room.system_lines(), c.lines);
        // Only a move between two halves of the room is told as a toast of its own.
        const auto toasts = room.toast_texts();
        // The comparison is on the whole text, so a longer toast that only begins like the line is
        // not counted. In a merge, the last line must also appear as a toast exactly once.
        EXPECT_EQ(std::count(toasts.begin(), toasts.end(), c.lines.back()), c.event.merged ? 1 : 0);
        // The slots are collected in iteration order, so the check expects slot 2 ahead of slot 3
        // as well as the absence of slot 1.
        std::vector<std::uint16_t> slots;
        for (const auto& [slot, view] : room.state->members) slots.push_back(slot);
        EXPECT_EQ(slots, (std::vector<std::uint16_t>{2, 3}));
        // Removing the old host from the member list is not enough: its audio state has to be
        // dropped in the same step, without waiting for a PeerLeft.
        EXPECT_TRUE(std::any_of(room.audio_commands->begin(), room.audio_commands->end(), [](const auto& cmd) {
            const auto* forget = std::get_if<audio::ForgetMember>(&cmd);
            return forget && forget->slot == 1;
        }));

        // A PeerLeft for a slot that is not a member normally writes "Someone has left". Here the
        // lines must not change, so the handler has to tell the end of a held place from an
        // unknown slot.
        apply(room, host::PeerLeft{1});
        EXPECT_EQ(room.system_lines(), c.lines);
        // An ordinary departure after the change is still told, and only this device remains.
        apply(room, host::PeerLeft{3});
        EXPECT_EQ(room.system_lines().back(), "Luis has left");
        EXPECT_EQ(room.state->members.size(), 1u);
    }
}

// Follows chat messages from cleaning to the unread count and the cue. Whether the chat is in view
// depends on the window focus, on watched screens and on the layout, and each part below changes
// one of these.
TEST(RoomScreenEvents, ChatTextsAreCleanedCountedAndCued) {
    ScriptedRoom room;
    room.state->window_focused = true;
    // A control character, a tab and spaces leave nothing after cleaning, so no entry is made at
    // all.
    apply(room, host::Chat{3, "  \x01\t  "});
    EXPECT_TRUE(room.state->chat.empty()) << "nothing left after cleaning";
    // 2,500 characters come in and 2,000 are kept: the text is cut, not refused.
    apply(room, host::Chat{3, std::string(2500, 'a')});
    ASSERT_EQ(room.state->chat.size(), 1u);
    const auto& text = std::get<ChatText>(room.state->chat[0]);
    EXPECT_EQ(text.text.size(), 2000u);
    EXPECT_TRUE(text.proof.room_key);
    EXPECT_EQ(room.state->unread_chat, 0u);
    EXPECT_TRUE(room.cues().empty()) << "in view and focused";

    // Watching a screen with the chat closed: unread and the cue.
    room.state->watched_screens = {3};
    // The window still has the focus, but a watched screen with the chat closed hides the
    // messages. That alone makes the message unread and plays the cue.
    room.state->chat_open = false;
    apply(room, host::Chat{3, "hola"});
    EXPECT_EQ(room.state->unread_chat, 1u);
    EXPECT_EQ(room.cues(), std::vector<std::uint8_t>{10});

    // The narrow layout shows the chat only while its sheet is open.
    room.state->watched_screens.clear();
    room.state->drawn_layout = RoomLayout::Narrow;
    room.clock->advance(3s);
    apply(room, host::Chat{3, "otra"});
    EXPECT_EQ(room.state->unread_chat, 2u);
    // chat_open is still false from the part above, so in the narrow layout it is the open sheet
    // that decides. The count stays at 2: the new message is not added, and the earlier ones are
    // not cleared by the handler.
    room.state->narrow_chat_open = true;
    apply(room, host::Chat{3, "y otra"});
    EXPECT_EQ(room.state->unread_chat, 2u);
}

// A proof arrives separately from its message and is matched by content hash among the newest 40
// chat entries. Seals are kept one per slot, up to MAX_SEALS. Both limits are tested on either
// side of their edge.
TEST(RoomScreenEvents, ProofsFindOnlyTheNewestFortyAndSealsAreBounded) {
    ScriptedRoom room;
    apply(room, host::Chat{3, "firmado"});
    // This hash is used again in the second room, where the same text from the same slot has to
    // yield the same hash for the proof to attach.
    const auto hash = std::get<ChatText>(room.state->chat[0]).proof.content_hash;
    // System lines count towards the forty: one message plus 40 lines makes 41 entries, which puts
    // the message just out of reach. With 39 lines in the second room it is the fortieth and can
    // be found.
    for (int i = 0; i < 40; ++i) room.state->chat.push_system("linea");
    wire::Proof proof{hash, 1, Bytes(64, 1)};
    apply(room, host::PeerProof{3, proof});
    EXPECT_FALSE(std::get<ChatText>(room.state->chat[0]).proof.proof) << "the 41st newest";

    ScriptedRoom near;
    apply(near, host::Chat{3, "firmado"});
    for (int i = 0; i < 39; ++i) near.state->chat.push_system("linea");
    // 63 bytes is one short of the 64 a signature needs. The refusal leaves the entry unmarked, so
    // the full proof sent next can still attach.
    apply(near, host::PeerProof{3, wire::Proof{hash, 1, Bytes(63, 1)}});
    EXPECT_FALSE(std::get<ChatText>(near.state->chat[0]).proof.proof) << "a short signature";
    apply(near, host::PeerProof{3, proof});
    EXPECT_TRUE(std::get<ChatText>(near.state->chat[0]).proof.proof);

    // The sealed part must be exactly 112 bytes, so one byte less and one byte more are both
    // refused.
    for (std::size_t sealed : {111u, 113u}) apply(room, host::PeerSeal{3, wire::Seal{{}, {}, Bytes(sealed)}});
    EXPECT_TRUE(room.state->seals.empty());
    // The slots need not belong to members: seals are stored for slots that are not in the room,
    // which is why their number has to be bounded.
    for (std::uint16_t slot = 0; slot < MAX_SEALS; ++slot) apply(room, host::PeerSeal{slot, wire::Seal{{}, {}, Bytes(112)}});
    apply(room, host::PeerSeal{400, wire::Seal{{}, {}, Bytes(112)}});
    EXPECT_EQ(room.state->seals.size(), MAX_SEALS);
    // The limit applies to new slots only. Slot 7 already has a seal, so a newer one replaces it
    // even though the store is full.
    wire::Seal replaced{{9}, {}, Bytes(112)};
    apply(room, host::PeerSeal{7, replaced});
    EXPECT_EQ(room.state->seals[7].seal.chat_key[0], 9);
}

// A request is judged first by what is stored about the sender and by whether this device asked
// already. The open setting matters only for a stranger.
TEST(RoomScreenEvents, FriendRequestsFollowTheStoredState) {
    const UserId stranger{1}, received{2}, ignored{3}, mutual{4};
    struct Case {
        const char* what;
        UserId from;
        bool open;
        bool asked;
        std::size_t pending;
        std::vector<FriendEventKind> events;
        std::size_t sent;
    };
    // The expected columns are requests left waiting, events raised and messages sent. A mutual
    // friend gets one message in answer; a sender we asked already becomes a friend with nothing
    // more to send, since our own request is out.
    const Case cases[] = {
        {"a stranger, requests open", stranger, true, false, 1, {FriendEventKind::RequestReceived}, 0},
        {"a stranger, requests closed", stranger, false, false, 0, {}, 0},
        {"one who asked us, even closed", received, false, false, 1, {FriendEventKind::RequestReceived}, 0},
        {"an ignored one", ignored, true, false, 0, {}, 0},
        {"a friend: answered at once", mutual, true, false, 0, {FriendEventKind::NowFriends}, 1},
        {"one we asked here", stranger, true, true, 0, {FriendEventKind::NowFriends}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRoom room;
        room.state->own_identity = UserId{9};
        room.state->friend_requests_open = c.open;
        room.state->friend_states = {{received, settings_store::FriendState::Received},
                                     {ignored, settings_store::FriendState::Ignored},
                                     {mutual, settings_store::FriendState::Mutual}};
        // Requests sent are remembered by slot, not by user id, so slot 3 here matches the slot
        // the request below comes from.
        if (c.asked) room.state->friend_requests_sent.insert(3);
        apply(room, host::FriendRequest{3, wire::DeviceId{c.from}});
        EXPECT_EQ(room.state->room_friend_requests.size(), c.pending);
        std::vector<FriendEventKind> kinds;
        for (const auto& e : room.state->friend_events) kinds.push_back(e.kind);
        EXPECT_EQ(kinds, c.events);
        EXPECT_EQ(room.sent().size(), c.sent);
        if (c.asked) {
            EXPECT_EQ(room.toast_texts(), std::vector<std::string>{"Luis and you are now friends"});
        }
    }
}

// A friend tag is computed from a random salt and the user id, and it is sent once for each host.
// The receiving side recognises a stored friend from it and applies that friend's saved volumes.
TEST(FriendTags, AnnouncedOncePerHostAndVolumesOnlyOverUntouchedGains) {
    ScriptedRoom room;
    const UserId own{5};
    room.state->own_identity = own;
    // The second call must send nothing: the first one set the flag that only a host change
    // clears.
    announce_friend_tag(*room.state);
    announce_friend_tag(*room.state);
    const auto tags = room.sent_of<wire::guest::FriendTag>();
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].tag, friend_tag(tags[0].salt, own));
    // The host slot and the members stay the same, yet the event alone makes the tag due again.
    // The new tag must use a fresh salt, so the two cannot be matched by comparing them.
    apply(room, host::HostChanged{1, {testing::peer(1, "Ana"), testing::peer(2, "Yo"), testing::peer(3, "Luis")}});
    announce_friend_tag(*room.state);
    const auto again = room.sent_of<wire::guest::FriendTag>();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0].salt, tags[0].salt);

    // Luis's tag names a friend the user ignores: still recognised.
    const UserId luis{7};
    room.state->friend_states = {{UserId{8}, settings_store::FriendState::Mutual},
                                 {luis, settings_store::FriendState::Ignored}};
    // The saved pair is 0.5 and 1.5. After recognition the voice gain reads 0.5, and two commands
    // tell the audio side.
    room.state->friend_volumes[luis] = FriendGains{0.5f, 1.5f};
    std::array<std::uint8_t, 16> salt{3};
    room.audio_commands->clear();
    apply(room, host::FriendTag{3, salt, friend_tag(salt, luis)});
    EXPECT_EQ(room.state->recognized_friends.at(3), luis);
    EXPECT_EQ(room.state->members.at(3).voice_gain, 0.5f);
    EXPECT_EQ(room.audio_commands->size(), 2u);
    // A second tag of the same friend applies nothing again.
    room.state->members.at(3).voice_gain = 0.8f;
    room.audio_commands->clear();
    apply(room, host::FriendTag{3, salt, friend_tag(salt, luis)});
    EXPECT_EQ(room.state->members.at(3).voice_gain, 0.8f);
    EXPECT_TRUE(room.audio_commands->empty());
}

// Ten events are queued with a Kicked at index 2. The two chats before it are applied, the drain
// stops there, and seven events stay in the channel.
TEST(FrameDriver, ALeaveAnswerStopsTheDrainAtOnce) {
    ScriptedRoom room;
    room.state->stage_focus = StageFocus::camera(3);
    for (int i = 0; i < 10; ++i) {
        wire::HostMessage event = host::Chat{3, "m" + std::to_string(i)};
        if (i == 2) event = host::Kicked{};
        EXPECT_TRUE(room.events.try_send(RoomEvent(std::move(event))));
    }
    const auto leave = room_frame_update(*room.state);
    ASSERT_TRUE(leave);
    EXPECT_EQ(std::get<LeaveWithReason>(*leave).text, "You were removed from the room.");
    EXPECT_EQ(room.state->chat.size(), 2u);
    EXPECT_EQ(room.state->stage_focus, StageFocus::none());
    EXPECT_TRUE(room.state->room_events.try_recv()) << "the rest stays queued";
}

// The same SessionEnded leads to two answers: a guest gets a reason to read, while a host whose
// room was closed for being idle leaves without one.
TEST(FrameDriver, TheSessionsEndIsQuietOnlyForAStoppedHostedRoom) {
    ScriptedRoom guest;
    EXPECT_TRUE(guest.events.try_send(RoomEvent(SessionEnded{})));
    auto leave = room_frame_update(*guest.state);
    ASSERT_TRUE(leave);
    EXPECT_EQ(std::get<LeaveWithReason>(*leave).text, "The connection to the room was lost.");

    ScriptedRoom host(Role::Host);
    // The flag has to be set before the frame runs, because the frame reads it when it handles the
    // end of the session.
    host.hosted->idle_closed->store(true);
    EXPECT_TRUE(host.events.try_send(RoomEvent(SessionEnded{})));
    leave = room_frame_update(*host.state);
    ASSERT_TRUE(leave);
    EXPECT_TRUE(std::holds_alternative<LeaveQuiet>(*leave));
}

// Member 40 is not in the room, so its notice must be dropped without disturbing the others. The
// own notice lands on slot 2, and the device error becomes a toast.
TEST(FrameDriver, TalkingNoticesAndAnIdleFrameAsksNoRepaint) {
    ScriptedRoom room;
    EXPECT_TRUE(room.events.try_send(RoomEvent(AudioNotice(audio::Talking{audio::Own{}, true}))));
    EXPECT_TRUE(room.events.try_send(RoomEvent(AudioNotice(audio::Talking{audio::Member{40}, true}))));
    EXPECT_TRUE(room.events.try_send(RoomEvent(AudioNotice(audio::DeviceError{"sin micro"}))));
    EXPECT_FALSE(room_frame_update(*room.state));
    EXPECT_TRUE(room.state->members.at(2).talking);
    EXPECT_EQ(room.toast_texts(), std::vector<std::string>{"sin micro"});
    // Discards the repaint requests of the first frame, so that the next take holds only what the
    // idle frame asked for.
    room.repaint->take();
    room.clock->advance(3s);
    EXPECT_FALSE(room_frame_update(*room.state));
    EXPECT_TRUE(room.repaint->take().empty());

    // A running share needs regular redraws, so the same idle frame now asks for exactly one
    // repaint in 500 ms.
    room.state->screen_share_stop = std::make_unique<testing::FakeShare>();
    room_frame_update(*room.state);
    EXPECT_EQ(room.repaint->take(), std::vector<std::chrono::nanoseconds>{500ms});
}

TEST(FrameDriver, ResultsWhoseTargetIsGoneAreDropped) {
    ScriptedRoom room;
    // Only picture 4 is waiting. The finished picture 9 has no entry to go to and must not be
    // uploaded, while the failure of 4 removes its entry and shows the reason.
    room.state->pending_pictures.push_back(PendingPicture{4, {}, {}});
    EXPECT_TRUE(room.state->job_results_tx.try_send(PicturePrepared{9, PreparedPicture{Bytes{1}, gui::Picture{1, 1, {0, 0, 0, 255}}}}));
    EXPECT_TRUE(room.state->job_results_tx.try_send(ChatPictureDecoded{12, gui::Picture{1, 1, {0, 0, 0, 255}}}));
    // A report that ended without an error says nothing, so the only toast left is the one for the
    // picture.
    EXPECT_TRUE(room.state->job_results_tx.try_send(ReportOutcome{std::nullopt}));
    EXPECT_TRUE(room.state->job_results_tx.try_send(PicturePrepared{4, std::string("roto")}));
    room_frame_update(*room.state);
    EXPECT_TRUE(room.uploads->empty());
    EXPECT_TRUE(room.state->pending_pictures.empty());
    EXPECT_EQ(room.toast_texts(), std::vector<std::string>{"The image could not be sent: roto"});
}

// Of three files read, only the one with contents becomes an offer. An empty file gets the toast
// about the size limits, and a failed read passes its error text on.
TEST(FrameDriver, FileOffersStayWithinTheirLimits) {
    ScriptedRoom room;
    EXPECT_TRUE(room.state->job_results_tx.try_send(FileRead{"vacio.txt", Bytes{}}));
    EXPECT_TRUE(room.state->job_results_tx.try_send(FileRead{"roto.txt", std::string("Permission denied")}));
    EXPECT_TRUE(room.state->job_results_tx.try_send(FileRead{"nota.txt", Bytes{1, 2, 3}}));
    room_frame_update(*room.state);
    const auto toasts = room.toast_texts();
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_NE(toasts[0].find("100 MB"), std::string::npos);
    EXPECT_EQ(toasts[1], "The file could not be sent: Permission denied");
    const auto offers = room.sent_of<wire::guest::FileOffer>();
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].size, 3u);
    // The offer must be registered under the token that was sent, or a request for the file could
    // not be matched to its contents.
    ASSERT_TRUE(transfer::find_active_transfer(transfer::token_halves(offers[0].token)));
    // The own offer is the first chat entry, so the two refused files left nothing in the chat.
    const auto& own = std::get<ChatFile>(room.state->chat[0]);
    EXPECT_EQ(own.download.stage, DownloadStage::OwnOffer);
    EXPECT_EQ(own.author_slot, 2);
    // The registry is shared by the whole process, so the offer made here is removed before other
    // tests run.
    transfer::clear_transfer_registry();
}

// The file worker's refusal of a file that grew past the limit comes back
// as a run-time message, shown in the user's language.
TEST(FrameDriver, AFileReadErrorShowsInTheUsersLanguage) {
    ScriptedRoom room;
    tolvenar::testing::TempDir folder;
    const std::filesystem::path grown = folder.path() / "grande.bin";
    { std::ofstream{grown}; }
    std::filesystem::resize_file(grown, OFFERED_FILE_LIMIT + 1);  // sparse: nothing is written
    // Runs on the test's own thread without a repaint sink, so the result is already queued when
    // the call returns.
    read_file_job(grown, "grande.bin", room.state->job_results_tx, nullptr);
    // The language changes after the job has stored its message. The Spanish toast therefore shows
    // that the text is translated when displayed, not when the file is read.
    i18n::set_current_language(Language::Es);
    room_frame_update(*room.state);
    i18n::set_current_language(Language::En);
    EXPECT_EQ(room.toast_texts(),
              std::vector<std::string>{"No se pudo enviar el archivo: los archivos pueden ocupar hasta 100 MB"});
    EXPECT_TRUE(room.sent_of<wire::guest::FileOffer>().empty());
}

}  // namespace
}  // namespace tolvenar::room_screen
