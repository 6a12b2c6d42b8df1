// Two copies of the program in one call, each a process of its own with its
// own data folder, runtime folder, X server and sound devices, on the
// loopback relay: A's voice reaches B through the real sound server, and a
// link handed to a running copy waits in its join box until "Join". The
// test presses the copies' buttons where their widget marks (a test build's,
// widgets/test_marks.h) say they are, once they say they can be pressed.
#include <gtest/gtest.h>

#include "audio/devices.h"
#include "audio/test_support.h"
#include "call/harness_test_support.h"
#include "invite/room_invite.h"
#include "netlab/child.h"
#include "netlab/x_server.h"
#include "settings_store/settings_codec.h"
#include "settings_store/stored.h"
#include "testing/fake_programs.h"
#include "testing/temp_dir.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tolvenar::shell {
namespace {

namespace fs = std::filesystem;
using call::harness::GUARD;
using call::harness::read_line_equal;

constexpr std::size_t WINDOW = 960;  // 20 ms at 48 kHz
constexpr int SCREEN_WIDTH = 1280, SCREEN_HEIGHT = 720;  // netlab::XServer's screen

// Polls until `done` holds or the guard has passed; a guard against a hung
// copy, not a timing to assert on.
template <class Done>
bool until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + GUARD;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// One line of a copy's widget marks: a named button or item, its box on
// the screen, and its state or text.
struct Mark {
    std::string kind, name;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string state;
    int cx() const { return (x0 + x1) / 2; }
    int cy() const { return (y0 + y1) / 2; }
};

std::vector<Mark> parse_marks(const std::string& text) {
    std::vector<Mark> marks;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Mark mark;
        if (!(fields >> mark.kind >> mark.name >> mark.x0 >> mark.y0 >> mark.x1 >> mark.y1)) continue;
        fields.get();
        std::getline(fields, mark.state);
        marks.push_back(std::move(mark));
    }
    return marks;
}

const Mark* find_mark(const std::vector<Mark>& marks, std::string_view kind, std::string_view name) {
    for (const Mark& mark : marks)
        if (mark.kind == kind && mark.name == name) return &mark;
    return nullptr;
}

// The home screen is drawn: its create-and-join card is there.
bool home_screen(const std::vector<Mark>& marks) { return find_mark(marks, "button", "crear-sala") != nullptr; }

// True when the named mark is drawn with this state or text.
bool shows(const std::vector<Mark>& marks, std::string_view kind, std::string_view name, std::string_view state) {
    const Mark* mark = find_mark(marks, kind, name);
    return mark && mark->state == state;
}

// One copy of the program and everything it owns: its folders, its display,
// a sink the test plays into whose monitor is the copy's microphone, and
// the sink the copy plays into, whose monitor the test records.
class Copy {
public:
    Copy(const fs::path& root, std::string name) : m_root(root / name), m_name(std::move(name)) {}

