// The room dialogs: the interface pass with the invite dialog (ten friends)
// and the report window open, beside the same frame without dialogs, CPU
// only; and a report's round trip to a stub of the web service on loopback.
#include "gui/gui_shell.h"
#include "room_screen/dialogs/report.h"
#include "room_screen/screen_state.h"
#include "session/session.h"
#include "shell/app.h"
#include "util/http_client.h"
#include "web/abuse_report.h"
#include "web/testing/report_stub.h"

#include "app_bench_support.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <thread>

namespace {

using namespace tolvenar;

// A guest's room of four, joined with a link, with no network behind it.
std::unique_ptr<room_screen::RoomScreenState> idle_room(std::shared_ptr<gui::RepaintSink> repaint) {
    room_screen::CallLink link;
    // The receiving end stays in this function and goes away on return, as does events_tx below,
    // so nobody reads the room's commands or feeds it events.
    auto [tx, rx] = task::make_unbounded_channel<wire::GuestMessage>();
    link.commands = std::move(tx);
    link.session = session::Session::for_guest();
    link.session->set_host_minor(14);
    // Slots 1 to 4 become Persona 1 to 4. The guest sits in slot 2 and the host in slot 1, which
    // leaves slot 3 as another guest for the report dialog to name.
    for (std::uint16_t slot = 1; slot <= 4; ++slot)
        link.peers_at_join.push_back(
            wire::PeerInfo{slot, wire::Profile{"Persona " + std::to_string(slot), std::nullopt}, {}, {}});
    link.own_slot = 2;
    link.host_slot = 1;
    link.close = [](bool) -> asio::awaitable<void> { co_return; };
    room_screen::RoomStateStart start;
    start.repaint = std::move(repaint);
    start.joined_via = "tolvenar://sala/abcdefghijklmnopqrstuvwxyz0123456789";
    auto [events_tx, events_rx] = task::make_unbounded_channel<room_screen::RoomEvent>();
    start.room_events = std::move(events_rx);
    auto state = room_screen::begin_room_state(std::move(link), std::move(start));
    (void)rx;
    (void)events_tx;
    return state;
}

void BM_RoomFrameWithDialogs(benchmark::State& state) {
    const bool dialogs = state.range(0) != 0;
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // No window backend runs here, so the display size and frame time are set by hand. The null
    // file name keeps ImGui from loading or saving a layout that would differ between runs.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1180, 760);
    io.DeltaTime = 1.f / 60.f;
    auto context = std::make_shared<gui::GuiContext>([] {});
    shell::AppOptions options;
    options.start_update = bench::answer_at_once;
    {
        // The inner scope destroys the App before DestroyContext takes away the ImGui context it
        // draws with.
        shell::App app(gui::CreationContext{context, nullptr}, options);
        // Waits past the loading minimum before the first frame, so that delay is not part of what
        // is timed.
        std::this_thread::sleep_for(shell::LOADING_MINIMUM + std::chrono::milliseconds(50));
        const std::vector<gui::InputEvent> events;
        // One complete pass: logic, then interface, between NewFrame and Render. Render only
        // builds the draw data and nothing submits it to a GPU.
        auto frame = [&] {
            ImGui::NewFrame();
            gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
            app.frame_logic(f);
            app.frame_ui(f);
            ImGui::Render();
        };
        // The invite dialog lists the mutual friends whose profile is known,
        // rebuilt by the App every frame.
        if (dialogs)
            for (int i = 0; i < 10; ++i) {
                // The first byte runs from 1 to 10, giving ten distinct ids. The same id keys the
                // profile below, which is what ties it to the friend.
                const settings_store::UserId id{static_cast<std::uint8_t>(i + 1)};
                app.settings().friends.push_back(
                    {id, "Amigo " + std::to_string(i), settings_store::FriendState::Mutual});
                app.social().friend_profiles[id] = social::ReceivedProfile{};
            }
        frame();
        auto room = idle_room(context);
        // Taken before the pointer is moved into the slot. The move leaves the room object where
        // it is, so the reference holds while the slot keeps that room.
        room_screen::RoomScreenState& kept = *room;
        app.room_slot_for_testing() = shell::RoomSlotInRoom{std::move(room)};
        // An untimed frame with the room in place, so the work of its first appearance stays out
        // of the measurement.
        frame();
        for (auto _ : state) {
            if (dialogs) {
                // Both dialogs are checked before every frame and reopened if the last one cleared
                // them, so no timed frame runs without them.
                if (!kept.invite_text) kept.invite_text = "https://tolvenar.example/#sala/abcdefghijklmnopqrstuvwxyz";
                if (!kept.pending_report)
                    room_screen::open_report_dialog(kept, 3, "Persona 3", room_screen::ReportProfile{});
            }
            frame();
        }
        // Guards the result: with fewer than ten friends listed, the time would describe a smaller
        // dialog than intended.
        if (dialogs && kept.invitable_friends.size() != 10) state.SkipWithError("the friends were not listed");
    }
    ImGui::DestroyContext();
}
BENCHMARK(BM_RoomFrameWithDialogs)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One report signed, posted to the stub on 127.0.0.1 and answered.
void BM_ReportRoundTrip(benchmark::State& state) {
    // The stub is started once, outside the timed loop, and serves every iteration. The fixed seed
    // gives the same signing key on each run.
    web::testing::ReportStub stub;
    std::array<std::uint8_t, 32> seed{};
    seed.fill(3);
    const auto identity = identity::IdentityKey::from_seed(seed);
    web::AbuseReport report;
    report.kind = web::ReportKind::Image;
    report.reason = web::ReportReason::Spam;
    report.reported_name = "Persona 3";
    report.reporter_name = "Persona 2";
    report.image = wire::Bytes(32 * 1024, 0x5a);
    for (auto _ : state) {
        // The address is normalised inside the loop, so its small cost is part of each round trip.
        auto page = util::normalize_page_url(stub.base_url());
        if (!page) state.SkipWithError("no page address");
        auto sent = web::post_report(**page, identity, report);
        if (sent.is_error()) state.SkipWithError("the stub refused");
    }
}
BENCHMARK(BM_ReportRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace
