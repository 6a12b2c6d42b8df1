// The QUIC endpoint on loopback: bulk stream throughput, datagram round
// trips next to a plain UDP echo (with the system calls each takes), and
// the handshake.
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/use_awaitable.hpp>
#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

#include "bench_support.h"
#include "quic/endpoint.h"
#include "syscall_counter.h"

namespace tolvenar::p2p {
namespace {

using namespace asio::experimental::awaitable_operators;

using bench::addr_of;
using bench::loopback;
using bench::run;
using bench::SyscallCounter;

// System calls per iteration as a counter, or a note why there is none.
void report_syscalls(benchmark::State& state, SyscallCounter& counter, std::uint64_t calls) {
    // Without a counter the benchmark still reports its times; the label carries the reason, and
    // the counter is left out instead of showing a misleading zero.
    if (!counter.available()) {
        state.SetLabel(counter.why_not());
        return;
    }
    // The floor of 1 keeps the division defined if no iteration ran.
    state.counters["syscalls_per_iter"] =
        static_cast<double>(calls) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

// Writes whole chunks until at least `total` bytes are out, so `total` has to be a multiple of 256
// KiB: 100 MiB is exactly 400 chunks. Any other size would be rounded up, and the exact comparison
// in receive_bulk would throw.
asio::awaitable<void> send_bulk(QuicSendStream& stream, std::size_t total) {
    std::vector<std::uint8_t> chunk(256 * 1024, 0x42);
    for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
        if (!co_await stream.write_all(chunk)) throw std::runtime_error("write failed");
    }
    // Ending the stream is what gives the reader its zero-length read; without it receive_bulk
    // would keep waiting for more.
    if (!co_await stream.finish()) throw std::runtime_error("finish failed");
}

// Takes the connection and not a stream, because the receiving end only gets its stream by
// accepting the one the sender opened.
asio::awaitable<void> receive_bulk(Connection& connection, std::size_t total) {
    auto stream = co_await connection.accept_uni();
    if (!stream) throw std::runtime_error("accept failed");
    std::vector<std::uint8_t> buffer(256 * 1024);
    std::size_t got = 0;
    for (;;) {
        auto n = co_await stream->read_some(buffer);
        if (!n) throw std::runtime_error("read failed");
        if (*n == 0) break;
        got += *n;
    }
    if (got != total) throw std::runtime_error("short transfer");
}

// Each iteration builds two endpoints and a connection, so the time and the throughput include
// that setup. The system call count starts after the stream is open and covers the transfer alone.
void BM_StreamBulkTransfer(benchmark::State& state) {
    const std::size_t total = 100u * 1024 * 1024;
    SyscallCounter counter;
    std::uint64_t calls = 0;
    for (auto _ : state) {
        run([&]() -> asio::awaitable<void> {
            auto client = co_await loopback();
            auto server = co_await loopback();
            auto dialled = co_await client->connect(addr_of(*server), "bench");
            auto accepted = co_await server->accept();
            if (!dialled || !accepted) throw std::runtime_error("connect failed");
            auto stream = co_await dialled->open_uni();
            if (!stream) throw std::runtime_error("open failed");
            counter.start();
            // Both halves must run at once: a QUIC sender stops when the flow control window is
            // full, so awaiting the send before reading could hang. If one half throws, the
            // operator cancels the other and the exception comes out here.
            co_await (send_bulk(*stream, total) && receive_bulk(*accepted, total));
            calls += counter.stop();
        });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
    report_syscalls(state, counter, calls);
}
// Throughput is taken from wall-clock time, since the thread's CPU time would leave out any
// waiting on the sockets.
BENCHMARK(BM_StreamBulkTransfer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Round trips counted after the timed ones: counting slows every call.
constexpr int COUNTED_ROUND_TRIPS = 2000;

// Divides by the fixed count and not by state.iterations(), because the counted trips run in a
// loop of their own: 8000 calls would give 4 per round trip.
void report_round_trip_syscalls(benchmark::State& state, SyscallCounter& counter, std::uint64_t calls) {
    if (!counter.available()) {
        state.SetLabel(counter.why_not());
        return;
    }
    state.counters["syscalls_per_rt"] = static_cast<double>(calls) / COUNTED_ROUND_TRIPS;
}

// One connection serves all the round trips, and it is made before the timed loop, so the
// handshake is not in the result.
void BM_DatagramRoundTrip(benchmark::State& state) {
    run([&]() -> asio::awaitable<void> {
        auto client = co_await loopback();
        auto server = co_await loopback();
        auto dialled = co_await client->connect(addr_of(*server), "bench");
        auto accepted = co_await server->accept();
        if (!dialled || !accepted) throw std::runtime_error("connect failed");
        std::vector<std::uint8_t> audio(160, 1);
        // A named local, so the captures outlive every suspension of the coroutine it returns.
        auto round_trip = [&]() -> asio::awaitable<void> {
            (void)dialled->send_datagram(audio);
            auto there = co_await accepted->read_datagram();
            if (!there) throw std::runtime_error("lost");
            (void)accepted->send_datagram(*there);
            auto back = co_await dialled->read_datagram();
            if (!back) throw std::runtime_error("lost");
        };
        for (auto _ : state) co_await round_trip();
        SyscallCounter counter;
        counter.start();
        for (int i = 0; i < COUNTED_ROUND_TRIPS; ++i) co_await round_trip();
        report_round_trip_syscalls(state, counter, counter.stop());
    });
}
BENCHMARK(BM_DatagramRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The baseline for BM_DatagramRoundTrip: the same 160-byte payload and the same two loops, with no
// QUIC in between.
void BM_PlainUdpEcho(benchmark::State& state) {
    run([&]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        asio::ip::udp::socket a(executor, UdpAddress(asio::ip::make_address("127.0.0.1"), 0));
        asio::ip::udp::socket b(executor, UdpAddress(asio::ip::make_address("127.0.0.1"), 0));
        std::vector<std::uint8_t> audio(160, 1), buffer(2048);
        UdpAddress from;
        // Binding to port 0 lets the system pick a free port, so the target is known only once `b`
        // is bound.
        const UdpAddress to = b.local_endpoint();
        auto round_trip = [&]() -> asio::awaitable<void> {
            co_await a.async_send_to(asio::buffer(audio), to, asio::use_awaitable);
            const std::size_t n = co_await b.async_receive_from(asio::buffer(buffer), from, asio::use_awaitable);
            // `from` now holds the address of `a`, as filled in by the receive above, and only the
            // `n` bytes received go back, not the whole 2048-byte buffer.
            co_await b.async_send_to(asio::buffer(buffer.data(), n), from, asio::use_awaitable);
            co_await a.async_receive_from(asio::buffer(buffer), from, asio::use_awaitable);
        };
        for (auto _ : state) co_await round_trip();
        SyscallCounter counter;
        counter.start();
        for (int i = 0; i < COUNTED_ROUND_TRIPS; ++i) co_await round_trip();
        report_round_trip_syscalls(state, counter, counter.stop());
    });
}
BENCHMARK(BM_PlainUdpEcho)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The endpoints are reused and only the connection is new each time. Both of its ends go out of
// scope within the iteration, so their destruction is timed too.
void BM_Handshake(benchmark::State& state) {
    run([&]() -> asio::awaitable<void> {
        auto client = co_await loopback();
        auto server = co_await loopback();
        for (auto _ : state) {
            auto dialled = co_await client->connect(addr_of(*server), "bench");
            auto accepted = co_await server->accept();
            if (!dialled || !accepted) throw std::runtime_error("connect failed");
        }
    });
}
BENCHMARK(BM_Handshake)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace tolvenar::p2p
