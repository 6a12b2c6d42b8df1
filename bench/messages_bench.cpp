// Encoding and decoding of room messages next to a plain copy of the same
// bytes: a Welcome of 16 members with full avatars, and a small chat line.
// The encoders start from a fresh writer, as every sender does; the
// reserved variant shows what a writer sized in advance costs. Each run
// reports the page faults it took per iteration.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstring>

#include "wire/host_message.h"

namespace tolvenar::wire {
namespace {

using codec::CompactWriter;

HostMessage full_welcome() {
    host::Welcome welcome{3, 0, {}};
    for (std::uint16_t slot = 0; slot < 16; ++slot) {
        Bytes avatar(96 * 96 * 4, static_cast<std::uint8_t>(slot));
        welcome.peers.push_back(PeerInfo{slot, {"Miembro " + std::to_string(slot), std::move(avatar)},
                                         {slot % 2 == 0, false}, ShareInfo{1920, 1080, 30, true}});
    }
    return welcome;
}

HostMessage small_chat() { return host::Chat{7, "¿vamos a jugar esta noche?"}; }

Bytes encoded(const HostMessage& message) {
    CompactWriter writer;
    (void)encode_host_message(writer, message);
    return writer.take();
}

long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Runs `body` once per iteration and reports bytes and page faults.
template <class Body>
void measure(benchmark::State& state, std::size_t bytes, Body body) {
    const long faults_before = minor_faults();
    for (auto _ : state) body();
    const long faults = minor_faults() - faults_before;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["faults_per_iter"] =
        benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

void encode_bench(benchmark::State& state, const HostMessage& message) {
    measure(state, encoded(message).size(), [&] {
        CompactWriter writer;
        (void)encode_host_message(writer, message);
        benchmark::DoNotOptimize(writer.bytes().data());
    });
}

void encode_reserved_bench(benchmark::State& state, const HostMessage& message) {
    const std::size_t size = encoded(message).size();
    measure(state, size, [&] {
        CompactWriter writer;
        writer.reserve(size);
        (void)encode_host_message(writer, message);
        benchmark::DoNotOptimize(writer.bytes().data());
    });
}

void decode_bench(benchmark::State& state, const HostMessage& message) {
    const Bytes body = encoded(message);
    measure(state, body.size(), [&] {
        auto decoded = decode_host_message(body);
        benchmark::DoNotOptimize(decoded);
    });
}

void memcpy_bench(benchmark::State& state, const HostMessage& message) {
    const Bytes body = encoded(message);
    measure(state, body.size(), [&] {
        // A fresh buffer each time, as the encoder and the decoder allocate their own.
        Bytes copy(body.size());
        std::memcpy(copy.data(), body.data(), body.size());
        benchmark::DoNotOptimize(copy.data());
    });
}

BENCHMARK_CAPTURE(encode_bench, welcome_16_avatars, full_welcome());
BENCHMARK_CAPTURE(encode_reserved_bench, welcome_16_avatars, full_welcome());
BENCHMARK_CAPTURE(decode_bench, welcome_16_avatars, full_welcome());
BENCHMARK_CAPTURE(memcpy_bench, welcome_16_avatars, full_welcome());
BENCHMARK_CAPTURE(encode_bench, chat, small_chat());
BENCHMARK_CAPTURE(decode_bench, chat, small_chat());
BENCHMARK_CAPTURE(memcpy_bench, chat, small_chat());

}  // namespace
}  // namespace tolvenar::wire
