// The community loop of the frame: one pass that drains 5,000 posts queued
// by the channel room, next to the bare signature checks of the same posts;
// a record made from an archive of 12 channels × 500 posts, next to the
// bare load of the same file; and an idle pass over 50 saved communities
// that nobody wants, next to a pass over none. Ratios compare within one
// iteration, so that the machine's load falls on both sides alike.
#include <benchmark/benchmark.h>

#include <sodium.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "communities/channel_room/channel_driver.h"
#include "communities/channel_room/community_record.h"
#include "communities/store/archive.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "community/sync.h"
#include "community/test_support.h"

namespace tolvenar::communities {
namespace {

using community::SignedMessage;
using community::testing::Community;
using SteadyTimer = std::chrono::steady_clock;

constexpr std::size_t CHANNELS = community::MAX_CHANNELS;

double seconds_since(SteadyTimer::time_point start) {
    return std::chrono::duration<double>(SteadyTimer::now() - start).count();
}

class NoRepaint final : public gui::RepaintSink {
public:
    void request_repaint_after(std::chrono::nanoseconds) override {}
};

community::Charter twelve_channels() {
    community::Charter charter;
    charter.name = "Banco";
    for (std::uint16_t id = 1; id <= CHANNELS; ++id)
        charter.channels.push_back({id, "canal " + std::to_string(id), 2, community::RETENTION_ALWAYS});
    return charter;
}

settings_store::SavedCommunity saved_of(const Community& c, const community::SignedCharter& charter) {
    const community::CommunityId id = c.id();
    std::vector<std::uint8_t> keys(id.begin(), id.end());
    keys.insert(keys.end(), c.secret.bytes().begin(), c.secret.bytes().end());
    settings_store::SavedCommunity saved;
    saved.keys = settings_store::SecretText(to_hex_lower(keys));
    saved.charter = to_hex_lower(community::encode_signed_charter(charter));
    return saved;
}

// The loop with one saved community, wanted as the call's.
struct Loop {
    Loop() {
        state.identity = std::make_shared<const identity::IdentityKey>(identity::IdentityKey::generate());
        state.own_profile = wire::Profile{"Ana", std::nullopt};
        settings.communities.push_back(saved_of(c, charter));
        state.call_channel = ChannelRef{c.id(), 1};
        context.repaint = std::make_shared<NoRepaint>();
        context.tasks = &tasks;
        context.steady = &clock;
        context.wall = &clock;
        // Openings never answer: the benchmark hands the room in.
        context.opener = [](OpenRequest) -> asio::awaitable<Result<call::OpenedCall, CoreError>> {
            co_await task::sleep_for(std::chrono::hours(1000));
            co_return fail(CoreError(CoreError::Kind::Connect));
        };
    }
    bool pass() { return sync_community_channels(state, context, settings); }

