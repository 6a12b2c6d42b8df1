/*
 * Checks how the list of sound programs is sorted, how a scan ends by answer or by time-out, and
 * what sharing does when the program is gone. The scan test calls take_sound_program_scan by hand
 * and moves the room's clock itself, so it never really waits.
 */
#include "room/dialogs/listen.h"
#include "room/room_test_support.h"

namespace tolvenar::room {
namespace {

using testing::ScriptedRoom;

TEST(ListenTogether, PlayingProgramsComeFirstThenByLowerCaseName) {
    std::vector<audio::SoundProgram> programs = {
        {"bajo", 10, false}, {"Reproductor", 11, false}, {"Arpa", 12, false},
        {"Reproductor", 13, true}, {"arpa2", 14, false}, {"Arpa", 15, false},
    };
    audio::sort_sound_programs(programs);
    std::vector<std::pair<std::string, std::uint32_t>> order;
    for (const auto& p : programs) order.emplace_back(p.name, p.process_id);
    // Lower case decides: by plain bytes "Reproductor" would come before "arpa2" and "bajo". The
    // two "Arpa" tie and come as 12, then 15, which is also their input order.
    const std::vector<std::pair<std::string, std::uint32_t>> expected = {
        {"Reproductor", 13}, {"Arpa", 12}, {"Arpa", 15}, {"arpa2", 14}, {"bajo", 10}, {"Reproductor", 11}};
    EXPECT_EQ(order, expected);
}

TEST(ListenTogether, AScanThatDoesNotAnswerInTimeOpensAnEmptyList) {
    ScriptedRoom room;
    auto [tx, rx] = task::make_oneshot<std::vector<audio::SoundProgram>>();
    room.state->music_scan = MusicScan{std::move(rx), room.state->now()};
    // No time has passed and tx is still held, so the scan goes on waiting.
    take_sound_program_scan(*room.state);
    EXPECT_FALSE(room.state->listen_dialog);
    room.clock->advance(SOUND_SCAN_LIMIT);
    take_sound_program_scan(*room.state);
    ASSERT_TRUE(room.state->listen_dialog);
    EXPECT_TRUE(room.state->listen_dialog->empty());
    EXPECT_FALSE(room.state->music_scan);
    // An answer in time opens the sorted list.
    auto [tx2, rx2] = task::make_oneshot<std::vector<audio::SoundProgram>>();
    room.state->music_scan = MusicScan{std::move(rx2), room.state->now()};
    ASSERT_TRUE(tx2.send({{"b", 1, false}, {"a", 2, true}}));
    take_sound_program_scan(*room.state);
    ASSERT_EQ(room.state->listen_dialog->size(), 2u);
    EXPECT_EQ(room.state->listen_dialog->front().name, "a");
}

TEST(ListenTogether, AProgramThatExitedGivesTheErrorAndTellsTheRoomNothing) {
    ScriptedRoom room;
    room.sent();
    // The process id lies far above the highest that Linux gives out, so no program can have it.
    share_program_sound(*room.state, audio::SoundProgram{"Reproductor", 0x7ffffff0, true});
    EXPECT_FALSE(room.state->music_share);
    EXPECT_TRUE(room.sent_of<wire::guest::Music>().empty());
    ASSERT_EQ(room.toast_texts().size(), 1u);
    // Just the start is compared; what follows the colon is left open.
    EXPECT_EQ(room.toast_texts()[0].rfind("The music could not be shared: ", 0), 0u);
}

}  // namespace
}  // namespace tolvenar::room
