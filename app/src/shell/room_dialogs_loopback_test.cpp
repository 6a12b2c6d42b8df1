// The room dialogs in real calls on loopback: this process in the room as
// the real client is, harness processes as the other members, and what the
// dialogs start seen at the other end.
#include "audio/test_support.h"
#include "call/harness_test_support.h"
#include "call/hosting.h"
#include "room_screen/callbar/call_controls.h"
#include "room_screen/camera_controls.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/dialogs/room_dialogs.h"
#include "room_screen/dialogs/share_choice.h"
#include "room_screen/loopback_room.h"
#include "room_screen/media_services.h"
#include "session/session.h"
#include "shell/app.h"
#include "video/share.h"
#include "video/x11_test_support.h"
#include "widgets/headless_gui.h"

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <set>

namespace tolvenar::shell {
namespace {

using namespace call::harness;
using namespace room_screen;
using room_screen::testing::LoopbackRoom;

// Reads lines until each prefix has started one of them, in any order.
bool read_each(netlab::Child& child, std::set<std::string> prefixes) {
    // One deadline covers the whole set, not each line, so a child that keeps printing unrelated
    // lines still can't hold the test beyond GUARD. Once the time is used up nothing more is read,
    // and the failure names the first prefix still missing, in the set's sorted order.
    const auto deadline = std::chrono::steady_clock::now() + GUARD;
    while (!prefixes.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto line = left.count() > 0 ? child.read_line(left) : std::nullopt;
        if (!line) {
            ADD_FAILURE() << "never read " << *prefixes.begin();
            return false;
        }
        // The match counts only at the start of the line, and one line strikes out every prefix it
        // begins with. A prefix that ends in a space after the slot keeps slot 1 from matching
        // "music-audio 12 ". Lines that match nothing are dropped, so a later read can't find
        // them.
        std::erase_if(prefixes, [&](const std::string& prefix) { return line->rfind(prefix, 0) == 0; });
    }
    return true;
}

// Joins a headless GUI to a live loopback call: the dialogs are drawn from the room's own state,
// presses change that state, and the room is then driven until the other members have answered.
class DialogsInACall : public widgets::testing::HeadlessGui {
protected:
    void draw() {
        frame([&] { room_dialogs_ui(*room().state, *context); });
    }
    // A failed ASSERT here returns from press alone and the calling test runs on, so callers check
    // what the press should have changed. The button is looked up by its mark among those drawn,
    // hence the frames first, and the click draws further frames so that the dialog can react to
    // it.
    void press(std::string_view mark) {
        // Auto-sized layers settle over a frame or two before their buttons stay put.
        for (int i = 0; i < 3; ++i) draw();
        const auto button = dialogs::drawn_button(mark);
        ASSERT_TRUE(button) << mark;
        ASSERT_TRUE(button->enabled) << mark;
        click(button->centre(), [&] { draw(); });
    }
    // This process hosts the room on loopback as "Ana"; its invite.
    std::optional<std::string> host_here() {
        net::RelaySettings settings;
        settings.relay = net::NoRelay{};
        auto hosting = room().runtime.block_on(
            call::host_and_attach(std::nullopt, std::move(settings), false, wire::Profile{"Ana", std::nullopt}, {}));
        if (!hosting) {
            ADD_FAILURE() << to_text(hosting.error());
            return std::nullopt;
        }
        // Taken before release_value() gives the hosting away, because the address wait and the
        // invite below still need the room.
        const auto hosted = hosting->hosted.room;
        room().begin(link_call(hosting.release_value()));
        // The invite is written once the address is ready. If the watched value can no longer
        // change before that, there is no invite and the caller's ASSERT stops the test.
        auto ready = hosted->address_ready;
        while (!ready.get())
            if (!room().runtime.block_on(ready.changed())) return std::nullopt;
        return session::room_invite_text(*hosted);
    }
    // The App's leave: the call out of the state, then its goodbye.
    void leave_as_the_app() {
        // Blocks until the goodbye is done, so what the other members print about it can be
        // expected straight afterwards.
        room().runtime.block_on(close_room_session(leave_call_cleanup(*room().state)));
    }
    // Needs a call in the state: a test that wants the slot after leaving has to keep the text
    // beforehand.
    std::string own_slot_text() const { return std::to_string(room().state->call->own_slot); }

    LoopbackRoom& room() { return *loopback; }
    const LoopbackRoom& room() const { return *loopback; }

