/*
 * Checks the capture from its parts up to a live sound server. The process-tree, frame and
 * unreachable-server tests need no server; the fixture's tests play tones into null sinks of their
 * own and read packets from the receiving end of the channel handed to start_system_audio. Players
 * spawned directly are children of the test process, so passing getpid() with include makes them
 * the target. Arrival, silence and failure are judged by polling through test::eventually, because
 * the capture delivers in its own time.
 */
#include "audio/system_audio.h"

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>

#include "audio/test_support.h"

namespace tolvenar::audio {
namespace {

// Takes argv by value so that the mutable pointers in args stay valid for the call. Returns 0 when
// the program can't be started, which end_child ignores; a started child has to be ended and
// reaped by the caller.
pid_t spawn(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return 0;
    return pid;
}

TEST(ProcessTree, ChildrenBelongAndParentsDoNot) {
    const pid_t me = getpid();
    EXPECT_TRUE(in_process_tree(me, me));
    const pid_t child = spawn({"sleep", "30"});
    ASSERT_GT(child, 0);
    EXPECT_TRUE(in_process_tree(child, me));
    EXPECT_FALSE(in_process_tree(me, child));
    EXPECT_FALSE(in_process_tree(getppid(), me));
    // Linux process ids stay below 4194304, so no process can have this one.
    EXPECT_FALSE(in_process_tree(999999999, me));
    test::end_child(child);
}

TEST(SoundFrames, SilenceIsNotSentAndUsesNoNumber) {
    SendState send(make_sound_encoder().release_value());
    send.channels = 2;
    auto [out, received] = task::make_channel<wire::PacketBytes>(16);
    // The limit itself counts as silence. A NaN must not pass for loud, and the negative row shows
    // that magnitude counts, not sign.
    struct Row {
        const char* name;
        float peak;
        bool sent;
    } rows[] = {{"zeros", 0.0f, false},         {"at the threshold", 0.0001f, false}, {"just above", 0.00011f, true},
                {"not a number only", NAN, false}, {"loud", 0.5f, true},               {"negative", -0.3f, true}};
    // Advances only when a packet arrives, so the three sent rows must carry 0, 1 and 2 although
    // dropped frames lie between them.
    std::uint16_t expected = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<float> frame(1920, 0.0f);
        // One sample in an otherwise zero frame: the decision has to come from the peak, as an
        // average would bury it.
        frame[700] = row.peak;
        send_sound_frame(send, 1, frame, &out);
        auto p = received.try_recv();
        EXPECT_EQ(p.has_value(), row.sent);
        if (p) {
            EXPECT_EQ((**p)[0], 1);
            // The sequence number is little-endian in bytes 3 and 4: bytes 2 and 1 give 2 | 1 << 8
            // = 258.
            EXPECT_EQ((**p)[3] | (**p)[4] << 8, expected++);
        }
    }
}

class SystemSound : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::have_pulse_server()) GTEST_SKIP() << "PULSE_SERVER is not set";
        dir = std::filesystem::temp_directory_path() / test::unique_name("tolvenar-sys");
        std::filesystem::create_directories(dir);
        tone = (dir / "tone.wav").string();
        // Twenty seconds outlast the roughly ten seconds that eventually() polls by default, so
        // the tone can't run out during a wait.
        ASSERT_TRUE(test::run_program({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "20", "sine",
                                       "440", "vol", "0.5"}));
        ASSERT_TRUE(sink.ok());
        warm = test::warm_up(sink);
        ASSERT_TRUE(warm);
    }
    // Also runs after a skipped or failed SetUp; the process ids are then still 0 and end_child
    // returns at once.
    void TearDown() override {
        test::end_child(player);
        test::end_child(second_player);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Waits for packets from the capture; true when some arrived.
    bool packets_arrive(task::Receiver<wire::PacketBytes>& out, std::uint8_t kind) {
        // Each poll empties the queue up to the first packet of the wanted kind; packets of other
        // kinds are discarded, and later ones stay queued.
        return test::eventually([&] {
            while (auto p = out.try_recv())
                if ((**p)[0] == kind) return true;
            return false;
        });
    }

    std::filesystem::path dir;
    std::string tone;
    // Declared before warm, so it is destroyed after it: the keep-alive stream closes before its
    // sink is unloaded.
    test::ScopedNullSink sink;
    std::optional<test::WarmSink> warm;
    pid_t player = 0;
    pid_t second_player = 0;
};

