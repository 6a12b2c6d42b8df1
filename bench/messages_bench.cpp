// Encoding and decoding of room messages next to a plain copy of the same
// bytes: a Welcome of 16 members with full avatars, and a small chat line.
#include <benchmark/benchmark.h>

#include <cstring>

#include "wire/host_message.h"

namespace tolvenar::wire {
namespace {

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

void encode_bench(benchmark::State& state, const HostMessage& message) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        CompactWriter writer;
        (void)encode_host_message(writer, message);
        bytes = writer.size();
        benchmark::DoNotOptimize(writer.bytes().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void decode_bench(benchmark::State& state, const HostMessage& message) {
    const Bytes body = encoded(message);
    for (auto _ : state) {
        auto decoded = decode_host_message(body);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void memcpy_bench(benchmark::State& state, const HostMessage& message) {
    const Bytes body = encoded(message);
    for (auto _ : state) {
        // A fresh buffer each time, as the decoder allocates its own.
        Bytes copy(body.size());
        std::memcpy(copy.data(), body.data(), body.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

BENCHMARK_CAPTURE(encode_bench, welcome_16_avatars, full_welcome());
BENCHMARK_CAPTURE(decode_bench, welcome_16_avatars, full_welcome());
BENCHMARK_CAPTURE(memcpy_bench, welcome_16_avatars, full_welcome());
BENCHMARK_CAPTURE(encode_bench, chat, small_chat());
BENCHMARK_CAPTURE(decode_bench, chat, small_chat());
BENCHMARK_CAPTURE(memcpy_bench, chat, small_chat());

}  // namespace
}  // namespace tolvenar::wire
