// Two copies of the program, each a process of its own with its own data
// folder, runtime folder, X server and sound devices. The tests press the
// copies' buttons where their widget marks (a test build's,
// widgets/test_marks.h) say they are, once they say they can be pressed.
#pragma once

#include <gtest/gtest.h>

#include "audio/devices.h"
#include "audio/test_support.h"
#include "call/harness_test_support.h"
#include "gui/person_input.h"
#include "netlab/child.h"
#include "netlab/x_server.h"
#include "process/version.h"
#include "settings_store/json_value.h"
#include "settings_store/settings_codec.h"
#include "settings_store/stored.h"
#include "testing/fake_programs.h"
#include "testing/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolvenar::shell::two_copies {

namespace fs = std::filesystem;
using call::harness::GUARD;
using call::harness::read_line_equal;

constexpr int SCREEN_WIDTH = 1280, SCREEN_HEIGHT = 720;  // netlab::XServer's screen

// Polls until `done` holds or the guard has passed; a guard against a hung
// copy, not a timing to assert on.
template <class Done>
inline bool until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + GUARD;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// How a test presses: as a hand does, or (asked for by name) a press and
// its release at once, as a touchpad tap or `xdotool click`.
enum class Press : std::uint8_t { Held, Instant };

// One line of a copy's widget marks: a named button or item, its box on
// the screen, and its state or text.
struct Mark {
    std::string kind, name;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string state;
    int cx() const { return (x0 + x1) / 2; }
    int cy() const { return (y0 + y1) / 2; }
};

