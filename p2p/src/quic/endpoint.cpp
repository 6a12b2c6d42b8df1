// The endpoint: its socket, the dispatch of packets to connections, dialling
// and accepting, its own addresses, and the builder.
#include "quic/endpoint.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <sodium.h>

#include "quic/internal.h"

namespace tolvenar::p2p {

using detail::ConnKeeper;
using detail::ConnState;
using detail::EndpointCore;

namespace {

constexpr std::size_t kMaxPendingHandshakes = 64;
constexpr int kPacketsPerWake = 64;
constexpr int kSocketBuffer = 4 * 1024 * 1024;

ConnectionError error_of(ConnectionError::Kind kind, std::string reason = {}) {
    return {kind, 0, std::move(reason)};
}

}  // namespace

std::string to_text(const ConnectionError& error) {
    using Kind = ConnectionError::Kind;
    const std::string code = std::to_string(error.code);
    const std::string reason = error.reason.empty() ? std::string() : " (" + error.reason + ")";
    switch (error.kind) {
    case Kind::LocallyClosed: return "closed by this side: code " + code + reason;
    case Kind::ApplicationClosed: return "closed by peer: code " + code + reason;
    case Kind::TransportError: return "peer ended the connection: error " + code + reason;
    case Kind::LocalTransportError: return "connection failed: error " + code + reason;
    case Kind::TimedOut: return "timed out";
    case Kind::Reset: return "reset by peer";
    case Kind::EndpointClosed: return "endpoint closed";
    case Kind::NoAddress: return "no address to reach the peer";
    case Kind::InvalidArgument: return "invalid argument" + reason;
    case Kind::Cancelled: return "cancelled";
    }
    return "connection error";
}

std::string to_text(DatagramError error) {
    switch (error) {
    case DatagramError::UnsupportedByPeer: return "datagrams unsupported by peer";
    case DatagramError::TooLarge: return "datagram too large for path";
    case DatagramError::ConnectionLost: return "connection lost";
    }
    return "datagram error";
}

EndpointId public_key_of(const SecretArray<32>& seed) {
    EndpointId pk{};
    SecretArray<crypto_sign_SECRETKEYBYTES> expanded;
    if (sodium_init() < 0) fatal("libsodium could not start");
    crypto_sign_seed_keypair(pk.data(), expanded.data(), seed.data());
    return pk;
}

namespace detail {

EndpointCore::EndpointCore(asio::any_io_executor executor, EndpointConfig cfg)
    : strand(asio::make_strand(executor)),
      config(std::move(cfg)),
      socket(strand),
      signal(strand),
      addr_signal(strand) {}

EndpointCore::~EndpointCore() = default;

void EndpointCore::register_cid(const std::string& cid, const std::shared_ptr<ConnState>& conn) {
    by_cid[cid] = conn;
    conn->cids.push_back(cid);
}

void EndpointCore::unregister_conn(ConnState& conn) {
    for (const auto& key : conn.cids) {
        auto it = by_cid.find(key);
        if (it != by_cid.end() && it->second.get() == &conn) by_cid.erase(it);
    }
    conn.cids.clear();
}

void EndpointCore::handle_datagram(const std::uint8_t* data, std::size_t size, const UdpAddress& from,
                                   std::vector<std::shared_ptr<ConnState>>& touched) {
    ngtcp2_version_cid vc;
    if (ngtcp2_pkt_decode_version_cid(&vc, data, size, 16) != 0) return;
    std::shared_ptr<ConnState> conn;
    auto it = by_cid.find(cid_key(vc.dcid, vc.dcidlen));
    if (it != by_cid.end()) {
        conn = it->second;
    } else {
        if (closing) return;
        ngtcp2_pkt_hd hd;
        if (ngtcp2_accept(&hd, data, size) != 0) return;
        // Bounded so that a flood of Initials cannot grow memory without end.
        if (handshaking + accept_queue.size() >= kMaxPendingHandshakes) return;
        conn = std::make_shared<ConnState>(shared_from_this(), true);
        if (!conn->init_server(hd, from)) {
            unregister_conn(*conn);
            return;
        }
        ++handshaking;
    }
    conn->on_packet(data, size, from);
    if (std::find(touched.begin(), touched.end(), conn) == touched.end()) touched.push_back(conn);
}

asio::awaitable<void> EndpointCore::receive_loop() {
    auto self = shared_from_this();
    std::vector<std::uint8_t> buf(65536);
    UdpAddress from;
    std::vector<std::shared_ptr<ConnState>> touched;
    for (;;) {
        auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buf), from,
                                                          asio::experimental::as_tuple(asio::use_awaitable));
        if (closing || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
        if (ec) continue;  // an ICMP error of some earlier send; nothing to do
        handle_datagram(buf.data(), n, from, touched);
        // Take what else is waiting before writing answers, to batch them.
        for (int i = 1; i < kPacketsPerWake; ++i) {
            std::error_code more_ec;
            const std::size_t more = socket.receive_from(asio::buffer(buf), from, 0, more_ec);
            if (more_ec) break;
            handle_datagram(buf.data(), more, from, touched);
        }
        for (auto& conn : touched) conn->flush();
        touched.clear();
    }
}

void EndpointCore::shutdown() {
    if (closing) return;
    closing = true;
    std::vector<std::shared_ptr<ConnState>> conns;
    for (auto& [key, conn] : by_cid) {
        if (std::find(conns.begin(), conns.end(), conn) == conns.end()) conns.push_back(conn);
    }
    for (auto& conn : conns) conn->close_local(error_of(ConnectionError::Kind::EndpointClosed), true);
    by_cid.clear();
    accept_queue.clear();
    std::error_code ec;
    socket.close(ec);
    watcher.reset();
    closed_flag = true;
    signal.notify();
    addr_signal.notify();
}

void EndpointCore::refresh_addresses() {
    std::vector<UdpAddress> now;
    if (config.direct_ip && socket.is_open()) {
        if (bound.address().is_unspecified()) {
            const auto family = bound.address().is_v6() ? net::Family::V6 : net::Family::V4;
            for (const auto& address : net::local_addresses(family)) now.emplace_back(address, bound.port());
        } else {
            now.push_back(bound);
        }
    }
    bool changed = false;
    {
        std::lock_guard lock(addr_mutex);
        if (now != local_addresses) {
            local_addresses = std::move(now);
            changed = true;
        }
    }
    if (changed) addr_signal.notify();
}

}  // namespace detail