    task::Runtime runtime;
    task::TaskSet tasks{runtime.executor()};
    task::ManualClock clock;
    Community c;
    community::SignedCharter charter = c.seal(twelve_channels(), community::unix_time_ms(clock) - 1000);
    CommunityUiState state;
    settings_store::Stored settings;
    DriverContext context;
};

// Posts by eight members over the last hour, spread over the channels.
std::vector<SignedMessage> make_posts(const Community& c, std::size_t count, std::uint64_t now_ms) {
    std::vector<crypto::Ed25519KeyPair> members;
    for (int i = 0; i < 8; ++i) members.push_back(crypto::Ed25519KeyPair::generate());
    community::PostStamp stamp;
    std::vector<SignedMessage> posts;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t channel = static_cast<std::uint16_t>(1 + i % CHANNELS);
        auto post = community::sign_community_post(members[i % 8], c.id(), channel, "Miembro",
                                                   "hola número " + std::to_string(i),
                                                   now_ms - community::MS_PER_HOUR + i, stamp);
        if (!post) throw std::runtime_error("a post was refused");
        posts.push_back(post.release_value());
    }
    return posts;
}

double bare_checks(const Community& c, const std::vector<SignedMessage>& posts,
                   const std::vector<std::array<std::uint8_t, 32>>& digests) {
    (void)c;
    const auto start = SteadyTimer::now();
    for (std::size_t i = 0; i < posts.size(); ++i)
        if (crypto_sign_verify_detached(posts[i].signature.data(), digests[i].data(), digests[i].size(),
                                        posts[i].author.data()) != 0)
            throw std::runtime_error("a signature failed");
    return seconds_since(start);
}

// 5,000 live posts waiting in the room's event channel, taken in one pass
// (each post checked and inserted on the frame thread). vs_bare: the pass
// over libsodium's checks of the same posts' signatures.
void BM_DrainQueuedPosts(benchmark::State& state) {
    bench::DataFolder folder;
    constexpr std::size_t POSTS = 5000;
    double passing = 0, bare = 0;
    std::size_t checked = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Loop loop;
        const auto posts = make_posts(loop.c, POSTS, community::unix_time_ms(loop.clock));
        std::vector<std::array<std::uint8_t, 32>> digests;
        for (const auto& post : posts) digests.push_back(community::community_message_digest(loop.c.id(), post));
        loop.pass();  // the record, with its opening under way
        if (loop.state.rooms.empty()) {
            state.SkipWithError("no record was made");
            break;
        }
        CommunityRooms& live = loop.state.rooms.begin()->second;
        live.pending_open.reset();
        auto [events_tx, events_rx] = task::make_unbounded_channel<wire::HostMessage>();
        auto [commands_tx, commands_rx] = task::make_unbounded_channel<wire::GuestMessage>();
        ChannelRoom room;
        room.events = std::move(events_rx);
        room.commands = std::move(commands_tx);
        room.session = session::Session::for_guest();
        room.own_slot = 2;
        room.host_slot = 1;
        live.room = std::move(room);
        for (const auto& post : posts)
            (void)events_tx.try_send(
                wire::host::PeerCommunity{1, community::encode_channel_sync(community::payload::Message{post}).value()});
        state.ResumeTiming();
        const auto start = SteadyTimer::now();
        loop.pass();
        passing += seconds_since(start);
        state.PauseTiming();
        std::size_t held = 0;
        for (const auto& [channel, list] : live.store.messages) held += list.size();
        if (held != POSTS) {
            state.SkipWithError("not every post went in");
            break;
        }
        checked += POSTS;
        bare += bare_checks(loop.c, posts, digests);
        state.ResumeTiming();
    }
    state.counters["pass_ms"] = benchmark::Counter(passing * 1000 / static_cast<double>(state.iterations()));
    state.counters["checks_per_s"] = benchmark::Counter(static_cast<double>(checked) / passing);
    state.counters["bare_checks_per_s"] = benchmark::Counter(static_cast<double>(checked) / bare);
    state.counters["vs_bare"] = benchmark::Counter(passing / bare);
}
BENCHMARK(BM_DrainQueuedPosts)->Unit(benchmark::kMillisecond)->Iterations(5);

// A record made from an archive of 12 channels × 500 posts, next to the
// bare load of the same file into an empty store.
void BM_RecordFromArchive(benchmark::State& state) {
    bench::DataFolder folder;
    task::ManualClock clock;
    Community c;
    const community::SignedCharter charter = c.seal(twelve_channels(), community::unix_time_ms(clock) - 1000);
    const settings_store::SavedCommunity saved = saved_of(c, charter);
    const identity::IdentityKey identity = identity::IdentityKey::generate();
    const community::StoreNow now = community::store_now(clock, clock);
    {
        community::ChannelStore store;
        store.community = c.keys();
        for (auto& post : make_posts(c, CHANNELS * 500, community::unix_time_ms(clock))) {
            const auto number = community::message_number(post);
            store.seen.insert(number);
            store.messages[post.channel].push_back(community::ChannelMessage{std::move(post), number});
        }
        save_community_messages(store, charter.charter);
    }
    double creating = 0, loading = 0;
    for (auto _ : state) {
        auto start = SteadyTimer::now();
        auto made = create_community_record(&identity, saved, charter, now);
        creating += seconds_since(start);
        if (!made || made->store.seen.size() != CHANNELS * 500) {
            state.SkipWithError("the archive did not load whole");
            break;
        }
        state.PauseTiming();
        made.reset();
        community::ChannelStore bare;
        bare.community = c.keys();
        state.ResumeTiming();
        start = SteadyTimer::now();
        const bool loaded = load_community_messages(bare, charter.charter, now);
        loading += seconds_since(start);
        benchmark::DoNotOptimize(loaded);
    }
    state.counters["create_ms"] = benchmark::Counter(creating * 1000 / static_cast<double>(state.iterations()));
    state.counters["load_ms"] = benchmark::Counter(loading * 1000 / static_cast<double>(state.iterations()));
    state.counters["vs_load"] = benchmark::Counter(creating / loading);
}
BENCHMARK(BM_RecordFromArchive)->Unit(benchmark::kMillisecond);

// A pass over 50 saved communities that nobody shows, pages or calls in
// (arg 50), and over none (arg 0).
void BM_IdlePass(benchmark::State& state) {
    Loop loop;
    loop.state.call_channel.reset();
    loop.settings.communities.clear();
    for (int i = 0; i < state.range(0); ++i) {
        Community c;
        loop.settings.communities.push_back(saved_of(c, c.seal(twelve_channels(), community::unix_time_ms(loop.clock))));
    }
    for (auto _ : state) benchmark::DoNotOptimize(loop.pass());
    if (!loop.state.rooms.empty()) state.SkipWithError("an idle pass made a record");
}
BENCHMARK(BM_IdlePass)->ArgName("communities")->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tolvenar::communities
