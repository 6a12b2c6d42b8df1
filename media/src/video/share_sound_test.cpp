// The sound of a share: which programs it takes, what happens when it
// cannot start, and what two programs playing at once sound like.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "audio/opus_codec.h"
#include "audio/test_support.h"
#include "video/capture_test_support.h"
#include "video/share.h"

namespace tolvenar::video {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t WINDOW = 77;

struct SoundCall {
    bool include;
    std::uint32_t pid;
};

// Runs the real `start_screen_share` over a scripted capture, with the sound starter as the part
// each test chooses. The starter runs inside `start`, on the caller's thread, so `calls` is
// complete when `start` returns and needs no lock.
struct SoundRig {
    std::shared_ptr<test::FakeCaptureScript> script = std::make_shared<test::FakeCaptureScript>();
    task::Sender<wire::PacketBytes> audio_tx, video_tx;
    task::Receiver<wire::PacketBytes> audio_rx, video_rx;
    std::vector<SoundCall> calls;

    SoundRig() {
        script->sources = {CaptureSource{SOURCE_SCREEN, 1, screen_source_name(1), 640, 360},
                           CaptureSource{SOURCE_WINDOW, WINDOW, "Reproductor", 640, 360}};
        std::tie(audio_tx, audio_rx) = task::make_channel<wire::PacketBytes>(1024);
        std::tie(video_tx, video_rx) = task::make_channel<wire::PacketBytes>(12);
    }
    Result<std::unique_ptr<ScreenShare>> start(std::uint64_t kind, std::uint64_t id, SoundStarter starter) {
        ShareServices services{std::make_shared<test::FakeCaptureBackend>(script), nullptr, real_thread_clock(),
                               [this, starter](task::Sender<wire::PacketBytes> out, std::uint8_t kind, bool include,
                                               std::uint32_t pid) {
                                   // Recorded before the starter runs, so a refused attempt counts
                                   // too.
                                   calls.push_back({include, pid});
                                   EXPECT_EQ(kind, wire::AUDIO_KIND_SCREEN_SOUND);
                                   return starter(std::move(out), kind, include, pid);
                               }};
        return start_screen_share(ShareRequest{kind, id, 1, 0, 2}, MediaOutlets{audio_tx, video_tx, nullptr}, services);
    }
};

// Always refuses. Its text depends on `include`, so the share's warning shows which kind of
// attempt failed last.
Result<audio::SystemAudio> refuse(task::Sender<wire::PacketBytes>, std::uint8_t, bool include, std::uint32_t) {
    return fail(Error{include ? "ese programa no suena" : "no hay servidor de sonido"});
}

TEST(ShareSound, AWindowWhoseSoundFailsIsSharedWithoutSoundNotWithEverythingElse) {
    SoundRig rig;
    rig.script->owner = 4242;
    auto share = rig.start(SOURCE_WINDOW, WINDOW, refuse);
    ASSERT_TRUE(share) << share.error().text;
    // One call and no second, wider one: the failure must not let other programs' sound in.
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_TRUE(rig.calls[0].include);
    EXPECT_EQ(rig.calls[0].pid, 4242u);
    EXPECT_EQ((*share)->sound_warning(), "ese programa no suena");
    EXPECT_FALSE((*share)->share_info().audio);
}

TEST(ShareSound, TheRestSharesEverythingButThisProgramAndTriesTwice) {
    struct Row {
        const char* name;
        std::uint64_t kind;
        std::optional<std::uint32_t> owner;
    } rows[] = {{"a screen", SOURCE_SCREEN, std::nullopt},
                {"a window of this program", SOURCE_WINDOW, static_cast<std::uint32_t>(getpid())},
                {"a window whose program is unknown", SOURCE_WINDOW, std::nullopt}};
    // The three rows reach `include` false in different ways: a screen is never asked for its
    // owner, the second row's owner is this process, and the third has none.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SoundRig rig;
        rig.script->owner = row.owner;
        auto share = rig.start(row.kind, row.kind == SOURCE_SCREEN ? 1 : WINDOW, refuse);
        ASSERT_TRUE(share) << share.error().text;
        // The wide request is made once more after a refusal, and the second error becomes the
        // warning. The share starts all the same.
        ASSERT_EQ(rig.calls.size(), 2u);
        EXPECT_FALSE(rig.calls[0].include);
        EXPECT_FALSE(rig.calls[1].include);
        EXPECT_EQ((*share)->sound_warning(), "no hay servidor de sonido");
    }
}