TEST_F(SystemSound, CapturesTheTargetProgramStartedAfterTheShare) {
    auto [out, received] = task::make_channel<wire::PacketBytes>(512);
    // The share starts before the player exists, so the capture has to pick up a stream that
    // appears later.
    auto share = start_system_audio(std::move(out), 2, true, static_cast<std::uint32_t>(getpid()));
    ASSERT_TRUE(share) << share.error().text;
    player = spawn({"paplay", "--device=" + sink.name(), tone});
    ASSERT_GT(player, 0);
    EXPECT_TRUE(packets_arrive(received, 2));
    EXPECT_FALSE(share->stopped());
}

TEST_F(SystemSound, LeavesOutProgramsOutsideTheTarget) {
    auto [out, received] = task::make_channel<wire::PacketBytes>(512);
    const pid_t idle = spawn({"sleep", "30"});
    // The target is a sleeping child. This process is its parent, not its descendant, so what it
    // plays lies outside the tree.
    auto share = start_system_audio(std::move(out), 1, true, static_cast<std::uint32_t>(idle));
    ASSERT_TRUE(share) << share.error().text;
    // This program plays a tone; the target plays nothing.
    auto speaker = open_audio_output(device_id_for(sink.name()), make_device_lost());
    auto ear = open_microphone(device_id_for(sink.monitor()), make_device_lost());
    ASSERT_TRUE(speaker && ear);
    // The blocks are far louder than the silence limit, so a wrongly captured stream would produce
    // packets.
    std::vector<float> block(960, 0.3f), got(4096);
    std::size_t heard = 0;
    ASSERT_TRUE(test::eventually([&] {
        while (speaker->samples.len() < 3840) speaker->samples.push(block);
        // Samples popped from the sink's monitor pace the wait. Without it the empty queue checked
        // below would prove nothing, as the capture would have had no time to send.
        for (std::size_t n; (n = ear->samples.pop(got)) > 0;) heard += n;
        return heard >= 24000;
    }));
    EXPECT_FALSE(received.try_recv().has_value());
    test::end_child(idle);
}

TEST_F(SystemSound, WithoutIncludeCapturesEverythingButThisProgram) {
    auto [out, received] = task::make_channel<wire::PacketBytes>(512);
    // A player that is not our descendant: its shell exits at once.
    auto pid_text = test::run_program(
        {"sh", "-c", "paplay --device=\"$1\" \"$2\" >/dev/null 2>&1 & echo $!", "sh", sink.name(), tone});
    // run_program reads until the last copy of the pipe's write end is closed. That is why the
    // shell sends the player's output to /dev/null; otherwise this would block until the tone
    // ended.
    ASSERT_TRUE(pid_text);
    const pid_t orphan = std::stoi(*pid_text);
    auto share = start_system_audio(std::move(out), 1, false, 12345);
    ASSERT_TRUE(share) << share.error().text;
    EXPECT_TRUE(packets_arrive(received, 1));
    // The player is not our child, so it can be signalled but not reaped, and end_child doesn't
    // fit.
    kill(orphan, SIGTERM);
}

