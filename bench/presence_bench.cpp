// The presence heartbeat's cost: one report (sign, post, read, apply)
// against a bare post of the same body to a loopback stand-in of the web
// service; and the logic pass of an idle frame with the presence and "@"
// steps running against the same App with both steps returning at once,
// with the heap allocations of each. Each a ratio in interleaved rounds.
#include "alloc_counter.h"
#include "app_bench_support.h"

#include "presence/presence.h"
#include "shell/app.h"
#include "util/http_client.h"
#include "web/abuse_report.h"
#include "web/requests.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace tolvenar;
using Clock = std::chrono::steady_clock;

// An odd count gives a true middle value: eleven sorted values have index 5 as their median, with
// five below and five above.
constexpr int ROUNDS = 11;

struct Spread {
    double median = 0, min = 0, max = 0;
};
// Takes the vector by value so that sorting leaves the caller's rounds in the order they ran. It
// needs at least one value, since front(), back() and the middle index have nothing to read in an
// empty vector. With an even count it gives the upper of the two middle values.
Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

// Mean microseconds of one call. The clock is read once before and once after the whole batch, so
// the cost of reading it is shared out over the calls; calls must be above zero because it is the
// divisor.
template <class F>
double time_per_call(int calls, F&& call) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) call();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

// The web service's answer on loopback, as it answers a report.
class PresenceServer {
public:
    PresenceServer() {
        m_server.Post("/api/presencia", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"sala":7200,"nuevas":0,"espera":30,"arroba":{"usuario":"ana_b","visible":true}})",
                                 "application/json");
        });
        // The system picks a free port, and binding comes before the thread starts, so m_port is
        // settled before base_url() can be asked for it.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        // Only the blocking accept loop goes to the thread. The wait below holds the constructor
        // until that loop runs, so the first post finds a listener and the destructor has a
        // running server to stop.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::yield();
    }
    // stop() makes listen_after_bind() return, which lets the join finish. The thread uses
    // m_server, so it has to be joined before the members are destroyed.
    ~PresenceServer() {
        m_server.stop();
        m_thread.join();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

void BM_PresenceReportAgainstBarePost(benchmark::State& state) {
    PresenceServer server;
    auto page = util::normalize_page_url(server.base_url());
    if (!page) {
        state.SkipWithError("no page address");
        return;
    }
    const auto identity = identity::IdentityKey::generate();
    presence::PresenceState record;
    const presence::PresenceInputs inputs{"Ana Ruiz", true, true, true, true};
    // Built once, outside the timed calls, so the bare post pays for the transfer alone while each
    // report builds its own body again.
    const std::string body = presence::presence_request_body(identity, inputs, "1.2.3", "Debian GNU/Linux 12");
    auto report = [&] {
        const std::string sent = presence::presence_request_body(identity, inputs, "1.2.3", "Debian GNU/Linux 12");
        auto answer = web::post_json(**page, "api/presencia", sent);
        // Without a 200 answer the record stays as it was, and nothing is read or applied.
        if (!answer || answer->status != 200) return;
        if (auto seen = presence::read_seen(answer->body)) presence::apply_seen(record, *seen, Clock::now());
    };
    auto bare = [&] { benchmark::DoNotOptimize(web::post_json(**page, "api/presencia", body)); };
    for (int i = 0; i < 5; ++i) report(), bare();  // connections and caches warm
    constexpr int CALLS = 20;
    std::vector<double> ratios, reports, bares;
    for (auto _ : state) {
        // The benchmark is registered for one iteration, so these rounds are the whole
        // measurement: 11 times 20 reports followed by 20 bare posts, 220 timed calls of each.
        // Keeping the two batches close together lets a slow drift of the machine fall on both.
        for (int round = 0; round < ROUNDS; ++round) {
            const double r = time_per_call(CALLS, report);
            const double b = time_per_call(CALLS, bare);
            reports.push_back(r);
            bares.push_back(b);
            ratios.push_back(r / b);
        }
    }
    // The median is taken over the ratios of the rounds, so it need not equal report_us divided by
    // bare_post_us, which are medians taken separately.
    const Spread ratio = spread(ratios);
    state.counters["ratio_median"] = ratio.median;
    state.counters["ratio_min"] = ratio.min;
    state.counters["ratio_max"] = ratio.max;
    state.counters["report_us"] = spread(reports).median;
    state.counters["bare_post_us"] = spread(bares).median;
}
BENCHMARK(BM_PresenceReportAgainstBarePost)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdleFrameLogicWithPresenceSteps(benchmark::State& state) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // With no file name ImGui neither loads nor saves its window settings, so a run does not
    // depend on an earlier one.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1180, 760);
    io.DeltaTime = 1.f / 60.f;
    auto context = std::make_shared<gui::GuiContext>([] {});
    shell::AppOptions options;
    options.start_update = bench::answer_at_once;
    {
        // The inner block makes the App end before the ImGui context is destroyed below.
        shell::App app(gui::CreationContext{context, nullptr}, options);
        const std::vector<gui::InputEvent> events;
        auto frame = [&] {
            gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
            app.frame_logic(f);
        };
        for (int i = 0; i < 100; ++i) frame();  // leaves the start-up state, settles the records
        constexpr int CALLS = 200000;
        std::vector<double> ratios, on_times, off_times;
        double on_allocations = 0, off_allocations = 0;
        auto& heap = bench::heap();
        for (auto _ : state) {
            for (int round = 0; round < ROUNDS; ++round) {
                // One App serves both sides and only this switch changes between them, so they
                // share the same settled state.
                app.set_presence_steps_off_for_testing(false);
                // The counter is read outside the timed batch, and the vectors grow only after
                // both batches, so neither disturbs the figures. Each round overwrites the last,
                // so the last round's count is reported: 400000 allocations over 200000 frames
                // would show as 2.
                const std::size_t before_on = heap.allocations.load();
                const double on = time_per_call(CALLS, frame);
                on_allocations = double(heap.allocations.load() - before_on) / CALLS;
                app.set_presence_steps_off_for_testing(true);
                const std::size_t before_off = heap.allocations.load();
                const double off = time_per_call(CALLS, frame);
                off_allocations = double(heap.allocations.load() - before_off) / CALLS;
                on_times.push_back(on);
                off_times.push_back(off);
                ratios.push_back(on / off);
            }
        }
        const Spread ratio = spread(ratios);
        state.counters["ratio_median"] = ratio.median;
        state.counters["ratio_min"] = ratio.min;
        state.counters["ratio_max"] = ratio.max;
        state.counters["steps_on_us"] = spread(on_times).median;
        state.counters["steps_off_us"] = spread(off_times).median;
        state.counters["allocs_per_frame_on"] = on_allocations;
        state.counters["allocs_per_frame_off"] = off_allocations;
    }
    ImGui::DestroyContext();
}
BENCHMARK(BM_IdleFrameLogicWithPresenceSteps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