Endpoint::Endpoint(std::shared_ptr<EndpointCore> core) : m_core(std::move(core)) {}

Endpoint::~Endpoint() {
    asio::post(m_core->strand, [core = m_core] { core->shutdown(); });
}

EndpointId Endpoint::id() const { return m_core->id; }

UdpAddress Endpoint::bound_address() const { return m_core->bound; }

EndpointAddr Endpoint::addr() const {
    EndpointAddr result;
    result.id = m_core->id;
    std::lock_guard lock(m_core->addr_mutex);
    result.direct_addresses = m_core->local_addresses;
    return result;
}

asio::awaitable<bool> Endpoint::wait_addr_change(EndpointAddr seen) {
    auto self = shared_from_this();
    return detail::on_strand<bool>(m_core->strand, [self, seen]() -> asio::awaitable<bool> {
        for (;;) {
            if (self->addr() != seen) co_return true;
            if (self->m_core->closed_flag) co_return false;
            if (!co_await self->m_core->addr_signal.wait()) co_return false;
        }
    });
}

namespace {

constexpr std::uint64_t kNoApplicationProtocol = 0x100 + 120;

using Dialled = Result<std::shared_ptr<ConnState>, ConnectionError>;

// One handshake with one address and one offer.
asio::awaitable<Dialled> handshake(EndpointCore& core, const EndpointAddr& target, const UdpAddress& to,
                                   const std::vector<std::string>& offer) {
    auto conn = std::make_shared<ConnState>(core.shared_from_this(), false);
    if (!conn->init_client(target, to, offer)) {
        core.unregister_conn(*conn);
        co_return fail(error_of(ConnectionError::Kind::LocalTransportError, "could not set up the connection"));
    }
    conn->flush();
    while (!conn->handshake_done && !conn->closed_with) {
        const bool woken = co_await conn->signal.wait();
        if (!woken) {
            conn->close_local(error_of(ConnectionError::Kind::Cancelled), true);
            co_return fail(error_of(ConnectionError::Kind::Cancelled));
        }
    }
    if (conn->closed_with) co_return fail(*conn->closed_with);
    co_return conn;
}

// The offer split into hellos GnuTLS can carry, duplicates left out.
std::vector<std::vector<std::string>> offer_rounds(const std::vector<std::string>& alpns) {
    std::vector<std::string> unique;
    for (const auto& alpn : alpns) {
        if (std::find(unique.begin(), unique.end(), alpn) == unique.end()) unique.push_back(alpn);
    }
    std::vector<std::vector<std::string>> rounds;
    for (std::size_t at = 0; at < unique.size(); at += detail::kAlpnsPerHello) {
        const auto last = std::min(unique.size(), at + detail::kAlpnsPerHello);
        rounds.emplace_back(unique.begin() + static_cast<std::ptrdiff_t>(at),
                            unique.begin() + static_cast<std::ptrdiff_t>(last));
    }
    return rounds;
}

}  // namespace

