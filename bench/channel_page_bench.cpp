// A community's text channel page without a window: the interface pass of
// the page over 500 kept messages next to the same page with an empty
// channel, with the heap allocations of a steady frame (the target is
// none); and a post from the composer's text to the broadcast queued, next
// to one bare signature of the same text.
#include "alloc_counter.h"

#include "channel_page/community_page.h"
#include "channel_page/message_list.h"
#include "communities/channel_room/room_events.h"
#include "communities/community_ui_state.h"
#include "community/messages.h"
#include "community/sync.h"
#include "community/test_support.h"
#include "gui/gui_context.h"
#include "gui/gui_shell.h"
#include "session/session.h"
#include "widgets/program_look.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <ctime>

namespace {

using namespace tolvenar;
using community::testing::CHAT;

// One signed community with a single channel room, ready to be drawn by frame() or posted to by
// BM_ChannelPost. Members are initialised in the order declared, so c must stay above charter,
// which it seals. sent keeps the receiving end of the room's command queue, where the queued
// broadcasts can be drained.
struct Page {
    community::testing::Community c;
    community::SignedCharter charter = c.seal(community::testing::sample_charter(), 1'700'000'000'000);
    communities::CommunityUiState state;
    task::Receiver<wire::GuestMessage> sent;
    std::shared_ptr<gui::GuiContext> context = std::make_shared<gui::GuiContext>([] {});
    std::vector<gui::InputEvent> events;

