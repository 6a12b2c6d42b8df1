/*
 * Checks the order of the program list, the scan's time limit and what a choice or a refresh does
 * to the dialog. The plain tests call the functions directly, with a oneshot channel in place of a
 * running scan; the ListenWindow tests draw frames and press buttons. The scan's limit is measured
 * on the scripted room's clock, which the tests advance by hand, so they reach it without waiting.
 */
#include "audio/test_support.h"
#include "i18n/i18n.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/dialogs/listen.h"
#include "room_screen/dialogs/room_dialogs.h"
#include "room_screen/room_test_support.h"
#include "widgets/headless_gui.h"

#include <signal.h>

namespace tolvenar::room_screen {
namespace {

using testing::ScriptedRoom;

// The playing "Reproductor" leads although its name sorts last. Among the silent ones a plain byte
// comparison would put "Reproductor" before "arpa2" and "bajo", as capitals come first in ASCII;
// comparing in lower case puts it at the end.
TEST(ListenTogether, PlayingProgramsComeFirstThenByLowerCaseName) {
    std::vector<audio::SoundProgram> programs = {
        {"bajo", 10, false}, {"Reproductor", 11, false}, {"Arpa", 12, false},
        {"Reproductor", 13, true}, {"arpa2", 14, false}, {"Arpa", 15, false},
    };
    audio::sort_sound_programs(programs);
    std::vector<std::pair<std::string, std::uint32_t>> order;
    for (const auto& p : programs) order.emplace_back(p.name, p.process_id);
    const std::vector<std::pair<std::string, std::uint32_t>> expected = {
        {"Reproductor", 13}, {"Arpa", 12}, {"Arpa", 15}, {"arpa2", 14}, {"bajo", 10}, {"Reproductor", 11}};
    EXPECT_EQ(order, expected);
}

TEST(ListenTogether, AScanThatDoesNotAnswerInTimeOpensAnEmptyList) {
    ScriptedRoom room;
    // The sender is held but stays silent, which keeps the scan pending until the clock moves.
    auto [tx, rx] = task::make_oneshot<std::vector<audio::SoundProgram>>();
    room.state->music_scan = MusicScan{std::move(rx), room.state->now()};
    take_sound_program_scan(*room.state);
    EXPECT_FALSE(room.state->listen_dialog);
    // Reaching the limit exactly is enough; it need not be exceeded.
    room.clock->advance(SOUND_SCAN_LIMIT);
    take_sound_program_scan(*room.state);
    ASSERT_TRUE(room.state->listen_dialog);
    EXPECT_TRUE(room.state->listen_dialog->empty());
    EXPECT_FALSE(room.state->music_scan);
    // An answer in time opens the sorted list.
    auto [tx2, rx2] = task::make_oneshot<std::vector<audio::SoundProgram>>();
    room.state->music_scan = MusicScan{std::move(rx2), room.state->now()};
    // Sent in the wrong order on purpose: the playing "a" at the front shows that taking the
    // answer also sorts it.
    ASSERT_TRUE(tx2.send({{"b", 1, false}, {"a", 2, true}}));
    take_sound_program_scan(*room.state);
    ASSERT_EQ(room.state->listen_dialog->size(), 2u);
    EXPECT_EQ(room.state->listen_dialog->front().name, "a");
}

TEST(ListenTogether, AProgramThatExitedGivesTheErrorAndTellsTheRoomNothing) {
    ScriptedRoom room;
    room.sent();
    // This process id is far above the largest that Linux hands out yet still positive as a pid_t,
    // so the existence check finds no such process.
    share_program_sound(*room.state, audio::SoundProgram{"Reproductor", 0x7ffffff0, true});
    EXPECT_FALSE(room.state->music_share);
    EXPECT_TRUE(room.sent_of<wire::guest::Music>().empty());
    EXPECT_EQ(room.toast_texts(), std::vector<std::string>{"The music could not be shared: the program has closed"});
    // In every language, the reason too.
    i18n::set_current_language(i18n::Language::Es);
    room.state->toasts.items.clear();
    share_program_sound(*room.state, audio::SoundProgram{"Reproductor", 0x7ffffff0, true});
    // The language is shared by the whole process, so it is put back before the assertions; a
    // failed ASSERT would otherwise leave later tests in Spanish.
    i18n::set_current_language(i18n::Language::En);
    ASSERT_EQ(room.toast_texts().size(), 1u);
    EXPECT_NE(room.toast_texts()[0].find("el programa se ha cerrado"), std::string::npos) << room.toast_texts()[0];
}

class ListenWindow : public widgets::testing::HeadlessGui {
protected:
    void draw() {
        frame([&] { room_dialogs_ui(*room.state, *context); });
    }
    ScriptedRoom room;
};

TEST_F(ListenWindow, AChoiceMadeWhileARefreshRunsKeepsTheDialogClosed) {
    room.state->listen_dialog = std::vector<audio::SoundProgram>{{"Reproductor", 0x7ffffff0, true}};
    auto [answer, scan] = task::make_oneshot<std::vector<audio::SoundProgram>>();
    room.state->music_scan = MusicScan{std::move(scan), room.state->now()};
    for (int i = 0; i < 3; ++i) draw();
    const auto share = dialogs::drawn_button("escuchar-compartir");
    ASSERT_TRUE(share);
    const ImVec2 at = share->centre();
    // A click takes two frames here, one with the pointer down and one with it up, because an
    // ImGui button normally fires on the release.
    pointer(at, true);
    draw();
    pointer(at, false);
    draw();
    // The chosen program does not exist, so the sharing is refused, but the dialog closes all the
    // same.
    ASSERT_FALSE(room.state->listen_dialog);
    // The refresh answers late, or not at all: the dialog stays closed.
    (void)answer.send({{"Otro", 20, true}});
    for (int i = 0; i < 2; ++i) draw();
    // Passing the limit covers the second way a forgotten scan could reopen the dialog, with an
    // empty list instead of a late answer.
    room.clock->advance(SOUND_SCAN_LIMIT);
    draw();
    EXPECT_FALSE(room.state->listen_dialog);
    EXPECT_FALSE(room.state->music_scan);
}

TEST_F(ListenWindow, ARefreshAgainstAStalledServerEmptiesTheListAtTheBoundWhileTheWindowDraws) {
    // A server of the test's own, stopped: the scan waits on it for ever.
    audio::test::PrivatePulseServer server;
    ASSERT_TRUE(server.ready());
    // Set before the refresh is pressed, so that the scan's client connects to this server and not
    // to the user's own.
    setenv("PULSE_SERVER", server.server().c_str(), 1);
    // A stopped process keeps its socket but answers nothing, so the client waits instead of
    // getting a refused connection.
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    room.state->listen_dialog = std::vector<audio::SoundProgram>{{"Reproductor", 10, true}};
    for (int i = 0; i < 3; ++i) draw();
    const auto refresh = dialogs::drawn_button("escuchar-actualizar");
    ASSERT_TRUE(refresh);
    const ImVec2 at = refresh->centre();
    pointer(at, true);
    draw();
    pointer(at, false);
    draw();
    ASSERT_TRUE(room.state->music_scan);

    // Frames go on while the scan waits; the old list stays, its refresh busy.
    room.clock->advance(SOUND_SCAN_LIMIT - std::chrono::milliseconds(1));
    for (int i = 0; i < 3; ++i) draw();
    ASSERT_TRUE(room.state->listen_dialog);
    EXPECT_EQ(room.state->listen_dialog->size(), 1u);
    EXPECT_FALSE(dialogs::drawn_button("escuchar-actualizar")->enabled);
    // The last millisecond brings the elapsed time exactly to the limit, and a single frame then
    // replaces the old list with an empty one.
    room.clock->advance(std::chrono::milliseconds(1));
    draw();
    ASSERT_TRUE(room.state->listen_dialog);
    EXPECT_TRUE(room.state->listen_dialog->empty());
    EXPECT_FALSE(room.state->music_scan);
    // The scan let go ends by itself once the server is gone.
    server.stop();
}

}  // namespace
}  // namespace tolvenar::room_screen
