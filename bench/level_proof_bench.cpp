// The level proof a room is sent every frame: a kept proof (same room and
// slot) against a new one, both against the one Ed25519 verification a
// receiver makes. Targets: a kept proof under 1 % of a verification, a new
// one under 3 verifications.
#include <benchmark/benchmark.h>

#include "crypto/ed25519.h"
#include "documents/test_signing.h"
#include "identity/id_text.h"
#include "levels/proofs.h"
#include "util/stamp.h"

namespace tolvenar {
namespace {

levels::LevelsState held_certificate() {
    levels::LevelsState state;
    state.authority_key = documents::testing::test_maker_key();
    const std::uint64_t now = util::unix_seconds_now();
    identity::IdentityKey key = identity::IdentityKey::generate();
    wire::Signed certificate = documents::testing::maker_signed(
        "tolvenar-nivel/1\nclave " + identity::id_text(key.user_id()) + "\nnivel 7\nhora " + std::to_string(now) +
        "\ncaduca " + std::to_string(now + 86'400));
    state.level_certificate.emplace(
        levels::HeldLevelCertificate{std::move(certificate), std::move(key), 7, now + 86'400});
    return state;
}

void BM_LevelProofKept(benchmark::State& bench) {
    levels::LevelsState state = held_certificate();
    const std::array<std::uint8_t, 32> room{7};
    const std::uint64_t now = util::unix_seconds_now();
    (void)levels::build_level_proof(state, false, room, 3, now);
    for (auto _ : bench) {
        auto proof = levels::build_level_proof(state, false, room, 3, now);
        benchmark::DoNotOptimize(proof);
    }
}
BENCHMARK(BM_LevelProofKept);

void BM_LevelProofNew(benchmark::State& bench) {
    levels::LevelsState state = held_certificate();
    const std::array<std::uint8_t, 32> room{7};
    const std::uint64_t now = util::unix_seconds_now();
    std::uint16_t slot = 0;
    for (auto _ : bench) {
        auto proof = levels::build_level_proof(state, false, room, ++slot, now);
        benchmark::DoNotOptimize(proof);
    }
}
BENCHMARK(BM_LevelProofNew);

void BM_Ed25519Verify(benchmark::State& bench) {
    const identity::IdentityKey key = identity::IdentityKey::generate();
    const std::array<std::uint8_t, 32> message{1};
    const auto signature = key.sign(message);
    for (auto _ : bench) {
        bool ok = crypto::ed25519_verify(key.user_id().bytes(), message, signature);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_Ed25519Verify);

}  // namespace
}  // namespace tolvenar
