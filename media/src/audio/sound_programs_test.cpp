/*
 * Checks the naming, merging and sorting rules on fixed data, then the whole scan against a
 * private sound server with real client processes. The fixture starts that server, points
 * PULSE_SERVER at it, makes a tone file, and ends the players afterwards. Since players connect in
 * their own time, the tests repeat the scan until enough programs appear. Tests of the threaded
 * scan learn through a shared Finished that the detached thread is done, and pass made-up times to
 * take_sound_programs instead of waiting for the limit.
 */
#include "audio/sound_programs.h"

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>

#include "audio/test_support.h"

namespace tolvenar::audio {
namespace {

using namespace std::chrono_literals;

// Each table row is one case, and its name is added to the message when an expectation fails.
TEST(SoundProgramNames, BaseNameAndCleanUp) {
    struct Row {
        const char* name;
        const char* path;
        const char* base;
    } bases[] = {
        {"windows path", "C:\\Apps\\Foo.EXE", "foo"},
        {"unix path", "/usr/bin/paplay", "paplay"},
        {"mixed case kept as text", "/opt/Mü/ÄPP.Exe", "äpp"},
        {"only the extension", "C:\\Apps\\.exe", ""},
        {"exe not at the end", "/x/player.exe.old", "player.exe.old"},
        {"no slash at all", "Game.exe", "game"},
        {"too short for the extension", "exe", "exe"},
    };
    for (const Row& row : bases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(exe_base_name(row.path), row.base);
    }

    // Twelve characters over the limit of 48.
    const std::string sixty(60, 'x');
    // In the row that counts characters, 30 "a", one folded space, three "é" and 14 "b" make 48
    // characters in 51 bytes; a limit in bytes would keep fewer "b".
    struct CleanRow {
        const char* name;
        std::string text;
        std::optional<std::string> clean;
    } cleans[] = {
        {"symbols and spaces", " Music\xe2\x84\xa2  Player\xc2\xae ", "Music Player"},
        {"cut to 48 characters", sixty, std::string(48, 'x')},
        {"cut counts characters, not bytes", std::string(30, 'a') + std::string(60, ' ') + "\xc3\xa9\xc3\xa9\xc3\xa9" +
                                                 std::string(20, 'b'),
         std::string(30, 'a') + " " + "\xc3\xa9\xc3\xa9\xc3\xa9" + std::string(14, 'b')},
        {"control characters", "A\x01p\x7fp\xc2\x85", "App"},
        {"tabs and line breaks fold", "A\t\tB\nC", "A B C"},
        {"nothing left", "\xc2\xa9 \xc2\xae\t", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const CleanRow& row : cleans) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(clean_app_name(row.text), row.clean);
    }
}

TEST(SoundPrograms, SinkInputsBecomeOneEntryPerProgram) {
    constexpr std::uint32_t SINK = 4;
    constexpr pid_t OWN = 100;
    // A name of its own keeps runs at the same time from reading each other's entries.
    const std::filesystem::path apps = std::filesystem::temp_directory_path() / test::unique_name("tolvenar-apps");
    // The subfolder checks that entries are found below the top folder too.
    std::filesystem::create_directories(apps / "sub");
    // The blanks around the name are trimmed when the entry is read and the "™" goes in the
    // clean-up, which leaves "Reproductor". The %U after the program must not spoil the match.
    std::ofstream(apps / "sub" / "tool206.desktop") << "[Desktop Entry]\nName= Reproductor\xe2\x84\xa2 \n"
                                                       "Exec=/usr/lib/Tool206.exe %U\n";
    // This entry does match the executable of 207, but its name trims to nothing, so the stream's
    // name has to be used.
    std::ofstream(apps / "blank.desktop") << "[Desktop Entry]\nName=  \nExec=/usr/lib/Tool207.exe\n";
    const std::vector<SinkInputFacts> inputs = {
        {200, SINK, true, "Player", ""},          // paused stream of 200
        {200, SINK, false, "Player", ""},         // its playing stream: 200 becomes active
        {201, SINK, false, "", ""},               // no name: the file's
        {202, SINK, false, "Bell", "event"},      // a system sound
        {OWN, SINK, false, "Tolvenar", ""},       // this program
        {203, SINK + 1, false, "Elsewhere", ""},  // another output
        {std::nullopt, SINK, false, "Nobody", ""},
        {204, SINK, false, "Hidden", ""},        // its path cannot be read
        {205, SINK, true, "\xe2\x84\xa2", ""},  // nothing left of its name
        {206, SINK, false, "stream name", ""},   // its desktop entry names it first
        {207, SINK, false, "Seven", ""},         // a blank entry names nothing
    };
    // Stands in for the lookup under /proc, so no real processes are needed. 204 plays a process
    // whose link can't be read.
    const auto path = [](pid_t pid) -> std::optional<std::string> {
        if (pid == 204) return std::nullopt;
        return "/usr/lib/Tool" + std::to_string(pid) + ".exe";
    };
    // In the order of the inputs. 201 has neither entry nor stream name, so /usr/lib/Tool201.exe
    // gives "tool201".
    const std::vector<SoundProgram> want = {
        {"Player", 200, true}, {"tool201", 201, true}, {"Reproductor", 206, true}, {"Seven", 207, true}};
    EXPECT_EQ(programs_from_sink_inputs(inputs, SINK, OWN, path, {apps}), want);
    // A failed clean-up must not throw out of the test.
    std::error_code ignored;
    std::filesystem::remove_all(apps, ignored);
}

TEST(SoundPrograms, SortedActiveFirstThenByLowerCaseName) {
    std::vector<SoundProgram> programs = {
        {"zeta", 1, false}, {"Beta", 2, true}, {"alpha", 3, false}, {"alphabet", 4, false},
        {"ALPHA", 5, false}, {"beta", 6, true},
    };
    sort_sound_programs(programs);
    std::vector<std::uint32_t> order;
    for (const SoundProgram& p : programs) order.push_back(p.process_id);
    // 2 and 6 are active and share the key "beta", so they keep their order. 3 and 5 tie on
    // "alpha" likewise; "alphabet" follows as the longer one, and "zeta" comes last.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 6, 3, 5, 4, 1}));
}

// Starts a program with the sound server of the test's own.
pid_t spawn_with_server(std::vector<std::string> argv, const std::string& server) {
    // This is the child's whole environment; nothing is inherited from the test's own.
    std::vector<std::string> env{"PULSE_SERVER=" + server, "PATH=/usr/bin:/bin", "HOME=/tmp", "LC_ALL=C.UTF-8"};
    // These point into the strings of `argv` and `env`, which must stay unchanged until the spawn
    // call returns.
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns an error number instead of setting errno. The 0 given back then fails
    // the callers' check for a pid above 0.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return 0;
    return pid;
}

// Set by the scan's thread when it is done; shared, as a thread let go may
// outlive the test's frame.
struct Finished {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};
// The returned function holds its own reference, so the flag and its mutex live as long as the
// scan's thread may call it.
std::function<void()> signal_of(const std::shared_ptr<Finished>& finished) {
    return [finished] {
        {
            std::lock_guard lock(finished->mutex);
            finished->done = true;
        }
        finished->changed.notify_all();
    };
}
// The predicate is tested before waiting, so a signal that came earlier isn't lost. False means
// that 60 seconds passed without one.
bool wait_for(Finished& finished) {
    std::unique_lock lock(finished.mutex);
    return finished.changed.wait_for(lock, std::chrono::seconds(60), [&] { return finished.done; });
}

// A child with one playback stream that stays corked: a program that has
// its sound open but plays nothing. It runs until it is ended.
pid_t corked_client(const std::string& server, const char* name) {
    // The parent returns at once with the child's pid, or -1 if the fork failed; all that follows
    // runs in the child.
    const pid_t pid = fork();
    if (pid != 0) return pid;
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), name);
    // _exit leaves without running the exit handlers and buffered output copied from the test
    // process.
    if (!loop || !context || pa_context_connect(context, server.c_str(), PA_CONTEXT_NOFLAGS, nullptr) < 0) _exit(1);
    // Runs the loop by hand, blocking for events, until the connection is ready; a failed or ended
    // context stops the child.
    while (pa_context_get_state(context) != PA_CONTEXT_READY)
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) || pa_mainloop_iterate(loop, 1, nullptr) < 0) _exit(1);
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
    pa_stream* stream = pa_stream_new(context, "silencio", &spec, nullptr);
    // Starting corked creates the sink-input on the server while nothing plays, which is the
    // paused state the scan should report.
    if (!stream || pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_START_CORKED, nullptr, nullptr) < 0)
        _exit(1);
    // Keeps the connection, and with it the sink-input, alive until the test ends the child.
    for (;;)
        if (pa_mainloop_iterate(loop, 1, nullptr) < 0) _exit(1);
}