// The amplitude of a tone that makes exactly `cycles` periods in the window.
double tone_amplitude(const float* x, std::size_t n, int cycles) {
    // The turn per sample: with n = 480 at 48 kHz, 4 cycles means 400 Hz and 7 means 700 Hz.
    const double w = 2 * std::numbers::pi * cycles / static_cast<double>(n);
    double re = 0, im = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Correlates the samples with a cosine and a sine of that frequency. Using both makes the
        // result independent of the tone's phase, and another tone with whole periods in the
        // window adds up to zero, so the two test tones can be measured apart.
        re += x[i] * std::cos(w * static_cast<double>(i));
        im -= x[i] * std::sin(w * static_cast<double>(i));
    }
    // A sine of amplitude A gives a length of A * n / 2, here 0.25 * 480 / 2 = 60, and 2 * 60 /
    // 480 brings back 0.25.
    return 2 * std::hypot(re, im) / static_cast<double>(n);
}

// Plays real tones into two null sinks and checks what comes out of a share's packets. The files
// last 20 s, far longer than the two seconds at most that a test measures, so a tone should not
// end under the check.
class ShareSoundPlaying : public ::testing::Test {
protected:
    static constexpr std::size_t WINDOW_SAMPLES = 480;  // 10 ms

    void SetUp() override {
        // Without a sound server the tests are skipped, not failed; gtest then leaves out the test
        // body but still calls `TearDown`.
        if (!audio::test::have_pulse_server()) GTEST_SKIP() << "PULSE_SERVER is not set";
        dir = std::filesystem::temp_directory_path() / audio::test::unique_name("tolvenar-compartir");
        std::filesystem::create_directories(dir);
        // 400 Hz and 700 Hz make whole periods in 10 ms.
        for (const auto& [file, hz] : {std::pair{low(), "400"}, std::pair{high(), "700"}})
            ASSERT_TRUE(audio::test::run_program({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file, "synth",
                                                  "20", "sine", hz, "vol", "0.25"}));
        ASSERT_TRUE(first.ok() && second.ok());
        first_warm = audio::test::warm_up(first);
        second_warm = audio::test::warm_up(second);
        ASSERT_TRUE(first_warm && second_warm);
    }
    void TearDown() override {
        // An orphan is not our child, so `waitpid` fails for it and the result is ignored; for a
        // child, `WNOHANG` collects it only if it has already ended.
        for (pid_t pid : players) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, WNOHANG);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string low() const { return (dir / "low.wav").string(); }
    std::string high() const { return (dir / "high.wav").string(); }

    // A player of our own, or one no longer in our tree (its shell left).
    pid_t child_player(const audio::test::ScopedNullSink& sink, const std::string& file) {
        std::vector<std::string> argv = {"paplay", "--device=" + sink.name(), file};
        // `posix_spawnp` wants writable pointers ended by a null one. They point into `argv`,
        // which must not change before the call.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "paplay", nullptr, nullptr, args.data(), environ) != 0) return 0;
        players.push_back(pid);
        return pid;
    }
    pid_t orphan_player(const audio::test::ScopedNullSink& sink, const std::string& file) {
        // The shell puts the player in the background, prints its pid and leaves, so the player
        // gets another parent. The redirection leaves the pid as the only output, and the device
        // and file travel as $1 and $2 so that the shell doesn't split them.
        auto pid_text = audio::test::run_program(
            {"sh", "-c", "paplay --device=\"$1\" \"$2\" >/dev/null 2>&1 & echo $!", "sh", sink.name(), file});
        if (!pid_text) return 0;
        const pid_t pid = std::stoi(*pid_text);
        players.push_back(pid);
        return pid;
    }

    // Decodes the share's sound, its left channel, until `windows` 10 ms
    // windows have come after the first one that `starts` accepts.
    std::vector<float> listen(task::Receiver<wire::PacketBytes>& audio, std::size_t windows,
                              const std::function<bool(const float*)>& starts, std::size_t& from) {
        auto decoder = audio::make_decoder(2).release_value();
        std::vector<float> left, pcm(1920);
        std::optional<std::size_t> start;
        EXPECT_TRUE(audio::test::eventually([&] {
            while (auto p = audio.try_recv()) {
                const auto header = wire::read_audio_header(**p);
                if (!header || header->kind != wire::AUDIO_KIND_SCREEN_SOUND) continue;
                const int n = audio::decode_frame(decoder.get(), wire::audio_payload(**p), pcm, false);
                for (int i = 0; i < n; ++i) left.push_back(pcm[static_cast<std::size_t>(2 * i)]);
            }
            // Looks only at whole windows, counted from the first decoded sample, and starts over
            // from window 0 at each poll until one is accepted.
            for (std::size_t w = 0; !start && (w + 1) * WINDOW_SAMPLES <= left.size(); ++w)
                if (starts(&left[w * WINDOW_SAMPLES])) start = w;
            // The first window counts: a start at 30 with 200 wanted needs 230 * 480 = 110'400
            // samples.
            return start && left.size() >= (*start + windows) * WINDOW_SAMPLES;
        }));
        from = start.value_or(0);
        return left;
    }

