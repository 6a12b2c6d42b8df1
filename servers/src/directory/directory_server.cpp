#include "directory/directory_server.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <thread>

#include "directory/http_request.h"
#include "encoding/zbase32.h"
#include "relay/relay_link.h"

namespace tolvenar::directory {

namespace {

using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int MAX_REQUESTS_PER_CONNECTION = 100;
// What is read and thrown away after a final answer, so that the close
// does not turn into a reset that loses the answer on its way.
constexpr std::size_t DRAIN_BYTES = 64 * 1024;
constexpr std::chrono::milliseconds DRAIN_TIME{1000};
constexpr std::chrono::milliseconds ACCEPT_PAUSE{100};
constexpr std::size_t READ_CHUNK = 16384;

class RateLimiter {
public:
    explicit RateLimiter(ServerLimits limits) : m_limits(limits) {}

    bool allow(const asio::ip::address& address) {
        const auto now = Clock::now();
        if (m_buckets.size() >= m_limits.tracked_addresses && !m_buckets.contains(address)) {
            // Forget buckets that have refilled; they carry no information.
            std::erase_if(m_buckets, [&](const auto& b) { return refill(b.second, now) >= m_limits.request_burst; });
            if (m_buckets.size() >= m_limits.tracked_addresses) return false;
        }
        auto [it, fresh] = m_buckets.try_emplace(address, Bucket{m_limits.request_burst, now});
        Bucket& b = it->second;
        b.tokens = refill(b, now);
        b.at = now;
        if (b.tokens < 1) return false;
        b.tokens -= 1;
        return true;
    }

private:
    struct Bucket {
        double tokens;
        Clock::time_point at;
    };
    double refill(const Bucket& b, Clock::time_point now) const {
        const double elapsed = std::chrono::duration<double>(now - b.at).count();
        return std::min(m_limits.request_burst, b.tokens + elapsed * m_limits.requests_per_second);
    }

    ServerLimits m_limits;
    std::map<asio::ip::address, Bucket> m_buckets;
};

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 409: return "Conflict";
        case 413: return "Payload Too Large";
        case 429: return "Too Many Requests";
        case 503: return "Service Unavailable";
        case 507: return "Insufficient Storage";
        default: return "Error";
    }
}

struct Reply {
    int status;
    std::vector<std::uint8_t> body;
};

// The link reads and writes plain bytes whether TLS runs under it or not.
struct Connection {
    explicit Connection(tcp::socket s) : timer(s.get_executor()), link(std::move(s)) {}

    asio::steady_timer timer;
    p2p::relay::RelayLink link;
    asio::ip::address address;
    Clock::time_point deadline;
    bool closed = false;

    void close() {
        if (closed) return;
        closed = true;
        link.close();
        timer.cancel();
    }
};

}  // namespace

std::optional<DirectoryStore::Key> parse_record_key(std::string_view text) {
    DirectoryStore::Key key;
    if (text.size() != 52 || encoding::zbase32_decode_into(text, key).is_error()) return std::nullopt;
    return key;
}

namespace {

// Waits for one network lookup on the server's thread.
struct LookupWait {
    explicit LookupWait(asio::any_io_executor ex) : timer(std::move(ex)) {}
    asio::steady_timer timer;
    bool done = false;
};

struct State {
    State(asio::io_context& io, DirectoryStore& s, ServerLimits l) : acceptor(io), store(s), limits(l), limiter(l) {}

    tcp::acceptor acceptor;
    DirectoryStore& store;
    ServerLimits limits;
    RateLimiter limiter;
    p2p::relay::ServerCredentials tls;  // none for plain HTTP
    DirectoryServer::RequestObserver observer;
    RecordNetwork* network = nullptr;
    NetworkTiming timing;
    std::set<std::shared_ptr<LookupWait>> waits;  // ended at stop
    bool stopped = false;
    std::set<std::shared_ptr<Connection>> connections;
    std::map<asio::ip::address, std::size_t> per_address;
};

Reply from_store(State& st, const DirectoryStore::Key& key) {
    auto record = st.store.get(key);
    if (!record) return {404, {}};
    return {200, std::move(*record)};
}

// Served from the cache while it is fresh; otherwise the network is asked,
// its answer checked as a PUT is and cached, and the newer of the two served.
awaitable<Reply> get_record(std::shared_ptr<State> st, asio::ip::address from, DirectoryStore::Key key) {
    auto cached = st->store.get_cached(key);
    const auto fresh_us = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(st->timing.fresh_for).count());
    if (!st->network || (cached && cached->confirmed_us_ago < fresh_us)) co_return from_store(*st, key);

