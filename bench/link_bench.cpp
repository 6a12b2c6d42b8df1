// The link protocol on loopback: an exchange between friends (address
// cached, and with the lookup) next to a bare connect, stream and echo; a
// flood of attempts and what a friend gets after it; a friend's exchanges
// while two hundred strangers flood the listener, next to the same alone;
// 48 requests of the largest size at once; and the profile fingerprint next
// to one BLAKE3 pass.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "codec/compact.h"
#include "crypto/blake3_modes.h"
#include "net/endpoint.h"
#include "pairing/link_endpoint.h"
#include "pairing/link_requests.h"
#include "pairing/link_state.h"
#include "records/directory_client.h"
#include "relay/public_relays.h"
#include "task/task.h"
#include "wire/sanitize.h"

namespace tolvenar::bench {
namespace {

namespace lk = wire::link;
using pairing::LinkHandle;
using pairing::PeerId;

// A relay for this benchmark's scale: every endpoint here, up to 49
// listeners and two hundred strangers, comes from the one loopback address.
relay::RelayLimits relay_for_this_scale() {
    relay::RelayLimits limits;
    limits.connections_per_address = 512;
    return limits;
}

// The relay and directory this process takes as its public ones.
struct Servers {
    LoopbackRelay relay{relay_for_this_scale()};
    LocalDirectory directory;
    Servers() {
        p2p::relay::set_public_relays({relay.url()});
        records::set_directory_base_url(directory.base());
    }
};

task::RuntimeOptions four_workers() {
    task::RuntimeOptions options;
    options.worker_threads = 4;
    return options;
}

pairing::LinkListenerInputs inputs(const identity::IdentityKey& identity, std::vector<pairing::LinkFriend> friends) {
    pairing::LinkListenerInputs in{identity.clone(), "Banco", {}, {}, std::move(friends), true, true, {}};
    in.net.relay = net::PublicRelays{};
    in.net.code_length = codes::CodeLength::Six;
    return in;
}

std::shared_ptr<LinkHandle> listen(task::Runtime& runtime, pairing::LinkListenerInputs in) {
    auto handle = runtime.block_on(pairing::link_listener(std::move(in)));
    if (!handle) throw std::runtime_error(to_text(handle.error()));
    return handle.release_value();
}

PeerId id_of(const identity::IdentityKey& key) { return key.user_id().bytes(); }

// Two friends, each with a listener.
struct Friends {
    Servers servers;
    task::Runtime runtime{four_workers()};
    identity::IdentityKey ana = identity::IdentityKey::generate();
    identity::IdentityKey bea = identity::IdentityKey::generate();
    std::shared_ptr<LinkHandle> ana_link = listen(runtime, inputs(ana, {{id_of(bea), pairing::FriendState::Mutual}}));
    std::shared_ptr<LinkHandle> bea_link = listen(runtime, inputs(bea, {{id_of(ana), pairing::FriendState::Mutual}}));

    void exchange() {
        auto reply = runtime.block_on(
            pairing::link_exchange_bound(ana_link, id_of(bea), lk::CallAnswer{1, wire::CallReply::Joining}));
        if (!reply) throw std::runtime_error("no reply: " + to_text(reply.error()));
        if (!std::holds_alternative<lk::Delivered>(*reply)) throw std::runtime_error("not delivered");
    }

    // One exchange that may fail, its time added to `samples` when it did not.
    bool timed_exchange(Samples& samples) {
        const auto start = std::chrono::steady_clock::now();
        try {
            exchange();
        } catch (const std::runtime_error& error) {
            std::fprintf(stderr, "exchange: %s\n", error.what());
            return false;
        }
        samples.add(std::chrono::steady_clock::now() - start);
        return true;
    }

    // The events are the interface's; nobody drains them here.
    void drop_events() {
        std::lock_guard lock(bea_link->events_mutex);
        while (bea_link->events.try_recv()) {
        }
    }

