// The Communities screen's cost, CPU only under the headless toolkit, next
// to the Home screen of the same App in the same run:
// - the interface pass of the screen body with 50 saved communities, in a
//   window too narrow for the community view, against Home's with the same
//   communities as its cards;
// - the interface pass of the community view in a wide window, 12 channels
//   in its column and a text channel's page over 500 kept messages on the
//   right, against Home's in the same window;
// - the frames an idle window draws in a minute on Communities against a
//   minute on Home: the loop sleeps until the earliest repaint the frames
//   asked for, as the shell's event loop does.
// Rounds alternate the two screens; the figures are medians with min and
// max of the per-round ratio.
#include "channel_page/community_page.h"
#include "communities/channel_room/driver_test_support.h"
#include "community/messages.h"
#include "community/test_support.h"
#include "community_screen/communities_screen.h"
#include "home/navigation_rail.h"
#include "shell/app.h"

#include "app_bench_support.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <functional>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tolvenar;
using Clock = std::chrono::steady_clock;
using communities::driver_testing::saved_community;

constexpr int ROUNDS = 7;
constexpr int FRAMES_PER_ROUND = 200;
constexpr std::size_t COMMUNITIES = 50, CHANNELS = 12, MESSAGES = 500;
constexpr std::uint16_t OPEN_TEXT = 1;

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct BenchApp {
    std::shared_ptr<gui::GuiContext> context = std::make_shared<gui::GuiContext>([] {});
    std::unique_ptr<shell::App> app;
    const std::vector<gui::InputEvent> events;

    BenchApp(float width, float height) {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.f / 60.f;
        shell::AppOptions options;
        options.start_update = bench::answer_at_once;
        app = std::make_unique<shell::App>(gui::CreationContext{context, nullptr}, options);
        app->settings().name = "Ana";
        // The levels' exchange retries on its own clock when the maker's
        // service cannot be reached; it belongs to neither screen.
        app->settings().levels_off = true;
        std::this_thread::sleep_for(shell::LOADING_MINIMUM + std::chrono::milliseconds(50));
        frame();  // leaves the start-up state
    }
    ~BenchApp() {
        app.reset();
        ImGui::DestroyContext();
    }
    // One frame; the interface pass's time.
    Clock::duration frame() {
        ImGui::NewFrame();
        gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
        app->frame_logic(f);
        const auto began = Clock::now();
        app->frame_ui(f);
        ImGui::Render();
        return Clock::now() - began;
    }
    // A click on one of the rail's screens: 0 Home, 2 Communities.
    void open_screen(std::size_t item) {
        frame();
        const auto& items = home::last_drawn_rail().items;
        if (items.size() <= item) return;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2((items[item].min_x + items[item].max_x) / 2, (items[item].min_y + items[item].max_y) / 2);
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        io.MousePos = ImVec2(-100, -100);
        for (int i = 0; i < 10; ++i) frame();  // the screen's texts and scroll areas settle
    }
    double round_us() {
        Clock::duration total{};
        for (int i = 0; i < FRAMES_PER_ROUND; ++i) total += frame();
        return std::chrono::duration<double, std::micro>(total).count() / FRAMES_PER_ROUND;
    }
};

// Communities of four channels each, people around in every third.
void fill_communities(shell::App& app) {
    for (std::size_t n = 0; n < COMMUNITIES; ++n) {
        const community::testing::Community made;
        community::Charter charter = community::testing::sample_charter();
        charter.name = "Comunidad " + std::to_string(n);
        charter.icon = static_cast<std::uint8_t>(n % 16);
        charter.colour = static_cast<std::uint8_t>(n % 8);
        app.settings().communities.push_back(saved_community(made, made.seal(std::move(charter), now_ms() - 1000)));
        if (n % 3 == 0)
            app.communities().channel_rooms[{made.id(), community::testing::GENERAL}] = {
                communities::channel_room_state::LiveWithNames{{"Bea", "Carla"}, static_cast<std::uint8_t>(n % 5 + 2)},
                task::SteadyTime{}};
    }
}

// One community of 12 channels, its first text channel open with 500 kept
// messages from three people. Its channel room stays unreached (no
// directory here): the page lists the kept messages all the same, with the
// composer waiting.
struct WideCommunity {
    community::testing::Community c;

