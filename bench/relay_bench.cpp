// The relay and the record directory on loopback: a datagram's round trip
// through the relay next to the direct path, the relay server's forwarding
// rate on its one thread, and the directory's PUT+GET rate.
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <benchmark/benchmark.h>

#include <chrono>
#include <latch>
#include <thread>
#include <memory>
#include <stdexcept>

#include "bench_support.h"
#include "codes/code_key.h"
#include "crypto/random.h"
#include "records/code_record.h"
#include "records/directory_client.h"
#include "relay/relay_client.h"

namespace tolvenar::bench {
namespace {

using p2p::relay::RelayClient;

// An endpoint homed on `relay_url`; with `hide_ip` it has no UDP socket and
// speaks through the relay alone.
asio::awaitable<p2p::NetEndpointPtr> relay_endpoint(const std::string& relay_url, bool hide_ip) {
    p2p::EndpointBuilder builder;
    builder.set_alpns({"bench"});
    builder.set_bind_address(p2p::UdpAddress(asio::ip::make_address("127.0.0.1"), 0));
    builder.set_relay_mode(p2p::RelayMode{p2p::RelayModeKind::Custom, relay_url});
    if (hide_ip) builder.clear_ip_transports();
    const auto executor = co_await asio::this_coro::executor;
    auto bound = co_await builder.bind(executor);
    if (!bound) throw std::runtime_error(bound.error().text);
    auto endpoint = bound.release_value();
    // Reachable through the relay once the relay has welcomed it.
    while (endpoint->addr().relay_urls.empty()) {
        p2p::EndpointAddr seen = endpoint->addr();
        const bool changed = co_await endpoint->wait_addr_change(std::move(seen));
        if (!changed) throw std::runtime_error("endpoint closed");
    }
    co_return endpoint;
}

bool relayed(const p2p::Connection& connection) {
    const p2p::ConnectionStats stats = connection.stats();
    return stats.selected && stats.paths[*stats.selected].relayed;
}

// One 160-byte datagram (a voice packet) there and back. Both runs home
// their endpoints on the same relay; the direct one dials the UDP address,
// the relayed one has no UDP at all.
void BM_DatagramRoundTrip(benchmark::State& state) {
    const bool through_relay = state.range(0) != 0;
    LoopbackRelay relay;
    run([&]() -> asio::awaitable<void> {
        // Each waited-on argument is named first (g++ 12 and temporaries in co_await).
        const std::string url = relay.url();
        auto client = co_await relay_endpoint(url, through_relay);
        auto server = co_await relay_endpoint(url, through_relay);
        p2p::EndpointAddr target = through_relay ? server->addr() : addr_of(*server);
        std::string alpn = "bench";
        auto dialled = co_await client->connect(std::move(target), std::move(alpn));
        auto accepted = co_await server->accept();
        if (!dialled || !accepted) throw std::runtime_error("connect failed");
        if (relayed(*dialled) != through_relay) {
            state.SkipWithError("the connection took the other path");
            co_return;
        }
        std::vector<std::uint8_t> audio(160, 1);
        for (auto _ : state) {
            (void)dialled->send_datagram(audio);
            auto there = co_await accepted->read_datagram();
            if (!there) throw std::runtime_error("lost");
            (void)accepted->send_datagram(*there);
            auto back = co_await dialled->read_datagram();
            if (!back) throw std::runtime_error("lost");
        }
        const auto stats = dialled->stats();
        state.counters["quic_srtt_us"] =
            std::chrono::duration<double, std::micro>(stats.paths[*stats.selected].rtt).count();
        dialled->close(0, "fin");
        client->close();
        server->close();
    });
}
BENCHMARK(BM_DatagramRoundTrip)->ArgName("relayed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What one packet through the relay costs the server. Client A keeps a
// window of packets in flight to client B, each arrival at B sending the
// next; both clients share this thread, the server has its own.
struct Flow {
    std::shared_ptr<RelayClient> sender;
    p2p::EndpointId to{};
    std::vector<std::uint8_t> packet;
    std::size_t target = 0;
    std::size_t sent = 0;
    std::size_t received = 0;
    std::size_t refused = 0;
    asio::steady_timer* done = nullptr;

    void send_next() {
        if (sent >= target) return;
        ++sent;
        if (!sender->send(to, packet)) ++refused;
    }
    void arrived() {
        ++received;
        send_next();
        if (received + refused >= target && done) done->cancel();
    }
};

relay::RelayLimits unthrottled_relay() {
    relay::RelayLimits limits;
    limits.queue_packets = 4096;
    limits.queue_bytes = 64u << 20;
    limits.send_bytes_per_second = 1e12;
    limits.send_burst_bytes = 1e12;
    return limits;
}

// One flow's pair of clients on a thread of its own: connects, waits for
// the start, moves `packets` packets and keeps its counts in `flow`.
void run_flow(LoopbackRelay& relay, Flow& flow, std::size_t packets, std::latch& connected, std::latch& start) {
    constexpr std::size_t WINDOW = 128;
    run([&]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        const auto seed_a = crypto::random_secret<32>();
        const auto seed_b = crypto::random_secret<32>();
        const std::string host = "127.0.0.1";
        const std::uint16_t port = relay.port();
        RelayClient::PacketHandler ignore = [](const p2p::EndpointId&, std::span<const std::uint8_t>) {};
        RelayClient::PacketHandler on_packet = [&flow](const p2p::EndpointId&, std::span<const std::uint8_t>) {
            flow.arrived();
        };
        auto a = co_await RelayClient::connect(executor, host, port, seed_a, ignore);
        auto b = co_await RelayClient::connect(executor, host, port, seed_b, on_packet);
        connected.count_down();
        if (!a || !b) co_return;
        flow.sender = *a;
        flow.to = p2p::public_key_of(seed_b);
        asio::steady_timer done(executor);
        flow.done = &done;
        flow.target = packets;
        start.wait();
        for (std::size_t i = 0; i < WINDOW; ++i) flow.send_next();
        done.expires_after(std::chrono::seconds(30));
        // Cancelled once every packet has arrived or been refused.
        std::error_code cancelled;
        co_await done.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
        flow.done = nullptr;
        (*a)->close();
        (*b)->close();
    });
}

// Flows of packets from one client to another through the relay server,
// whose one thread forwards them all. Each flow's two clients share a
// thread; with one flow that thread, not the server, sets the pace, so
// the packets per second of server CPU are the server's own figure.
void BM_RelayForwarding(benchmark::State& state) {
    const auto packet_bytes = static_cast<std::size_t>(state.range(0));
    const auto flow_count = static_cast<std::size_t>(state.range(1));
    constexpr std::size_t PACKETS_PER_FLOW = 50'000;
    LoopbackRelay relay(unthrottled_relay());
    double server_cpu_s = 0, wall_s = 0;
    std::size_t delivered = 0, refused = 0;
    for (auto _ : state) {
        std::vector<Flow> flows(flow_count);
        for (auto& flow : flows) flow.packet.assign(packet_bytes, 0x5a);
        std::latch connected(static_cast<std::ptrdiff_t>(flow_count));
        std::latch start(1);
        std::vector<std::thread> threads;
        for (auto& flow : flows)
            threads.emplace_back([&, flow = &flow] { run_flow(relay, *flow, PACKETS_PER_FLOW, connected, start); });
        connected.wait();
        const auto cpu_before = relay.cpu_time();
        const auto wall_before = std::chrono::steady_clock::now();
        start.count_down();
        for (auto& thread : threads) thread.join();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
        state.SetIterationTime(wall);
        wall_s += wall;
        server_cpu_s += std::chrono::duration<double>(relay.cpu_time() - cpu_before).count();
        for (const auto& flow : flows) {
            delivered += flow.received;
            refused += flow.refused;
            if (flow.received + flow.refused < PACKETS_PER_FLOW) state.SkipWithError("packets went missing in the relay");
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(delivered));
    state.SetBytesProcessed(static_cast<std::int64_t>(delivered * packet_bytes));
    state.counters["server_cpu_share"] = wall_s > 0 ? server_cpu_s / wall_s : 0;
    state.counters["pkts_per_server_cpu_s"] = server_cpu_s > 0 ? static_cast<double>(delivered) / server_cpu_s : 0;
    state.counters["MB_per_server_cpu_s"] =
        server_cpu_s > 0 ? static_cast<double>(delivered * packet_bytes) / server_cpu_s / 1e6 : 0;
    state.counters["refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_RelayForwarding)
    ->ArgNames({"bytes", "flows"})
    ->ArgsProduct({{160, 1200}, {1, 3}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One PUT of a freshly signed code record and one GET of it, as the
// publication task and a joining guest make them (libcurl, one connection
// per request). Sealing and signing are left out of the time.
void BM_DirectoryPutGet(benchmark::State& state) {
    LocalDirectory directory;
    auto client = records::DirectoryClient::make(directory.base());
    if (!client) throw std::runtime_error(client.error());
    const codes::CodeKey code_key(crypto::Ed25519KeyPair::generate(), crypto::random_secret<32>());
    invite::RoomInvite invite;
    invite.addr.id.fill(3);
    invite.addr.addrs.insert(invite::RelayUrl{"https://relay.tolvenar.example/"});
    invite.key = crypto::random_secret<32>();
    for (auto _ : state) {
        state.PauseTiming();
        auto packet = records::publish_room_code(code_key, &invite, {});
        if (!packet) throw std::runtime_error("publish_room_code failed");
        state.ResumeTiming();
        auto put = records::put_code_record(*client, *packet);
        auto got = records::lookup_code_record(*client, code_key.public_key());
        if (!put || !got) {
            state.SkipWithError("the directory refused a request");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["requests_per_s"] =
        benchmark::Counter(2.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DirectoryPutGet)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace tolvenar::bench
