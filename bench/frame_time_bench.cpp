// Frame times of the real App, headless, around the events that used to
// stall its frame: a photo pasted into a room's chat, a large community
// history answer, the first pass over many saved communities, a controller
// typing into the shared screen, the idle reader's tick, the camera's stop,
// the kept-message archive's save and a peer's flood of new characters.
// Peers are real programs (room_harness, community_harness) over QUIC on
// 127.0.0.1, with the relay and directory server as the public ones; the
// X cases want DISPLAY (scripts/services.sh gives Xvfb and PulseAudio).
// Each frame is paced at 60 Hz and timed whole: the built fonts swapped in,
// the logic and interface passes, the toolkit's render and the start of a
// font build, as the window's loop runs them (the renderer's texture upload
// is not here: font_build_bench times it). Counters: the longest frame and
// the 99th percentile in ms, against a 16.7 ms frame; target longest
// <= 33 ms and p99 <= 16.7 ms, the paste's longest <= 16.7 ms, and the
// first community pass's cost (the start's longest frame over that of a
// start without communities) <= 2 ms. Each scenario prints pass or miss,
// or skips saying why.
#include "app_bench_support.h"

#include "call/hosting.h"
#include "communities/channel_room/driver_test_support.h"
#include "communities/channel_room/room_events.h"
#include "communities/store/stored_keys.h"
#include "community/decrees.h"
#include "community/test_support.h"
#include "gui/font_builds.h"
#include "gui/fonts.h"
#include "netlab/child.h"
#include "platform/data_folder.h"
#include "records/directory_client.h"
#include "relay/public_relays.h"
#include "room_screen/camera_controls.h"
#include "room_screen/dialogs/share_choice.h"
#include "room_screen/shared_operations.h"
#include "session/session.h"
#include "settings_store/settings_file.h"
#include "shell/app.h"
#include "task/runtime.h"
#include "room_screen/control_input.h"
#include "video/camera_test_support.h"

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Last: its macros would clash with the names above.
#include <X11/Xlib.h>

