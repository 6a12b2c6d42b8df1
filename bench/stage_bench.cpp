// The room screen's frame under software GL in a real window (needs
// DISPLAY): the host alone in the empty room, and 16 or 64 members with
// four watched 1080p screens, next to shell_bench's home interface pass.
// Each row draws frames back to back and reports the mean frame time.
#include "gui/gui_shell.h"
#include "room_screen/screen_state.h"
#include "session/session.h"
#include "shell/app.h"
#include "shell/standins.h"

#include <asio/system_executor.hpp>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>

namespace {

using namespace tolvenar;

const bool g_private_home = [] {
    std::string pattern = "/tmp/tolvenar-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) return false;
    ::setenv("HOME", pattern.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
    return true;
}();

bool answer_at_once(std::shared_ptr<shell::UpdateOutcomeChannel> channel, std::shared_ptr<shell::UpdateStatusText>) {
    std::lock_guard lock(channel->mutex);
    channel->outcome = shell::UpdateOutcome{};
    return true;
}

// A guest among `members` (the host alone when 1), the first `screens`
// other members sharing and watched.
std::unique_ptr<room_screen::RoomScreenState> stage_room(std::shared_ptr<gui::RepaintSink> repaint, int members,
                                                         int screens) {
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

gui::Picture screen_picture(std::uint8_t shade) {
    gui::Picture p{1920, 1080, std::vector<std::uint8_t>(1920u * 1080u * 4u, shade)};
    for (std::size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 255;
    return p;
}

class FrameTimer : public gui::ShellObserver {
public:
    shell::App* app = nullptr;
    std::shared_ptr<gui::GuiContext> context;
    int members = 0, screens = 0;
    static constexpr int WARM = 20, MEASURED = 300;
    double seconds = 0;
    bool after_frame(std::uint64_t, GLFWwindow*) override {
        context->request_repaint_after(std::chrono::nanoseconds(0));
        if (!m_entered) {
            if (!std::holds_alternative<shell::RoomSlotNone>(app->room())) return true;
            auto room = stage_room(context, members, screens);
            for (std::uint16_t slot : room->watched_screens)
                room->screen_textures.emplace(slot, gui::Texture::named("transmision-" + std::to_string(slot),
                                                                        screen_picture(static_cast<std::uint8_t>(slot * 30))));
            app->room_slot_for_testing() = shell::RoomSlotInRoom{std::move(room)};
            m_entered = true;
            return true;
        }
        ++m_frames;
        if (m_frames == WARM) m_start = std::chrono::steady_clock::now();
        if (m_frames == WARM + MEASURED) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
            return false;
        }
        return true;
    }

private:
    bool m_entered = false;
    int m_frames = 0;
    std::chrono::steady_clock::time_point m_start;
};

void BM_StageFrame(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X server");
        return;
    }
    for (auto _ : state) {
        FrameTimer timer;
        timer.members = static_cast<int>(state.range(0));
        timer.screens = static_cast<int>(state.range(1));
        auto result = gui::run_gui_shell(gui::WindowOptions{}, [&](const gui::CreationContext& creation) {
            shell::AppOptions options;
            options.start_update = answer_at_once;
            auto app = std::make_unique<shell::App>(creation, options);
            timer.app = app.get();
            timer.context = creation.context;
            return app;
        }, &timer);
        if (result.is_error()) {
            state.SkipWithError(result.error().text.c_str());
            return;
        }
        state.SetIterationTime(timer.seconds / FrameTimer::MEASURED);
        state.counters["frame_ms"] = timer.seconds / FrameTimer::MEASURED * 1000;
    }
}
// The host alone (the empty room), then 16 and 64 members with four watched screens.
BENCHMARK(BM_StageFrame)->Args({1, 0})->Args({16, 4})->Args({64, 4})->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
