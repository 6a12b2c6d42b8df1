// The interface pass of a room in each layout, CPU only, beside the home
// branch of shell_bench; and the frames an idle call draws in a minute
// (needs DISPLAY), which should be the call clock's 60 and the room's
// scheduled wake-ups.
#include "desktop/tray.h"
#include "gui/gui_shell.h"
#include "room_screen/screen_state.h"
#include "session/session.h"
#include "shell/app.h"
#include "testing/temp_dir.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdlib>
#include <thread>

namespace {

using namespace tolvenar;

// Measures what an idle room costs the interface, once as the time of a single frame without a
// window in each layout, and once as the number of frames the real shell draws while nobody acts.
// Both benchmarks put the same room of four straight into the app's room slot instead of joining
// one, and both have the update step answered at once. The home folder variables are pointed at a
// temporary folder during static initialization, before a benchmark runs; the folder object must
// stay declared above the flag, whose initializer reads its path.
const tolvenar::testing::TempDir g_private_home_folder{"tolvenar-bench"};
const bool g_private_home = [] {
    if (g_private_home_folder.path().empty()) return false;
    ::setenv("HOME", g_private_home_folder.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_private_home_folder.path() / ".config").c_str(), 1);
    return true;
}();

// Takes the place of the real update start: the outcome is already in the channel, written under
// its mutex, when the call returns, so the app has nothing to wait for.
bool answer_at_once(std::shared_ptr<shell::UpdateOutcomeChannel> channel, std::shared_ptr<shell::UpdateStatusText>) {
    std::lock_guard lock(channel->mutex);
    channel->outcome = shell::UpdateOutcome{};
    return true;
}

// A guest's room of four, joined with a link, with no network behind it.
std::unique_ptr<room_screen::RoomScreenState> idle_room(std::shared_ptr<gui::RepaintSink> repaint) {
    room_screen::CallLink link;
    auto [tx, rx] = task::make_unbounded_channel<wire::GuestMessage>();
    link.commands = std::move(tx);
    link.session = session::Session::for_guest();
    link.session->set_host_minor(14);
    // Slots run from 1 to 4; with the host in 1 and this guest in 2, slot 3 is another member,
    // whose camera the focused layout uses.
    for (std::uint16_t slot = 1; slot <= 4; ++slot)
        link.peers_at_join.push_back(wire::PeerInfo{slot, wire::Profile{"Persona " + std::to_string(slot), std::nullopt}, {}, {}});
    link.own_slot = 2;
    link.host_slot = 1;
    link.close = [](bool) -> asio::awaitable<void> { co_return; };
    room_screen::RoomStateStart start;
    start.repaint = std::move(repaint);
    start.joined_via = "tolvenar://sala/abcdefghijklmnopqrstuvwxyz0123456789";
    auto [events_tx, events_rx] = task::make_unbounded_channel<room_screen::RoomEvent>();
    start.room_events = std::move(events_rx);
    auto state = room_screen::begin_room_state(std::move(link), std::move(start));
    // The commands nobody reads stay in their channel; the events sender
    // is dropped, which the room takes as an ended stream only when driven.
    (void)rx;
    (void)events_tx;
    return state;
}

enum Layout : int { Wide = 0, WideWithChat = 1, Narrow = 2, Focused = 3 };