namespace {

using namespace tolvenar;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double FRAME_MS = 1000.0 / 60.0;
constexpr auto FRAME_PERIOD = std::chrono::microseconds(16'667);
// A guard against a peer that never answers, not a figure.
constexpr auto GUARD = std::chrono::seconds(60);

struct Targets {
    double longest_ms = 33;
    double p99_ms = FRAME_MS;
};

// The frames of one scenario, in ms.
struct FrameTimes {
    std::vector<double> ms;
    double longest() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    // The nearest rank: the smallest time at least 99 % of the frames keep to.
    double p99() const {
        if (ms.empty()) return 0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t rank = (sorted.size() * 99 + 99) / 100;
        return sorted[std::min(rank, sorted.size()) - 1];
    }
};

std::string ms_text(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f ms", ms);
    return text;
}

void report(benchmark::State& state, const char* scenario, const FrameTimes& times, Targets targets,
            const std::string& note = {}, std::optional<double> strict_figure = std::nullopt,
            double strict_target = 0) {
    const double longest = times.longest(), p99 = times.p99();
    bool pass = longest <= targets.longest_ms && p99 <= targets.p99_ms;
    state.counters["frames"] = static_cast<double>(times.ms.size());
    state.counters["longest_ms"] = longest;
    state.counters["p99_ms"] = p99;
    state.counters["median_ms"] = times.ms.empty() ? 0 : bench::median(times.ms);
    state.counters["target_longest_ms"] = targets.longest_ms;
    state.counters["target_p99_ms"] = targets.p99_ms;
    std::string extra;
    if (strict_figure) {
        state.counters["strict_ms"] = *strict_figure;
        state.counters["target_strict_ms"] = strict_target;
        pass = pass && *strict_figure <= strict_target;
        char text[96];
        std::snprintf(text, sizeof text, "; first pass's cost %.2f ms (<= %.1f)", *strict_figure, strict_target);
        extra = text;
    }
    state.counters["pass"] = pass ? 1 : 0;
    if (!note.empty()) extra += "; " + note;
    std::printf("%-24s %s: longest %.2f ms (<= %.1f), p99 %.2f ms (<= %.1f) over %zu frames%s\n", scenario,
                pass ? "pass" : "MISS", longest, targets.longest_ms, p99, targets.p99_ms, times.ms.size(), extra.c_str());
    std::fflush(stdout);
}

void skip(benchmark::State& state, const char* scenario, const std::string& why) {
    std::printf("%-24s skip: %s\n", scenario, why.c_str());
    std::fflush(stdout);
    state.SkipWithError(("skipped: " + why).c_str());
}

bool has_display() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// Reads lines until one starts with `prefix`; the rest of it.
std::optional<std::string> read_after(netlab::Child& child, std::string_view prefix,
                                      std::chrono::milliseconds guard = GUARD) {
    const auto deadline = Clock::now() + guard;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto line = child.read_line(left);
        if (!line) return std::nullopt;
        if (line->rfind(prefix, 0) == 0) return line->substr(prefix.size());
    }
}

// Takes what a harness printed, so that its pipe never fills.
void drain(netlab::Child& child) {
    while (child.read_line(0ms)) {
    }
}

// The relay and directory server, started once and made the public ones.
struct Servers {
    std::optional<netlab::Child> process;
    std::string relay, directory;
    std::string error;
};
Servers& servers() {
    static Servers made = [] {
        Servers s;
        auto child = netlab::Child::spawn({SERVIDOR_PATH, "--relay", "127.0.0.1:0", "--directory", "127.0.0.1:0"});
        if (!child) {
            s.error = "the relay server did not start: " + child.error().text;
            return s;
        }
        s.process.emplace(child.release_value());
        auto line = read_after(*s.process, "relay ");
        const auto port_before = [](std::string_view text) {
            std::uint16_t port = 0;
            const auto colon = text.rfind(':');
            if (colon != std::string_view::npos) std::from_chars(text.data() + colon + 1, text.data() + text.size(), port);
            return port;
        };
        const auto at = line ? line->find(" directory ") : std::string::npos;
        if (at == std::string::npos) {
            s.error = "the relay server printed no addresses";
            return s;
        }
        const std::uint16_t relay = port_before(std::string_view(*line).substr(0, at));
        const std::uint16_t directory = port_before(std::string_view(*line).substr(at));
        s.relay = "http://127.0.0.1:" + std::to_string(relay);
        s.directory = "http://127.0.0.1:" + std::to_string(directory);
        p2p::relay::set_public_relays({s.relay});
        records::set_directory_base_url(s.directory);
        return s;
    }();
    return made;
}

// A folder of its own under the benchmark's HOME.
fs::path fresh_folder(const std::string& name) {
    static int count = 0;
    const fs::path folder = fs::path(std::getenv("HOME")) / (name + "-" + std::to_string(++count));
    fs::create_directories(folder);
    return folder;
}

// An App drawn headless in a toolkit context of its own at 1180 x 760,
// past its start-up, with the window's loop's steps around each frame.
class Frames {
public:
    explicit Frames(shell::AppOptions options) {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1180, 760);
        io.DeltaTime = 1.f / 60.f;
        gui::set_font_build_repaint(context);
        if (!options.start_update) options.start_update = bench::answer_at_once;
        options.check_download_page = false;
        app = std::make_unique<shell::App>(gui::CreationContext{context, nullptr}, std::move(options));
        app->settings().name = "Ana";
    }
    ~Frames() {
        app.reset();
        gui::wait_for_built_fonts(std::chrono::minutes(2));
        gui::swap_in_built_fonts(ImGui::GetIO());
        gui::set_font_build_repaint(nullptr);
        ImGui::DestroyContext();
    }
    Frames(const Frames&) = delete;
    Frames& operator=(const Frames&) = delete;

