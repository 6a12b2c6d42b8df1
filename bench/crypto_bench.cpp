// BLAKE3 throughput and the cost of stretching a short code. Compare with
//   head -c 67108864 /dev/urandom > big; b3sum --num-threads 1 big
//   printf %s ABC123 | argon2 "tolvenar 2026 room code argon" -id -t 3 -m 15 -p 1 -l 64
#include <benchmark/benchmark.h>

#include <vector>

#include "codes/code_key.h"
#include "contexts/contexts.h"
#include "crypto/argon2id.h"
#include "crypto/blake3_modes.h"
#include "crypto/random.h"

namespace tolvenar {
namespace {

void BM_Blake3Hash64MiB(benchmark::State& state) {
    std::vector<std::uint8_t> input(64u << 20);
    crypto::random_bytes(input);
    for (auto _ : state) {
        auto digest = crypto::blake3_hash(input);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Blake3Hash64MiB)->Unit(benchmark::kMillisecond);

void BM_Argon2idRaw(benchmark::State& state) {
    // The code parameters on their own: 32 MiB, 3 passes, 1 lane, 64 bytes.
    std::string_view salt = contexts::ROOM_CODE_SALT;
    std::string_view password = "ABC123";
    std::uint8_t out[64];
    for (auto _ : state) {
        auto result = crypto::argon2id_hash(
            {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()},
            {reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()}, codes::CODE_ARGON2_PARAMS, out);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Argon2idRaw)->Unit(benchmark::kMillisecond);

void BM_CodeKeyFromText(benchmark::State& state) {
    for (auto _ : state) {
        auto key = codes::code_key_from_text("ABC123", codes::CodeMode::Room);
        benchmark::DoNotOptimize(key.public_key());
    }
}
BENCHMARK(BM_CodeKeyFromText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvenar
