// Small pieces shared by the relay client and server tests: fixed seeds,
// their ids, and a coroutine run to its end on a test's own io_context.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <span>

#include "relay/relay_protocol.h"
#include "secret/secure_bytes.h"

namespace tolvenar::relay::testing {

inline SecretArray<32> seed_of(std::uint8_t b) {
    std::array<std::uint8_t, 32> raw;
    raw.fill(b);
    return SecretArray<32>(std::span<const std::uint8_t, 32>(raw));
}

inline p2p::EndpointId id_of(const SecretArray<32>& seed) {
    p2p::EndpointId pk;
    std::uint8_t sk[64];
    crypto_sign_seed_keypair(pk.data(), sk, seed.data());
    return pk;
}

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
    io.restart();  // a run that ran out of work left it stopped
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
    return future.get();
}

}  // namespace tolvenar::relay::testing
