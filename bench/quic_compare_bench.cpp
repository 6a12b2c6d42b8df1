// Our QUIC endpoint next to the ngtcp2 library's own example programs
// (gtlsserver, gtlsclient; bench/ngtcp2-examples.sh installs them, and the
// server's key is made in a temporary folder) and plain TCP, all on
// loopback in one run: a 100 MiB download and the handshake.
// The examples' figures include starting a process; BM_ProcessStart gives
// that floor. Both example programs get our 50 ms initial RTT, since their
// 333 ms default paces the handshake's last flight.
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include "bench_support.h"
#include "netlab/child.h"
#include "quic/endpoint.h"

namespace tolvenar::p2p {
namespace {

using namespace asio::experimental::awaitable_operators;
namespace fs = std::filesystem;

constexpr std::size_t BULK_BYTES = 100u * 1024 * 1024;
// The total must be a whole multiple of this, since the senders send full chunks only: 104857600 /
// 262144 = 400 chunks. Otherwise the last chunk would overshoot and receive_bulk would reject the
// transfer for its length.
constexpr std::size_t CHUNK_BYTES = 256 * 1024;

using bench::addr_of;
using bench::loopback;
using bench::run;

// Writes the 400 chunks and then finishes the stream. Without the finish the receiver would never
// see the end and would go on waiting in read_some.
asio::awaitable<void> send_bulk(QuicSendStream& stream) {
    std::vector<std::uint8_t> chunk(CHUNK_BYTES, 0x42);
    for (std::size_t sent = 0; sent < BULK_BYTES; sent += chunk.size()) {
        if (!co_await stream.write_all(chunk)) throw std::runtime_error("write failed");
    }
    if (!co_await stream.finish()) throw std::runtime_error("finish failed");
}

// Takes the one stream the peer opens and reads until its end, then compares the total, so a
// transfer that ended early fails the run rather than passing as a fast one.
asio::awaitable<void> receive_bulk(Connection& connection) {
    auto stream = co_await connection.accept_uni();
    if (!stream) throw std::runtime_error("accept failed");
    std::vector<std::uint8_t> buffer(CHUNK_BYTES);
    std::size_t got = 0;
    for (;;) {
        auto n = co_await stream->read_some(buffer);
        if (!n) throw std::runtime_error("read failed");
        // A read of zero bytes is the end of the stream, reached after the sender's finish.
        if (*n == 0) break;
        got += *n;
    }
    if (got != BULK_BYTES) throw std::runtime_error("short transfer");
}

// Sender and receiver on threads of their own, as the examples run in two
// processes.
void BM_EndpointBulk100MiB(benchmark::State& state) {
    for (auto _ : state) {
        // Carries the server's address from its thread to this one; the client blocks on the
        // future until the server's socket is bound. Endpoints and connection are made anew in
        // each iteration, so their setup is part of the time.
        std::promise<EndpointAddr> address;
        std::exception_ptr server_failure;
        std::thread server_thread([&] {
            try {
                run([&]() -> asio::awaitable<void> {
                    auto server = co_await loopback();
                    address.set_value(addr_of(*server));
                    auto accepted = co_await server->accept();
                    if (!accepted) throw std::runtime_error("accept failed");
                    co_await receive_bulk(*accepted);
                    // The sender closes once it knows all arrived.
                    (void)co_await accepted->closed();
                });
            } catch (...) {
                // An exception leaving a thread's function would end the process, so it is kept
                // here and thrown again on the benchmark's thread after the join.
                server_failure = std::current_exception();
                try {
                    // If the server failed before giving its address, this wakes the client, which
                    // would otherwise wait on the future for ever. If the address is already out,
                    // set_exception throws future_error, which is swallowed because server_failure
                    // still holds the cause.
                    address.set_exception(server_failure);  // unless the address went out already
                } catch (const std::future_error&) {
                }
            }
        });
        std::exception_ptr client_failure;
        try {
            const EndpointAddr target = address.get_future().get();
            run([&]() -> asio::awaitable<void> {
                auto client = co_await loopback();
                auto dialled = co_await client->connect(target, "bench");
                if (!dialled) throw std::runtime_error("connect failed");
                auto stream = co_await dialled->open_uni();
                if (!stream) throw std::runtime_error("open failed");
                co_await send_bulk(*stream);
                // Waits for the stream's outcome before the coroutine ends. Leaving straight after
                // finish() would destroy the client endpoint with data possibly still on its way.
                const auto delivered = co_await stream->stopped();
                if (!delivered) throw std::runtime_error("not delivered");
            });
        } catch (...) {
            // Held back for the same reason as the server's: unwinding past a thread that has not
            // been joined would end the process.
            client_failure = std::current_exception();
        }
        // The join comes before either rethrow, because the thread works on locals of this
        // iteration through references.
        server_thread.join();
        if (client_failure) std::rethrow_exception(client_failure);
        if (server_failure) std::rethrow_exception(server_failure);
    }
    // Turned into bytes per second by the library, over wall time since the benchmark uses real
    // time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BULK_BYTES));
}
BENCHMARK(BM_EndpointBulk100MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Both ends on one thread: the endpoint's cost per byte, sender and receiver together.
void BM_EndpointBulk100MiBOneThread(benchmark::State& state) {
    for (auto _ : state) {
        run([&]() -> asio::awaitable<void> {
            auto client = co_await loopback();
            auto server = co_await loopback();
            // The connect is awaited to its end before accept is called; the server endpoint
            // handles its side of the handshake on the same thread meanwhile, and accept then
            // picks up the waiting connection.
            auto dialled = co_await client->connect(addr_of(*server), "bench");
            auto accepted = co_await server->accept();
            if (!dialled || !accepted) throw std::runtime_error("connect failed");
            auto stream = co_await dialled->open_uni();
            if (!stream) throw std::runtime_error("open failed");
            // The && operator runs both coroutines side by side and waits for both. One after the
            // other would not do: the sender would stop at a full flow-control window with nobody
            // reading.
            co_await (send_bulk(*stream) && receive_bulk(*accepted));
        });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BULK_BYTES));
}
BENCHMARK(BM_EndpointBulk100MiBOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_EndpointHandshake(benchmark::State& state) {
    run([&]() -> asio::awaitable<void> {
        auto client = co_await loopback();
        auto server = co_await loopback();
        // The endpoints are made before the loop, and timing starts with its first pass, so only
        // connect, accept and close are measured.
        for (auto _ : state) {
            auto dialled = co_await client->connect(addr_of(*server), "bench");
            auto accepted = co_await server->accept();
            if (!dialled || !accepted) throw std::runtime_error("connect failed");
            // Closes each connection within its own iteration, so they do not pile up on the two
            // endpoints.
            dialled->close(0, "fin");
        }
    });
}
BENCHMARK(BM_EndpointHandshake)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TcpBulk100MiB(benchmark::State& state) {
    for (auto _ : state) {
        run([&]() -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            // Port 0 lets the system choose; the client reads the real one from local_endpoint().
            asio::ip::tcp::acceptor acceptor(executor, {asio::ip::make_address("127.0.0.1"), 0});
            asio::ip::tcp::socket client(executor);
            // Can finish before accept is called, because the kernel completes the TCP handshake
            // for a listening socket and queues the connection.
            co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
            auto server = co_await acceptor.async_accept(asio::use_awaitable);
            auto send = [&]() -> asio::awaitable<void> {
                std::vector<std::uint8_t> chunk(CHUNK_BYTES, 0x42);
                for (std::size_t sent = 0; sent < BULK_BYTES; sent += chunk.size()) {
                    // async_write returns only when the whole chunk is written, so adding the full
                    // chunk size to sent is exact.
                    co_await asio::async_write(client, asio::buffer(chunk), asio::use_awaitable);
                }
            };
            auto receive = [&]() -> asio::awaitable<void> {
                std::vector<std::uint8_t> buffer(CHUNK_BYTES);
                // Ends by count, not at end of stream, since the client does not shut its side
                // down. A connection lost earlier makes async_read_some throw, so the loop cannot
                // spin on empty reads.
                for (std::size_t got = 0; got < BULK_BYTES;) {
                    got += co_await server.async_read_some(asio::buffer(buffer), asio::use_awaitable);
                }
            };
            co_await (send() && receive());
        });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BULK_BYTES));
}
BENCHMARK(BM_TcpBulk100MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// gtlsserver serving a 100 MiB file and a tiny one from a folder in memory.
class ExampleServer {
public:
    // Built at the first call and shared by the benchmarks that fetch from it, so the key, the
    // files and the server are made once, and not at all when those benchmarks are filtered out.
    // It is destroyed at normal process exit.
    static ExampleServer& get() {
        static ExampleServer server;
        return server;
    }
    // Empty when the examples are missing.
    const std::string& why_not() const { return m_why_not; }
    std::vector<std::string> fetch(const std::string& file, bool download) const {
        std::vector<std::string> argv{"gtlsclient", "-q", "--no-quic-dump", "--no-http-dump",
                                      "--exit-on-all-streams-close", "--initial-rtt=50ms"};
        if (download) argv.push_back("--download=" + (m_root / "download").string());
        // The elements of an initializer list are const, so each is copied into arg and that copy
        // is moved on.
        for (auto arg : {std::string("127.0.0.1"), m_port, "https://127.0.0.1:" + m_port + "/" + file}) {
            argv.push_back(std::move(arg));
        }
        return argv;
    }
    const fs::path& root() const { return m_root; }

private:
    ExampleServer() {
        // Everything, the server's throw-away key included, lives in one
        // folder in memory that goes when the run ends.
        m_root = fs::path("/dev/shm") / ("tolvenar-bench-" + std::to_string(::getpid()));
        // The process id in the folder's name keeps two runs at the same time apart.
        fs::create_directories(m_root / "htdocs");
        fs::create_directories(m_root / "download");
        const fs::path key = m_root / "key.pem";
        const fs::path cert = m_root / "cert.pem";
        auto made = netlab::run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-out",
                                         cert.string(), "-days", "1", "-subj", "/CN=localhost"},
                                        netlab::SpawnOptions{.merge_stderr = true});
        // A command that ran but left no key file counts as a failure too. Like the later steps,
        // it stores the reason and returns, so the object still exists and the benchmarks can skip
        // with that text.
        if (!made || !fs::exists(key)) {
            m_why_not = "openssl could not make the server's key";
            return;
        }
        {
            // The block closes the file, and so flushes it, before the server starts. Its size is
            // exactly BULK_BYTES, which the download is compared with later.
            std::ofstream bulk(m_root / "htdocs" / "bulk", std::ios::binary);
            std::vector<char> chunk(CHUNK_BYTES, 0x42);
            for (std::size_t written = 0; written < BULK_BYTES; written += chunk.size()) bulk.write(chunk.data(), chunk.size());
            std::ofstream(m_root / "htdocs" / "tiny") << "hi\n";
        }
        {
            // The server takes its port on the command line, so a socket bound to port 0 finds a
            // free one first. The block closes that socket again, or the server could not bind the
            // same port.
            asio::io_context context;
            asio::ip::udp::socket probe(context, UdpAddress(asio::ip::make_address("127.0.0.1"), 0));
            m_port = std::to_string(probe.local_endpoint().port());
        }
        auto started = netlab::Child::spawn({"gtlsserver", "-q", "--no-quic-dump", "--no-http-dump",
                                             "--initial-rtt=50ms", "-d", (m_root / "htdocs").string(), "127.0.0.1",
                                             m_port, key.string(), cert.string()},
                                            netlab::SpawnOptions{.merge_stderr = true});
        if (!started) {
            m_why_not = started.error().text + ": run bench/ngtcp2-examples.sh";
            return;
        }
        // Moved into the member so that the child process outlives the constructor.
        m_server.emplace(started.release_value());
        // Ready once a fetch goes through.
        for (int attempt = 0; attempt < 50; ++attempt) {
            auto fetched = netlab::run_command(fetch("tiny", false));
            if (fetched) return;
            ::usleep(100000);
        }
        m_why_not = "gtlsserver did not answer";
    }
    ~ExampleServer() {
        // The server goes first, so that it no longer serves from the folder being removed. The
        // error_code overload keeps a failed removal from throwing out of a destructor.
        m_server.reset();
        std::error_code ignored;
        if (!m_root.empty()) fs::remove_all(m_root, ignored);
    }

