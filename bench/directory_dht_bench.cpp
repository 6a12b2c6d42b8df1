// The record directory over a 16-node loopback DHT: a code lookup through a
// second directory (the DHT, cold cache) against the first (its cache) and
// against a plain HTTP GET of the same size; PUT throughput with the DHT on
// and off; a missing key with the DHT against the store's immediate 404.
// Each benchmark takes its samples in one run and reports p50 and p99.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dht/dht_records.h"
#include "dht/loopback_dht_test_support.h"
#include "directory/directory_server.h"
#include "encoding/zbase32.h"
#include "records/signed_packet.h"

namespace {

using namespace tolvenar;
using Clock = std::chrono::steady_clock;

// With 200 samples, p50 is the value at sorted index 100 and p99 the one at index 198, the second
// slowest.
constexpr int SAMPLES = 200;

// Wall-clock time rather than the steady Clock, because it feeds the packet timestamp, while Clock
// is for measuring spans.
std::uint64_t now_us() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// A code record's size: a few TXT strings of an address.
p2p::records::SignedPacket record(int n) {
    // The seed depends on n alone, so the same n gives the same key in every run. Two bytes of n
    // are used: 10'000 is 0x2710 and gives 0x10, 0x27. Values 65,536 apart would share a key.
    std::array<std::uint8_t, 32> seed{};
    seed[0] = static_cast<std::uint8_t>(n);
    seed[1] = static_cast<std::uint8_t>(n >> 8);
    seed[2] = 0xB5;
    auto built = p2p::records::SignedPacket::build(
        SecretArray<32>(std::span<const std::uint8_t, 32>(seed)),
        std::vector<p2p::records::TxtRecord>{{"_tolvenar.room", 60, {"0:" + std::string(120, 'q'), "1:relay"}}},
        p2p::records::next_packet_timestamp(now_us()));
    return built.release_value();
}

// Appended rather than "/" + text: GCC 12 warns falsely on the latter here.
std::string path_to(std::span<const std::uint8_t> key) {
    std::string path = "/";
    path += encoding::zbase32_encode(key);
    return path;
}
std::string path_of(const p2p::records::SignedPacket& p) { return path_to(p.public_key()); }
// The first 32 bytes are left out of the body because they are the public key, which the path
// already carries.
std::string body_of(const p2p::records::SignedPacket& p) { return std::string(p.bytes().begin() + 32, p.bytes().end()); }

// Limits far above what one client can send, so that the benchmarks time the directory's work and
// not its throttling.
directory::ServerLimits open_limits() {
    directory::ServerLimits limits;
    limits.requests_per_second = 1e9;
    limits.request_burst = 1e9;
    return limits;
}

// A directory server on a loopback port of its own. With a null net it answers from its store
// alone; otherwise it joins the DHT first and only then starts to serve, so no request meets a
// node still joining within the 30 seconds allowed.
struct Directory {
    explicit Directory(dht::testing::LoopbackDht* net) : server(store, open_limits()) {
        if (net) {
            dht::DhtSettings settings;
            settings.listen = "127.0.0.1:0";
            settings.bootstrap = net->bootstrap_list();
            dht = dht::DhtRecords::start(settings).release_value();
            dht->wait_joined(std::chrono::seconds(30));
            server.set_network(*dht);
        }
        port = server.start("127.0.0.1", 0).value();
    }
    ~Directory() {
        // The server was handed *dht, so it has to stop before the DHT node goes away.
        server.stop();
        dht.reset();
    }
    // Declared before server, which is constructed with it: the store is built first and destroyed
    // last.
    directory::DirectoryStore store;
    directory::DirectoryServer server;
    std::unique_ptr<dht::DhtRecords> dht;
    int port = 0;
};

struct World {
    // Members are built in declaration order, and the comma expression makes the 16 nodes finish
    // joining before the first directory bootstraps from them. The network is also the last to be
    // destroyed.
    World() : net(16), a((net.wait_joined(), &net)), b(&net), plain(nullptr) {}
    dht::testing::LoopbackDht net;
    Directory a, b, plain;
};

// Built on first use and shared by all the benchmarks, so what one of them stores is still there
// for the next. Callers reach it before their timed loop, which keeps the start-up out of the
// samples.
World& world() {
    static World w;
    return w;
}

// Needs at least one sample. The counters are overwritten on each call, so the last iteration's
// figures are the ones shown.
void report(benchmark::State& state, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
}

// Runs f(0) to f(count - 1) one after the other and times each in milliseconds. Work done inside
// f, such as encoding a path, is part of the sample.
template <class F>
std::vector<double> sample(int count, F f) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        f(i);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return ms;
}

