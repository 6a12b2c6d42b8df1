// The endpoint: its socket, the dispatch of packets to connections, dialling
// and accepting, its own addresses, and the builder.
#include "quic/endpoint.h"
#include "relay/public_relays.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <sodium.h>

#include "quic/internal.h"
#include "task/runtime.h"

namespace tolvenar::p2p {

using detail::ConnKeeper;
using detail::ConnState;
using detail::EndpointCore;
using detail::error_of;

namespace {

// Compared with the sum of running handshakes, the accept queue and held attempts. With 40
// running, 20 queued and 4 held the sum is 64, so the next attempt is refused.
constexpr std::size_t MAX_PENDING_HANDSHAKES = 64;
// Packets kept for one undecided attempt, the first included. Later ones are dropped, and the
// client's own QUIC loss recovery sends them again.
constexpr std::size_t PACKETS_PER_ATTEMPT = 4;
// The oldest entry leaves first. A client that resends after its entry has gone is treated as a
// new attempt.
constexpr std::size_t REFUSALS_REMEMBERED = 64;
constexpr int SOCKET_BUFFER = 4 * 1024 * 1024;

}  // namespace

// The code and reason are shown only for kinds where they tell something: ApplicationClosed with
// code 7 and reason "bye" gives "closed by peer: code 7 (bye)", while TimedOut drops both. An
// empty reason leaves no brackets behind.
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
    case Kind::Refused: return "refused by peer";
    }
    // Reached only by a value outside the enum. The switch has no default label, so a compiler can
    // warn when a new kind is left out.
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

// The Ed25519 public key is derived from the seed alone, so the same seed gives the same endpoint
// id.
EndpointId public_key_of(const SecretArray<32>& seed) {
    EndpointId pk{};
    SecretArray<crypto_sign_SECRETKEYBYTES> expanded;
    // sodium_init() may be called repeatedly and returns 1 when the library is already set up, so
    // only a negative result is a failure.
    if (sodium_init() < 0) fatal("libsodium could not start");
    crypto_sign_seed_keypair(pk.data(), expanded.data(), seed.data());
    return pk;
}