class OwnServer : public ::testing::Test {
protected:
    // A failed assertion here also keeps the test's body from running.
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "the test's own sound server did not start";
        // The scan reaches the server the environment names; each test runs
        // in a process of its own.
        setenv("PULSE_SERVER", server.server().c_str(), 1);
        dir = std::filesystem::temp_directory_path() / test::unique_name("tolvenar-programs");
        std::filesystem::create_directories(dir);
        tone = (dir / "tone.wav").string();
        // Thirty seconds of tone keep each player's stream present while the scans are repeated.
        ASSERT_TRUE(test::run_program({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "30", "sine",
                                       "440", "vol", "0.2"}));
    }
    // The players are ended before the folder with the tone they read is removed.
    void TearDown() override {
        for (pid_t child : children) test::end_child(child);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    pid_t play(std::vector<std::string> extra) {
        std::vector<std::string> argv{"paplay"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(tone);
        const pid_t pid = spawn_with_server(argv, server.server());
        // Only players that really started are noted for TearDown.
        if (pid > 0) children.push_back(pid);
        return pid;
    }

    test::PrivatePulseServer server;
    std::filesystem::path dir;
    std::string tone;
    std::vector<pid_t> children;
};

TEST_F(OwnServer, PlayingChildrenAreListedByName) {
    const pid_t plain = play({});
    const pid_t named = play({"--client-name=Music\xe2\x84\xa2  Player\xc2\xae"});
    // Its role should keep it out: if it were listed, the comparison below would fail on an extra
    // entry.
    const pid_t bell = play({"--property=media.role=event", "--client-name=Bell"});
    ASSERT_GT(plain, 0);
    ASSERT_GT(named, 0);
    ASSERT_GT(bell, 0);
    std::vector<SoundProgram> found;
    // The players connect in their own time; the bound only stops a broken build.
    ASSERT_TRUE(test::eventually([&] {
        // Each try replaces the list, so the last scan is the one compared.
        found = scan_audio_sessions();
        return found.size() >= 2;
    })) << "found " << found.size();
    sort_sound_programs(found);
    // "music player" sorts before "paplay". The pids are compared too, so each name must belong to
    // the right process.
    const std::vector<SoundProgram> want = {{"Music Player", static_cast<std::uint32_t>(named), true},
                                            {"paplay", static_cast<std::uint32_t>(plain), true}};
    EXPECT_EQ(found, want);
}

TEST_F(OwnServer, ACorkedProgramIsListedSilentAfterThePlayingOnes) {
    const pid_t corked = corked_client(server.server(), "Alfa");
    ASSERT_GT(corked, 0);
    // This child never ends by itself, so TearDown has to know it.
    children.push_back(corked);
    const pid_t playing = play({"--client-name=Zeta"});
    ASSERT_GT(playing, 0);
    std::vector<SoundProgram> found;
    ASSERT_TRUE(test::eventually([&] {
        found = scan_audio_sessions();
        return found.size() >= 2;
    })) << "found " << found.size();
    sort_sound_programs(found);
    // By name alone "Alfa" would come first; this order shows that activity counts before the
    // name.
    const std::vector<SoundProgram> want = {{"Zeta", static_cast<std::uint32_t>(playing), true},
                                            {"Alfa", static_cast<std::uint32_t>(corked), false}};
    EXPECT_EQ(found, want);
}

TEST_F(OwnServer, StalledServerGivesTheEmptyListAtTheLimit) {
    const pid_t player = play({});
    ASSERT_GT(player, 0);
    // Makes sure that a scan works first, so that the empty list below comes from the stall and
    // not from a missing player.
    ASSERT_TRUE(test::eventually([&] { return !scan_audio_sessions().empty(); }));
    // SIGSTOP freezes the server without closing its socket, so clients wait instead of being
    // refused.
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);

    auto finished = std::make_shared<Finished>();
    // Any fixed point will do, as only the difference to `now` counts.
    const task::SteadyTime start{};
    auto scan = start_sound_program_scan(signal_of(finished));
    ASSERT_TRUE(scan);
    // A stopped server answers nothing: the scan waits with no end.
    EXPECT_EQ(take_sound_programs(*scan, start, start), std::nullopt);
    // 1999 ms is still inside the limit of 2 s; the next call, at exactly 2 s, gives up.
    EXPECT_EQ(take_sound_programs(*scan, start, start + SOUND_PROGRAM_SCAN_LIMIT - 1ms), std::nullopt);
    EXPECT_EQ(take_sound_programs(*scan, start, start + SOUND_PROGRAM_SCAN_LIMIT), std::vector<SoundProgram>{});
    // Let go: the thread ends by itself once the server is gone.
    server.stop();
    // Shows that the scan's thread still finishes and calls `done` after its receiver was given
    // up.
    EXPECT_TRUE(wait_for(*finished));
}

TEST_F(OwnServer, FinishedScanIsTakenSorted) {
    play({"--client-name=zz"});
    play({"--client-name=Aa"});
    ASSERT_TRUE(test::eventually([&] { return scan_audio_sessions().size() == 2; }));
    auto finished = std::make_shared<Finished>();
    const task::SteadyTime start{};
    auto scan = start_sound_program_scan(signal_of(finished));
    ASSERT_TRUE(scan);
    // `done` runs after the result is sent, so a single take with no time passed must succeed.
    ASSERT_TRUE(wait_for(*finished));
    const auto got = take_sound_programs(*scan, start, start);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 2u);
    // "zz" was started first, so this order comes from the sort in take_sound_programs.
    EXPECT_EQ((*got)[0].name, "Aa");
    EXPECT_EQ((*got)[1].name, "zz");
}

}  // namespace
}  // namespace tolvenar::audio
