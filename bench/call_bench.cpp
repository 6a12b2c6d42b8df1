// The application's side of a call on the interface thread: from a start's
// answer to the first room frame (the audio devices' opening measured on its
// own beside it), and leaving a room of 16 members while sharing the screen.
// The audio devices are the sound server's defaults (PULSE_SERVER).
#include "audio/engine.h"
#include "call/hosting.h"
#include "room_screen/call_media.h"
#include "shell/app.h"
#include "task/runtime.h"

#include "app_bench_support.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using namespace tolvenar;
using bench::answer_at_once;

// A capture whose stop takes as long as a real one may.
class SlowShare final : public room_screen::ScreenShare {
public:
    ~SlowShare() override { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }
    wire::ShareInfo info() const override { return wire::ShareInfo{1920, 1080, 30, false}; }
    void set_watched(bool) override {}
    void request_keyframe() override {}
    bool capture_ended() const override { return false; }
};

// A headless application past its start-up check, and a runtime that hosts
// rooms on loopback for it.
struct Harness {
    Harness() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1180, 760);
        io.DeltaTime = 1.f / 60.f;
        shell::AppOptions options;
        options.start_update = answer_at_once;
        options.call_media.play_cue = [](std::uint8_t, float, std::optional<std::string>) {};
        app = std::make_unique<shell::App>(gui::CreationContext{context, nullptr}, std::move(options));
        app->settings().name = "Ana";
        std::this_thread::sleep_for(shell::LOADING_MINIMUM + std::chrono::milliseconds(50));
        frame();
    }
    ~Harness() {
        app.reset();
        ImGui::DestroyContext();
    }
    void frame() {
        ImGui::NewFrame();
        gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
        app->frame_logic(f);
        app->frame_ui(f);
        ImGui::Render();
    }
    // A room of this device on loopback, handed to the application as the
    // answer of a start.
    bool answer_with_hosted_room(benchmark::State& state) {
        net::RelaySettings settings;
        settings.relay = net::NoRelay{};
        auto hosted = runtime.block_on(
            call::host_and_attach(std::nullopt, std::move(settings), false, wire::Profile{"Ana", std::nullopt}, {}));
        if (!hosted) {
            state.SkipWithError("could not host a room");
            return false;
        }
        auto [tx, rx] = shell::make_room_start_channel();
        (void)tx.try_send(call::OpenedCall(hosted.release_value()));
        app->set_room_start_for_testing(std::move(rx), false);
        return true;
    }
    // The call's room state once the start's answer was taken.
    room_screen::RoomScreenState* in_call(benchmark::State& state) {
        auto* in_room = std::get_if<shell::RoomSlotInRoom>(&app->room_slot_for_testing());
        if (in_room) return in_room->state.get();
        state.SkipWithError("the call did not begin");
        return nullptr;
    }

    task::Runtime runtime{task::RuntimeOptions{}};
    std::shared_ptr<gui::GuiContext> context = std::make_shared<gui::GuiContext>([] {});
    const std::vector<gui::InputEvent> events;
    std::unique_ptr<shell::App> app;
};

bool have_sound_server(benchmark::State& state) {
    if (std::getenv("PULSE_SERVER")) return true;
    state.SkipWithError("needs PULSE_SERVER (source scripts/services.sh)");
    return false;
}

// The logic pass that takes the answer (encoder, "audio" with its devices,
// "decodificador", the room state) and the first room frame's interface pass.
void BM_BeginCallToFirstRoomFrame(benchmark::State& state) {
    if (!have_sound_server(state)) return;
    Harness h;
    for (auto _ : state) {
        state.PauseTiming();
        if (!h.answer_with_hosted_room(state)) break;
        state.ResumeTiming();
        h.frame();
        state.PauseTiming();
        if (!h.in_call(state)) break;
        h.app->leave_room(*h.context, room_screen::LeaveQuiet{});
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BeginCallToFirstRoomFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The part of the call's start that opens the microphone and the output.
void BM_CallDeviceOpening(benchmark::State& state) {
    if (!have_sound_server(state)) return;
    auto made = audio::make_engine_state(audio::AudioSettings{}, audio::CallChannels{}, 64, nullptr,
                                         std::make_shared<audio::AudioShared>(),
                                         std::make_shared<audio::CommandQueue>(), {}, audio::Clock::now());
    if (!made) {
        state.SkipWithError("no engine state");
        return;
    }
    audio::AudioEngineState engine = made.release_value();
    for (auto _ : state) audio::reopen_devices(engine);
}
BENCHMARK(BM_CallDeviceOpening)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Leaving on the interface thread: a room of 16 members while the own
// screen is shared, whose capture takes 200 ms to stop.
void BM_LeaveRoomWhileSharing(benchmark::State& state) {
    if (!have_sound_server(state)) return;
    Harness h;
    for (auto _ : state) {
        state.PauseTiming();
        if (!h.answer_with_hosted_room(state)) break;
        h.frame();
        room_screen::RoomScreenState* room = h.in_call(state);
        if (!room) break;
        for (std::uint16_t slot = 1; room->members.size() < 16; ++slot)
            room->members.try_emplace(
                slot, room_screen::new_room_member(wire::PeerInfo{slot, {"Miembro", std::nullopt}, {}, {}}));
        room->screen_share_stop = std::make_unique<SlowShare>();
        state.ResumeTiming();
        h.app->leave_room(*h.context, room_screen::LeaveQuiet{});
    }
}
BENCHMARK(BM_LeaveRoomWhileSharing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
