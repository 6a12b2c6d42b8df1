// Set-up shared by the benchmark programs: a coroutine run to its end on a
// fresh io_context, endpoints on 127.0.0.1, the relay and the directory
// servers in-process on loopback, a data folder of their own, and
// percentiles of timed samples.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "directory/directory_server.h"
#include "quic/endpoint.h"
#include "relay/test_loopback_relay.h"
#include "testing/temp_dir.h"

namespace tolvenar::bench {

// Runs `body` on a fresh io_context in this thread; an exception from it
// is thrown here.
template <class F>
void run(F body) {
    asio::io_context context;
    std::exception_ptr failure;
    asio::co_spawn(context, std::move(body), [&](std::exception_ptr e) { failure = e; });
    context.run_for(std::chrono::seconds(120));
    if (failure) std::rethrow_exception(failure);
}

// An endpoint on 127.0.0.1 that takes the identifier "bench".
inline asio::awaitable<p2p::NetEndpointPtr> loopback() {
    p2p::EndpointBuilder builder;
    builder.set_alpns({"bench"});
    builder.set_bind_address(p2p::UdpAddress(asio::ip::make_address("127.0.0.1"), 0));
    const auto executor = co_await asio::this_coro::executor;
    auto bound = co_await builder.bind(executor);
    if (!bound) throw std::runtime_error(bound.error().text);
    co_return bound.release_value();
}

inline p2p::EndpointAddr addr_of(const p2p::Endpoint& endpoint) {
    return p2p::EndpointAddr{endpoint.id(), {endpoint.bound_address()}, {}};
}

// CPU time of this process's threads called `name`, from the scheduler's
// own count (nanoseconds on the CPU).
inline std::chrono::nanoseconds cpu_of_threads(const std::string& name) {
    std::chrono::nanoseconds total{0};
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return total;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string thread_name;
        std::getline(comm, thread_name);
        if (thread_name != name) continue;
        std::ifstream schedstat(base + "/schedstat");
        long long on_cpu = 0;
        if (schedstat >> on_cpu) total += std::chrono::nanoseconds(on_cpu);
    }
    closedir(tasks);
    return total;
}

using relay::testing::LoopbackRelay;

// Request rates far above what a benchmark makes from one address.
inline directory::ServerLimits unthrottled_directory() {
    directory::ServerLimits limits;
    limits.requests_per_second = 1e9;
    limits.request_burst = 1e9;
    return limits;
}

// A record directory served on loopback by the real server.
class LocalDirectory {
public:
    explicit LocalDirectory(directory::ServerLimits limits = unthrottled_directory()) : m_server(m_store, limits) {
        m_server.set_request_observer([lookups = m_lookups](std::string_view method, std::string_view) {
            if (method == "GET") ++*lookups;
        });
        auto port = m_server.start("127.0.0.1", 0);
        if (!port) throw std::runtime_error(port.error().text);
        m_base = "http://127.0.0.1:" + std::to_string(*port);
    }
    ~LocalDirectory() { m_server.stop(); }
    LocalDirectory(const LocalDirectory&) = delete;
    LocalDirectory& operator=(const LocalDirectory&) = delete;

    const std::string& base() const { return m_base; }
    // Record lookups served so far.
    std::size_t lookups() const { return m_lookups->load(); }

private:
    std::shared_ptr<std::atomic<std::size_t>> m_lookups = std::make_shared<std::atomic<std::size_t>>(0);
    directory::DirectoryStore m_store;
    directory::DirectoryServer m_server;
    std::string m_base;
};

// A fresh folder under the temporary folder as XDG_CONFIG_HOME, so that the
// program's data folder is in it; removed with everything in it.
struct DataFolder {
    DataFolder() {
        if (folder.path().empty()) std::abort();
        ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    }
    tolvenar::testing::TempDir folder{"tolvenar-bench"};
    const std::filesystem::path root = folder.path();
};

// Timed samples of one benchmark, reported as counters in milliseconds.
class Samples {
public:
    void add(std::chrono::nanoseconds sample) { m_ms.push_back(std::chrono::duration<double, std::milli>(sample).count()); }
    std::size_t size() const { return m_ms.size(); }
    // The q-quantile (0..1), nearest rank.
    double quantile(double q) const {
        if (m_ms.empty()) return 0;
        std::vector<double> sorted = m_ms;
        std::sort(sorted.begin(), sorted.end());
        const auto rank = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
        return sorted[std::min(rank, sorted.size() - 1)];
    }
    // min, p50, p90, p99 and max under `prefix`.
    void report(benchmark::State& state, const std::string& prefix) const {
        state.counters[prefix + "min_ms"] = quantile(0);
        state.counters[prefix + "p50_ms"] = quantile(0.5);
        state.counters[prefix + "p90_ms"] = quantile(0.9);
        state.counters[prefix + "p99_ms"] = quantile(0.99);
        state.counters[prefix + "max_ms"] = quantile(1);
    }

private:
    std::vector<double> m_ms;
};

}  // namespace tolvenar::bench
