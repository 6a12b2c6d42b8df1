#include "directory/directory_server.h"

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>

#include "encoding/zbase32.h"
#include "records/signed_packet.h"

namespace tolvenar::directory {

namespace {

class RateLimiter {
public:
    explicit RateLimiter(ServerLimits limits) : m_limits(limits) {}

    bool allow(const std::string& address) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(m_mutex);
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
        std::chrono::steady_clock::time_point at;
    };
    double refill(const Bucket& b, std::chrono::steady_clock::time_point now) const {
        const double elapsed = std::chrono::duration<double>(now - b.at).count();
        return std::min(m_limits.request_burst, b.tokens + elapsed * m_limits.requests_per_second);
    }

    ServerLimits m_limits;
    std::mutex m_mutex;
    std::map<std::string, Bucket> m_buckets;
};

}  // namespace

std::optional<DirectoryStore::Key> parse_record_key(std::string_view text) {
    DirectoryStore::Key key;
    if (text.size() != 52 || encoding::zbase32_decode_into(text, key).is_error()) return std::nullopt;
    return key;
}

namespace {

std::unique_ptr<httplib::Server> make_http(const std::optional<TlsFiles>& tls) {
    if (!tls) return std::make_unique<httplib::Server>();
    // cpp-httplib's TLS is OpenSSL's, which Debian's package is built with.
    return std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
}

}  // namespace

struct DirectoryServer::Impl {
    Impl(DirectoryStore& s, ServerLimits l, const std::optional<TlsFiles>& tls)
        : store(s), limiter(l), http_ptr(make_http(tls)), http(*http_ptr) {}
    DirectoryStore& store;
    RateLimiter limiter;
    std::unique_ptr<httplib::Server> http_ptr;
    httplib::Server& http;
    std::thread thread;
};

DirectoryServer::DirectoryServer(DirectoryStore& store, ServerLimits limits, std::optional<TlsFiles> tls)
    : m_impl(std::make_unique<Impl>(store, limits, tls)) {
    auto& impl = *m_impl;
    impl.http.set_payload_max_length(72 + p2p::MAX_DNS_MESSAGE_BYTES);
    impl.http.set_read_timeout(5, 0);
    impl.http.set_write_timeout(5, 0);
    impl.http.set_keep_alive_max_count(100);

    impl.http.Put(R"(/([^/]+))", [&impl](const httplib::Request& req, httplib::Response& res) {
        if (!impl.limiter.allow(req.remote_addr)) return void(res.status = 429);
        auto key = parse_record_key(req.matches[1].str());
        if (!key) return void(res.status = 400);
        const auto* body = reinterpret_cast<const std::uint8_t*>(req.body.data());
        switch (impl.store.put(*key, {body, req.body.size()})) {
            case PutOutcome::Stored: res.status = 204; break;
            case PutOutcome::BadBody: res.status = 400; break;
            case PutOutcome::Stale:
            case PutOutcome::TooOld: res.status = 409; break;
            case PutOutcome::Full: res.status = 507; break;
        }
    });
    impl.http.Get(R"(/([^/]+))", [&impl](const httplib::Request& req, httplib::Response& res) {
        if (!impl.limiter.allow(req.remote_addr)) return void(res.status = 429);
        auto key = parse_record_key(req.matches[1].str());
        if (!key) return void(res.status = 400);
        auto body = impl.store.get(*key);
        if (!body) return void(res.status = 404);
        res.status = 200;
        res.set_content(std::string(body->begin(), body->end()), "application/octet-stream");
    });
}

DirectoryServer::~DirectoryServer() { stop(); }

Result<int, Error> DirectoryServer::start(const std::string& host, int port) {
    auto& http = m_impl->http;
    if (!http.is_valid()) return fail(Error{"could not read the TLS certificate or key"});
    const int bound = port == 0 ? http.bind_to_any_port(host) : (http.bind_to_port(host, port) ? port : -1);
    if (bound < 0) return fail(Error{"could not listen on " + host + ":" + std::to_string(port)});
    m_impl->thread = std::thread([&http] { http.listen_after_bind(); });
    for (int i = 0; i < 5000 && !http.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return bound;
}

void DirectoryServer::stop() {
    if (!m_impl) return;
    m_impl->http.stop();
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

}  // namespace tolvenar::directory
