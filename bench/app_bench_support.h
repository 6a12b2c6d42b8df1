// Set-up shared by the benchmarks that run the application object: a home
// folder of their own, a start-up check that answers at once, and an App
// drawn headless past its start-up.
#pragma once

#include "room_screen/screen_state.h"
#include "session/session.h"
#include "shell/app.h"
#include "testing/temp_dir.h"

#include <asio/system_executor.hpp>

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvenar::bench {

// The program makes its identity and settings at start: never in the real
// data folder of whoever runs the benchmark. Each benchmark program is one
// unit, which sets it up before main.
[[maybe_unused]] static const tolvenar::testing::TempDir g_private_home_folder{"tolvenar-bench"};
[[maybe_unused]] static const bool g_private_home = [] {
    if (g_private_home_folder.path().empty()) return false;
    ::setenv("HOME", g_private_home_folder.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_private_home_folder.path() / ".config").c_str(), 1);
    return true;
}();

inline bool answer_at_once(std::shared_ptr<shell::UpdateOutcomeChannel> channel,
                           std::shared_ptr<shell::UpdateStatusText>) {
    std::lock_guard lock(channel->mutex);
    channel->outcome = shell::UpdateOutcome{};
    return true;
}

// The middle of the values; of the two middle ones, their mean.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The mean time of one of `frames` frames, in microseconds, after 20 that
// settle the layout and the pictures.
template <class Frame>
double mean_frame_us(Frame&& frame, int frames) {
    for (int i = 0; i < 20; ++i) frame();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) frame();
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / frames;
}

// Rounds of `round(true)` and `round(false)`, the one that goes first taking
// turns so that the machine's drift falls on both: the values of each.
struct PairedRounds {
    std::vector<double> with, without;
};
template <class Round>
PairedRounds paired_rounds(int rounds, Round&& round) {
    PairedRounds out;
    for (int r = 0; r < rounds; ++r) {
        const bool with_first = r % 2 == 0;
        const double first = round(with_first);
        const double second = round(!with_first);
        out.with.push_back(with_first ? first : second);
        out.without.push_back(with_first ? second : first);
    }
    return out;
}

// A guest among `members` (the host alone when 1), the first `screens`
// other members sharing and watched; members are named "Persona <slot>".
inline std::unique_ptr<room_screen::RoomScreenState> bench_room(std::shared_ptr<gui::RepaintSink> repaint, int members,
                                                                int screens = 0) {
    room_screen::CallLink link;
    auto [tx, rx] = task::make_unbounded_channel<wire::GuestMessage>();
    link.commands = std::move(tx);
    static std::vector<task::Receiver<wire::GuestMessage>> kept;
    kept.push_back(std::move(rx));
    if (members == 1) {
        // A hosted room with nothing behind it: its code and link stay on their way.
        auto [ready_tx, ready_rx] = task::make_watch<bool>(false);
        static std::vector<task::WatchSender<bool>> kept_ready;
        kept_ready.push_back(std::move(ready_tx));
        link.session = session::Session::for_host(std::shared_ptr<room::HostedRoom>(new room::HostedRoom{
            nullptr, std::make_shared<room::SharedAddressList>(), {}, std::make_shared<room::SharedSecret>(), nullptr,
            std::make_shared<std::atomic<bool>>(false), std::move(ready_rx), {}, task::TaskSet(asio::system_executor()),
            false}));
    } else {
        link.session = session::Session::for_guest();
        link.session->set_host_minor(14);
    }
    for (int slot = 1; slot <= members; ++slot) {
        std::optional<wire::ShareInfo> share;
        if (slot != 2 && slot - (slot > 2 ? 1 : 0) <= screens) share = wire::ShareInfo{1920, 1080, 30, false};
        link.peers_at_join.push_back(wire::PeerInfo{static_cast<std::uint16_t>(slot),
                                                    wire::Profile{"Persona " + std::to_string(slot), std::nullopt}, {}, share});
    }
    link.own_slot = members == 1 ? 1 : 2;
    link.host_slot = 1;
    link.close = [](bool) -> asio::awaitable<void> { co_return; };
    room_screen::RoomStateStart start;
    start.repaint = std::move(repaint);
    auto [events_tx, events_rx] = task::make_unbounded_channel<room_screen::RoomEvent>();
    start.room_events = std::move(events_rx);
    auto state = room_screen::begin_room_state(std::move(link), std::move(start));
    (void)events_tx;
    for (const auto& [slot, member] : state->members)
        if (member.share) state->watched_screens.push_back(slot);
    return state;
}

// An App named "Ana" in a toolkit context of its own at 1180 x 760, past the
// start-up state; frame() runs both passes.
struct HeadlessApp {
    HeadlessApp() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1180, 760);
        io.DeltaTime = 1.f / 60.f;
        shell::AppOptions options;
        options.start_update = answer_at_once;
        app = std::make_unique<shell::App>(gui::CreationContext{context, nullptr}, options);
        app->settings().name = "Ana";
        std::this_thread::sleep_for(shell::LOADING_MINIMUM + std::chrono::milliseconds(50));
        frame();  // leaves the start-up state
    }
    ~HeadlessApp() {
        app.reset();
        ImGui::DestroyContext();
    }
    HeadlessApp(const HeadlessApp&) = delete;
    HeadlessApp& operator=(const HeadlessApp&) = delete;
    void frame() {
        ImGui::NewFrame();
        gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
        app->frame_logic(f);
        app->frame_ui(f);
        ImGui::Render();
    }
    std::shared_ptr<gui::GuiContext> context = std::make_shared<gui::GuiContext>([] {});
    const std::vector<gui::InputEvent> events;
    std::unique_ptr<shell::App> app;
};

}  // namespace tolvenar::bench