    fs::path m_root;
    std::string m_port;
    std::string m_why_not;
    // Empty until the spawn succeeds, since the steps before it can give up early.
    std::optional<netlab::Child> m_server;
};

void BM_ExamplesBulk100MiB(benchmark::State& state) {
    auto& server = ExampleServer::get();
    if (!server.why_not().empty()) return state.SkipWithError(server.why_not().c_str());
    const auto argv = server.fetch("bulk", true);
    for (auto _ : state) {
        auto fetched = netlab::run_command(argv);
        if (!fetched) return state.SkipWithError(fetched.error().text.c_str());
        // Checks the file on disk as well as the client's result, so a run that ended well but
        // stored too little is not counted as a full download.
        if (fs::file_size(server.root() / "download" / "bulk") != BULK_BYTES) return state.SkipWithError("short download");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BULK_BYTES));
}
BENCHMARK(BM_ExamplesBulk100MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Process start, handshake, one tiny request and the close.
void BM_ExamplesTinyFetch(benchmark::State& state) {
    auto& server = ExampleServer::get();
    if (!server.why_not().empty()) return state.SkipWithError(server.why_not().c_str());
    // No download folder is passed, so the client stores nothing and the figure holds no file
    // writing.
    const auto argv = server.fetch("tiny", false);
    for (auto _ : state) {
        auto fetched = netlab::run_command(argv);
        if (!fetched) return state.SkipWithError(fetched.error().text.c_str());
    }
}
BENCHMARK(BM_ExamplesTinyFetch)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Goes through the same run_command as the two fetch benchmarks, so starting and waiting for a
// child cost the same here. If a tiny fetch took 9000 us and this 1000 us, about 8000 us would
// belong to the client's own work and the exchange.
void BM_ProcessStart(benchmark::State& state) {
    for (auto _ : state) {
        auto ran = netlab::run_command({"true"});
        if (!ran) return state.SkipWithError(ran.error().text.c_str());
    }
}
BENCHMARK(BM_ProcessStart)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace tolvenar::p2p