namespace detail {

// The socket, signals and retry timer are built from the strand. C++ initialises members in the
// order the class declares them, so the strand has to stay declared ahead of them.
EndpointCore::EndpointCore(asio::any_io_executor executor, EndpointConfig cfg)
    : strand(asio::make_strand(executor)),
      config(std::move(cfg)),
      socket(strand),
      signal(strand),
      addr_signal(strand),
      relay_signal(strand),
      relay_retry(strand) {}

EndpointCore::~EndpointCore() = default;

// Writes both directions: by_cid leads packets to the connection and keeps it alive, and
// conn->cids lets unregister_conn find the entries again. A connection may be registered under
// several ids.
void EndpointCore::register_cid(const std::string& cid, const std::shared_ptr<ConnState>& conn) {
    by_cid[cid] = conn;
    conn->cids.push_back(cid);
}

// The caller must hold its own reference to the connection, because erasing the map entries may
// drop the last other one while conn is still in use here.
void EndpointCore::unregister_conn(ConnState& conn) {
    for (const auto& key : conn.cids) {
        auto it = by_cid.find(key);
        // An id may since have been registered for another connection, whose entry must stay.
        if (it != by_cid.end() && it->second.get() == &conn) by_cid.erase(it);
    }
    conn.cids.clear();
}

// Routes one packet by its destination connection id: to a known connection, to an attempt still
// undecided, or into a new attempt. touched gathers each connection once, however many of its
// packets arrive, so the caller can follow up per connection.
void EndpointCore::handle_datagram(const std::uint8_t* data, std::size_t size, const UdpAddress& from,
                                   std::vector<std::shared_ptr<ConnState>>& touched) {
    ngtcp2_version_cid vc;
    // Short-header packets don't carry the length of their connection id, so it is given here. The
    // ids this side issues must therefore be 16 bytes long. Packets that cannot be decoded are
    // dropped without an answer.
    if (ngtcp2_pkt_decode_version_cid(&vc, data, size, 16) != 0) return;
    // Looked up through a view, so packets of known connections need no string allocation. The
    // owning key is built only after a miss.
    auto it = by_cid.find(std::string_view(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen));
    if (it == by_cid.end()) {
        if (closing) return;
        const std::string dcid = cid_key(vc.dcid, vc.dcidlen);
        if (auto held = pending.find(dcid); held != pending.end()) {
            // The rest of an undecided attempt's ClientHello, or a resend.
            if (held->second->packets.size() < PACKETS_PER_ATTEMPT) held->second->packets.emplace_back(data, data + size);
            return;
        }
        ngtcp2_pkt_hd hd;
        // Only a packet that can open a new connection gets past this. Stray packets for
        // connections long gone are dropped here.
        if (ngtcp2_accept(&hd, data, size) != 0) return;
        if (std::find(refused.begin(), refused.end(), dcid) != refused.end()) {
            send_refusal(data, size, from);  // our answer may have been lost
            return;
        }
        auto attempt = std::make_shared<PendingIncoming>();
        attempt->from = from;
        attempt->dcid = dcid;
        attempt->packets.emplace_back(data, data + size);
        // Bounded so that a flood of Initials cannot grow memory without end.
        if (handshaking + accept_queue.size() + pending.size() >= MAX_PENDING_HANDSHAKES) {
            refuse(attempt);
            return;
        }
        // Ungated, the handshake starts at once and nothing is held. Gated, the attempt goes into
        // pending, where later packets find it by id, and into incoming_queue, where an accepting
        // coroutine picks it up.
        if (!gated) {
            start_handshake(attempt, true);
            return;
        }
        pending[dcid] = attempt;
        incoming_queue.push_back(attempt);
        signal.notify();
        return;
    }
    // A copy rather than a reference into the map: on_packet may lead to the connection being
    // unregistered, and the copy keeps it alive until this function is done.
    std::shared_ptr<ConnState> conn = it->second;
    conn->on_packet(data, size, from);
    if (std::find(touched.begin(), touched.end(), conn) == touched.end()) touched.push_back(conn);
}

// Answers without creating any connection state. The header is decoded again because callers keep
// only the raw packet, and the two connection ids swap roles: the client's source id becomes the
// destination of the reply.
void EndpointCore::send_refusal(const std::uint8_t* initial, std::size_t size, const UdpAddress& to) {
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, initial, size) != 0) return;
    std::uint8_t buf[256];
    // Keys come from the id the client picked, as for any first answer.
    const ngtcp2_ssize n = ngtcp2_crypto_write_connection_close(buf, sizeof buf, hd.version, &hd.scid, &hd.dcid,
                                                                NGTCP2_CONNECTION_REFUSED, nullptr, 0);
    if (n <= 0) return;
    send_one(buf, static_cast<std::size_t>(n), to);
}

// Turns an attempt down once; later calls do nothing because decided is set. A handshake already
// running is closed with the refusal code, while a held attempt is answered with a single
// stateless packet and its id remembered for resends.
void EndpointCore::refuse(std::shared_ptr<PendingIncoming> attempt) {
    if (attempt->decided) return;
    attempt->decided = true;
    if (attempt->started) {
        attempt->started->close_local({ConnectionError::Kind::LocallyClosed, NGTCP2_CONNECTION_REFUSED, {}}, true, true);
        return;
    }
    pending.erase(attempt->dcid);
    // Once the endpoint is closing, the attempt is forgotten without an answer.
    if (closing || attempt->packets.empty()) return;
    refused.push_back(attempt->dcid);
    if (refused.size() > REFUSALS_REMEMBERED) refused.pop_front();
    send_refusal(attempt->packets.front().data(), attempt->packets.front().size(), attempt->from);
    // Holders of the attempt may keep it alive for longer, so its buffered packets are freed now.
    attempt->packets.clear();
}

// Decides an attempt in favour of a handshake and replays its held packets into a new server
// connection. Returns null when the attempt was decided before, the endpoint is closing or the
// setup fails. An attempt that wraps a running connection gives that connection back.
std::shared_ptr<ConnState> EndpointCore::start_handshake(std::shared_ptr<PendingIncoming> attempt, bool to_queue) {
    if (attempt->decided) return nullptr;
    attempt->decided = true;
    if (attempt->started) return attempt->started;
    pending.erase(attempt->dcid);
    if (closing || attempt->packets.empty()) return nullptr;
    const auto& first = attempt->packets.front();
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, first.data(), first.size()) != 0) return nullptr;
    auto conn = std::make_shared<ConnState>(shared_from_this(), true);
    conn->to_accept_queue = to_queue;
    if (!conn->init_server(hd, attempt->from)) {
        // init_server may have registered ids before it failed, and those entries would keep the
        // dead connection alive in by_cid.
        unregister_conn(*conn);
        return nullptr;
    }
    // Counted against MAX_PENDING_HANDSHAKES from here on. An attempt that failed above was never
    // counted.
    ++handshaking;
    for (const auto& packet : attempt->packets) conn->on_packet(packet.data(), packet.size(), attempt->from);
    attempt->packets.clear();
    // One flush after all held packets, so the reply can cover them together.
    conn->flush();
    return conn;
}

