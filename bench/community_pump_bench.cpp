// The community pump with nothing to do: 50 or 200 saved communities
// holding 64 moderators' decrees each, with the state memo warm (the same
// texts every pass) and cold (two sets taking turns, together more than
// the memo held at its smallest), next
// to the application's logic pass of an empty frame. And a channel's code
// derived on two cores, next to the bare key stretching of the same code
// in the same run.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_bench_support.h"
#include "bench_support.h"
#include "communities/community_pump.h"
#include "communities/community_tasks.h"
#include "communities/store/stored_keys.h"
#include "codes/code_key.h"
#include "codes/short_code.h"
#include "community/decrees.h"
#include "community/test_support.h"
#include "shell/app.h"

namespace tolvenar::communities {
namespace {

using community::testing::Community;
using SteadyTimer = std::chrono::steady_clock;

// There is no window to wake, so requests for a repaint are dropped.
class NoRepaint final : public gui::RepaintSink {
public:
    void request_repaint_after(std::chrono::nanoseconds) override {}
};

// A community whose moderator made 64 removals still in force.
settings_store::SavedCommunity with_decrees(const task::WallClock& clock) {
    Community c;
    // A new key pair for each community makes its charter and decrees differ from those of the
    // others, so their saved texts differ too.
    const auto moderator = crypto::Ed25519KeyPair::generate();
    community::Charter charter = community::testing::sample_charter();
    // The role carries the right to remove members, and the next line gives it to the moderator.
    // The decrees below rest on that right.
    charter.roles = {{1, "mod", 0, roles::REMOVE_MEMBERS, 0}};
    community::set_member_role_entry(charter, moderator.public_key(), 1);
    const std::uint64_t now = community::unix_time_ms(clock);
    // The times are kept in order: the charter is dated one second before now, and the decrees run
    // from now - 500 to now - 437 ms, each with its own time, after the charter and not in the
    // future.
    const auto sealed = c.seal(charter, now - 1000);
    const community::CommunityId id = c.id();
    std::vector<std::uint8_t> keys(id.begin(), id.end());
    keys.insert(keys.end(), c.secret.bytes().begin(), c.secret.bytes().end());
    settings_store::SavedCommunity saved;
    saved.keys = settings_store::SecretText(to_hex_lower(keys));
    saved.charter = to_hex_lower(community::encode_signed_charter(sealed));
    // Each round invents another member, so the 64 decrees name 64 different marks. They quote the
    // revision of the sealed charter, so sealing has to come before this loop.
    for (std::uint64_t n = 0; n < 64; ++n) {
        const auto member = crypto::Ed25519KeyPair::generate().public_key();
        const auto decree = community::sign_decree(moderator, id, sealed.charter.revision, now - 500 + n,
                                                   community::decree::RemoveMember{community::member_mark(member)});
        saved.decrees.push_back(to_hex_lower(community::encode_signed_decree(decree)));
    }
    return saved;
}

// Holds all that one pump pass needs. The context keeps pointers to the task sets and the clock of
// this same object, so a Pump must stay where it was built.
struct Pump {
    explicit Pump(int communities) {
        context.driver.repaint = std::make_shared<NoRepaint>();
        context.driver.tasks = &tasks;
        // One manual clock serves as both steady and wall time. Nothing here moves it forward, so
        // no time goes by between passes.
        context.driver.steady = &clock;
        context.driver.wall = &clock;
        context.jobs = &jobs;
        // All signing happens here, ahead of any timing: with 200 communities, 2 × 200 × 64 =
        // 25600 decrees.
        for (auto* set : {&first, &second})
            for (int i = 0; i < communities; ++i) set->push_back(with_decrees(clock));
    }
    PumpOutcome pass() {
        ++context.driver.pass;
        return pump_community_events(state, settings, context, std::nullopt, identity, wire::Profile{"Ana", std::nullopt});
    }