    // Writes "ajustes.json" and starts the X server.
    ::testing::AssertionResult prepare(const std::string& relay_url) {
        if (!m_mouth.ok() || !m_speaker.ok()) return ::testing::AssertionFailure() << "no null sinks";
        for (const fs::path& folder : {config_home() / "Tolvenar", runtime_dir()}) {
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::owner_all);
        }
        settings_store::Stored settings;
        settings.name = m_name;
        settings.input_device = audio::device_id_for(m_mouth.monitor());
        settings.output_device = audio::device_id_for(m_speaker.name());
        settings.relay_url = relay_url;
        // The level gate alone between the two, as in the engine's own
        // end-to-end test; no cue joins what B plays.
        settings.noise_suppression = false;
        settings.echo_cancellation = false;
        settings.auto_gain = false;
        settings.sounds = false;
        auto text = settings_store::write_stored_text(settings, config_home() / "Tolvenar");
        if (!text) return ::testing::AssertionFailure() << text.error().text;
        std::ofstream(config_home() / "Tolvenar" / "ajustes.json") << *text;
        auto display = netlab::XServer::start();
        if (!display) return ::testing::AssertionFailure() << display.error().text;
        m_display.emplace(display.release_value());
        m_warm_mouth = audio::test::warm_up(m_mouth);
        m_warm_speaker = audio::test::warm_up(m_speaker);
        if (!m_warm_mouth || !m_warm_speaker) return ::testing::AssertionFailure() << "the sinks did not warm up";
        return ::testing::AssertionSuccess();
    }

    // The program with this copy's environment; a second start while the
    // first runs hands its command line over and ends.
    std::optional<netlab::Child> start(std::vector<std::string> args) const {
        args.insert(args.begin(), TOLVENAR_PATH);
        return call::harness::start(args, netlab::SpawnOptions{.environment = environment()});
    }

    // A helper program (xdotool, xclip) on this copy's display; its output.
    std::optional<std::string> on_display(const std::vector<std::string>& argv) const {
        auto out = netlab::run_command(argv, netlab::SpawnOptions{.environment = {m_display->display_variable()}});
        if (!out) {
            ADD_FAILURE() << out.error().text;
            return std::nullopt;
        }
        return out.release_value();
    }

    // Plays the samples into the microphone's sink and records the speaker's
    // monitor until a quiet tail follows them; what the copy played.
    std::vector<float> play_and_record(const std::vector<float>& signal, const Copy& listener) const {
        auto mouth = audio::open_audio_output(audio::device_id_for(m_mouth.name()), audio::make_device_lost());
        auto ear = audio::open_microphone(audio::device_id_for(listener.m_speaker.monitor()), audio::make_device_lost());
        if (!mouth || !ear) {
            ADD_FAILURE() << "cannot open the test's own streams";
            return {};
        }
        std::vector<float> heard, got(4096), block(960);
        const std::size_t total = signal.size() + 48000;
        std::size_t n = 0;
        audio::test::eventually(
            [&] {
                while (n < total && mouth->samples.len() < 3840) {
                    for (std::size_t i = 0; i < 480; ++i, ++n) block[2 * i] = block[2 * i + 1] = n < signal.size() ? signal[n] : 0.f;
                    mouth->samples.push(block);
                }
                for (std::size_t k; (k = ear->samples.pop(got)) > 0;) heard.insert(heard.end(), got.begin(), got.begin() + k);
                constexpr std::size_t QUIET = 19200;
                return n >= total && heard.size() >= total + 24000 &&
                       audio::test::peak(heard.data() + heard.size() - QUIET, QUIET) < 0.001f;
            },
            6000);
        return heard;
    }

    const std::string& name() const { return m_name; }

    // The widget marks of the copy's last frame that changed them.
    std::vector<Mark> marks() const {
        std::ifstream in(marks_file());
        std::stringstream text;
        text << in.rdbuf();
        return parse_marks(text.str());
    }
    std::string marks_text() const {
        std::string out;
        for (const Mark& m : marks()) out += m.kind + " " + m.name + " " + m.state + "\n";
        return out;
    }

    // Waits until the copy's window shows what `ready` asks of its marks.
    template <class Ready>
    ::testing::AssertionResult wait_for(Ready ready, std::string_view what) const {
        if (until([&] { return ready(marks()); })) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << m_name << "'s window never showed " << what << "; its marks:\n"
                                             << marks_text();
    }

    // Clicks the middle of the named button once it can be pressed.
    ::testing::AssertionResult click(std::string_view button) const {
        std::optional<Mark> target;
        auto pressable = [&](const std::vector<Mark>& marks) {
            const Mark* mark = find_mark(marks, "button", button);
            if (!mark || mark->state != "on") return false;
            target = *mark;
            return true;
        };
        if (auto shown = wait_for(pressable, "the button \"" + std::string(button) + "\" enabled"); !shown)
            return shown;
        if (target->cx() < 0 || target->cx() >= SCREEN_WIDTH || target->cy() < 0 || target->cy() >= SCREEN_HEIGHT)
            return ::testing::AssertionFailure() << "\"" << button << "\" is off the screen at " << target->cx() << ","
                                                 << target->cy();
        if (!on_display({"xdotool", "mousemove", std::to_string(target->cx()), std::to_string(target->cy()), "click",
                         "1"}))
            return ::testing::AssertionFailure() << "xdotool failed";
        return ::testing::AssertionSuccess();
    }

    // What the copy's display has on its clipboard; empty while nobody owns it.
    std::string clipboard() const {
        auto out = netlab::run_command({"xclip", "-o", "-selection", "clipboard"},
                                       netlab::SpawnOptions{.environment = {m_display->display_variable()}});
        return out ? out.release_value() : std::string();
    }