// The amplitude of a tone that makes exactly `cycles` periods in the window.
double tone_amplitude(const float* x, std::size_t n, int cycles) {
    // Correlates the window with a cosine and a sine of the wanted frequency; hypot makes the
    // result independent of phase, and 2/n scales it to the amplitude. Other tones with whole
    // periods in the window cancel out: in 480 samples at 48 kHz, 400 Hz makes 4 periods and 700
    // Hz makes 7.
    const double w = 2 * std::numbers::pi * cycles / static_cast<double>(n);
    double re = 0, im = 0;
    for (std::size_t i = 0; i < n; ++i) {
        re += x[i] * std::cos(w * static_cast<double>(i));
        im -= x[i] * std::sin(w * static_cast<double>(i));
    }
    return 2 * std::hypot(re, im) / static_cast<double>(n);
}

TEST_F(SystemSound, TwoProgramsPlayingAtOnceAreSummedWithoutGaps) {
    // 400 Hz and 700 Hz make whole periods in 10 ms windows.
    const std::string low = (dir / "low.wav").string(), high = (dir / "high.wav").string();
    // At 0.25 each, the sum peaks at no more than 0.5 and can't clip.
    for (const auto& [file, hz] : {std::pair{low, "400"}, std::pair{high, "700"}})
        ASSERT_TRUE(test::run_program({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file, "synth", "20", "sine",
                                       hz, "vol", "0.25"}));
    // On two devices: each renders on its own clock, so the two programs'
    // data reach the capture at different moments.
    test::ScopedNullSink other;
    ASSERT_TRUE(other.ok());
    auto warm_other = test::warm_up(other);
    ASSERT_TRUE(warm_other);
    auto [out, received] = task::make_channel<wire::PacketBytes>(512);
    auto share = start_system_audio(std::move(out), 2, true, static_cast<std::uint32_t>(getpid()));
    ASSERT_TRUE(share) << share.error().text;
    player = spawn({"paplay", "--device=" + sink.name(), low});
    second_player = spawn({"paplay", "--device=" + other.name(), high});
    ASSERT_GT(player, 0);
    ASSERT_GT(second_player, 0);

    // The captured sum, decoded: its left channel, 10 ms windows.
    constexpr std::size_t WINDOW = 480, WINDOWS = 200;
    auto decoder = make_decoder(2).release_value();
    std::vector<float> left, pcm(1920);
    std::optional<std::uint16_t> next_sequence;
    std::optional<std::size_t> both_from;  // the first window where both play
    ASSERT_TRUE(test::eventually([&] {
        while (auto p = received.try_recv()) {
            const auto header = *wire::read_audio_header(**p);
            // The first packet only sets the starting point. The cast below lets 65535 be followed
            // by 0.
            if (next_sequence) {
                EXPECT_EQ(header.sequence, *next_sequence);
            }
            next_sequence = static_cast<std::uint16_t>(header.sequence + 1);
            const int n = decode_frame(decoder.get(), wire::audio_payload(**p), pcm, false);
            // n counts samples per channel, and the left one is at the even positions of the
            // interleaved data.
            for (int i = 0; i < n; ++i) left.push_back(pcm[static_cast<std::size_t>(2 * i)]);
        }
        for (std::size_t w = 0; !both_from && (w + 1) * WINDOW <= left.size(); ++w) {
            if (tone_amplitude(&left[w * WINDOW], WINDOW, 4) > 0.2 && tone_amplitude(&left[w * WINDOW], WINDOW, 7) > 0.2)
                both_from = w;
        }
        // Waits for 200 whole windows, two seconds, from the first common one: if that is window
        // 30, 230 * 480 = 110400 samples are needed.
        return both_from && left.size() >= (*both_from + WINDOWS) * WINDOW;
    }));
    int gaps = 0;
    for (std::size_t w = *both_from; w < *both_from + WINDOWS; ++w) {
        const double a = tone_amplitude(&left[w * WINDOW], WINDOW, 4), b = tone_amplitude(&left[w * WINDOW], WINDOW, 7);
        // If the 400 Hz tone alone drops out for one of its four periods, its amplitude falls to
        // 0.25 * 3/4 = 0.1875 and the window counts as a gap. The upper bounds catch sound that
        // was mixed in too loudly.
        if (a < 0.2 || a > 0.3 || b < 0.2 || b > 0.3) {
            ++gaps;
            ADD_FAILURE() << "window " << w - *both_from << ": 400 Hz at " << a << ", 700 Hz at " << b;
        }
        if (gaps > 5) break;
    }
    EXPECT_EQ(gaps, 0);
}