    const auto ex = st->acceptor.get_executor();
    auto wait = std::make_shared<LookupWait>(ex);
    wait->timer.expires_after(st->timing.wait);
    const bool asked = st->network->lookup(key, from, [st, key, wait, ex](RecordNetwork::Found found, bool last) {
        asio::post(ex, [st, key, wait, last, found = std::move(found)] {
            // Each record met is checked and cached as it comes, so that the
            // bound serves the newest met so far; a late one still fills the
            // cache for the next reader.
            if (found) {
                const PutOutcome outcome = st->store.put(key, *found);
                if (outcome == PutOutcome::Stale && last) st->store.confirm(key);
            } else if (last) {
                st->store.confirm(key);
            }
            if (!last) return;
            wait->done = true;
            wait->timer.cancel();
        });
    });
    if (!asked) {
        // Too many lookups under way: what the cache holds, or come back later.
        if (cached) co_return Reply{200, std::move(cached->body)};
        co_return Reply{503, {}};
    }
    if (!wait->done && !st->stopped) {
        st->waits.insert(wait);
        asio::error_code ec;
        co_await wait->timer.async_wait(asio::redirect_error(use_awaitable, ec));
        st->waits.erase(wait);
    }
    co_return from_store(*st, key);
}

awaitable<Reply> route(std::shared_ptr<State> st, const asio::ip::address& from, const RequestHead& head,
                       std::span<const std::uint8_t> body) {
    std::string_view path = head.target;
    path = path.substr(0, path.find('?'));
    if (st->observer) st->observer(head.method, path);
    if (!st->limiter.allow(from)) co_return Reply{429, {}};
    if (path.size() < 2 || path.find('/', 1) != std::string_view::npos) co_return Reply{404, {}};
    if (head.method != "GET" && head.method != "PUT") co_return Reply{404, {}};
    const auto key = parse_record_key(path.substr(1));
    if (!key) co_return Reply{400, {}};
    if (head.method == "GET") co_return co_await get_record(st, from, *key);
    switch (st->store.put(*key, body)) {
        case PutOutcome::Stored:
            if (st->network) st->network->publish(*key, body);
            co_return Reply{204, {}};
        case PutOutcome::BadBody: co_return Reply{400, {}};
        case PutOutcome::Stale:
        case PutOutcome::TooOld:
        case PutOutcome::TooNew: co_return Reply{409, {}};
        case PutOutcome::Full: co_return Reply{507, {}};
    }
    co_return Reply{400, {}};
}

void arm(Connection& c, std::chrono::milliseconds limit) { c.deadline = Clock::now() + limit; }

// Closes the connection once its current deadline passes.
awaitable<void> watchdog(std::shared_ptr<Connection> c) {
    while (!c->closed) {
        c->timer.expires_at(c->deadline);
        asio::error_code ec;
        co_await c->timer.async_wait(asio::redirect_error(use_awaitable, ec));
        if (!c->closed && Clock::now() >= c->deadline) c->close();
    }
}

awaitable<bool> answer(Connection& c, const Reply& reply, bool keep_alive, std::chrono::milliseconds limit) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    if (reply.status == 200) head += "Content-Type: application/octet-stream\r\n";
    if (reply.status != 204) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (reply.status == 503) head += "Retry-After: 1\r\n";
    head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    // One write, so that TLS sends head and body in as few records as it can.
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), reply.body.begin(), reply.body.end());
    arm(c, limit);
    const bool sent = co_await c.link.write_all(bytes);
    co_return sent;
}

// Stops sending and reads what the client still had in flight, for a
// bounded time and amount, so that the last answer reaches it.
awaitable<void> drain(Connection& c, std::chrono::milliseconds limit) {
    // Under TLS the bytes thrown away are records, read past the session.
    asio::error_code ec;
    c.link.socket().shutdown(tcp::socket::shutdown_send, ec);
    arm(c, std::min(limit, DRAIN_TIME));
    std::vector<char> sink(4096);
    for (std::size_t total = 0; !ec && !c.closed && total < DRAIN_BYTES;) {
        total += co_await c.link.socket().async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
    }
}

constexpr std::size_t HEAD_TOO_LONG = static_cast<std::size_t>(-1);

