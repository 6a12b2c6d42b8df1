// Offered-file download on loopback: a 100 MB file from the registry of one
// endpoint to a file in the temporary folder, through the accept loop, the
// file server and the downloader; compare with BM_StreamBulkTransfer of the
// endpoint benchmark for the raw stream.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <stdexcept>

#include "net/endpoint.h"
#include "serve/accept_loop.h"
#include "task/task.h"
#include "transfer/download.h"
#include "transfer/registry.h"

namespace tolvenar {
namespace {

asio::awaitable<net::NetEndpoint> loopback_endpoint() {
    p2p::EndpointBuilder builder;
    builder.set_alpns({"tolvenar/3.14", std::string(transfer::FILE_ALPN)});
    builder.gate_incoming();
    net::RelaySettings settings;
    settings.relay = net::NoRelay{};
    auto configured = net::relay_options(std::move(builder), settings);
    if (!configured) throw std::runtime_error("relay options");
    configured->set_bind_address(p2p::UdpAddress(asio::ip::make_address("127.0.0.1"), 0));
    auto bound = co_await configured->bind(co_await asio::this_coro::executor);
    if (!bound) throw std::runtime_error(bound.error().text);
    co_return bound.release_value();
}

void BM_OfferedFileDownload(benchmark::State& state) {
    const std::uint64_t size = transfer::MAX_FILE_BYTES;
    transfer::Token token{};
    token.fill(0x5A);
    transfer::register_offered_file(token, std::vector<std::uint8_t>(size, 0x42));
    const auto destination = std::filesystem::temp_directory_path() / "tolvenar-bench-descarga.bin";
    task::Runtime runtime;
    for (auto _ : state) {
        auto saved = runtime.block_on([](transfer::Token t, std::uint64_t n, std::filesystem::path to)
                                          -> asio::awaitable<bool> {
            auto server = co_await loopback_endpoint();
            auto client = co_await loopback_endpoint();
            auto [rooms, unused] = net::new_incoming_connection_channel();
            task::TaskSet tasks(co_await asio::this_coro::executor);
            tasks.spawn(serve::accept_connections(server, std::move(rooms)));
            transfer::DownloadRequest request;
            request.endpoint = client;
            request.offerer = net::from_p2p_addr(p2p::EndpointAddr{server->id(), {server->bound_address()}, {}});
            request.token = t;
            request.announced_size = n;
            request.destination = to;
            auto result = co_await transfer::download_file(request);
            co_return result.has_value();
        }(token, size, destination));
        if (!saved) state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    // Both sides run in this process: the offered copy and the downloader's
    // buffer are one file's size each.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    transfer::clear_transfer_registry();
}
BENCHMARK(BM_OfferedFileDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace tolvenar