    // The runtime is declared before the task sets that use its executor, so it is destroyed after
    // them.
    task::Runtime runtime;
    task::TaskSet tasks{runtime.executor()};
    task::TaskSet jobs{runtime.executor()};
    task::ManualClock clock;
    PumpContext context;
    CommunityUiState state;
    settings_store::Stored settings;
    std::shared_ptr<const identity::IdentityKey> identity =
        std::make_shared<const identity::IdentityKey>(identity::IdentityKey::generate());
    std::vector<settings_store::SavedCommunity> first, second;
};

// The App's logic pass of an empty frame, for scale.
struct EmptyApp {
    EmptyApp() {
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ImGui::GetIO().DisplaySize = ImVec2(1180, 760);
        // With no renderer attached, nobody else builds the font atlas, and NewFrame needs it
        // built.
        ImGui::GetIO().Fonts->Build();
        shell::AppOptions options;
        options.data_dir = folder.root.string();
        options.start_update = bench::answer_at_once;
        app = std::make_unique<shell::App>(gui::CreationContext{context, nullptr}, options);
        std::this_thread::sleep_for(shell::LOADING_MINIMUM + std::chrono::milliseconds(50));
        // Three untimed passes after the loading wait let work of the first frames finish before a
        // measured one.
        for (int i = 0; i < 3; ++i) logic();
    }
    ~EmptyApp() {
        // The app is released by hand because the ImGui context must still exist while it shuts
        // down; member destruction would come only after this body.
        app.reset();
        ImGui::DestroyContext();
    }
    // Only frame_logic lies between the two clock readings. EndFrame closes the frame without
    // building draw data, as nothing is painted.
    double logic() {
        ImGui::NewFrame();
        gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
        const auto start = SteadyTimer::now();
        app->frame_logic(f);
        const double spent = std::chrono::duration<double>(SteadyTimer::now() - start).count();
        ImGui::EndFrame();
        return spent;
    }
    bench::DataFolder folder;
    std::shared_ptr<gui::GuiContext> context = std::make_shared<gui::GuiContext>([] {});
    std::vector<gui::InputEvent> events;
    std::unique_ptr<shell::App> app;
};

void BM_IdlePump(benchmark::State& state) {
    const bool cold = state.range(0) == 1;
    Pump pump(static_cast<int>(state.range(1)));
    EmptyApp empty;
    // Each set is pumped once before timing, so the first sight of its texts is not charged to the
    // measured passes.
    pump.settings.communities = pump.first;
    pump.pass();
    pump.settings.communities = pump.second;
    pump.pass();
    bool turn = false;
    double pumping = 0, logic = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Warm runs take the first set every time. Cold runs go first, second, first and so on;
        // since the last untimed pass used the second, each cold pass meets a set other than the
        // one just before it. Copying the texts is kept out of the timing.
        pump.settings.communities = cold && turn ? pump.second : pump.first;
        turn = !turn;
        state.ResumeTiming();
        const auto start = SteadyTimer::now();
        const PumpOutcome outcome = pump.pass();
        pumping += std::chrono::duration<double>(SteadyTimer::now() - start).count();
        // A pass that changes the settings was not idle, so its time would answer another
        // question.
        if (outcome.settings_changed) {
            state.SkipWithError("an idle pump changed the settings");
            break;
        }
        state.PauseTiming();
        // The empty logic pass runs beside every pump pass, so both meet the same machine
        // conditions, but with the benchmark's timer paused. It appears only in the counters.
        logic += empty.logic();
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["pump_ms"] = benchmark::Counter(pumping * 1000 / n);
    state.counters["empty_logic_ms"] = benchmark::Counter(logic * 1000 / n);
    // Both sums cover the same number of passes, so the count cancels out: 0.2 s of pumping and
    // 0.1 s of logic over 100 passes give 2 ms, 1 ms and a ratio of 2.
    state.counters["vs_empty_logic"] = benchmark::Counter(pumping / logic);
}
BENCHMARK(BM_IdlePump)
    ->ArgNames({"cold", "communities"})
    ->ArgsProduct({{0, 1}, {50, 200}})
    ->Unit(benchmark::kMillisecond);

// The channel code as the jobs make it (the stretching on the blocking
// pool), next to the bare stretching of the same code in the same run.
void BM_DeriveChannelCode(benchmark::State& state) {
    task::RuntimeOptions options;
    options.worker_threads = 2;
    task::Runtime runtime(options);
    const auto room_key = crypto::random_secret<32>();
    // Worked out once beforehand, this code is both the answer expected from the job and the text
    // given to the bare stretching.
    const std::string code =
        codes::derive_short_code(room_key.bytes(), codes::CodeLength::Eight, codes::CodeMode::Room);
    double deriving = 0, bare = 0;
    for (auto _ : state) {
        auto start = SteadyTimer::now();
        // This thread waits for the result, so the time includes handing the work to the runtime
        // and getting it back.
        auto made = runtime.block_on(derive_channel_code(room_key.bytes()));
        deriving += std::chrono::duration<double>(SteadyTimer::now() - start).count();
        if (made.first != code) {
            state.SkipWithError("another code");
            break;
        }
        // The bare stretching is timed with its own clock readings while the benchmark's timer is
        // paused, so the reported time is the job's alone. What vs_bare shows above 1 is the cost
        // around the stretching.
        state.PauseTiming();
        start = SteadyTimer::now();
        const codes::CodeKey key = codes::code_key_from_text(code, codes::CodeMode::Room);
        bare += std::chrono::duration<double>(SteadyTimer::now() - start).count();
        benchmark::DoNotOptimize(key.public_key());
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["derive_ms"] = benchmark::Counter(deriving * 1000 / n);
    state.counters["bare_ms"] = benchmark::Counter(bare * 1000 / n);
    state.counters["vs_bare"] = benchmark::Counter(deriving / bare);
}
BENCHMARK(BM_DeriveChannelCode)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace tolvenar::communities