// Runs on the strand and acts once, so close() followed by the destructor does no harm.
// Connections are closed while the socket and relays are still open, so that whatever they send
// can leave. closed_flag is set before the signals fire because woken waiters check it again.
void EndpointCore::shutdown() {
    if (closing) return;
    closing = true;
    // Collected before anything is closed, so that changes to by_cid during close_local cannot
    // upset the walk. A connection with several ids appears in the map several times but is closed
    // once.
    std::vector<std::shared_ptr<ConnState>> conns;
    for (auto& [key, conn] : by_cid) {
        if (std::find(conns.begin(), conns.end(), conn) == conns.end()) conns.push_back(conn);
    }
    for (auto& conn : conns) conn->close_local(error_of(ConnectionError::Kind::EndpointClosed), true);
    by_cid.clear();
    accept_queue.clear();
    incoming_queue.clear();
    pending.clear();
    std::error_code ec;
    socket.close(ec);
    close_relays();
    watcher.reset();
    closed_flag = true;
    signal.notify();
    addr_signal.notify();
}

// Breaks reference cycles without sending anything or closing the connections properly. The local
// list holds the connections until the maps are empty, so none is destroyed in the middle of a
// clear. A connection listed twice is merely reset twice.
void EndpointCore::forget_connections() {
    std::vector<std::shared_ptr<ConnState>> conns;
    for (auto& [key, conn] : by_cid) conns.push_back(conn);
    by_cid.clear();
    accept_queue.clear();
    incoming_queue.clear();
    pending.clear();
    for (auto& conn : conns) {
        conn->cids.clear();
        conn->datagram_tap = nullptr;
    }
    relayed.clear();
}

// Rebuilds the advertised addresses and wakes waiters only if something differs. The lists are
// compared in order, so the same addresses in another order count as a change.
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
    std::vector<std::string> urls;
    // The home relay is advertised only while its client is open, since peers could not reach this
    // endpoint through it otherwise.
    if (auto home = relays.find(home_relay); home != relays.end() && home->second->is_open()) urls.push_back(home_relay);
    bool changed = false;
    {
        std::lock_guard lock(addr_mutex);
        if (now != local_addresses || urls != relay_urls_now) {
            local_addresses = std::move(now);
            relay_urls_now = std::move(urls);
            changed = true;
        }
    }
    // Notified after the lock is released, because a woken waiter calls addr(), which takes the
    // same mutex.
    if (changed) addr_signal.notify();
}

}  // namespace detail

Endpoint::Endpoint(std::shared_ptr<EndpointCore> core) : m_core(std::move(core)) {}

namespace {

// Runs an endpoint's shutdown on its strand. A runtime that stops before the
// handler runs destroys it unrun; the cycles are then broken here.
class ShutdownJob {
public:
    explicit ShutdownJob(std::shared_ptr<EndpointCore> core) : m_core(std::move(core)) {}
    // Moving empties the source, so destroying a moved-from job does not run forget_connections.
    ShutdownJob(ShutdownJob&& other) noexcept : m_core(std::move(other.m_core)) {}
    ShutdownJob& operator=(ShutdownJob&&) = delete;
    ~ShutdownJob() {
        if (m_core) m_core->forget_connections();
    }
    void operator()() {
        // Takes the core out of the member first, so the destructor sees null and leaves the
        // cleanup to shutdown().
        auto core = std::move(m_core);
        core->shutdown();
    }

private:
    std::shared_ptr<EndpointCore> m_core;
};

}  // namespace

// The destructor may run on any thread, while the core's state belongs to the strand, so the work
// is posted. The job holds the core, which therefore outlives this object until shutdown has run.
Endpoint::~Endpoint() { asio::post(m_core->strand, ShutdownJob(m_core)); }

EndpointId Endpoint::id() const { return m_core->id; }