// Appends at most `most` bytes of what arrives; 0 once the connection is gone.
awaitable<std::size_t> read_more(Connection& c, std::string& buffer, std::size_t most) {
    const std::size_t old = buffer.size();
    buffer.resize(old + std::min(most, READ_CHUNK));
    auto* into = reinterpret_cast<std::uint8_t*>(buffer.data()) + old;
    const std::size_t got = co_await c.link.read_some({into, buffer.size() - old});
    buffer.resize(old + got);
    co_return got;
}

// Reads until `buffer` holds a whole head within MAX_HEAD_BYTES and returns
// where it ends (after its blank line): HEAD_TOO_LONG when it does not fit,
// 0 when the connection ends first. Bytes after the head stay in `buffer`.
awaitable<std::size_t> read_head(Connection& c, std::string& buffer) {
    for (;;) {
        const HeadScan scan = scan_head(buffer);
        if (scan.state == HeadScan::State::Whole) co_return scan.end;
        if (scan.state == HeadScan::State::TooLong) co_return HEAD_TOO_LONG;
        const std::size_t got = co_await read_more(c, buffer, MAX_HEAD_BYTES - buffer.size());
        if (got == 0) co_return 0;
    }
}

// Reads until `buffer` holds `size` bytes, and no more.
awaitable<bool> read_up_to(Connection& c, std::string& buffer, std::size_t size) {
    while (buffer.size() < size) {
        const std::size_t got = co_await read_more(c, buffer, size - buffer.size());
        if (got == 0) co_return false;
    }
    co_return true;
}

awaitable<void> serve_requests(Connection& c, std::shared_ptr<State> st_ptr) {
    State& st = *st_ptr;
    const auto limit = st.limits.idle_timeout;
    std::string buffer;
    for (int served = 0; served < MAX_REQUESTS_PER_CONNECTION && !c.closed; ++served) {
        arm(c, limit);
        const std::size_t head_end = co_await read_head(c, buffer);
        if (head_end == HEAD_TOO_LONG) {
            const Reply too_long{400, {}};
            const bool sent = co_await answer(c, too_long, false, limit);
            if (sent) co_await drain(c, limit);
            co_return;
        }
        if (head_end == 0) co_return;
        const RequestHead head = parse_head(std::string_view(buffer).substr(0, head_end - 4));
        if (head.error != 0) {
            const Reply refusal{head.error, {}};
            const bool sent = co_await answer(c, refusal, false, limit);
            if (sent) co_await drain(c, limit);
            co_return;
        }
        const std::size_t request_end = head_end + head.content_length;
        if (buffer.size() < request_end) {
            if (head.expect_continue) {
                static constexpr std::string_view proceed = "HTTP/1.1 100 Continue\r\n\r\n";
                const auto* p = reinterpret_cast<const std::uint8_t*>(proceed.data());
                const bool asked = co_await c.link.write_all({p, proceed.size()});
                if (!asked) co_return;
            }
            const bool whole = co_await read_up_to(c, buffer, request_end);
            if (!whole) co_return;
        }
        const auto* body = reinterpret_cast<const std::uint8_t*>(buffer.data()) + head_end;
        const Reply reply = co_await route(st_ptr, c.address, head, {body, head.content_length});
        buffer.erase(0, request_end);
        const bool keep_alive = head.keep_alive && served + 1 < MAX_REQUESTS_PER_CONNECTION;
        const bool sent = co_await answer(c, reply, keep_alive, limit);
        if (!sent) co_return;
        if (!keep_alive) {
            co_await drain(c, limit);
            co_return;
        }
    }
}

void forget(State& st, const std::shared_ptr<Connection>& c) {
    auto pa = st.per_address.find(c->address);
    if (pa != st.per_address.end() && --pa->second == 0) st.per_address.erase(pa);
    st.connections.erase(c);
}

awaitable<void> serve(std::shared_ptr<Connection> c, std::shared_ptr<State> st) {
    try {
        // The watchdog's first deadline bounds the handshake as well.
        bool ready = true;
        if (st->tls) {
            auto shaken = co_await c->link.accept_tls(st->tls);
            ready = !shaken.is_error();
        }
        if (ready) co_await serve_requests(*c, st);
    } catch (const std::exception&) {
        // Out of memory on one request: that connection ends, its place is given back.
    }
    c->close();
    forget(*st, c);
}