asio::awaitable<Result<Connection, ConnectionError>> Endpoint::connect(EndpointAddr target, std::string alpn,
                                                                      std::vector<std::string> more_alpns) {
    using R = Result<Connection, ConnectionError>;
    std::vector<std::string> alpns;
    alpns.push_back(std::move(alpn));
    for (auto& more : more_alpns) alpns.push_back(std::move(more));
    auto self = shared_from_this();
    return detail::on_strand<R>(m_core->strand, [self, target, alpns]() -> asio::awaitable<R> {
        for (const auto& a : alpns) {
            if (!detail::valid_alpn(a)) {
                co_return fail(error_of(ConnectionError::Kind::InvalidArgument, "protocol identifier"));
            }
        }
        EndpointCore& core = *self->m_core;
        if (core.closing) co_return fail(error_of(ConnectionError::Kind::EndpointClosed));
        std::optional<UdpAddress> to;
        if (core.config.direct_ip && core.socket.is_open()) {
            // FIXME: try the further addresses when the first stays silent.
            for (const auto& address : target.direct_addresses) {
                if (address.address().is_v6() == core.bound.address().is_v6()) {
                    to = address;
                    break;
                }
            }
        }
        if (!to) co_return fail(error_of(ConnectionError::Kind::NoAddress));
        // A longer offer goes out a hello at a time; the next one only after
        // the peer found nothing in common with the last.
        std::optional<ConnectionError> last;
        for (const auto& offer : offer_rounds(alpns)) {
            auto dialled = co_await handshake(core, target, *to, offer);
            if (dialled) co_return Connection(std::make_shared<ConnKeeper>(self, dialled.release_value()));
            last = dialled.error();
            const bool nothing_common =
                last->kind == ConnectionError::Kind::TransportError && last->code == kNoApplicationProtocol;
            if (!nothing_common) break;
        }
        co_return fail(*last);
    });
}

asio::awaitable<Result<Connection, ConnectionError>> Endpoint::accept() {
    using R = Result<Connection, ConnectionError>;
    auto self = shared_from_this();
    return detail::on_strand<R>(m_core->strand, [self]() -> asio::awaitable<R> {
        EndpointCore& core = *self->m_core;
        for (;;) {
            while (!core.accept_queue.empty()) {
                auto conn = core.accept_queue.front();
                core.accept_queue.pop_front();
                if (!conn->closed_with) co_return Connection(std::make_shared<ConnKeeper>(self, conn));
            }
            if (core.closing) co_return fail(error_of(ConnectionError::Kind::EndpointClosed));
            if (!co_await core.signal.wait()) co_return fail(error_of(ConnectionError::Kind::Cancelled));
        }
    });
}

void Endpoint::close() {
    asio::post(m_core->strand, [core = m_core] { core->shutdown(); });
}

namespace {

asio::awaitable<bool> wait_core_closed(std::shared_ptr<EndpointCore> core) {
    while (!core->closed_flag) {
        if (!co_await core->signal.wait()) co_return false;
    }
    co_return true;
}

asio::awaitable<void> discard(asio::awaitable<bool> wait) { co_await std::move(wait); }

}  // namespace

asio::awaitable<void> Endpoint::wait_closed() {
    auto core = m_core;
    return discard(detail::on_strand<bool>(core->strand, [core] { return wait_core_closed(core); }));
}

const RelayMode& Endpoint::relay_mode() const { return m_core->config.relay; }

bool Endpoint::direct_ip_enabled() const { return m_core->config.direct_ip; }

struct EndpointBuilder::Config {
    detail::EndpointConfig endpoint;
    std::optional<SecretArray<32>> key;
};

EndpointBuilder::EndpointBuilder() : m_config(std::make_unique<Config>()) {}
EndpointBuilder::EndpointBuilder(EndpointBuilder&&) noexcept = default;
EndpointBuilder& EndpointBuilder::operator=(EndpointBuilder&&) noexcept = default;
EndpointBuilder::~EndpointBuilder() = default;