    // Optional so that a test can replace the room with a fresh one by emplace(), which ends the
    // old one first. References into the old state don't survive that.
    std::optional<LoopbackRoom> loopback{std::in_place};
};

TEST_F(DialogsInACall, AWindowChosenInTheShareDialogIsSeenByTheOthers) {
    auto server = video::test::start_test_server();
    ASSERT_TRUE(server);
    video::test::TestClient client(server->display());
    ASSERT_TRUE(client.ok());
    client.create_window({.x = 100, .y = 80, .width = 640, .height = 360, .title = "Pizarra"});
    // Waits until the X server has handled the window's creation; the capture uses a connection of
    // its own and could otherwise list the windows too early.
    XSync(client.display(), False);

    auto host = start({ROOM_HARNESS_PATH, "host", "--name", "Bea"});
    ASSERT_TRUE(host);
    auto invite = host_invite_and_slot(*host);
    ASSERT_TRUE(invite);
    ASSERT_TRUE(room().join(invite->first, "Yo"));
    RoomScreenState& state = *room().state;
    video::ShareServices media = video::default_share_services();
    // Capture looks at the test's X server, where the window made above is, instead of the default
    // display.
    media.capture = video::x11_capture_backend(server->display());
    // Sources read on their own thread ask for a repaint, as the App's do.
    state.share_services = video_share_services(
        media, video::MediaOutlets{state.call->audio_out, state.call->video_out, state.call->link_quality},
        room().repaint);

    open_share_dialog(state);
    ASSERT_TRUE(room().drive_until([&] { return state.share_dialog.open; }));
    choose_share_tab(state.share_dialog, 1);
    const auto chosen = chosen_share_source(state.share_dialog);
    // An index into the dialog's sources, empty when nothing is chosen, so it is checked before it
    // is used.
    ASSERT_TRUE(chosen);
    EXPECT_EQ(state.share_dialog.sources[*chosen].title, "Pizarra");
    EXPECT_EQ(state.share_dialog.sources[*chosen].width, 640u);
    EXPECT_EQ(state.share_dialog.sources[*chosen].height, 360u);
    press("compartir-empezar");
    EXPECT_FALSE(state.share_dialog.open);
    // Ends on either outcome: the share is running, or nothing is pending any more because it
    // failed to start. The next line tells the two apart and prints the room's lines, instead of
    // waiting out the guard on a failure.
    ASSERT_TRUE(room().drive_until([&] { return state.screen_share_stop || !state.pending_share; }));
    ASSERT_TRUE(state.screen_share_stop) << ::testing::PrintToString(room().lines());
    EXPECT_TRUE(read_line_equal(*host, "share-started " + own_slot_text() + " 640x360"));

    // The capture ends before its X server does.
    state.screen_share_stop.reset();
    host->close_stdin();
    EXPECT_EQ(host->wait(GUARD), 0);
}

TEST_F(DialogsInACall, AProgramChosenToListenTogetherIsHeardAsMusic) {
    TOLVENAR_REQUIRE_PULSE();
    audio::test::ScopedNullSink sink;
    ASSERT_TRUE(sink.ok());
    const auto dir = std::filesystem::temp_directory_path() / audio::test::unique_name("tolvenar-escuchar");
    std::filesystem::create_directories(dir);
    const std::string tone = (dir / "tono.wav").string();
    // A 60-second stereo tone at 440 Hz, so there is sound to hear for as long as the test
    // listens; the player is stopped by a signal at the end.
    ASSERT_TRUE(audio::test::run_program(
        {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "60", "sine", "440", "vol", "0.3"}));
    auto player = netlab::Child::spawn({"paplay", "--device=" + sink.name(), tone});
    ASSERT_TRUE(player) << player.error().text;

    auto host = start({ROOM_HARNESS_PATH, "host", "--name", "Bea"});
    ASSERT_TRUE(host);
    auto invite = host_invite_and_slot(*host);
    ASSERT_TRUE(invite);
    ASSERT_TRUE(room().join(invite->first, "Yo"));
    // The list is filled by hand with the player's own process id, so it doesn't depend on what
    // else is making sound on the machine.
    room().state->listen_dialog = std::vector<audio::SoundProgram>{
        {"Reproductor", static_cast<std::uint32_t>(player->pid()), true}};
    press("escuchar-compartir");
    EXPECT_FALSE(room().state->listen_dialog);
    ASSERT_TRUE(room().state->music_share);
    EXPECT_EQ(room().state->music_share->app, "Reproductor");
    // The others hear the name and the program's sound as music.
    EXPECT_TRUE(read_each(*host, {"music " + own_slot_text() + " Reproductor", "music-audio " + own_slot_text() + " "}));

    // The share ends while the program it listens to is still alive.
    room().state->music_share.reset();
    player->send_signal(SIGTERM);
    player->wait(GUARD);
    host->close_stdin();
    EXPECT_EQ(host->wait(GUARD), 0);
    // With an error code the removal doesn't throw, so a leftover folder can't fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// Runs the same departure twice, each in a new room: with "leave" the room passes to the next
// member, with "close for everyone" it ends for both guests.
TEST_F(DialogsInACall, TheHostsLeaveChoiceReachesEveryMember) {
    struct Row {
        const char* name;
        const char* button;
        bool closes;
    };
    const Row rows[] = {{"leave", "salir-dejar", false}, {"close for everyone", "salir-cerrar-para-todos", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        loopback.emplace();
        auto invite = host_here();
        ASSERT_TRUE(invite);
        // Bea has to be in before Cai starts: the order of joining makes her next in line, which
        // the "host" line expected from Cai relies on.
        auto bea = joined(start({ROOM_HARNESS_PATH, "join", *invite, "Bea"}));
        ASSERT_TRUE(bea);
        auto cai = joined(start({ROOM_HARNESS_PATH, "join", *invite, "Cai"}));
        ASSERT_TRUE(cai);
        RoomScreenState& state = *room().state;
        ASSERT_TRUE(room().drive_until([&] { return state.members.size() == 3; }));
        // A line sent after both came in reaches them after the successor order.
        send_command(state.call, wire::guest::Chat{"orden lista"});
        for (Member* member : {&*bea, &*cai})
            ASSERT_TRUE(read_line_equal(member->process, "chat " + own_slot_text() + " orden lista"));

        RoomUiOutcome outcome;
        // For a host the click only raises the prompt; leave_now stays false until a button in it
        // is pressed.
        click_leave(state, outcome);
        EXPECT_FALSE(outcome.leave_now);
        ASSERT_TRUE(state.leave_prompt);
        press(row.button);
        // The press leaves its answer in the state; this step carries it into the outcome, which
        // is where leave_now is read.
        keep_leave_confirmed(state, outcome);
        ASSERT_TRUE(outcome.leave_now);
        EXPECT_EQ(state.close_for_everyone, row.closes);
        leave_as_the_app();

        if (row.closes) {
            for (Member* member : {&*bea, &*cai}) EXPECT_TRUE(read_line_equal(member->process, "room-closed"));
        } else {
            // A guest's session takes HostLeaving itself: its member hears the
            // room move to the next in line.
            EXPECT_TRUE(read_line_equal(cai->process, "reconnecting"));
            // Cai is the one asked because Bea takes the room over herself.
            EXPECT_TRUE(read_line_equal(cai->process, "host " + bea->slot));
        }
        for (Member* member : {&*bea, &*cai}) {
            member->process.close_stdin();
            EXPECT_EQ(member->process.wait(GUARD), 0);
        }
    }
}

// The counterpart of the host's case: the same click sets leave_now at once and raises no prompt,
// since a guest has no room to hand on or close.
TEST_F(DialogsInACall, AGuestLeavesAtOnce) {
    auto host = start({ROOM_HARNESS_PATH, "host", "--name", "Bea"});
    ASSERT_TRUE(host);
    auto invite = host_invite_and_slot(*host);
    ASSERT_TRUE(invite);
    ASSERT_TRUE(room().join(invite->first, "Yo"));
    auto cai = joined(start({ROOM_HARNESS_PATH, "join", invite->first, "Cai"}));
    ASSERT_TRUE(cai);
    ASSERT_TRUE(room().drive_until([&] { return room().state->members.size() == 3; }));
    // Kept now because leaving takes the call, and the slot with it, out of the state.
    const std::string slot = own_slot_text();

    RoomUiOutcome outcome;
    click_leave(*room().state, outcome);
    EXPECT_TRUE(outcome.leave_now);
    EXPECT_FALSE(room().state->leave_prompt);
    leave_as_the_app();
    EXPECT_TRUE(read_line_equal(*host, "left " + slot));

    // Cai ends before the host does, while the room still stands.
    cai->process.close_stdin();
    EXPECT_EQ(cai->process.wait(GUARD), 0);
    host->close_stdin();
    EXPECT_EQ(host->wait(GUARD), 0);
}

}  // namespace
}  // namespace tolvenar::shell