    // One frame, timed whole, in ms.
    double frame(std::vector<gui::InputEvent> events = {}) {
        const auto start = Clock::now();
        gui::swap_in_built_fonts(ImGui::GetIO());
        ImGui::NewFrame();
        gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
        app->frame_logic(f);
        app->frame_ui(f);
        ImGui::Render();
        gui::start_font_build_if_wanted();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    // One frame at the 60 Hz pace, kept in `times` when given.
    void paced(FrameTimes* times, std::vector<gui::InputEvent> events = {}, std::function<void()> before = {}) {
        const auto slot = Clock::now();
        double ms = 0;
        if (before) {
            const auto start = Clock::now();
            before();
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
        ms += frame(std::move(events));
        if (times) times->ms.push_back(ms);
        std::this_thread::sleep_until(slot + FRAME_PERIOD);
    }
    // Paced frames until `done` holds or the guard passes; kept in `times`.
    template <class Done>
    bool until(Done&& done, FrameTimes* times = nullptr, Clock::duration guard = GUARD) {
        const auto deadline = Clock::now() + guard;
        while (!done()) {
            if (Clock::now() > deadline) return false;
            paced(times);
        }
        return true;
    }
    void for_a_while(Clock::duration span, FrameTimes* times, const std::function<void(Clock::duration)>& each = {}) {
        const auto start = Clock::now();
        while (Clock::now() - start < span) {
            if (each) each(Clock::now() - start);
            paced(times);
        }
    }
    bool past_start_up() {
        return until([&] { return std::holds_alternative<shell::RoomSlotNone>(app->room()); });
    }
    room_screen::RoomScreenState* room() {
        auto* in_room = std::get_if<shell::RoomSlotInRoom>(&app->room_slot_for_testing());
        return in_room ? in_room->state.get() : nullptr;
    }
    // Starts a room of its own as the user does; its invite once it is open.
    std::optional<std::string> host_room() {
        app->start_room(*context, false);
        std::optional<std::string> invite;
        until([&] {
            auto* state = room();
            if (!state || !state->call) return false;
            if (auto hosted = state->call->session->hosted_room()) invite = session::room_invite_text_if_open(*hosted);
            return invite.has_value();
        });
        return invite;
    }
    void leave() {
        if (room()) app->leave_room(*context, room_screen::LeaveQuiet{});
        for (int i = 0; i < 10; ++i) paced(nullptr);
    }

    std::shared_ptr<gui::GuiContext> context = std::make_shared<gui::GuiContext>([] {});
    std::unique_ptr<shell::App> app;
};

shell::AppOptions options_in(const fs::path& folder) {
    shell::AppOptions options;
    options.data_dir = folder;
    return options;
}

// A room harness process joining `invite` as `name`; its slot.
struct Guest {
    netlab::Child process;
    std::uint16_t slot = 0;
    Guest(netlab::Child child) : process(std::move(child)) {}
    Guest(Guest&&) = default;
    Guest& operator=(Guest&&) = delete;
    ~Guest() {
        if (process.pid() < 0) return;
        process.close_stdin();
        (void)process.wait(10s);
    }
};
std::optional<Guest> join_harness(const std::string& invite, const std::string& name, std::string& error) {
    Servers& s = servers();
    if (!s.process) {
        error = s.error;
        return std::nullopt;
    }
    const fs::path home = fresh_folder("invitado");
    auto child = netlab::Child::spawn({ROOM_HARNESS_PATH, "join", invite, "--name", name, "--relay", s.relay,
                                       "--directory", s.directory},
                                      netlab::SpawnOptions{.environment = {"HOME=" + home.string(),
                                                                           "XDG_CONFIG_HOME=" + home.string()}});
    if (!child) {
        error = "the room harness did not start: " + child.error().text;
        return std::nullopt;
    }
    Guest guest{child.release_value()};
    auto slot = read_after(guest.process, "you ");
    if (!slot) {
        error = "the room harness never joined";
        return std::nullopt;
    }
    std::from_chars(slot->data(), slot->data() + slot->size(), guest.slot);
    return guest;
}

// A photo-like picture: smooth light, fine grain, so that it packs poorly.
fs::path write_photo(int width, int height) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = static_cast<int>(seed >> 27) - 16;
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4];
            p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + grain, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / height + grain, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(128 + (x ^ y) % 64 + grain, 0, 255));
            p[3] = 255;
        }
    const fs::path file = fresh_folder("foto") / "foto.png";
    stbi_write_png(file.c_str(), width, height, 4, rgba.data(), width * 4);
    return file;
}

gui::InputEvent key(int glfw_key, int action, int mods = 0) { return gui::KeyEvent{glfw_key, 0, action, mods}; }