EndpointBuilder& EndpointBuilder::set_alpns(std::vector<std::string> alpns) {
    m_config->endpoint.alpns = std::move(alpns);
    return *this;
}
EndpointBuilder& EndpointBuilder::set_alpn_precedence(AlpnPrecedence precedence) {
    m_config->endpoint.precedence = precedence;
    return *this;
}
EndpointBuilder& EndpointBuilder::set_cipher_suites(std::vector<CipherSuite> suites) {
    m_config->endpoint.tls.suites = std::move(suites);
    return *this;
}
EndpointBuilder& EndpointBuilder::set_key_exchange_groups(std::vector<KeyExchangeGroup> groups) {
    m_config->endpoint.tls.groups = std::move(groups);
    return *this;
}
EndpointBuilder& EndpointBuilder::set_secret_key(SecretArray<32> seed) {
    if (m_config->key) secure_zero(m_config->key->data(), 32);
    m_config->key = std::move(seed);
    return *this;
}
EndpointBuilder& EndpointBuilder::set_relay_mode(RelayMode mode) {
    m_config->endpoint.relay = std::move(mode);
    return *this;
}
EndpointBuilder& EndpointBuilder::clear_ip_transports() {
    m_config->endpoint.direct_ip = false;
    return *this;
}
EndpointBuilder& EndpointBuilder::set_transport(TransportSettings settings) {
    m_config->endpoint.transport = settings;
    return *this;
}
EndpointBuilder& EndpointBuilder::set_bind_address(UdpAddress address) {
    m_config->endpoint.bind_address = address;
    return *this;
}

const std::vector<std::string>& EndpointBuilder::alpns() const { return m_config->endpoint.alpns; }
const RelayMode& EndpointBuilder::relay_mode() const { return m_config->endpoint.relay; }
bool EndpointBuilder::direct_ip_enabled() const { return m_config->endpoint.direct_ip; }
const TransportSettings& EndpointBuilder::transport() const { return m_config->endpoint.transport; }
bool EndpointBuilder::has_secret_key() const { return m_config->key.has_value(); }

asio::awaitable<Result<NetEndpointPtr, BindError>> EndpointBuilder::bind(asio::any_io_executor executor) {
    detail::EndpointConfig config = m_config->endpoint;
    for (const auto& alpn : config.alpns) {
        if (!detail::valid_alpn(alpn)) co_return fail(BindError{"invalid protocol identifier"});
    }
    if (config.tls.suites.empty() || config.tls.groups.empty()) co_return fail(BindError{"no TLS cipher suites or groups"});
    SecretArray<32> seed;
    if (m_config->key) {
        seed = m_config->key->clone();
    } else {
        if (sodium_init() < 0) co_return fail(BindError{"libsodium could not start"});
        randombytes_buf(seed.data(), seed.size());
    }
    auto identity = detail::TlsIdentity::make(seed, config.tls);
    if (identity.is_error()) co_return fail(BindError{identity.error().text});
    auto core = std::make_shared<EndpointCore>(executor, std::move(config));
    core->identity = identity.release_value();
    core->id = core->identity->public_key();
    if (core->config.direct_ip) {
        std::error_code ec;
        const auto& address = core->config.bind_address;
        core->socket.open(address.protocol(), ec);
        if (!ec) core->socket.non_blocking(true, ec);
        if (!ec) {
            std::error_code ignored;
            core->socket.set_option(asio::socket_base::receive_buffer_size(kSocketBuffer), ignored);
            core->socket.set_option(asio::socket_base::send_buffer_size(kSocketBuffer), ignored);
            core->socket.bind(address, ec);
        }
        if (!ec) core->bound = core->socket.local_endpoint(ec);
        if (ec) co_return fail(BindError{ec.message()});
        asio::co_spawn(core->strand, core->receive_loop(), asio::detached);
    }
    // FIXME: relay paths; with direct transports removed the endpoint has no path yet.
    std::weak_ptr<EndpointCore> weak = core;
    asio::post(core->strand, [weak] {
        auto c = weak.lock();
        if (!c || c->closing) return;
        c->refresh_addresses();
        c->watcher = net::AddrWatcher::start(c->strand, [weak] {
            if (auto alive = weak.lock()) alive->refresh_addresses();
        });
    });
    co_return NetEndpointPtr(new Endpoint(std::move(core)));
}

}  // namespace tolvenar::p2p