// Asks the server to drop this process's client of the given name, as a
// server would on a fault; true when it did.
bool kill_our_client(const std::string& name) {
    // A separate connection with a loop driven by hand: the callbacks below run inside
    // pa_mainloop_iterate on this thread, so search needs no lock.
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "test killer");
    struct Search {
        std::string name;
        std::string pid = std::to_string(getpid());
        std::uint32_t index = PA_INVALID_INDEX;
        bool listed = false;
        bool killed = false;
    } search{name};
    bool ok = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    // Each iteration blocks until something happens; a failed or terminated context ends the loop
    // with ok false.
    while (ok && pa_context_get_state(context) != PA_CONTEXT_READY) {
        ok = PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && pa_mainloop_iterate(loop, 1, nullptr) >= 0;
    }
    if (ok) {
        // Dropping the reference doesn't cancel the request; its callback still comes.
        pa_operation_unref(pa_context_get_client_info_list(
            context,
            [](pa_context*, const pa_client_info* info, int eol, void* userdata) {
                auto& s = *static_cast<Search*>(userdata);
                // The call that ends the list carries no client, so this must be tested before
                // info is read.
                if (eol) {
                    s.listed = true;
                    return;
                }
                const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
                // The name alone could match a client of another test process on the same server,
                // so the process id, kept as text in the property list, must match too.
                if (info->name && s.name == info->name && pid && s.pid == pid) s.index = info->index;
            },
            &search));
        while (!search.listed && pa_mainloop_iterate(loop, 1, nullptr) >= 0) {
        }
        if (search.index != PA_INVALID_INDEX) {
            bool done = false;
            pa_operation_unref(pa_context_kill_client(
                context, search.index,
                [](pa_context*, int success, void* userdata) { *static_cast<bool*>(userdata) = success != 0; }, &done));
            for (int i = 0; i < 1000 && !done; ++i) pa_mainloop_iterate(loop, 1, nullptr);
            search.killed = done;
        }
    }
    // The context uses the loop's API, so the loop is freed last.
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return search.killed;
}

TEST_F(SystemSound, ACaptureFailureAfterTheStartLeavesAStoppedMark) {
    auto [out, received] = task::make_channel<wire::PacketBytes>(16);
    auto share = start_system_audio(std::move(out), 1, true, static_cast<std::uint32_t>(getpid()));
    ASSERT_TRUE(share) << share.error().text;
    EXPECT_FALSE(share->stopped());
    // The name must equal the one under which the capture registers its client, or nothing is
    // found to kill.
    ASSERT_TRUE(kill_our_client("Tolvenar screen sound"));
    EXPECT_TRUE(test::eventually([&] { return share->stopped(); }));
}

TEST(SystemSoundStart, AnUnreachableServerIsAnError) {
    const char* old = std::getenv("PULSE_SERVER");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse.sock", 1);
    auto [out, received] = task::make_channel<wire::PacketBytes>(4);
    auto share = start_system_audio(std::move(out), 1, false, 0);
    // Restored before the assertions, since a failing ASSERT returns at once and would leave later
    // tests with the dead socket.
    if (old) setenv("PULSE_SERVER", saved.c_str(), 1);
    else unsetenv("PULSE_SERVER");
    ASSERT_FALSE(share);
    // rfind with position 0 tests for a prefix; the rest of the text is left open.
    EXPECT_EQ(share.error().text.rfind("Failed to get audio client: ", 0), 0u) << share.error().text;
}

}  // namespace
}  // namespace tolvenar::audio