UdpAddress Endpoint::bound_address() const { return m_core->bound; }

EndpointAddr Endpoint::addr() const {
    EndpointAddr result;
    result.id = m_core->id;
    // refresh_addresses() writes both lists under this mutex, so the copy is a matching pair even
    // when called off the strand.
    std::lock_guard lock(m_core->addr_mutex);
    result.direct_addresses = m_core->local_addresses;
    result.relay_urls = m_core->relay_urls_now;
    return result;
}

// Compares against what the caller last saw, so a change made before the wait began is reported at
// once. Returns false when the endpoint closes or the wait is cut short.
asio::awaitable<bool> Endpoint::wait_addr_change(EndpointAddr seen) {
    auto self = shared_from_this();
    return detail::on_strand<bool>(m_core->strand, [self, seen]() -> asio::awaitable<bool> {
        for (;;) {
            if (self->addr() != seen) co_return true;
            if (self->m_core->closed_flag) co_return false;
            const bool woken = co_await self->m_core->addr_signal.wait();
            if (!woken) co_return false;
        }
    });
}

std::optional<std::string> Endpoint::home_relay_refusal() const {
    std::lock_guard lock(m_core->addr_mutex);
    return m_core->home_relay_refusal;
}

// Shares addr_signal with the address waiters, so a wake-up may concern something else. The loop
// checks the refusal again each time.
asio::awaitable<bool> Endpoint::wait_home_relay_refusal() {
    auto self = shared_from_this();
    return detail::on_strand<bool>(m_core->strand, [self]() -> asio::awaitable<bool> {
        for (;;) {
            if (self->home_relay_refusal()) co_return true;
            if (self->m_core->closed_flag) co_return false;
            const bool woken = co_await self->m_core->addr_signal.wait();
            if (!woken) co_return false;
        }
    });
}

asio::awaitable<Result<Incoming, ConnectionError>> Endpoint::accept_incoming() {
    using R = Result<Incoming, ConnectionError>;
    auto self = shared_from_this();
    return detail::on_strand<R>(m_core->strand, [self]() -> asio::awaitable<R> {
        EndpointCore& core = *self->m_core;
        // Stays set after this call returns: from the first call on, new attempts wait for a
        // decision instead of starting their handshake on arrival.
        core.gated = true;
        for (;;) {
            // Handshakes the endpoint ran before it was gated are handed out too.
            while (!core.accept_queue.empty()) {
                auto conn = core.accept_queue.front();
                core.accept_queue.pop_front();
                // The connection may have ended while it waited in the queue.
                if (conn->closed_with) continue;
                auto attempt = std::make_shared<detail::PendingIncoming>();
                attempt->from = conn->remote;
                // With started set, accepting this Incoming returns the running connection, and
                // refusing or dropping it closes that connection.
                attempt->started = conn;
                co_return Incoming(self, attempt);
            }
            while (!core.incoming_queue.empty()) {
                auto attempt = core.incoming_queue.front();
                core.incoming_queue.pop_front();
                if (!attempt->decided) co_return Incoming(self, attempt);
            }
            // Checked on every pass, after the queues. This all runs on the strand, so shutdown()
            // cannot slip in between this check and the start of the wait.
            if (core.closing) co_return fail(error_of(ConnectionError::Kind::EndpointClosed));
            const bool woken = co_await core.signal.wait();
            if (!woken) co_return fail(error_of(ConnectionError::Kind::Cancelled));
        }
    });
}

// Unlike accept_incoming(), this does not gate the endpoint, but it works on a gated one by
// approving each held attempt itself. Failed handshakes are passed over rather than reported to
// the caller.
asio::awaitable<Result<Connection, ConnectionError>> Endpoint::accept() {
    using R = Result<Connection, ConnectionError>;
    auto self = shared_from_this();
    return detail::on_strand<R>(m_core->strand, [self]() -> asio::awaitable<R> {
        EndpointCore& core = *self->m_core;
        for (;;) {
            // Every waiting attempt's handshake runs at once; the first to
            // complete is handed out.
            while (!core.incoming_queue.empty()) {
                auto attempt = core.incoming_queue.front();
                core.incoming_queue.pop_front();
                core.start_handshake(attempt, true);
            }
            while (!core.accept_queue.empty()) {
                auto conn = core.accept_queue.front();
                core.accept_queue.pop_front();
                if (!conn->closed_with) co_return Connection(std::make_shared<ConnKeeper>(self, conn));
            }
            if (core.closing) co_return fail(error_of(ConnectionError::Kind::EndpointClosed));
            const bool woken = co_await core.signal.wait();
            if (!woken) co_return fail(error_of(ConnectionError::Kind::Cancelled));
        }
    });
}

