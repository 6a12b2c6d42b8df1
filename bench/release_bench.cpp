// Release checks and release serving. BM_VerifyReleaseFile checks a 100 MB
// release and, interleaved with it, times `b3sum --num-threads 1` over the
// same file (target: within 1.3x); the multi-thread b3sum is for scale only.
// BM_ServeRelease and BM_RawStreamSend count the process's CPU time per MiB
// sent by serve_release to a client that reads it, and by a plain QUIC
// stream of the same bytes (target: within 1.2x).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <asio/experimental/awaitable_operators.hpp>

#include "net/endpoint.h"
#include "serve/accept_loop.h"
#include "serve/release_server.h"
#include "task/task.h"
#include "update/release_signing.h"

namespace tolvenar {
namespace {

namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

// Adds user and system time of the whole process, so both endpoints and every thread count,
// whichever side did the work. Only the difference of two readings is meaningful. For example, 1 s
// 500,000 us of user time and 0 s 250,000 us of system time give 1.75.
double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The signer is generated with each object, so a file can only be checked against the public key
// of the BenchRelease it was made for.
struct BenchRelease {
    fs::path path;
    crypto::Ed25519KeyPair signer = crypto::Ed25519KeyPair::generate();
    update::ReleaseTrailer trailer;
};

// One release file of `size` content bytes for the whole program run.
BenchRelease make_release(std::size_t size, const char* name) {
    BenchRelease release;
    release.path = fs::temp_directory_path() / name;
    std::vector<std::uint8_t> content(size);
    // A fixed multiplicative pattern, the same on every run. The shift and the cast keep bits 13
    // to 20 of the product, so bytes 0, 1 and 2 are 0, 187 and 119.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const auto bytes = update::make_release_bytes(content, {0, 6, 9}, release.signer);
    // Uses the same content, version and key as the file bytes above, so the trailer kept in
    // memory describes the file on disk. BM_ServeRelease hands it to the server next to the path.
    release.trailer = update::sign_release_trailer(content, {0, 6, 9}, release.signer);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller can open the path. Truncation replaces a file left by an earlier run.
    std::ofstream(release.path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return release;
}

// Wall time from before the shell starts until it has been reaped, so process start-up is part of
// the figure. A non-zero exit throws, so a failed command never yields a time.
double seconds_of_command(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen");
    char line[256];
    // The output is read to its end and dropped, so the command cannot block on a full pipe before
    // pclose waits for it.
    while (std::fgets(line, sizeof line, pipe)) {
    }
    if (::pclose(pipe) != 0) throw std::runtime_error(command);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool have_b3sum() { return std::system("command -v b3sum > /dev/null 2>&1") == 0; }

void BM_VerifyReleaseFile(benchmark::State& state) {
    if (!have_b3sum()) {
        state.SkipWithError("b3sum is not installed (apt-get install b3sum): no anchor to compare with");
        return;
    }
    // Static because the library may enter this function more than once, and the 100 MB file need
    // only be written once. It comes after the b3sum check, so a skipped run writes nothing.
    static const BenchRelease release = make_release(100'000'000, "tolvenar-bench-release.exe");
    double ours = 0, single = 0, multi = 0;
    // Each pass runs the three checks back to back, so a change in machine load or file cache
    // tends to touch all of them. Each has its own sum, because the library's time for the pass
    // covers all three.
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto check = update::verify_release_file(release.path, release.signer.public_key());
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!std::holds_alternative<update::ReleaseValid>(check)) state.SkipWithError("not valid");
        single += seconds_of_command("b3sum --num-threads 1 '" + release.path.string() + "'");
        multi += seconds_of_command("b3sum '" + release.path.string() + "'");
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = 1000 * ours / n;
    state.counters["b3sum_1_thread_ms"] = 1000 * single / n;
    state.counters["b3sum_threads_ms"] = 1000 * multi / n;
    // A ratio of sums, so the iteration count cancels out. With 0.6 s against 0.5 s over five
    // passes the counters read 120 ms, 100 ms and 1.2.
    state.counters["ratio_to_1_thread"] = ours / single;
}
BENCHMARK(BM_VerifyReleaseFile)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

asio::awaitable<net::NetEndpoint> loopback_endpoint(bool gated) {
    p2p::EndpointBuilder builder;
    // Both protocols are offered, so one helper fits both benchmarks: BM_ServeRelease dials the
    // update protocol, BM_RawStreamSend the other.
    builder.set_alpns({"tolvenar/3.14", std::string(serve::UPDATE_ALPN)});
    // Only the endpoint handed to accept_connections is gated. The raw stream's server calls
    // accept itself and stays ungated.
    if (gated) builder.gate_incoming();
    net::RelaySettings settings;
    settings.relay = net::NoRelay{};
    auto configured = net::relay_options(std::move(builder), settings);
    if (!configured) throw std::runtime_error("relay options");
    // Set on the builder that relay_options returns, since the first one was moved into it. Port 0
    // lets the system pick a free port, which address_of reads back after the bind.
    configured->set_bind_address(p2p::UdpAddress(asio::ip::make_address("127.0.0.1"), 0));
    auto bound = co_await configured->bind(co_await asio::this_coro::executor);
    if (!bound) throw std::runtime_error(bound.error().text);
    co_return bound.release_value();
}

p2p::EndpointAddr address_of(const p2p::Endpoint& endpoint) {
    p2p::EndpointAddr addr;
    addr.id = endpoint.id();
    addr.direct_addresses = {endpoint.bound_address()};
    return addr;
}

// An error and the end of the stream both end the loop and return the count so far, so callers
// must compare it with the size they expect. The stream is held by reference and has to outlive
// the read.
asio::awaitable<std::uint64_t> read_all(p2p::QuicRecvStream& recv) {
    std::vector<std::uint8_t> buffer(65'536);
    std::uint64_t got = 0;
    for (;;) {
        auto n = co_await recv.read_some(buffer);
        if (!n || n.value() == 0) co_return got;
        got += n.value();
    }
}

// Both benchmarks send this amount, and the final division by 10 in their cpu_ms_per_MiB counters
// is this size in MiB. Change them together.
constexpr std::size_t SERVED_BYTES = 10u * 1024 * 1024;

// The release server's pacing stays on: its pauses cost no CPU time, only
// their timer wake-ups, which serving always pays.
void BM_ServeRelease(benchmark::State& state) {
    static const BenchRelease release = make_release(SERVED_BYTES, "tolvenar-bench-served.exe");
    task::Runtime runtime;
    double cpu = 0;
    for (auto _ : state) {
        // The reading is taken before the endpoints exist, so binding, the handshake and the
        // client's reading are counted too. BM_RawStreamSend takes its reading at the same point,
        // which keeps the two figures comparable.
        const double before = cpu_seconds();
        const std::uint64_t got = runtime.block_on([]() -> asio::awaitable<std::uint64_t> {
            auto server = co_await loopback_endpoint(true);
            auto client = co_await loopback_endpoint(false);
            auto [rooms, unused] = net::new_incoming_connection_channel();
            task::TaskSet tasks(co_await asio::this_coro::executor);
            update::LocalRelease local;
            local.path = release.path;
            local.trailer = release.trailer;
            // The callback owns a copy of the release description, so the spawned task does not
            // depend on the local variable here.
            tasks.spawn(serve::accept_connections(server, std::move(rooms), [local] { return std::optional(local); }));
            const p2p::EndpointAddr target = address_of(*server);
            auto dialled = co_await client->connect(target, std::string(serve::UPDATE_ALPN));
            if (!dialled) throw std::runtime_error("connect");
            auto stream = co_await dialled->open_bi();
            if (!stream) throw std::runtime_error("open");
            (void)co_await stream->send.write_all(serve::UPDATE_GREETING);
            // The client's side of the exchange: send the greeting, read one byte plus a trailer,
            // answer with a single 1, finish sending, then read the content. The offer is consumed
            // here, so read_all counts content bytes alone.
            std::vector<std::uint8_t> offer(1 + update::RELEASE_TRAILER_BYTES);
            if (!co_await stream->recv.read_exact(offer)) throw std::runtime_error("offer");
            const std::array<std::uint8_t, 1> yes{1};
            (void)co_await stream->send.write_all(yes);
            (void)co_await stream->send.finish();
            co_return co_await read_all(stream->recv);
        }());
        cpu += cpu_seconds() - before;
        if (got != SERVED_BYTES) state.SkipWithError("short");
    }
    // Seconds to milliseconds, then per iteration, then per MiB: 0.6 s over three iterations gives
    // 600 / 3 / 10 = 20.
    state.counters["cpu_ms_per_MiB"] = 1000 * cpu / static_cast<double>(state.iterations()) / 10;
}
BENCHMARK(BM_ServeRelease)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RawStreamSend(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes(SERVED_BYTES, 0x42);
    task::Runtime runtime;
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpu_seconds();
        // The closure is a temporary that lives until block_on returns, so its reference to the
        // bytes stays valid while the coroutine runs.
        const std::uint64_t got = runtime.block_on([&bytes]() -> asio::awaitable<std::uint64_t> {
            auto server = co_await loopback_endpoint(false);
            auto client = co_await loopback_endpoint(false);
            const p2p::EndpointAddr target = address_of(*server);
            auto dialled = co_await client->connect(target, std::string("tolvenar/3.14"));
            auto accepted = co_await server->accept();
            if (!dialled || !accepted) throw std::runtime_error("connect");
            auto stream = co_await dialled->open_bi();
            if (!stream) throw std::runtime_error("open");
            std::uint64_t got = 0;
            auto send = [&]() -> asio::awaitable<void> {
                // Writes 64 KiB pieces, 160 of them for 10 MiB. The minimum shortens the last
                // piece should the size stop being a multiple of 65,536.
                for (std::size_t at = 0; at < bytes.size(); at += 65'536)
                    (void)co_await stream->send.write_all(
                        std::span(bytes).subspan(at, std::min<std::size_t>(65'536, bytes.size() - at)));
                (void)co_await stream->send.finish();
            };
            auto receive = [&]() -> asio::awaitable<void> {
                auto incoming = co_await accepted->accept_bi();
                if (!incoming) throw std::runtime_error("accept");
                got = co_await read_all(incoming->recv);
            };
            // Both halves must run at once: QUIC flow control stalls a sender whose peer does not
            // read. The operator waits for both, so the count is final when it is returned.
            co_await (send() && receive());
            co_return got;
        }());
        cpu += cpu_seconds() - before;
        if (got != SERVED_BYTES) state.SkipWithError("short");
    }
    state.counters["cpu_ms_per_MiB"] = 1000 * cpu / static_cast<double>(state.iterations()) / 10;
}
BENCHMARK(BM_RawStreamSend)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tolvenar
