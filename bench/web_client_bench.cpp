// The page client's two costs that matter:
// - a 96 MiB download streamed to disk and hashed, against sha256sum reading
//   the same bytes back, interleaved in one run; the counters give both
//   times, their ratio (target within 1.5) and the growth of the peak
//   resident memory over the download (target: about one chunk);
// - one signed write, from the record to the body bytes, against a bare
//   Ed25519 signature of the same statement (target within 3).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "identity/user_id.h"
#include "netlab/child.h"
#include "util/http_client.h"
#include "web/directory.h"

namespace {

using namespace tolvenar;
namespace fs = std::filesystem;

constexpr std::size_t BODY_BYTES = 96u << 20;

// VmHWM or VmRSS of this process, in KiB.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string name = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.starts_with(name)) return std::strtol(line.c_str() + name.size(), nullptr, 10);
    return -1;
}

// Resets the peak so that VmHWM measures from here on.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Serves BODY_BYTES with a declared length from one small block, so that the
// server adds no body-sized buffer of its own.
class BodyServer {
public:
    BodyServer() : m_block(64 * 1024, 'x') {
        m_server.Get("/archivo", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(BODY_BYTES, "application/octet-stream",
                                          [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                              const std::size_t n = std::min({length, m_block.size(), BODY_BYTES - offset});
                                              return sink.write(m_block.data(), n);
                                          });
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::yield();
    }
    ~BodyServer() {
        m_server.stop();
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/archivo"; }

private:
    std::string m_block;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

void BM_DownloadAgainstSha256sum(benchmark::State& state) {
    BodyServer server;
    const fs::path folder = fs::temp_directory_path() / ("web-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path path = folder / "archivo";
    util::PageFile file{server.url(), BODY_BYTES, std::nullopt};
    double download_s = 0, sha256sum_s = 0;
    long peak_growth_kib = 0;
    for (auto _ : state) {
        const long before = status_kib("VmRSS");
        reset_peak();
        const auto start = std::chrono::steady_clock::now();
        auto downloaded = util::download_page_file(file, path, BODY_BYTES);
        const auto middle = std::chrono::steady_clock::now();
        peak_growth_kib = std::max(peak_growth_kib, status_kib("VmHWM") - before);
        if (!downloaded || downloaded->bytes != BODY_BYTES) {
            state.SkipWithError("the download failed");
            break;
        }
        auto child = netlab::Child::spawn({"sha256sum", path.string()});
        if (!child) {
            state.SkipWithError("no sha256sum");
            break;
        }
        (void)child->read_all(std::chrono::seconds(120));
        const auto status = child->wait(std::chrono::seconds(120));
        const auto end = std::chrono::steady_clock::now();
        if (!status || *status != 0) {
            state.SkipWithError("sha256sum failed");
            break;
        }
        download_s += std::chrono::duration<double>(middle - start).count();
        sha256sum_s += std::chrono::duration<double>(end - middle).count();
        benchmark::DoNotOptimize(downloaded->sha256);
    }
    fs::remove_all(folder);
    const double n = static_cast<double>(state.iterations());
    state.counters["download_s"] = download_s / n;
    state.counters["sha256sum_s"] = sha256sum_s / n;
    state.counters["ratio"] = sha256sum_s > 0 ? download_s / sha256sum_s : 0;
    state.counters["peak_rss_growth_kib"] = static_cast<double>(peak_growth_kib);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(BODY_BYTES));
}
BENCHMARK(BM_DownloadAgainstSha256sum)->Unit(benchmark::kMillisecond)->Iterations(5);

const identity::IdentityKey& bench_identity() {
    static const identity::IdentityKey key = identity::IdentityKey::generate();
    return key;
}

web::HandleAction bench_action() { return {web::HANDLE_ACTION_RESERVE, "ana/é\"b", true}; }

void BM_SignedWriteBody(benchmark::State& state) {
    const web::HandleAction action = bench_action();
    std::uint64_t stamp = 1'800'000'000'000;
    for (auto _ : state) benchmark::DoNotOptimize(web::handle_action_body(bench_identity(), action, ++stamp));
}
BENCHMARK(BM_SignedWriteBody);

void BM_BareSignatureOfTheStatement(benchmark::State& state) {
    const std::string statement =
        web::handle_action_statement(bench_action(), bench_identity().user_id(), 1'800'000'000'000);
    for (auto _ : state)
        benchmark::DoNotOptimize(bench_identity().sign(
            std::span(reinterpret_cast<const std::uint8_t*>(statement.data()), statement.size())));
}
BENCHMARK(BM_BareSignatureOfTheStatement);

}  // namespace