    explicit Page(std::size_t messages) {
        communities::CommunityRooms record;
        record.store.community = c.keys();
        record.store.member_key = std::make_shared<const crypto::Ed25519KeyPair>(crypto::Ed25519KeyPair::generate());
        auto [commands_tx, commands_rx] = task::make_unbounded_channel<wire::GuestMessage>();
        sent = std::move(commands_rx);
        communities::ChannelRoom room;
        room.commands = std::move(commands_tx);
        room.session = session::Session::for_guest();
        record.room = std::move(room);
        // The clock is read once, so every post's time is counted back from the same instant.
        const std::uint64_t now = now_ms();
        community::PostStamp stamp;
        // Three keys give three authors who take turns in runs of three: posts 0 to 2 come from
        // the first, 3 to 5 from the second, 6 to 8 from the third, and post 9 is the first
        // author's again.
        const auto authors = std::array{crypto::Ed25519KeyPair::generate(), crypto::Ed25519KeyPair::generate(),
                                        crypto::Ed25519KeyPair::generate()};
        for (std::size_t i = 0; i < messages; ++i) {
            // Every fourth post, starting with post 0, carries a link, so the page lays out both
            // kinds of text.
            const std::string text = i % 4 ? "Una línea sin enlaces, número " + std::to_string(i)
                                            : "Mira https://example.com/fotos/" + std::to_string(i) + " luego";
            // Posts are 90 seconds apart and go in oldest first. With 500 messages post 0 is dated
            // 45,000,000 ms (12.5 hours) before now and post 499 is dated 90 seconds before it, so
            // none lies in the future.
            auto post = community::sign_community_post(authors[(i / 3) % 3], c.id(), CHAT, "Persona",
                                                       text, now - (messages - i) * 90'000, stamp).value();
            community::insert_channel_message(record.store, charter.charter, std::move(post), true,
                                              community::StoreNow{now, std::chrono::steady_clock::now()});
        }
        // The record is moved in last, once its store and room are complete. It is the only entry
        // of rooms, which is why BM_ChannelPost can take begin().
        state.rooms.emplace(c.id(), std::move(record));
    }
    static std::uint64_t now_ms() {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    }
    // Needs the ImGui context that start_toolkit makes. The window is pinned to the whole 820 x
    // 700 display, so each pass lays out the same area. Render() only builds the draw lists;
    // nothing here sends them to a GPU.
    void frame() {
        ImGui::NewFrame();
        gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(820, 700));
        ImGui::Begin("##pagina", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        channel_page::community_page_ui(state, f, "Ana", c.id(), charter, *charter.charter.channel(CHAT), false);
        ImGui::End();
        ImGui::Render();
    }
};

// The atlas is static and handed to CreateContext, so the context does not own it and
// DestroyContext leaves it alive for the next run of the benchmark, which makes a new context.
void start_toolkit() {
    static ImFontAtlas atlas;
    ImGui::CreateContext(&atlas);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(820, 700);
    io.DeltaTime = 1.f / 60.f;
    widgets::testing::apply_program_look();
}

// CPU time of the calling thread alone, so sleeping, or work on other threads, adds nothing. For
// example, 2 s and 500,000 ns give 2000.5 ms.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Arg: the messages in the channel.
void BM_ChannelPageInterfacePass(benchmark::State& state) {
    start_toolkit();
    Page page(static_cast<std::size_t>(state.range(0)));
    for (int i = 0; i < 10; ++i) page.frame();  // the scroll area and the texts settle
    std::size_t allocations = 0, frames = 0;
    for (auto _ : state) {
        const std::size_t before = bench::heap().allocations.load();
        const double start = thread_cpu_ms();
        page.frame();
        // SetIterationTime takes seconds, hence the division: a pass of 0.25 ms is handed over as
        // 0.00025 and shown as 250 microseconds.
        state.SetIterationTime((thread_cpu_ms() - start) / 1e3);
        allocations += bench::heap().allocations.load() - before;
        ++frames;
    }
    // The lower bound of 1 keeps the division defined when no frame was measured.
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(std::max<std::size_t>(frames, 1));
    // Taken from the last list drawn, not summed over the frames, so it can be set against the
    // number of messages in the channel.
    state.counters["rows_drawn"] = static_cast<double>(channel_page::last_drawn_message_list().rows.size());
    ImGui::DestroyContext();
}
// The empty channel is the baseline: the difference between the two results is what the 500
// messages add to a pass.
BENCHMARK(BM_ChannelPageInterfacePass)->Arg(0)->Arg(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A post as the composer makes it: the sign, the store's checks, the
// encoding and the queued broadcast.
void BM_ChannelPost(benchmark::State& state) {
    // No ImGui context is made here, so page.frame() must not be called; only the store and the
    // command queue are used.
    Page page(0);
    communities::CommunityRooms& record = page.state.rooms.begin()->second;
    const std::string text = "Una línea de un mensaje corriente, con algo de texto";
    for (auto _ : state) {
        const std::uint64_t now = Page::now_ms();
        auto post = community::sign_community_post(*record.store.member_key, page.c.id(), CHAT, "Ana", text, now).value();
        // The post is passed without a move because the broadcast below still needs it and takes
        // it over.
        community::insert_channel_message(record.store, page.charter.charter, post, true,
                                          community::StoreNow{now, std::chrono::steady_clock::now()});
        communities::broadcast_channel_sync(record, community::payload::Message{std::move(post)});
        // Empties the command queue within the timed part; left alone, the unbounded channel would
        // grow with each iteration.
        while (page.sent.try_recv()) {
        }
        // The channel keeps at most its limit; start each post from empty.
        state.PauseTiming();
        record.store.messages.clear();
        record.store.seen.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ChannelPost)->Unit(benchmark::kMicrosecond);

void BM_BareSignature(benchmark::State& state) {
    community::testing::Community c;
    const auto key = crypto::Ed25519KeyPair::generate();
    const std::string text = "Una línea de un mensaje corriente, con algo de texto";
    community::PostStamp stamp;
    // The clock reading is an argument of the signing call, so it is part of the measured time.
    // DoNotOptimize keeps the unused result from being optimised away.
    for (auto _ : state)
        benchmark::DoNotOptimize(community::sign_community_post(key, c.id(), CHAT, "Ana", text, Page::now_ms(), stamp));
}
BENCHMARK(BM_BareSignature)->Unit(benchmark::kMicrosecond);

// The check the store makes of every post, the own ones included: the
// floor of a post next to its signature.
void BM_BareSignatureCheck(benchmark::State& state) {
    community::testing::Community c;
    const auto key = crypto::Ed25519KeyPair::generate();
    community::PostStamp stamp;
    // Signed once ahead of the loop, so that the iterations time the check alone.
    const auto post = community::sign_community_post(key, c.id(), CHAT, "Ana",
                                                     "Una línea de un mensaje corriente, con algo de texto",
                                                     Page::now_ms(), stamp)
                          .value();
    for (auto _ : state) benchmark::DoNotOptimize(community::check_message_signature(c.id(), post));
}
BENCHMARK(BM_BareSignatureCheck)->Unit(benchmark::kMicrosecond);

}  // namespace