// Records put at A and held by the DHT, each looked up once at B (cold) and
// then at A (its cache).
std::vector<p2p::records::SignedPacket>& published() {
    static std::vector<p2p::records::SignedPacket> records = [] {
        auto& w = world();
        std::vector<p2p::records::SignedPacket> out;
        httplib::Client client("127.0.0.1", w.a.port);
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
    client.set_tcp_nodelay(true);
        const int before = w.net.items_put();
        // One at a time, each on a few nodes before the next: the lookups
        // measure the search, not a put still on its way.
        for (int i = 0; i < SAMPLES; ++i) {
            out.push_back(record(i));
            // Read before the PUT, so copies stored while the request is still running count too.
            // From 12, the wait ends at 15, or after two seconds, when the loop simply moves on to
            // the next record.
            const int held = w.net.items_put();
            client.Put(path_of(out.back()), body_of(out.back()), "application/octet-stream");
            const auto until = Clock::now() + std::chrono::seconds(2);
            while (w.net.items_put() < held + 3 && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::printf("records held %d times on the DHT's nodes\n", w.net.items_put() - before);
        return out;
    }();
    return records;
}

// The records go in through directory A and are asked for at B, which has to search the DHT for
// them. The figures hold for a first lookup only, so no other benchmark should ask B for these
// keys earlier.
void BM_CodeLookupColdThroughDht(benchmark::State& state) {
    auto& records = published();
    httplib::Client client("127.0.0.1", world().b.port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    for (auto _ : state) {
        int misses = 0;
        report(state, sample(SAMPLES, [&](int i) {
                   auto res = client.Get(path_of(records[static_cast<std::size_t>(i)]));
                   // A failed lookup still leaves its time in the samples; a nonzero misses
                   // counter warns that the percentiles include such answers.
                   if (!res || res->status != 200) ++misses;
               }));
        state.counters["misses"] = misses;
    }
}

// Asks A, which took the PUTs itself, for the same records in the same order, so the gap to the
// cold run is the cost of the search.
void BM_CodeLookupCached(benchmark::State& state) {
    auto& records = published();
    httplib::Client client("127.0.0.1", world().a.port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    for (auto _ : state)
        report(state, sample(SAMPLES, [&](int i) { client.Get(path_of(records[static_cast<std::size_t>(i)])); }));
}

void BM_PlainHttpGetSameSize(benchmark::State& state) {
    // The handler captures body by reference, so it must outlive the server thread, which is
    // joined at the end of the function.
    const std::string body = body_of(published().front());
    httplib::Server server;
    server.set_tcp_nodelay(true);
    server.Get("/r", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    // Binding before the thread starts makes the port known here; the client is used only once the
    // server reports that it is running.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread t([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    for (auto _ : state) report(state, sample(SAMPLES, [&](int) { client.Get("/r"); }));
    server.stop();
    t.join();
}

// The 1,000 records are signed before the clock starts. PUTs go one at a time over one client, so
// the rate is the inverse of the mean round trip, not the server's parallel capacity: 0.5 s would
// give 2,000 per second.
void put_throughput(benchmark::State& state, Directory& d, int base) {
    httplib::Client client("127.0.0.1", d.port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    std::vector<p2p::records::SignedPacket> records;
    for (int i = 0; i < 1000; ++i) records.push_back(record(base + i));
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (const auto& r : records) client.Put(path_of(r), body_of(r), "application/octet-stream");
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.counters["puts_per_s"] = static_cast<double>(records.size()) / s;
    }
}

// The bases keep the key ranges apart: 0 to 199 for the lookups, 10'000 to 10'999 here and 20'000
// to 20'999 without the DHT, so no PUT replaces another benchmark's record.
void BM_PutWithDht(benchmark::State& state) { put_throughput(state, world().a, 10'000); }
void BM_PutWithoutDht(benchmark::State& state) { put_throughput(state, world().plain, 20'000); }

void missing(benchmark::State& state, Directory& d, int base) {
    httplib::Client client("127.0.0.1", d.port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    for (auto _ : state)
        report(state, sample(SAMPLES, [&](int i) {
                   // A different key for each sample, so an answer remembered for one cannot speed
                   // up the next. Sample 199 with base 0 gives the bytes 0xEE, 0xC7, 0x00.
                   std::array<std::uint8_t, 32> key{};
                   key[0] = 0xEE;
                   key[1] = static_cast<std::uint8_t>(base + i);
                   key[2] = static_cast<std::uint8_t>((base + i) >> 8);
                   client.Get(path_to(key));
               }));
}

void BM_MissingKeyWithDht(benchmark::State& state) { missing(state, world().b, 0); }
void BM_MissingKeyStoreOnly(benchmark::State& state) { missing(state, world().plain, 0); }

// One iteration each, since the functions take their own samples: a second pass would repeat the
// same keys and no longer measure cold lookups or first PUTs. Read the counters, as the reported
// time covers the whole batch.
BENCHMARK(BM_CodeLookupColdThroughDht)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodeLookupCached)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainHttpGetSameSize)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutWithDht)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutWithoutDht)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MissingKeyWithDht)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MissingKeyStoreOnly)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