Incoming::Incoming(std::shared_ptr<Endpoint> endpoint, std::shared_ptr<detail::PendingIncoming> pending)
    : m_endpoint(std::move(endpoint)), m_pending(std::move(pending)) {}

Incoming::Incoming(Incoming&& other) noexcept = default;

// The attempt held until now is refused before the new one is taken over, just as if this object
// had been destroyed.
Incoming& Incoming::operator=(Incoming&& other) noexcept {
    if (this != &other) {
        refuse();
        m_endpoint = std::move(other.m_endpoint);
        m_pending = std::move(other.m_pending);
    }
    return *this;
}

Incoming::~Incoming() { refuse(); }

// Gives a default address once the attempt has been accepted, refused or moved away.
UdpAddress Incoming::remote_address() const { return m_pending ? m_pending->from : UdpAddress{}; }

// Can be called from any thread, since the decision itself is posted to the strand. Both members
// end up empty, so a second call or the destructor does nothing more.
void Incoming::refuse() {
    if (!m_pending || !m_endpoint) return;
    asio::post(m_endpoint->m_core->strand,
               [core = m_endpoint->m_core, attempt = std::move(m_pending)] { core->refuse(attempt); });
    m_pending.reset();
    m_endpoint.reset();
}

namespace {

asio::awaitable<Result<Connection, ConnectionError>> already_decided() {
    co_return fail(error_of(ConnectionError::Kind::InvalidArgument, "attempt already decided"));
}

}  // namespace

// Not a coroutine itself: the members are moved out at the call, before anything is awaited. The
// Incoming may then be destroyed without refusing the attempt, and a second accept() fails as
// already decided.
asio::awaitable<Result<Connection, ConnectionError>> Incoming::accept() {
    using R = Result<Connection, ConnectionError>;
    auto endpoint = std::move(m_endpoint);
    auto attempt = std::move(m_pending);
    if (!endpoint || !attempt) return already_decided();
    auto core = endpoint->m_core;
    return detail::on_strand<R>(core->strand, [endpoint, core, attempt]() -> asio::awaitable<R> {
        if (core->closing) co_return fail(error_of(ConnectionError::Kind::EndpointClosed));
        // Passes false because this caller waits for the connection itself and does not take it
        // from the accept queue.
        auto conn = core->start_handshake(attempt, false);
        if (!conn) {
            co_return fail(error_of(ConnectionError::Kind::LocalTransportError, "could not set up the connection"));
        }
        while (!conn->handshake_done && !conn->closed_with) {
            const bool woken = co_await conn->signal.wait();
            if (!woken) {
                conn->close_local(error_of(ConnectionError::Kind::Cancelled), true);
                co_return fail(error_of(ConnectionError::Kind::Cancelled));
            }
        }
        // Tested even if the handshake completed, as the connection may have closed before this
        // coroutine resumed.
        if (conn->closed_with) co_return fail(*conn->closed_with);
        co_return Connection(std::make_shared<ConnKeeper>(endpoint, conn));
    });
}

void Endpoint::close() { asio::post(m_core->strand, ShutdownJob(m_core)); }

namespace {

asio::awaitable<bool> wait_core_closed(std::shared_ptr<EndpointCore> core) {
    while (!core->closed_flag) {
        const bool woken = co_await core->signal.wait();
        if (!woken) co_return false;
    }
    co_return true;
}

asio::awaitable<void> discard(asio::awaitable<bool> wait) { co_await std::move(wait); }

}  // namespace

asio::awaitable<void> Endpoint::wait_closed() {
    // Captures the core and not the endpoint, so a waiter does not keep the Endpoint alive and its
    // destructor can still start the shutdown being waited for.
    auto core = m_core;
    return discard(detail::on_strand<bool>(core->strand, [core] { return wait_core_closed(core); }));
}

const RelayMode& Endpoint::relay_mode() const { return m_core->config.relay; }

bool Endpoint::direct_ip_enabled() const { return m_core->config.direct_ip; }

const TransportSettings& Endpoint::transport() const { return m_core->config.transport; }