private:
    fs::path config_home() const { return m_root / "config"; }
    fs::path marks_file() const { return m_root / "marks"; }
    fs::path runtime_dir() const { return m_root / "run"; }
    std::vector<std::string> environment() const {
        return {"XDG_CONFIG_HOME=" + config_home().string(), "XDG_RUNTIME_DIR=" + runtime_dir().string(),
                "XDG_DATA_HOME=" + (m_root / "data").string(), "HOME=" + m_root.string(),
                "TOLVENAR_TEST_MARKS=" + marks_file().string(), m_display->display_variable()};
    }

    fs::path m_root;
    std::string m_name;
    audio::test::ScopedNullSink m_mouth, m_speaker;
    std::optional<audio::test::WarmSink> m_warm_mouth, m_warm_speaker;
    std::optional<netlab::XServer> m_display;
};

// One second of a tone between two seconds of silence.
std::vector<float> tone_burst() {
    std::vector<float> out(48000 * 3, 0.f);
    for (std::size_t i = 48000; i < 96000; ++i)
        out[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0));
    return out;
}

std::vector<double> envelope(const std::vector<float>& samples) {
    std::vector<double> out;
    for (std::size_t at = 0; at + WINDOW <= samples.size(); at += WINDOW)
        out.push_back(audio::test::rms(samples.data() + at, WINDOW));
    return out;
}