inline std::vector<Mark> parse_marks(const std::string& text) {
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

inline const Mark* find_mark(const std::vector<Mark>& marks, std::string_view kind, std::string_view name) {
    for (const Mark& mark : marks)
        if (mark.kind == kind && mark.name == name) return &mark;
    return nullptr;
}

// The home screen is drawn: its create-and-join card is there.
inline bool home_screen(const std::vector<Mark>& marks) { return find_mark(marks, "button", "crear-sala") != nullptr; }

// True when the named mark is drawn with this state or text.
inline bool shows(const std::vector<Mark>& marks, std::string_view kind, std::string_view name, std::string_view state) {
    const Mark* mark = find_mark(marks, kind, name);
    return mark && mark->state == state;
}

// One copy of the program and everything it owns: its folders, its display,
// a sink the test plays into whose monitor is the copy's microphone, and
// the sink the copy plays into, whose monitor the test records.
class Copy {
public:
    // `program` is the test build's program (TOLVENAR_PATH, which the build
    // defines only for the test files that name it).
    Copy(const fs::path& root, std::string name, std::string program)
        : m_root(root / name), m_name(std::move(name)), m_program(std::move(program)) {}

    // The test's relay and directory as the copy's public ones: its link
    // layer runs, and its settings name no relay of their own.
    void use_as_public(const call::harness::Servers& servers) {
        m_servers = {"TOLVENAR_TEST_RELAY=http://127.0.0.1:" + std::to_string(servers.relay_port),
                     "TOLVENAR_TEST_DIRECTORY=http://127.0.0.1:" + std::to_string(servers.directory_port)};
    }

    // One more variable for the copy's environment (a private bus).
    void add_variable(std::string variable) { m_servers.push_back(std::move(variable)); }

    // Writes "ajustes.json" and starts the X server; a page address, when
    // given, is the web service's (the "@" directory's stand-in).
    ::testing::AssertionResult prepare(const std::string& relay_url, const std::string& links_page = {}) {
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
        settings.links_page = links_page;
        // Neither the change notes' dialog nor the "@" prompt stands in the
        // way of what the tests press.
        settings.seen_version = process::program_version();
        settings.handle_hint_dismissed = true;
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
        args.insert(args.begin(), m_program);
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
    // The copy's data folder, where "ajustes.json" and "identidad.key" live.
    fs::path data_folder() const { return config_home() / "Tolvenar"; }
    // The copy's "ajustes.json", as it last wrote it.
    std::optional<settings_store::Stored> saved_settings() const {
        std::ifstream in(config_home() / "Tolvenar" / "ajustes.json", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto parsed = settings_store::parse_json(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        if (!parsed) return std::nullopt;
        auto stored = settings_store::read_stored_value(*parsed, config_home() / "Tolvenar");
        if (!stored) return std::nullopt;
        return stored.release_value();
    }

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

    // Clicks the middle of the named button once it can be pressed, as a
    // hand does (`Press::Instant` for a press and release at once).
    ::testing::AssertionResult click(std::string_view button, Press how = Press::Held) const {
        return click_mark("button", button, how);
    }

    // Clicks the middle of the named item once it is drawn.
    ::testing::AssertionResult click_item(std::string_view item, Press how = Press::Held) const {
        return click_mark("item", item, how);
    }

    // Where the named mark (a button: once it can be pressed) stays put: a
    // panel that just opened lays itself out over its first frames, and the
    // eye waits for it to stand still before the hand moves. It stands when
    // three more frames drew it in the same place on the screen, or when the
    // program drew no frame for a second: however slowly a loaded machine
    // draws.
    ::testing::AssertionResult settled_mark(std::string_view kind, std::string_view name, Mark& out) const {
        std::optional<Mark> seen;
        long seen_at_frame = -1, last_frame = -1;
        auto last_frame_change = std::chrono::steady_clock::now();
        auto still = [&](const std::vector<Mark>& marks) {
            const Mark* counter = find_mark(marks, "item", "marco");
            const long frame = counter ? std::stol(counter->state) : -1;
            const auto now = std::chrono::steady_clock::now();
            if (frame != last_frame) last_frame = frame, last_frame_change = now;
            const Mark* mark = find_mark(marks, kind, name);
            if (!mark || (kind == "button" && mark->state != "on")) {
                seen.reset();
                return false;
            }
            const bool moved = !seen || mark->x0 != seen->x0 || mark->y0 != seen->y0 || mark->x1 != seen->x1 ||
                               mark->y1 != seen->y1;
            if (moved) {
                seen = *mark;
                seen_at_frame = frame;
                return false;
            }
            const bool on_screen = mark->cx() >= 0 && mark->cx() < SCREEN_WIDTH && mark->cy() >= 0 &&
                                   mark->cy() < SCREEN_HEIGHT;
            return on_screen &&
                   (frame >= seen_at_frame + 3 || now - last_frame_change >= std::chrono::milliseconds(1000));
        };
        const std::string what = std::string(kind) + " \"" + std::string(name) + "\"" + (kind == "button" ? " enabled" : "");
        if (auto shown = wait_for(still, what); !shown) return shown;
        out = *seen;
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult click_mark(std::string_view kind, std::string_view name, Press how) const {
        Mark target;
        if (auto shown = settled_mark(kind, name, target); !shown) return shown;
        if (target.cx() < 0 || target.cx() >= SCREEN_WIDTH || target.cy() < 0 || target.cy() >= SCREEN_HEIGHT)
            return ::testing::AssertionFailure() << "\"" << name << "\" is off the screen at " << target.cx() << ","
                                                 << target.cy();
        return click_at(target.cx(), target.cy(), how);
    }
    // Moves the pointer there, rests, then clicks.
    ::testing::AssertionResult click_at(int x, int y, Press how = Press::Held, int button = 1) const {
        if (x < 0 || x >= SCREEN_WIDTH || y < 0 || y >= SCREEN_HEIGHT)
            return ::testing::AssertionFailure() << x << "," << y << " is off the screen";
        const auto args = how == Press::Held ? gui::testing::held_click(x, y, button)
                                             : gui::testing::instant_click(x, y, button);
        if (!on_display(gui::testing::xdotool({args}))) return ::testing::AssertionFailure() << "xdotool failed";
        return ::testing::AssertionSuccess();
    }
    // Types the text at a person's pace into whatever has the keyboard.
    ::testing::AssertionResult type(std::string_view text) const {
        if (!on_display(gui::testing::xdotool({gui::testing::typed(text)})))
            return ::testing::AssertionFailure() << "xdotool failed";
        return ::testing::AssertionSuccess();
    }
    // A key or chord ("Escape", "ctrl+s") tapped as a hand does.
    ::testing::AssertionResult tap(std::string_view keys) const {
        if (!on_display(gui::testing::xdotool({gui::testing::key_tap(keys)})))
            return ::testing::AssertionFailure() << "xdotool failed";
        return ::testing::AssertionSuccess();
    }
    bool point_at(int x, int y) const {
        if (x < 0 || x >= SCREEN_WIDTH || y < 0 || y >= SCREEN_HEIGHT) {
            ADD_FAILURE() << x << "," << y << " is off the screen";
            return false;
        }
        return on_display({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}).has_value();
    }

    // ":N", for a test's own X client on the copy's display.
    const std::string& display() const { return m_display->display(); }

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
        std::vector<std::string> variables{"XDG_CONFIG_HOME=" + config_home().string(),
                                           "XDG_RUNTIME_DIR=" + runtime_dir().string(),
                                           "XDG_DATA_HOME=" + (m_root / "data").string(),
                                           "HOME=" + m_root.string(),
                                           "TOLVENAR_TEST_MARKS=" + marks_file().string(),
                                           m_display->display_variable()};
        variables.insert(variables.end(), m_servers.begin(), m_servers.end());
        return variables;
    }

    fs::path m_root;
    std::string m_name;
    std::string m_program;
    audio::test::ScopedNullSink m_mouth, m_speaker;
    std::optional<audio::test::WarmSink> m_warm_mouth, m_warm_speaker;
    std::optional<netlab::XServer> m_display;
    std::vector<std::string> m_servers;  // the public relay and directory's variables
};

// The loopback relay and directory server, the fake desktop helpers, and two
// copies of the program, Ana and Bruno, ready to start on that relay.
struct TwoCopiesSetUp {
    tolvenar::testing::TempDir root;
    tolvenar::testing::FakePrograms fakes{root.path()};
    std::optional<call::harness::Servers> servers;
    std::string relay;
    std::unique_ptr<Copy> a, b;

    // `program` and `server` are the test build's program and relay server
    // (TOLVENAR_PATH and SERVIDOR_PATH, defined for the test files that name them).
    // With `as_public` the copies take the server for the public relay and
    // directory, so that their link layers run.
    ::testing::AssertionResult prepare(const std::string& program, const std::string& server, bool as_public = false,
                                       const std::string& links_page = {}) {
        fakes.add("xdg-open");
        fakes.add("zenity");
        servers = call::harness::servers_listening(
            call::harness::start({server, "--relay", "127.0.0.1:0", "--directory", "127.0.0.1:0"}));
        if (!servers) return ::testing::AssertionFailure() << "the relay server did not start";
        relay = "http://127.0.0.1:" + std::to_string(servers->relay_port);
        a = std::make_unique<Copy>(root.path(), "Ana", program);
        b = std::make_unique<Copy>(root.path(), "Bruno", program);
        if (as_public) {
            a->use_as_public(*servers);
            b->use_as_public(*servers);
        }
        if (auto ready = a->prepare(as_public ? "" : relay, links_page); !ready) return ready;
        return b->prepare(as_public ? "" : relay, links_page);
    }
};

// The copy's window made as large as the screen, as a user drags its edges.
inline ::testing::AssertionResult widen_window(const Copy& copy) {
    auto found = copy.on_display({"xdotool", "search", "--name", "^Tolvenar$"});
    if (!found || found->empty()) return ::testing::AssertionFailure() << "no window named Tolvenar";
    const std::string window = found->substr(0, found->find('\n'));
    if (!copy.on_display({"xdotool", "windowmove", window, "0", "0"}) ||
        !copy.on_display({"xdotool", "windowsize", window, std::to_string(SCREEN_WIDTH), std::to_string(SCREEN_HEIGHT)}))
        return ::testing::AssertionFailure() << "xdotool failed";
    return ::testing::AssertionSuccess();
}

// Closes the X connection of the process `pid` from the server's side, as a
// logout does: xkill on the process's window.
inline ::testing::AssertionResult close_x_connection(const Copy& copy, pid_t pid) {
    const auto window = copy.on_display({"xdotool", "search", "--pid", std::to_string(pid)});
    if (!window || window->empty()) return ::testing::AssertionFailure() << "no window of process " << pid;
    if (!copy.on_display({"xkill", "-id", window->substr(0, window->find('\n'))}))
        return ::testing::AssertionFailure() << "xkill failed";
    return ::testing::AssertionSuccess();
}

// Starts `host` with "--crear" and takes its invite off its clipboard once
// its link row's "Copy" was pressed. The code row above it first settles,
// so that nothing moves under the pointer.
inline ::testing::AssertionResult host_and_copy_link(const Copy& host, std::optional<netlab::Child>& process,
                                                     std::string& invite) {
    process = host.start({"--crear"});
    if (!process) return ::testing::AssertionFailure() << host.name() << " did not start";
    if (auto shown = host.wait_for(
            [](const std::vector<Mark>& marks) {
                const Mark* code = find_mark(marks, "item", "codigo");
                return code && code->state != "preparing" && shows(marks, "button", "copiar-enlace", "on");
            },
            "the room with its link and a settled code row");
        !shown)
        return shown;
    if (auto clicked = host.click("copiar-enlace"); !clicked) return clicked;
    if (!until([&] { return !(invite = host.clipboard()).empty(); }))
        return ::testing::AssertionFailure() << "nothing on " << host.name() << "'s clipboard";
    return ::testing::AssertionSuccess();
}

}  // namespace tolvenar::shell::two_copies