// Drives the app by hand: one frame is NewFrame, the app's logic, its interface and Render, which
// builds draw data that nothing here puts on a screen.
void BM_RoomInterfacePass(benchmark::State& state) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    const int layout = static_cast<int>(state.range(0));
    io.DisplaySize = ImVec2(layout == Narrow ? 600 : 1180, 760);
    io.DeltaTime = 1.f / 60.f;
    auto context = std::make_shared<gui::GuiContext>([] {});
    shell::AppOptions options;
    options.start_update = answer_at_once;
    {
        // The inner scope destroys the app before the ImGui context its frames use.
        shell::App app(gui::CreationContext{context, nullptr}, options);
        // The wait passes the minimum loading time by 50 ms, so the single frame that follows can
        // leave the start-up state before the room is put in.
        std::this_thread::sleep_for(shell::LOADING_MINIMUM + std::chrono::milliseconds(50));
        const std::vector<gui::InputEvent> events;
        auto frame = [&] {
            ImGui::NewFrame();
            gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
            app.frame_logic(f);
            app.frame_ui(f);
            ImGui::Render();
        };
        frame();  // leaves the start-up state
        auto room = idle_room(context);
        room->chat_open = layout == WideWithChat;
        if (layout == Focused) {
            // The room drops the focus of a camera without a picture.
            gui::Picture picture{640, 360, std::vector<std::uint8_t>(640 * 360 * 4, 90)};
            room->camera_textures.emplace(
                3, room_screen::CameraPicture{gui::Texture::from_picture(std::move(picture)), room->now()});
            room->stage_focus = room_screen::StageFocus::camera(3);
        }
        app.room_slot_for_testing() = shell::RoomSlotInRoom{std::move(room)};
        // One untimed frame keeps the room's first build out of the figures.
        frame();
        for (auto _ : state) frame();
        // Checked after the loop: had the room fallen back to another layout, the figure would
        // belong to the wrong one.
        if (layout == Focused && app.last_layout().room != room_screen::RoomLayout::Focused)
            state.SkipWithError("the focused view did not show");
    }
    ImGui::DestroyContext();
}
BENCHMARK(BM_RoomInterfacePass)->Arg(Wide)->Arg(WideWithChat)->Arg(Narrow)->Arg(Focused)->Unit(benchmark::kMicrosecond);

// Frames drawn in TOLVENAR_IDLE_SECONDS (60 by default) of an idle call:
// nobody shares, types or moves the pointer.
class IdleCall : public gui::ShellObserver {
public:
    bool waits_for_font_builds() const override { return false; }
    shell::App* app = nullptr;
    std::shared_ptr<gui::GuiContext> context;
    std::uint64_t room_frames = 0;
    bool entered = false;
    bool after_frame(std::uint64_t, GLFWwindow*) override {
        // The room goes in after the first frame that finds the slot empty, and once only, so a
        // room that ended would not be replaced.
        if (!entered && std::holds_alternative<shell::RoomSlotNone>(app->room())) {
            app->room_slot_for_testing() = shell::RoomSlotInRoom{idle_room(context)};
            entered = true;
        }
        if (std::holds_alternative<shell::RoomSlotInRoom>(app->room())) ++room_frames;
        return true;
    }
};

void BM_IdleCallFrames(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X server");
        return;
    }
    const char* env = std::getenv("TOLVENAR_IDLE_SECONDS");
    const int seconds = env ? std::atoi(env) : 60;
    for (auto _ : state) {
        IdleCall watch;
        std::uint64_t at_start = 0;
        // The shell occupies the calling thread until it quits, so a second thread does the timing
        // and ends the run: 5 s to settle, the counted span, then Quit through the tray. With the
        // default span that is 65 s in all.
        std::thread quitter([&] {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            at_start = gui::frames_drawn();
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            const std::uint64_t drawn = gui::frames_drawn() - at_start;
            state.counters["idle_frames"] = static_cast<double>(drawn);
            desktop::push_tray_action({desktop::TrayAction::Kind::Quit, {}});
        });
        auto result = gui::run_gui_shell(gui::WindowOptions{}, [&](const gui::CreationContext& creation) {
            shell::AppOptions options;
            options.start_update = answer_at_once;
            auto app = std::make_unique<shell::App>(creation, options);
            watch.app = app.get();
            watch.context = creation.context;
            return app;
        }, &watch);
        // Joined while the captured locals are still alive, and before this thread writes to the
        // counters that the quitter also writes.
        quitter.join();
        state.counters["seconds"] = seconds;
    }
}
BENCHMARK(BM_IdleCallFrames)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