// The best Pearson correlation of `said` against `heard` over every delay.
double best_correlation(const std::vector<double>& said, const std::vector<double>& heard) {
    double best = -1;
    for (std::size_t lag = 0; lag + said.size() <= heard.size(); ++lag) {
        double ma = 0, mb = 0;
        for (std::size_t i = 0; i < said.size(); ++i) ma += said[i], mb += heard[lag + i];
        ma /= static_cast<double>(said.size()), mb /= static_cast<double>(said.size());
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i < said.size(); ++i) {
            const double a = said[i] - ma, b = heard[lag + i] - mb;
            ab += a * b, aa += a * a, bb += b * b;
        }
        if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

TEST(TwoCopies, HoldACallWithVoiceAndAHandedLinkWaitsForJoin) {
    TOLVENAR_REQUIRE_PULSE();
    testing::TempDir root;
    testing::FakePrograms fakes(root.path());
    fakes.add("xdg-open");
    fakes.add("zenity");
    auto servers = call::harness::servers_listening(
        call::harness::start({SERVIDOR_PATH, "--relay", "127.0.0.1:0", "--directory", "127.0.0.1:0"}));
    ASSERT_TRUE(servers);
    const std::string relay = "http://127.0.0.1:" + std::to_string(servers->relay_port);

    auto a = std::make_unique<Copy>(root.path(), "Ana");
    auto b = std::make_unique<Copy>(root.path(), "Bruno");
    ASSERT_TRUE(a->prepare(relay));
    ASSERT_TRUE(b->prepare(relay));

    // A hosts; its invite comes off its clipboard once its link row's
    // "Copy" was pressed. The code row above it first settles, so that
    // nothing moves under the pointer.
    auto a_process = a->start({"--crear"});
    ASSERT_TRUE(a_process);
    ASSERT_TRUE(a->wait_for(
        [](const std::vector<Mark>& marks) {
            const Mark* code = find_mark(marks, "item", "codigo");
            return code && code->state != "preparing" && shows(marks, "button", "copiar-enlace", "on");
        },
        "the room with its link and a settled code row"));
    ASSERT_TRUE(a->click("copiar-enlace"));
    std::string invite;
    ASSERT_TRUE(until([&] { return !(invite = a->clipboard()).empty(); })) << "nothing on Ana's clipboard";
    // The link is the web form of the room link, as every copied link is.
    ASSERT_NE(invite.find("#sala/"), std::string::npos) << invite;

    // A harness guest sees who comes and goes.
    auto watcher = call::harness::start({ROOM_HARNESS_PATH, "join", invite, "Vera", "--relay", relay});
    ASSERT_TRUE(watcher);
    const auto watcher_slot = call::harness::read_after(*watcher, "you ");
    ASSERT_TRUE(watcher_slot);

    auto b_process = b->start({"--unirse", invite});
    ASSERT_TRUE(b_process);
    auto joined = call::harness::read_after(*watcher, "joined ");
    ASSERT_TRUE(joined);
    ASSERT_NE(joined->find(" Bruno"), std::string::npos) << *joined;
    const std::string b_slot = joined->substr(0, joined->find(' '));

    // A's voice, through both engines and the host's relay, follows the
    // tone's loudness on B's speaker.
    const auto said = tone_burst();
    const auto heard = a->play_and_record(said, *b);
    ASSERT_GT(heard.size(), said.size());
    EXPECT_GT(best_correlation(envelope(said), envelope(heard)), 0.8);

    // B leaves as a guest: the room sees it go, and B keeps running.
    ASSERT_TRUE(b->click("salir"));
    ASSERT_TRUE(b->wait_for(home_screen, "the home screen"));
    ASSERT_TRUE(read_line_equal(*watcher, "left " + b_slot));

    // A third start in B's environment hands the link to B and ends; B
    // waits with it in its join box and no start under way (a start would
    // turn "Join" busy and "Create a room" off), and joins once "Join" is
    // pressed.
    // The system hands the program its own link, not the web page's.
    const std::string app_link = invite::web_link_to_app_link(invite);
    auto third = b->start({app_link});
    ASSERT_TRUE(third);
    EXPECT_EQ(third->wait(GUARD), 0);
    ASSERT_TRUE(b->wait_for(
        [&](const std::vector<Mark>& marks) {
            return shows(marks, "item", "unirse", app_link) && shows(marks, "button", "unirse", "on") &&
                   shows(marks, "button", "crear-sala", "on");
        },
        "the handed link in its join box"));
    ASSERT_TRUE(b->click("unirse"));
    joined = call::harness::read_after(*watcher, "joined ");
    ASSERT_TRUE(joined);
    EXPECT_NE(joined->find(" Bruno"), std::string::npos) << *joined;

    // The host leaves while others stay: it hands the room on. HostLeaving
    // itself stays with the guests' network side; what they show is the
    // room going on under the first in line, the watcher, with B in it.
    // With company the host is asked first; the room dialogs' question
    // confirms it.
    ASSERT_TRUE(a->click("salir"));
    ASSERT_TRUE(a->wait_for([](const std::vector<Mark>& marks) { return shows(marks, "button", "salir-dejar", "on"); },
                            "the leave question"));
    ASSERT_TRUE(a->click("salir-dejar"));
    ASSERT_TRUE(a->wait_for(home_screen, "the home screen"));
    ASSERT_TRUE(read_line_equal(*watcher, "reconnecting"));
    ASSERT_TRUE(read_line_equal(*watcher, "host " + *watcher_slot));
    joined = call::harness::read_after(*watcher, "joined ");
    ASSERT_TRUE(joined);
    EXPECT_NE(joined->find(" Bruno"), std::string::npos) << *joined;
}

}  // namespace
}  // namespace tolvenar::shell