    // The first exchange meets the relays' welcome and the first lookup; on
    // a loaded machine it may find the peer not yet reachable.
    void warm_up() {
        for (int attempt = 1;; ++attempt) {
            try {
                exchange();
                return;
            } catch (const std::runtime_error& error) {
                std::fprintf(stderr, "warm-up exchange %d: %s\n", attempt, error.what());
                if (attempt == 5) throw;
            }
        }
    }
};

void BM_FriendExchange(benchmark::State& state) {
    const bool cold = state.range(0) != 0;
    Friends friends;
    friends.warm_up();
    Samples samples;
    for (auto _ : state) {
        if (cold) {
            std::lock_guard lock(friends.ana_link->addresses_mutex);
            friends.ana_link->addresses.clear();
        }
        const auto start = std::chrono::steady_clock::now();
        friends.exchange();
        samples.add(std::chrono::steady_clock::now() - start);
        friends.drop_events();
    }
    samples.report(state, cold ? "lookup_" : "cached_");
}
// A peer admits 40 connections from one sender in a burst, then one a
// second: the warm-up and the timed rounds stay within the burst.
BENCHMARK(BM_FriendExchange)->Arg(0)->Arg(1)->ArgNames({"cold"})->Iterations(35)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same round without the link protocol: connect with the program's TLS
// lists, one stream, a small request, its echo, close.
asio::awaitable<p2p::NetEndpointPtr> bare_endpoint(bool on_loopback) {
    p2p::EndpointBuilder builder;
    builder.set_alpns({"bench"});
    net::set_tls_lists(builder);
    if (on_loopback) builder.set_bind_address(p2p::UdpAddress(asio::ip::make_address("127.0.0.1"), 0));
    const auto executor = co_await asio::this_coro::executor;
    auto bound = co_await builder.bind(executor);
    if (!bound) throw std::runtime_error(bound.error().text);
    co_return bound.release_value();
}

asio::awaitable<void> echo_all(p2p::NetEndpointPtr server) {
    for (;;) {
        auto connection = co_await server->accept();
        if (!connection) co_return;
        auto stream = co_await connection->accept_bi();
        if (!stream) continue;
        std::uint8_t request[16];
        auto read = co_await stream->recv.read_exact(request);
        if (!read) continue;
        (void)co_await stream->send.write_all(request);
        (void)co_await stream->send.finish();
        (void)co_await connection->closed();
    }
}

void BM_BareConnectEcho(benchmark::State& state) {
    task::Runtime runtime(four_workers());
    auto server = runtime.block_on(bare_endpoint(true));
    auto client = runtime.block_on(bare_endpoint(true));
    task::TaskSet tasks(runtime.executor());
    tasks.spawn(echo_all(server));
    const p2p::EndpointAddr target = addr_of(*server);
    auto round = [&]() -> asio::awaitable<void> {
        auto connection = co_await client->connect(target, "bench");
        if (!connection) throw std::runtime_error("connect");
        auto stream = co_await connection->open_bi();
        if (!stream) throw std::runtime_error("stream");
        std::uint8_t request[16] = {5};
        (void)co_await stream->send.write_all(request);
        std::uint8_t echo[16];
        auto echoed = co_await stream->recv.read_exact(echo);
        if (!echoed) throw std::runtime_error("echo");
        connection->close(0, "");
    };
    runtime.block_on(round());
    Samples samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        runtime.block_on(round());
        samples.add(std::chrono::steady_clock::now() - start);
    }
    samples.report(state, "bare_");
    tasks.cancel_all();
}
BENCHMARK(BM_BareConnectEcho)->Iterations(35)->Unit(benchmark::kMillisecond)->UseRealTime();

double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// One attempt from a device the listener does not know: a friend request,
// answered or turned away.
asio::awaitable<void> stranger_attempt(p2p::EndpointAddr addr) {
    auto endpoint = co_await bare_endpoint(false);
    auto connection = co_await endpoint->connect(addr, std::string(net::LINK_ALPN));
    if (!connection) co_return;
    auto stream = co_await connection->open_bi();
    if (stream) {
        // Named first: g++ 12 destroys a temporary inside a co_await twice.
        const wire::LinkMessage request(lk::AskFriend{"Extraño"});
        (void)co_await wire::write_link_message(stream->send, request);
        (void)co_await wire::read_link_message(stream->recv);
    }
    connection->close(0, "");
}

void BM_FloodThenAFriend(benchmark::State& state) {
    int failures = 0;
    for (auto _ : state) {
        Friends friends;
        friends.warm_up();
        const PeerId target = id_of(friends.bea);
        auto addr = friends.runtime.block_on(pairing::resolve_peer(friends.ana_link, target));
        if (!addr) throw std::runtime_error("no address");
        const p2p::EndpointAddr dial = net::to_p2p_addr(*addr);
        const double before = resident_mb();
        constexpr int ATTEMPTS = 1000;
        for (int i = 0; i < ATTEMPTS; ++i) friends.runtime.block_on(stranger_attempt(dial));
        const double after = resident_mb();
        // A failed exchange is a figure of its own, not the end of the run.
        Samples friend_after;
        if (!friends.timed_exchange(friend_after)) ++failures;
        state.counters["friend_after_ms"] = friend_after.quantile(0.5);
        state.counters["rss_before_MB"] = before;
        state.counters["rss_after_MB"] = after;
        state.counters["limiter_entries"] = static_cast<double>(friends.bea_link->state->locked(
            [](const pairing::LinkStateData& data) { return data.peer_limiter.size(); }));
    }
    state.counters["friend_failures"] = failures;
}
BENCHMARK(BM_FloodThenAFriend)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two hundred strangers on the friend's own address, each with a fresh id:
// holders connect and send nothing until the listener lets them go, askers
// send friend requests one after another; both come back at once.
struct Flood {
    std::atomic<bool> stop{false};
    std::atomic<int> ended{0};
};

asio::awaitable<void> flooding_stranger(p2p::EndpointAddr target, bool holds, std::shared_ptr<Flood> flood) {
    auto endpoint = co_await bare_endpoint(false);
    while (!flood->stop.load()) {
        auto connection = co_await endpoint->connect(target, std::string(net::LINK_ALPN));
        if (!connection) {
            co_await task::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (holds) {
            (void)co_await connection->closed();
            continue;
        }
        auto stream = co_await connection->open_bi();
        if (stream) {
            // Named first: g++ 12 destroys a temporary inside a co_await twice.
            const wire::LinkMessage request(lk::AskFriend{"Extraño"});
            if (co_await wire::write_link_message(stream->send, request)) (void)co_await wire::read_link_message(stream->recv);
        }
        connection->close(0, "");
    }
    // Closed before the runtime goes.
    endpoint->close();
    co_await endpoint->wait_closed();
    ++flood->ended;
}

// The friend's exchange alone, then while the flood goes on; a failed
// exchange counts as a failure and the run goes on.
void BM_FriendExchangeUnderFlood(benchmark::State& state) {
    constexpr int STRANGERS = 200;
    // Within the burst the listener allows one sender, warm-up included.
    constexpr int ALONE = 12, FLOODED = 20;
    for (auto _ : state) {
        Friends friends;
        friends.warm_up();
        Samples alone, flooded;
        int alone_failures = 0, flood_failures = 0;
        for (int i = 0; i < ALONE; ++i) {
            if (!friends.timed_exchange(alone)) ++alone_failures;
            friends.drop_events();
        }
        // The strangers run on threads of their own, as they would on
        // machines of their own.
        task::Runtime flood_runtime(four_workers());
        auto flood = std::make_shared<Flood>();
        task::TaskSet strangers(flood_runtime.executor());
        const p2p::EndpointAddr target = friends.bea_link->endpoint->addr();
        for (int i = 0; i < STRANGERS; ++i) strangers.spawn(flooding_stranger(target, i % 2 == 0, flood));
        // Under way once strangers hold a good part of the slots.
        const auto flood_on_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pairing::LINK_CONNECTION_SLOTS - friends.bea_link->slots.available() < pairing::LINK_STRANGERS_PER_ADDRESS &&
               std::chrono::steady_clock::now() < flood_on_by)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (int i = 0; i < FLOODED; ++i) {
            if (!friends.timed_exchange(flooded)) ++flood_failures;
            friends.drop_events();
        }
        flood->stop.store(true);
        const auto ended_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (flood->ended.load() < STRANGERS && std::chrono::steady_clock::now() < ended_by)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        alone.report(state, "alone_");
        flooded.report(state, "flood_");
        state.counters["alone_failures"] = alone_failures;
        state.counters["flood_failures"] = flood_failures;
    }
}
BENCHMARK(BM_FriendExchangeUnderFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Requests of the largest size from 48 friends at once.
asio::awaitable<void> largest_request(std::shared_ptr<LinkHandle> from, PeerId to, std::vector<std::uint8_t> body) {
    auto addr = co_await pairing::resolve_peer(from, to);
    if (!addr) co_return;
    auto connection = co_await from->endpoint->connect(net::to_p2p_addr(*addr), std::string(net::LINK_ALPN));
    if (!connection) co_return;
    auto stream = co_await connection->open_bi();
    if (!stream) co_return;
    std::vector<std::uint8_t> frame(4);
    const auto length = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(length >> (8 * i));
    frame.insert(frame.end(), body.begin(), body.end());
    (void)co_await stream->send.write_all(frame);
    (void)co_await wire::read_link_message(stream->recv);
    connection->close(0, "");
}

void BM_FortyEightLargestRequests(benchmark::State& state) {
    for (auto _ : state) {
        Servers servers;
        task::Runtime runtime(four_workers());
        const auto bea = identity::IdentityKey::generate();
        std::vector<identity::IdentityKey> senders;
        std::vector<pairing::LinkFriend> table;
        std::vector<std::shared_ptr<LinkHandle>> links;
        for (std::size_t i = 0; i < pairing::LINK_CONNECTION_SLOTS; ++i) {
            senders.push_back(identity::IdentityKey::generate());
            table.push_back({id_of(senders.back()), pairing::FriendState::Mutual});
        }
        for (const auto& sender : senders) links.push_back(listen(runtime, inputs(sender, {})));
        auto bea_link = listen(runtime, inputs(bea, table));
        // A friend request whose zero padding the session reads and drops.
        codec::CompactWriter writer;
        if (!wire::encode_link_message(writer, lk::AskFriend{""})) throw std::runtime_error("encode");
        std::vector<std::uint8_t> body = writer.take();
        body.resize(602'112, 0);
        for (auto& link : links) (void)runtime.block_on(pairing::resolve_peer(link, id_of(bea)));

        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const double resident_before = resident_mb();
        task::TaskSet tasks(runtime.executor());
        std::vector<task::OneShotReceiver<bool>> done;
        for (auto& link : links) {
            auto [sender, receiver] = task::make_oneshot<bool>();
            auto run_one = [](std::shared_ptr<LinkHandle> from, PeerId to, std::vector<std::uint8_t> bytes,
                              task::OneShotSender<bool> finished) -> asio::awaitable<void> {
                co_await largest_request(std::move(from), to, std::move(bytes));
                (void)finished.send(true);
            };
            tasks.spawn(run_one(link, id_of(bea), body, std::move(sender)));
            done.push_back(std::move(receiver));
        }
        for (auto& receiver : done) (void)runtime.block_on(receiver.recv());
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        state.counters["peak_growth_MB"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0;
        state.counters["resident_before_MB"] = resident_before;
        state.counters["bodies_MB"] = 48.0 * 602'112 / (1024.0 * 1024.0);
    }
}
BENCHMARK(BM_FortyEightLargestRequests)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The three own pictures at their largest next to one pass over as many bytes.
pairing::LinkStateData largest_pictures() {
    pairing::LinkStateData data;
    data.own_avatar = wire::Bytes(wire::AVATAR_BYTES, 0x11);
    data.own_banner = wire::Bytes(wire::MAX_BANNER_BYTES, 0x22);
    data.own_animated_picture = wire::Bytes(pairing::MAX_ANIMATED_PICTURE_BYTES, 0x33);
    return data;
}

void BM_ProfileFingerprint(benchmark::State& state) {
    const pairing::LinkStateData data = largest_pictures();
    for (auto _ : state) benchmark::DoNotOptimize(pairing::profile_fingerprint(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(wire::AVATAR_BYTES + wire::MAX_BANNER_BYTES +
                                                      pairing::MAX_ANIMATED_PICTURE_BYTES));
}
BENCHMARK(BM_ProfileFingerprint)->Unit(benchmark::kMicrosecond);

void BM_Blake3SamePictures(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes(wire::AVATAR_BYTES + wire::MAX_BANNER_BYTES + pairing::MAX_ANIMATED_PICTURE_BYTES,
                                          0x44);
    for (auto _ : state) benchmark::DoNotOptimize(crypto::blake3_hash(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_Blake3SamePictures)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tolvenar::bench