    std::filesystem::path dir;
    audio::test::ScopedNullSink first, second;
    // Declared after the sinks, so destroyed before them.
    std::optional<audio::test::WarmSink> first_warm, second_warm;
    std::vector<pid_t> players;
};

TEST_F(ShareSoundPlaying, AScreenSharesTwoProgramsMixedWithoutGaps) {
    SoundRig rig;
    auto share = rig.start(SOURCE_SCREEN, 1, [](task::Sender<wire::PacketBytes> out, std::uint8_t kind, bool include,
                                                std::uint32_t pid) {
        return audio::start_system_audio(std::move(out), kind, include, pid);
    });
    ASSERT_TRUE(share) << share.error().text;
    ASSERT_EQ((*share)->sound_warning(), std::nullopt);
    EXPECT_TRUE((*share)->share_info().audio);
    // Two programs outside this program's tree, each on its own device.
    ASSERT_GT(orphan_player(first, low()), 0);
    ASSERT_GT(orphan_player(second, high()), 0);

    constexpr std::size_t WINDOWS = 200;
    std::size_t from = 0;
    // Counting starts when both tones are heard, since the two players don't start together.
    const auto left = listen(rig.audio_rx, WINDOWS, [](const float* w) {
        return tone_amplitude(w, WINDOW_SAMPLES, 4) > 0.2 && tone_amplitude(w, WINDOW_SAMPLES, 7) > 0.2;
    }, from);
    ASSERT_GE(left.size(), (from + WINDOWS) * WINDOW_SAMPLES);
    // Against the reference mix: both tones at their own 0.25 in every window.
    int gaps = 0;
    for (std::size_t w = from; w < from + WINDOWS && gaps <= 5; ++w) {
        const double a = tone_amplitude(&left[w * WINDOW_SAMPLES], WINDOW_SAMPLES, 4);
        const double b = tone_amplitude(&left[w * WINDOW_SAMPLES], WINDOW_SAMPLES, 7);
        // A lone 400 Hz tone that misses one of its four periods reads 0.1875, which already falls
        // below 0.2; the upper bound catches a tone added twice.
        if (a < 0.2 || a > 0.3 || b < 0.2 || b > 0.3) {
            ++gaps;
            ADD_FAILURE() << "window " << w - from << ": 400 Hz at " << a << ", 700 Hz at " << b;
        }
    }
    EXPECT_EQ(gaps, 0);
}

TEST_F(ShareSoundPlaying, AWindowSharesOnlyItsOwnProgramsSound) {
    SoundRig rig;
    // The player has to run first, because its pid is what the script reports as the window's
    // owner.
    const pid_t owner = child_player(first, low());
    ASSERT_GT(owner, 0);
    ASSERT_GT(orphan_player(second, high()), 0);
    rig.script->owner = static_cast<std::uint32_t>(owner);
    auto share = rig.start(SOURCE_WINDOW, WINDOW, [](task::Sender<wire::PacketBytes> out, std::uint8_t kind,
                                                     bool include, std::uint32_t pid) {
        return audio::start_system_audio(std::move(out), kind, include, pid);
    });
    ASSERT_TRUE(share) << share.error().text;
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_TRUE(rig.calls[0].include);

    constexpr std::size_t WINDOWS = 100;
    std::size_t from = 0;
    const auto left = listen(rig.audio_rx, WINDOWS, [](const float* w) {
        return tone_amplitude(w, WINDOW_SAMPLES, 4) > 0.2;
    }, from);
    ASSERT_GE(left.size(), (from + WINDOWS) * WINDOW_SAMPLES);
    // The window where the tone starts cuts its first period short, which
    // spreads some of it over every frequency; the check starts after it.
    for (std::size_t w = from + 1; w < from + WINDOWS; ++w) {
        // The steady low tone adds nothing at 7 cycles, so a reading here would come from the
        // other program. The limit of 0.02 is 8 % of a full 0.25 tone.
        EXPECT_LT(tone_amplitude(&left[w * WINDOW_SAMPLES], WINDOW_SAMPLES, 7), 0.02) << "window " << w - from;
    }
}

}  // namespace
}  // namespace tolvenar::video