awaitable<void> accept_loop(std::shared_ptr<State> st) {
    while (!st->stopped) {
        asio::error_code ec;
        auto socket = co_await st->acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
        if (st->stopped) co_return;
        if (ec) {
            if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
            // Out of descriptors and the like: pause rather than spin, the
            // waiting connections stay queued in the kernel meanwhile.
            asio::steady_timer pause(st->acceptor.get_executor());
            pause.expires_after(ACCEPT_PAUSE);
            co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
            continue;
        }
        const auto remote = socket.remote_endpoint(ec);
        if (ec) continue;
        auto address = remote.address();
        if (address.is_v6() && address.to_v6().is_v4_mapped())
            address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
        // Excess connections are closed at once, before anything is read,
        // so that one address cannot hold every place.
        const auto pa = st->per_address.find(address);
        const std::size_t from_here = pa == st->per_address.end() ? 0 : pa->second;
        if (st->connections.size() >= st->limits.max_connections || from_here >= st->limits.connections_per_address) {
            socket.close(ec);
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        auto c = std::make_shared<Connection>(std::move(socket));
        c->address = address;
        arm(*c, st->limits.idle_timeout);
        ++st->per_address[address];
        st->connections.insert(c);
        asio::co_spawn(st->acceptor.get_executor(), watchdog(c), asio::detached);
        asio::co_spawn(st->acceptor.get_executor(), serve(c, st), asio::detached);
    }
}

}  // namespace

struct DirectoryServer::Impl {
    Impl(DirectoryStore& store, ServerLimits limits, std::optional<TlsFiles> files)
        : state(std::make_shared<State>(io, store, limits)), tls_files(std::move(files)) {}
    asio::io_context io{1};
    std::shared_ptr<State> state;
    std::optional<TlsFiles> tls_files;
    std::thread thread;
};

DirectoryServer::DirectoryServer(DirectoryStore& store, ServerLimits limits, std::optional<TlsFiles> tls)
    : m_impl(std::make_unique<Impl>(store, limits, std::move(tls))) {}

DirectoryServer::~DirectoryServer() { stop(); }

void DirectoryServer::set_request_observer(RequestObserver observer) { m_impl->state->observer = std::move(observer); }

void DirectoryServer::set_network(RecordNetwork& network, NetworkTiming timing) {
    m_impl->state->network = &network;
    m_impl->state->timing = timing;
}

Result<int, Error> DirectoryServer::start(const std::string& host, int port) {
    auto& impl = *m_impl;
    const auto refuse = [&](const asio::error_code& ec) {
        return fail(Error{"could not listen on " + host + ":" + std::to_string(port) + ": " + ec.message()});
    };
    if (impl.thread.joinable() || port < 0 || port > 65535) return refuse(asio::error::invalid_argument);
    if (impl.tls_files && !impl.state->tls) {
        auto loaded = p2p::relay::load_server_credentials(impl.tls_files->cert_file, impl.tls_files->key_file);
        if (loaded.is_error()) return fail(Error{to_text(loaded.error())});
        impl.state->tls = loaded.release_value();
    }
    asio::error_code ec;
    tcp::resolver resolver(impl.io);
    const auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec) return refuse(ec);
    if (found.empty()) return refuse(asio::error::host_not_found);
    const tcp::endpoint at = found.begin()->endpoint();
    auto& acceptor = impl.state->acceptor;
    acceptor.open(at.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(at, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    const auto bound = ec ? tcp::endpoint{} : acceptor.local_endpoint(ec);
    if (ec) {
        asio::error_code ignored;
        acceptor.close(ignored);
        return refuse(ec);
    }
    asio::co_spawn(impl.io, accept_loop(impl.state), asio::detached);
    impl.thread = std::thread([&impl] {
        // Nothing here should throw; if asio ever does, the server goes on.
        for (;;) {
            try {
                impl.io.run();
                return;
            } catch (const std::exception&) {
            }
        }
    });
    return static_cast<int>(bound.port());
}

void DirectoryServer::stop() {
    if (!m_impl || !m_impl->thread.joinable()) return;
    // Closing everything on the io thread lets every coroutine finish, and
    // run() returns once nothing is left.
    asio::post(m_impl->io, [st = m_impl->state] {
        st->stopped = true;
        asio::error_code ignored;
        st->acceptor.close(ignored);
        const auto connections = st->connections;
        for (const auto& c : connections) c->close();
        for (const auto& w : st->waits) w->timer.cancel();
    });
    m_impl->thread.join();
}

}  // namespace tolvenar::directory