// Defined only in this file, so the builder's destructor and moves must be defined here too:
// unique_ptr needs the complete type to delete it. A moved-from builder has no Config, and its
// setters must not be called.
struct EndpointBuilder::Config {
    detail::EndpointConfig endpoint;
    std::optional<SecretArray<32>> key;
};

detail::EndpointConfig& detail::BuilderAccess::config(EndpointBuilder& builder) { return builder.m_config->endpoint; }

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
    // Wipes the earlier seed before it is replaced, so that no copy of it lingers in the builder.
    if (m_config->key) secure_zero(m_config->key->data(), 32);
    m_config->key = std::move(seed);
    return *this;
}
EndpointBuilder& EndpointBuilder::set_relay_mode(RelayMode mode) {
    m_config->endpoint.relay = std::move(mode);
    return *this;
}
EndpointBuilder& EndpointBuilder::clear_ip_transports() {
    // bind() then opens no socket, no direct addresses are advertised or dialled, and only relays
    // can carry connections.
    m_config->endpoint.direct_ip = false;
    return *this;
}
EndpointBuilder& EndpointBuilder::set_transport(TransportSettings settings) {
    m_config->endpoint.transport = settings;
    return *this;
}
EndpointBuilder& EndpointBuilder::gate_incoming() {
    // Incoming attempts are held from the first packet on, without waiting for a first
    // accept_incoming() call to switch this on.
    m_config->endpoint.gated = true;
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

asio::awaitable<Result<NetEndpointPtr, BindError>> EndpointBuilder::bind(asio::any_io_executor executor) {
    // Works on a copy, so the builder keeps its settings and can bind again. With no key set, each
    // bind draws a fresh random seed and so gets a new identity.
    detail::EndpointConfig config = m_config->endpoint;
    // An empty list passes this check; only malformed identifiers are rejected.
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
    auto core = std::make_shared<EndpointCore>(task::network_executor_of(executor), std::move(config));
    core->gated = core->config.gated;
    core->seed = seed.clone();
    // Any other relay mode, or an empty public list, leaves home_relay empty, and then no relay
    // loop is started below.
    if (core->config.relay.kind == RelayModeKind::Custom) {
        core->home_relay = core->config.relay.url;
    } else if (core->config.relay.kind == RelayModeKind::Default) {
        const auto listed = relay::public_relays();
        if (!listed.empty()) core->home_relay = listed.front();
    }
    core->identity = identity.release_value();
    core->id = core->identity->public_key();
    if (core->config.direct_ip) {
        std::error_code ec;
        const auto& address = core->config.bind_address;
        core->socket.open(address.protocol(), ec);
        // Each step runs only if the one before left ec clear, so the first error is the one
        // reported. Buffer sizes use a separate error code because the socket still works with
        // smaller buffers.
        if (!ec) core->socket.non_blocking(true, ec);
        if (!ec) {
            std::error_code ignored;
            core->socket.set_option(asio::socket_base::receive_buffer_size(SOCKET_BUFFER), ignored);
            core->socket.set_option(asio::socket_base::send_buffer_size(SOCKET_BUFFER), ignored);
            core->socket.bind(address, ec);
        }
        if (!ec) core->bound = core->socket.local_endpoint(ec);
        // Nothing has been posted or spawned yet, so returning simply releases the core and its
        // socket.
        if (ec) co_return fail(BindError{ec.message()});
        asio::post(core->strand, [core] { core->start_socket_io(); });
    }
    if (!core->home_relay.empty()) asio::co_spawn(core->strand, core->home_relay_loop(), asio::detached);
    // The first addresses are in place before bind() returns, so that a
    // caller's first addr() is not followed by a change of its own making.
    std::weak_ptr<EndpointCore> weak = core;
    auto start_watching = [weak]() -> asio::awaitable<bool> {
        auto c = weak.lock();
        if (!c || c->closing) co_return false;
        c->refresh_addresses();
        // The core owns the watcher, so a strong reference in the callback would form a cycle that
        // keeps both alive.
        c->watcher = net::AddrWatcher::start(c->strand, [weak] {
            if (auto alive = weak.lock()) alive->refresh_addresses();
        });
        co_return true;
    };
    co_await detail::on_strand<bool>(core->strand, start_watching);
    co_return NetEndpointPtr(new Endpoint(std::move(core)));
}

}  // namespace tolvenar::p2p
