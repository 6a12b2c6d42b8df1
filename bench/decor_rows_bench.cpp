// What decorations add to a whole frame of the program: the App, headless,
// in a room of 50 members whose rows all show at once, every other member
// wearing a frame, a plate and a styled name in a font, against the same
// room with nobody decorated. The process runs on two cores. Rounds of each
// alternate; each reports its median frame time, and the allocations of a
// frame of each kind.
#include "alloc_counter.h"

#include "decor/unlocks.h"
#include "room_screen/shared_operations.h"
#include "shell/app.h"

#include "app_bench_support.h"

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <sched.h>

#include <cfloat>

namespace {

using namespace tolvenar;

constexpr int MEMBERS = 50, ROUNDS = 9, FRAMES_PER_ROUND = 60;

bool on_two_cores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    CPU_SET(0, &cores);
    CPU_SET(1, &cores);
    return sched_setaffinity(0, sizeof(cores), &cores) == 0;
}

// Each member but this device wears its own mix of the catalogue.
void dress(room_screen::RoomScreenState& room, bool decorated) {
    for (auto& [slot, member] : room.members) {
        if (slot == room_screen::own_slot(room)) continue;
        wire::Decor decor;
        if (decorated) {
            decor.frame = static_cast<std::uint8_t>(1 + slot % 32);
            decor.plate = static_cast<std::uint8_t>(1 + slot % 19);
            decor.name_style = static_cast<std::uint8_t>(1 + slot % 15);
            decor.name_font = static_cast<std::uint8_t>(slot % 7);
            decor.colors = wire::Array<6>{0x3D, 0xD6, 0x8C, 0x80, 0x40, 0xC0};
        }
        member.decor = decor;
        room.member_levels[slot] = 1000;  // every level item unlocked
    }
}

void BM_RoomFrameOfFiftyRows(benchmark::State& state) {
    if (!on_two_cores()) {
        state.SkipWithError("cannot keep to two cores");
        return;
    }
    bench::HeadlessApp bench;
    // Tall enough for every row of the member list.
    ImGui::GetIO().DisplaySize = ImVec2(1180, 60 + MEMBERS * 56.f);
    // The pointer is away: every row shows its still pose.
    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    bench.app->room_slot_for_testing() = shell::RoomSlotInRoom{bench::bench_room(bench.context, MEMBERS)};
    auto& room = *std::get<shell::RoomSlotInRoom>(bench.app->room_slot_for_testing()).state;

    std::size_t shown = 0;
    dress(room, true);
    for (const auto& [slot, member] : room.members) {
        const wire::Decor worn = decor::effective_decor(member.decor, {}, room.member_levels[slot]);
        shown += worn.frame != 0 && worn.plate != 0 && worn.name_style != 0;
    }

    std::size_t allocations[2] = {0, 0};
    auto round = [&](bool decorated) {
        dress(room, decorated);
        const double us = bench::mean_frame_us([&] { bench.frame(); }, FRAMES_PER_ROUND);
        const std::size_t before = bench::heap().allocations.load();
        bench.frame();
        allocations[decorated] = bench::heap().allocations.load() - before;
        return us;
    };
    for (auto _ : state) {
        const bench::PairedRounds rounds = bench::paired_rounds(ROUNDS, round);
        const double d = bench::median(rounds.with), p = bench::median(rounds.without);
        state.counters["decorated_us"] = d;
        state.counters["plain_us"] = p;
        state.counters["ratio"] = d / p;
        state.SetIterationTime(d / 1e6);
    }
    // Rows drawn in the last frame, wholly inside the window.
    std::size_t in_view = 0;
    room.row_rects.clear();
    bench.frame();
    for (const auto& [slot, rect] : room.row_rects) in_view += rect.max_y <= ImGui::GetIO().DisplaySize.y;
    state.counters["rows_in_view"] = static_cast<double>(in_view);
    state.counters["rows_fully_decorated"] = static_cast<double>(shown);
    state.counters["allocs_decorated_frame"] = static_cast<double>(allocations[1]);
    state.counters["allocs_plain_frame"] = static_cast<double>(allocations[0]);
}
BENCHMARK(BM_RoomFrameOfFiftyRows)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