    bool fill(BenchApp& bench) {
        community::Charter charter;
        charter.name = "Amigos";
        charter.board = "Bienvenidos: leed las normas antes de escribir.";
        for (std::uint16_t id = 1; id <= CHANNELS; ++id) {
            const bool text = id <= 8;
            charter.channels.push_back({id, (text ? "texto-" : "Voz ") + std::to_string(id),
                                        static_cast<std::uint8_t>(text ? 2 : 0), text ? 168u : 0u});
        }
        const community::SignedCharter sealed = c.seal(std::move(charter), now_ms() - 1000);
        shell::App& app = *bench.app;
        app.settings().communities.push_back(saved_community(c, sealed));
        app.communities().selected = c.id();
        app.communities().selected_channels[c.id()] = OPEN_TEXT;
        app.accept_invite_if_named(*bench.context, communities::ChannelCallAction{2, 0, c.id()});
        communities::CommunityRooms made;
        made.store.community = c.keys();
        made.store.member_key = std::make_shared<const crypto::Ed25519KeyPair>(crypto::Ed25519KeyPair::generate());
        communities::CommunityRooms& record = app.communities().rooms.emplace(c.id(), std::move(made)).first->second;
        const std::uint64_t now = now_ms();
        const auto authors = std::array{crypto::Ed25519KeyPair::generate(), crypto::Ed25519KeyPair::generate(),
                                        crypto::Ed25519KeyPair::generate()};
        community::PostStamp stamp;
        for (std::size_t i = 0; i < MESSAGES; ++i) {
            const std::string text = i % 4 ? "Una línea sin enlaces, número " + std::to_string(i)
                                            : "Mira https://example.com/fotos/" + std::to_string(i) + " luego";
            auto post = community::sign_community_post(authors[(i / 3) % 3], c.id(), OPEN_TEXT, "Persona", text,
                                                       now - (MESSAGES - i) * 90'000, stamp);
            if (!post) return false;
            community::insert_channel_message(record.store, sealed.charter, std::move(*post), true,
                                              community::StoreNow{now, Clock::now()});
        }
        const auto kept = record.store.messages.find(OPEN_TEXT);
        return kept != record.store.messages.end() && kept->second.size() >= MESSAGES;
    }
    std::size_t kept(shell::App& app) const {
        const auto found = app.communities().rooms.find(c.id());
        if (found == app.communities().rooms.end()) return 0;
        const auto kept = found->second.store.messages.find(OPEN_TEXT);
        return kept == found->second.store.messages.end() ? 0 : kept->second.size();
    }
};

void report(benchmark::State& state, const std::vector<double>& screen, const std::vector<double>& home,
            const std::vector<double>& ratios) {
    state.counters["communities_us"] = median_of(screen);
    state.counters["home_us"] = median_of(home);
    state.counters["ratio"] = median_of(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}

// Rounds of the Communities screen and of Home, alternating which goes first.
void alternate(benchmark::State& state, BenchApp& bench, const std::function<bool()>& drawn_right) {
    std::vector<double> screen, home, ratios;
    for (auto _ : state) {
        for (int round = 0; round < ROUNDS; ++round) {
            double s = 0, h = 0;
            for (const bool communities_now : {round % 2 == 0, round % 2 != 0}) {
                bench.open_screen(communities_now ? 2 : 0);
                if (communities_now && !drawn_right()) {
                    state.SkipWithError("the Communities screen did not draw what it should");
                    return;
                }
                (communities_now ? s : h) = bench.round_us();
            }
            screen.push_back(s);
            home.push_back(h);
            ratios.push_back(s / h);
        }
    }
    report(state, screen, home, ratios);
}

void BM_CommunitiesScreenFiftyAgainstHome(benchmark::State& state) {
    BenchApp bench(1180, 760);
    fill_communities(*bench.app);
    alternate(state, bench, [] {
        const auto& drawn = community_screen::last_drawn_communities();
        return drawn.screen && !drawn.view.drawn && !drawn.screen->tiles.empty();
    });
    if (const auto& drawn = community_screen::last_drawn_communities().screen)
        state.counters["tiles"] = static_cast<double>(drawn->tiles.size());
}
BENCHMARK(BM_CommunitiesScreenFiftyAgainstHome)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CommunityViewWithPageAgainstHome(benchmark::State& state) {
    BenchApp bench(1600, 900);
    WideCommunity wide;
    if (!wide.fill(bench)) {
        state.SkipWithError("the wide community did not set up");
        return;
    }
    alternate(state, bench, [&] {
        const auto& view = community_screen::last_drawn_communities().view;
        return view.drawn && view.page_channel == OPEN_TEXT && wide.kept(*bench.app) >= MESSAGES;
    });
    state.counters["messages"] = static_cast<double>(wide.kept(*bench.app));
}
BENCHMARK(BM_CommunityViewWithPageAgainstHome)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frames drawn in a minute with nothing touched.
int idle_minute(BenchApp& bench) {
    bench.context->take_due(Clock::now() + std::chrono::hours(24 * 365));
    bench.context->request_repaint();
    int frames = 0;
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
        const auto deadline = bench.context->next_deadline();
        if (!deadline || *deadline >= end) break;
        std::this_thread::sleep_until(*deadline);
        bench.context->take_due(Clock::now());
        bench.frame();
        ++frames;
    }
    return frames;
}

void BM_IdleMinuteCommunitiesAgainstHome(benchmark::State& state) {
    BenchApp bench(1180, 760);
    fill_communities(*bench.app);
    for (auto _ : state) {
        bench.open_screen(0);
        state.counters["home_frames"] = idle_minute(bench);
        bench.open_screen(2);
        if (!community_screen::last_drawn_communities().screen) {
            state.SkipWithError("the Communities screen was not drawn");
            return;
        }
        state.counters["communities_frames"] = idle_minute(bench);
    }
    state.counters["above_home"] = state.counters["communities_frames"] - state.counters["home_frames"];
}
BENCHMARK(BM_IdleMinuteCommunitiesAgainstHome)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