// A large photo on the clipboard (xclip) and Ctrl+V in the room's chat:
// the frames from the press until the picture joins the composer, and one
// second after.
void BM_PhotoPaste(benchmark::State& state) {
    constexpr const char* NAME = "photo paste";
    for (auto _ : state) {
        if (!has_display()) return skip(state, NAME, "no DISPLAY (the clipboard is the X server's)");
        const fs::path photo = write_photo(3840, 2160);
        auto owner = netlab::Child::spawn({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", photo.string()},
                                          netlab::SpawnOptions{.merge_stderr = true});
        if (!owner) return skip(state, NAME, "xclip does not start: " + owner.error().text);
        bool offered = false;
        for (int attempt = 0; attempt < 500 && !offered; ++attempt) {
            auto out = netlab::run_command({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, {}, {}, 5s);
            offered = out && out->find("image/png") != std::string::npos;
            if (!offered) std::this_thread::sleep_for(10ms);
        }
        if (!offered) return skip(state, NAME, "xclip never offered the picture");
        if (!servers().process) return skip(state, NAME, servers().error);
        Frames frames(options_in(fresh_folder("pegar")));
        if (!frames.past_start_up()) return skip(state, NAME, "the App did not leave its start-up");
        if (!frames.host_room()) return skip(state, NAME, "the room did not open");
        auto* room = frames.room();
        room->chat_open = true;  // as the call bar's chat button opens it
        frames.for_a_while(500ms, nullptr);
        const std::size_t before = room->pending_pictures.size();
        FrameTimes times;
        frames.paced(&times, {key(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS, GLFW_MOD_CONTROL),
                              key(GLFW_KEY_V, GLFW_PRESS, GLFW_MOD_CONTROL)});
        frames.paced(&times, {key(GLFW_KEY_V, GLFW_RELEASE, GLFW_MOD_CONTROL),
                              key(GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE)});
        const bool arrived = frames.until([&] { return frames.room()->pending_pictures.size() > before; }, &times, 20s);
        if (!arrived) {
            frames.leave();
            return skip(state, NAME, "the pasted picture never joined the composer");
        }
        frames.for_a_while(1s, &times);
        report(state, NAME, times, Targets{FRAME_MS, FRAME_MS},
               std::to_string(fs::file_size(photo) / 1'000'000) + " MB PNG, 3840 x 2160");
        state.counters["png_mb"] = static_cast<double>(fs::file_size(photo)) / 1e6;
        frames.leave();
    }
}
BENCHMARK(BM_PhotoPaste)->Iterations(1)->Unit(benchmark::kMillisecond);

// A community whose owner, a community harness, hosts its channel room.
struct CommunityPeer {
    community::testing::Community c;
    community::SignedCharter charter = c.seal(community::testing::sample_charter(),
                                              community::unix_time_ms(task::RealClock{}) - 1000);
    std::optional<netlab::Child> host;
    ~CommunityPeer() {
        if (!host) return;
        host->write("/quit\n");
        (void)host->wait(20s);
    }
    std::string start() {
        Servers& s = servers();
        if (!s.process) return s.error;
        const fs::path home = fresh_folder("comunidad");
        auto child = netlab::Child::spawn(
            {COMMUNITY_HARNESS_PATH, "--keys", communities::driver_testing::keys_hex(c), "--charter",
             communities::driver_testing::charter_hex(charter), "--identity",
             communities::to_hex_lower(crypto::random_secret<32>().bytes()), "--owner",
             communities::to_hex_lower(c.owner.seed()), "--name", "Luis", "--relay", s.relay, "--directory", s.directory},
            netlab::SpawnOptions{.environment = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + home.string()}});
        if (!child) return "the community harness did not start: " + child.error().text;
        host.emplace(child.release_value());
        if (!read_after(*host, "room published")) return "the community harness never published its room";
        return {};
    }
};

// The App enters the community's voice channel, as the channel row's call
// does, in a room of its own on loopback.
bool enter_voice_channel(Frames& frames, task::Runtime& runtime, const CommunityPeer& peer) {
    communities::CommunityCall channel;
    channel.community_id = peer.c.id();
    channel.community_name = "Amigos";
    channel.channel_id = community::testing::GENERAL;
    channel.channel_name = "General";
    frames.app->community_call_for_testing() = channel;
    net::RelaySettings relay;
    relay.relay = net::NoRelay{};
    auto hosted = runtime.block_on(
        call::host_and_attach(std::nullopt, std::move(relay), false, wire::Profile{"Ana", std::nullopt}, {}));
    if (!hosted) return false;
    auto [tx, rx] = shell::make_room_start_channel();
    (void)tx.try_send(call::OpenedCall(hosted.release_value()));
    frames.app->set_room_start_for_testing(std::move(rx), false);
    return true;
}

communities::CommunityRooms* community_record(Frames& frames, const community::CommunityId& id) {
    auto& rooms = frames.app->communities().rooms;
    auto found = rooms.find(id);
    return found == rooms.end() ? nullptr : &found->second;
}
std::size_t held_posts(Frames& frames, const community::CommunityId& id) {
    auto* live = community_record(frames, id);
    if (!live) return 0;
    auto list = live->store.messages.find(community::testing::CHAT);
    return list == live->store.messages.end() ? 0 : list->second.size();
}

// A text of `chars` characters, each line of posts told apart by `n`.
std::string post_text(std::size_t n, std::size_t chars) {
    std::string text = "mensaje " + std::to_string(n) + " ";
    while (text.size() < chars) text += "lorem ipsum dolor sit amet ";
    text.resize(chars);
    return text;
}

// The community harness holds 600 posts of 1,000 characters before the App
// joins its channel room: the frames from entering the channel until a
// whole history answer (200 posts) is in, or none came for five seconds. Then one more post and the frames until the archive that
// holds it is written, and half a second after.
void community_history_and_archive(benchmark::State& state, bool archive) {
    const char* NAME = archive ? "archive save" : "community history";
    constexpr std::size_t POSTS = 600;
    for (auto _ : state) {
        CommunityPeer peer;
        if (auto error = peer.start(); !error.empty()) return skip(state, NAME, error);
        for (std::size_t n = 0; n < POSTS; ++n) peer.host->write("/post 1 " + post_text(n, community::MAX_POST_CHARS) + "\n");
        for (std::size_t n = 0; n < POSTS; ++n)
            if (!read_after(*peer.host, "posted ")) return skip(state, NAME, "the harness did not take every post");
        task::Runtime runtime{task::RuntimeOptions{}};
        Frames frames(options_in(fresh_folder(archive ? "archivo" : "historia")));
        frames.app->settings().communities.push_back(communities::driver_testing::saved_community(peer.c, peer.charter));
        if (!frames.past_start_up()) return skip(state, NAME, "the App did not leave its start-up");
        frames.for_a_while(300ms, nullptr);
        FrameTimes history;
        if (!enter_voice_channel(frames, runtime, peer)) return skip(state, NAME, "the call's room did not open");
        const community::CommunityId id = peer.c.id();
        // In until a whole answer's worth came or none came for five seconds.
        std::size_t held = 0;
        auto last_change = Clock::now();
        const bool settled = frames.until(
            [&] {
                drain(*peer.host);
                const std::size_t now_held = held_posts(frames, id);
                if (now_held != held) {
                    held = now_held;
                    last_change = Clock::now();
                }
                return held >= communities::HISTORY_CHANNEL_LIMIT || (held > 0 && Clock::now() - last_change > 5s);
            },
            &history);
        if (!settled) {
            frames.leave();
            return skip(state, NAME, "no history arrived");
        }
        state.counters["posts_held"] = static_cast<double>(held);
        if (!archive) {
            report(state, NAME, history, Targets{}, std::to_string(held) + " posts in");
            frames.leave();
            continue;
        }
        // Let the history's own save pass, then one more post marks the store.
        frames.until([&] {
            auto* live = community_record(frames, id);
            return live && !live->store.dirty_since;
        });
        peer.host->write("/post 1 una más\n");
        if (!frames.until([&] { return held_posts(frames, id) > held; })) {
            frames.leave();
            return skip(state, NAME, "the last post never arrived");
        }
        FrameTimes saving;
        bool saved = frames.until(
            [&] {
                drain(*peer.host);
                auto* live = community_record(frames, id);
                return live && !live->store.dirty_since;
            },
            &saving, 20s);
        if (!saved) {
            frames.leave();
            return skip(state, NAME, "the archive was never written");
        }
        frames.for_a_while(500ms, &saving);
        report(state, NAME, saving, Targets{}, std::to_string(held + 1) + " posts kept");
        frames.leave();
    }
}
void BM_CommunityHistoryAnswer(benchmark::State& state) { community_history_and_archive(state, false); }
BENCHMARK(BM_CommunityHistoryAnswer)->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_ArchiveSave(benchmark::State& state) { community_history_and_archive(state, true); }
BENCHMARK(BM_ArchiveSave)->Iterations(1)->Unit(benchmark::kMillisecond);

// A saved community whose moderator's 64 removals are in force.
settings_store::SavedCommunity community_with_decrees(std::size_t n) {
    community::testing::Community c;
    const auto moderator = crypto::Ed25519KeyPair::generate();
    community::Charter charter = community::testing::sample_charter();
    charter.name = "Comunidad " + std::to_string(n);
    charter.roles = {{1, "mod", 0, roles::REMOVE_MEMBERS, 0}};
    community::set_member_role_entry(charter, moderator.public_key(), 1);
    const std::uint64_t now = community::unix_time_ms(task::RealClock{});
    const auto sealed = c.seal(charter, now - 1000);
    settings_store::SavedCommunity saved = communities::driver_testing::saved_community(c, sealed);
    for (std::uint64_t d = 0; d < 64; ++d) {
        const auto member = crypto::Ed25519KeyPair::generate().public_key();
        const auto decree = community::sign_decree(moderator, c.id(), sealed.charter.revision, now - 500 + d,
                                                   community::decree::RemoveMember{community::member_mark(member)});
        saved.decrees.push_back(communities::to_hex_lower(community::encode_signed_decree(decree)));
    }
    return saved;
}

// The frames from an App's start until two seconds past its start-up,
// with `communities` in its settings file.
std::optional<FrameTimes> start_frames(const std::vector<settings_store::SavedCommunity>& communities,
                                       std::string& error) {
    settings_store::Stored stored;
    stored.name = "Ana";
    stored.communities = communities;
    // The settings file where the App reads it, as a start finds it.
    const auto folder = platform::data_dir();
    if (!folder) {
        error = "no data folder";
        return std::nullopt;
    }
    auto written = settings_store::write_settings_file(stored, std::nullopt);
    if (written.is_error()) {
        error = "the settings file was not written: " + written.error().text;
        return std::nullopt;
    }
    FrameTimes times;
    Frames frames(options_in(*folder));
    std::this_thread::sleep_for(shell::LOADING_MINIMUM + 50ms);
    frames.until([&] { return std::holds_alternative<shell::RoomSlotNone>(frames.app->room()); }, &times);
    if (frames.app->settings().communities.size() != communities.size()) {
        error = "the App did not load the communities";
        return std::nullopt;
    }
    frames.for_a_while(2s, &times);
    return times;
}

// 50 saved communities with 64 decrees each in the settings file: the
// frames from the App's start until two seconds past its start-up. The
// first pass's cost is their longest frame over the longest of the same
// start without communities.
void BM_ColdCommunityState(benchmark::State& state) {
    constexpr const char* NAME = "cold community state";
    for (auto _ : state) {
        std::vector<settings_store::SavedCommunity> saved;
        for (std::size_t n = 0; n < 50; ++n) saved.push_back(community_with_decrees(n));
        std::string error;
        const auto anchor = start_frames({}, error);
        if (!anchor) return skip(state, NAME, error);
        const auto times = start_frames(saved, error);
        if (!times) return skip(state, NAME, error);
        const double pass_cost = std::max(0.0, times->longest() - anchor->longest());
        report(state, NAME, *times, Targets{}, "without communities: longest " + ms_text(anchor->longest()),
               pass_cost, 2.0);
        state.counters["anchor_longest_ms"] = anchor->longest();
        state.counters["anchor_p99_ms"] = anchor->p99();
    }
}
BENCHMARK(BM_ColdCommunityState)->Iterations(1)->Unit(benchmark::kMillisecond);

// Letters of other scripts, none on the keyboard: each one typed takes a
// spare key code of the X server, and a code is given a new letter only
// 100 ms after its last press.
std::u32string letters_off_the_keyboard() {
    std::u32string letters;
    for (char32_t c = 0xC0; c <= 0x17F; ++c)
        if (c != 0xD7 && c != 0xF7) letters.push_back(c);
    for (char32_t c = 0x391; c <= 0x3C9; ++c)
        if (c != 0x3A2 && (c <= 0x3A9 || c >= 0x3B1)) letters.push_back(c);
    for (char32_t c = 0x410; c <= 0x4FF; ++c) letters.push_back(c);
    return letters;
}

std::string utf8_of(std::u32string_view chars) {
    std::string out;
    for (const char32_t c : chars) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// How many key codes of the X server type one of `letters` now.
std::size_t keys_typing(const std::u32string& letters) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(display, &min, &max);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
    std::size_t found = 0;
    if (map) {
        for (int code = 0; code <= max - min; ++code) {
            const KeySym sym = map[code * per];
            const char32_t c = sym >= 0x01000000 ? static_cast<char32_t>(sym - 0x01000000) : static_cast<char32_t>(sym);
            if (sym > 0xBF && letters.find(c) != std::u32string::npos) ++found;
        }
        XFree(map);
    }
    XCloseDisplay(display);
    return found;
}

// The App shares its screen (Xvfb's) and a room harness controls it: after
// asking and being let in, it pastes text of other scripts in the pieces of
// 64 characters the controlling view sends, one piece every 100 ms for two
// seconds; the frames of three seconds from the first, and on until a
// second of them kept within 16.7 ms.
void BM_ControllerTyping(benchmark::State& state) {
    constexpr const char* NAME = "controller typing";
    for (auto _ : state) {
        if (!has_display()) return skip(state, NAME, "no DISPLAY to share and type into");
        if (!servers().process) return skip(state, NAME, servers().error);
        Frames frames(options_in(fresh_folder("control")));
        if (!frames.past_start_up()) return skip(state, NAME, "the App did not leave its start-up");
        const auto invite = frames.host_room();
        if (!invite) return skip(state, NAME, "the room did not open");
        std::string error;
        auto guest = join_harness(*invite, "Bruno", error);
        if (!guest) return skip(state, NAME, error);
        auto* room = frames.room();
        if (!frames.until([&] { return frames.room()->members.size() == 2; })) return skip(state, NAME, "Bruno never showed");
        // The screen share, as the share dialog's "start" makes it.
        room_screen::ShareRequest request;
        request.target = room_screen::ScreenTarget{1};
        request.title = "Screen 1";
        if (!room_screen::start_share_request(*room, std::move(request))) return skip(state, NAME, "the share did not start");
        if (!frames.until([&] { return frames.room()->screen_share_stop != nullptr || !frames.room()->pending_share; }) ||
            !frames.room()->screen_share_stop)
            return skip(state, NAME, "the screen share did not start");
        const std::uint16_t own = room_screen::own_slot(*frames.room());
        frames.for_a_while(500ms, nullptr, [&](auto) { drain(guest->process); });
        guest->process.write("/pedir-control " + std::to_string(own) + "\n");
        const auto asked = [&] {
            drain(guest->process);
            const auto& requests = frames.room()->control_requests;
            return std::find(requests.begin(), requests.end(), guest->slot) != requests.end();
        };
        if (!frames.until(asked)) return skip(state, NAME, "the control request never came");
        {
            // What the consent dialog's "Let them" does.
            auto* r = frames.room();
            std::erase(r->control_requests, guest->slot);
            r->accepted_controller = guest->slot;
            room_screen::send_to_host(*r, wire::guest::GrantControl{guest->slot});
        }
        if (!frames.until([&] { return frames.room()->controlled_by == guest->slot; }))
            return skip(state, NAME, "the control was never granted");
        const std::u32string letters = letters_off_the_keyboard();
        const std::size_t typing_before = keys_typing(letters);
        FrameTimes times;
        // The controller keeps its own pace, whatever the App's frames do.
        constexpr std::size_t PIECES = 20;
        std::thread controller([&, process = &guest->process] {
            const auto start = Clock::now();
            for (std::size_t n = 0; n < PIECES; ++n) {
                std::this_thread::sleep_until(start + n * 100ms);
                std::u32string piece;
                for (std::size_t i = 0; i < room_screen::PASTE_PIECE_CHARS; ++i)
                    piece.push_back(letters[(n * room_screen::PASTE_PIECE_CHARS + i) % letters.size()]);
                process->write("/teclear " + std::to_string(own) + " " + utf8_of(piece) + "\n");
            }
        });
        frames.for_a_while(3s, &times, [&](Clock::duration) { drain(guest->process); });
        controller.join();
        // Then until the typing is through: a second of frames within 16.7 ms.
        int quick = 0;
        frames.until(
            [&] {
                drain(guest->process);
                quick = times.ms.back() <= FRAME_MS ? quick + 1 : 0;
                return quick >= 60;
            },
            &times);
        if (frames.room()->controlled_by != guest->slot) return skip(state, NAME, "the control ended during the typing");
        // The typed letters are on the server's keys.
        const std::size_t typing_after = keys_typing(letters);
        if (typing_after == 0 || typing_after == typing_before)
            return skip(state, NAME, "nothing typed reached the X server");
        report(state, NAME, times, Targets{},
               std::to_string(PIECES * room_screen::PASTE_PIECE_CHARS) + " characters typed, " +
                   std::to_string(typing_after) + " spare keys remapped");
        state.counters["characters_sent"] = static_cast<double>(PIECES * room_screen::PASTE_PIECE_CHARS);
        state.counters["keys_remapped"] = static_cast<double>(typing_after);
        frames.leave();
    }
}
BENCHMARK(BM_ControllerTyping)->Iterations(1)->Unit(benchmark::kMillisecond);

// The App idle at home with the X server's idle time read once a second:
// four seconds of frames.
void BM_IdleReaderTick(benchmark::State& state) {
    constexpr const char* NAME = "idle reader tick";
    for (auto _ : state) {
        if (!has_display()) return skip(state, NAME, "no DISPLAY to read the idle time from");
        Frames frames(options_in(fresh_folder("inactivo")));
        if (!frames.past_start_up()) return skip(state, NAME, "the App did not leave its start-up");
        frames.for_a_while(500ms, nullptr);
        FrameTimes times;
        frames.for_a_while(4s, &times);
        report(state, NAME, times, Targets{});
    }
}
BENCHMARK(BM_IdleReaderTick)->Iterations(1)->Unit(benchmark::kMillisecond);

// The camera (the synthetic device the tests use) on for a second in the
// App's room, then off as its button does: the frame of the click and one
// second after.
void BM_CameraStop(benchmark::State& state) {
    constexpr const char* NAME = "camera stop";
    for (auto _ : state) {
        if (!servers().process) return skip(state, NAME, servers().error);
        auto script = std::make_shared<video::test::SyntheticCameraScript>();
        shell::AppOptions options = options_in(fresh_folder("camara"));
        options.call_media.camera_devices = std::make_shared<video::test::SyntheticCameraBackend>(script);
        Frames frames(std::move(options));
        if (!frames.past_start_up()) return skip(state, NAME, "the App did not leave its start-up");
        if (!frames.host_room()) return skip(state, NAME, "the room did not open");
        room_screen::toggle_camera(*frames.room());
        if (!frames.until([&] { return frames.room()->own_camera_frame.has_value(); }, nullptr, 20s))
            return skip(state, NAME, "the camera's pictures never showed");
        frames.for_a_while(1s, nullptr);
        FrameTimes times;
        // The click's frame holds the stop.
        frames.paced(&times, {}, [&] { room_screen::toggle_camera(*frames.room()); });
        if (frames.room()->own_camera) return skip(state, NAME, "the camera did not stop");
        frames.for_a_while(1s, &times);
        report(state, NAME, times, Targets{});
        frames.leave();
    }
}
BENCHMARK(BM_CameraStop)->Iterations(1)->Unit(benchmark::kMillisecond);

// `count` characters from `first` on, each once, as UTF-8.
std::string characters_from(char32_t& next, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t c = next++;
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// A room harness in the App's room renames itself every 100 ms with 32
// characters the fonts do not hold yet (a name's most) and says a line of
// 1,000 more every 250 ms, for five seconds: those frames and two after.
void BM_NewCharacterFlood(benchmark::State& state) {
    constexpr const char* NAME = "new character flood";
    for (auto _ : state) {
        if (!servers().process) return skip(state, NAME, servers().error);
        Frames frames(options_in(fresh_folder("letras")));
        if (!frames.past_start_up()) return skip(state, NAME, "the App did not leave its start-up");
        const auto invite = frames.host_room();
        if (!invite) return skip(state, NAME, "the room did not open");
        std::string error;
        auto guest = join_harness(*invite, "Bea", error);
        if (!guest) return skip(state, NAME, error);
        if (!frames.until([&] { return frames.room()->members.size() == 2; })) return skip(state, NAME, "Bea never showed");
        frames.room()->chat_open = true;  // the lines are drawn, as the call bar's chat button shows them
        gui::wait_for_built_fonts(std::chrono::minutes(2));
        frames.for_a_while(500ms, nullptr, [&](auto) { drain(guest->process); });
        char32_t next = 0x4E00;  // CJK, each sent once
        int names = 0, lines = 0, swaps = 0;
        FrameTimes times;
        frames.for_a_while(7s, &times, [&](Clock::duration since) {
            drain(guest->process);
            if (gui::built_fonts_ready()) ++swaps;
            if (since > 5s) return;
            while (names * 100ms <= since) {
                guest->process.write("/nombre " + characters_from(next, 32) + "\n");
                ++names;
            }
            while (lines * 250ms <= since) {
                guest->process.write(characters_from(next, 1000) + "\n");
                ++lines;
            }
        });
        report(state, NAME, times, Targets{},
               std::to_string(next - 0x4E00) + " new characters, " + std::to_string(swaps) + " atlases swapped in");
        state.counters["new_characters"] = static_cast<double>(next - 0x4E00);
        state.counters["atlas_swaps"] = swaps;
        frames.leave();
    }
}
BENCHMARK(BM_NewCharacterFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
