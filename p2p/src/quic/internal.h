// Inside the endpoint: the state behind the handles. Only the endpoint's
// own .cpp files include this; nothing above p2p sees ngtcp2 or GnuTLS.
#pragma once

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "net/local_addrs.h"
#include "net/udp_batch.h"
#include "quic/endpoint.h"
#include "quic/tls.h"
#include "relay/relay_client.h"

namespace tolvenar::p2p::detail {

using Strand = asio::strand<asio::any_io_executor>;

// Connection ids are looked up as the packet's own bytes: a 16-byte key
// would otherwise cost an allocation for every packet read.
struct CidHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
template <class T>
using CidMap = std::unordered_map<std::string, T, CidHash, std::equal_to<>>;

// One datagram's bytes, shared by every connection a relay sends it to.
using SharedDatagram = std::shared_ptr<const std::vector<std::uint8_t>>;

ngtcp2_tstamp now_ns();

// An error of ours, with no code from the wire.
inline ConnectionError error_of(ConnectionError::Kind kind, std::string reason = {}) {
    return {kind, 0, std::move(reason)};
}

template <class T, class F>
struct OptionalBody {
    F body;
    asio::awaitable<std::optional<T>> operator()() { co_return co_await body(); }
};

// Asio 1.22's co_spawn connects the caller's cancellation straight to the
// coroutine it spawns, so a task cancelled from its own strand would run the
// strand's cancellation handlers on the task's thread, racing the strand.
// The caller's cancellation is posted to the strand instead.
template <class T>
asio::awaitable<T> await_on_strand(Strand strand, std::shared_ptr<asio::cancellation_signal> forward,
                                   asio::awaitable<std::optional<T>> spawned) {
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    asio::cancellation_slot slot = state.slot();
    struct Disconnect {
        asio::cancellation_slot& slot;
        ~Disconnect() {
            if (slot.is_connected()) slot.clear();
        }
    } disconnect{slot};
    if (slot.is_connected()) {
        slot.assign([forward, strand](asio::cancellation_type type) {
            asio::post(strand, [forward, type] { forward->emit(type); });
        });
    }
    std::optional<T> result = co_await std::move(spawned);
    co_return std::move(*result);
}

// Runs `body` on the strand and hands its result back to the caller's own
// executor. The optional is there because co_spawn wants a default value.
// This is a plain function on purpose: GCC 12 destroys a lambda twice when
// it is passed by value as a coroutine's parameter, so lambdas go into the
// struct first.
template <class T, class F>
asio::awaitable<T> on_strand(const Strand& strand, F body) {
    auto forward = std::make_shared<asio::cancellation_signal>();
    auto spawned = asio::co_spawn(strand, OptionalBody<T, F>{std::move(body)},
                                  asio::bind_cancellation_slot(forward->slot(), asio::use_awaitable));
    return await_on_strand<T>(strand, std::move(forward), std::move(spawned));
}

// Wakes every coroutine waiting on it; all use is on the strand.
class Signal {
public:
    explicit Signal(const Strand& strand);
    // Waits until notify() or cancellation; false when cancelled.
    asio::awaitable<bool> wait();
    void notify();

private:
    asio::steady_timer m_timer;
};

// Bytes written to a stream and not yet acknowledged. ngtcp2 keeps pointers
// into these chunks until their acknowledgement, so chunks never move.
struct SendBuffer {
    std::deque<std::vector<std::uint8_t>> chunks;
    std::uint64_t acked = 0;    // stream offset of chunks.front()[0]
    std::uint64_t written = 0;  // stream offset handed to ngtcp2
    std::uint64_t end = 0;      // stream offset after the last byte queued
    std::size_t buffered() const { return static_cast<std::size_t>(end - acked); }
};

struct StreamState {
    StreamState(std::int64_t id, const Strand& strand) : id(id), signal(strand) {}
    std::int64_t id;
    Signal signal;

    // Sending side.
    SendBuffer send;
    bool fin_queued = false;   // finish() asked
    bool fin_written = false;  // FIN handed to ngtcp2
    bool send_blocked = false;  // waiting for MAX_STREAM_DATA
    bool send_reset = false;   // we reset it
    std::optional<std::uint64_t> stop_code;  // the peer asked us to stop

    // Receiving side.
    std::vector<std::uint8_t> recv;
    std::size_t recv_head = 0;
    bool fin_received = false;
    bool recv_stopped = false;  // we asked the peer to stop
    std::optional<std::uint64_t> reset_code;  // the peer reset its side

    bool window_released = false;  // its bytes no longer count against the send window
    bool closed = false;  // ngtcp2 has forgotten the stream
    bool has_send = true;
    bool has_recv = true;
};

struct EndpointCore;

// Packets written in one go, back to back, each with where it goes.
struct PacketBatch {
    struct Entry {
        std::size_t offset = 0;
        std::size_t size = 0;
        UdpAddress to;
    };
    std::vector<std::uint8_t> bytes;
    std::vector<Entry> entries;
    std::size_t used = 0;

    // Room for a packet of up to `size` bytes after the last one.
    std::uint8_t* room(std::size_t size) {
        if (bytes.size() < used + size) bytes.resize(used + size);
        return bytes.data() + used;
    }
    // Takes the `size` bytes just written into room().
    void add(std::size_t size, const UdpAddress& to) {
        entries.push_back({used, size, to});
        used += size;
    }
    const std::uint8_t* data(const Entry& entry) const { return bytes.data() + entry.offset; }
    bool empty() const { return entries.empty(); }
    void clear() {
        entries.clear();
        used = 0;
    }
};

// Where a relayed peer is reached: its id at one relay. Each such pair
// stands for a made-up address of its own, so that ngtcp2 sees a path.
struct RelayRoute {
    EndpointId peer{};
    std::string url;
};

// An Initial from an unknown peer, held until it is accepted or refused.
struct PendingIncoming {
    UdpAddress from;
    std::string dcid;  // the id the client picked, our key for its packets
    std::vector<std::vector<std::uint8_t>> packets;
    bool decided = false;
    // An attempt whose handshake began before the endpoint was gated.
    std::shared_ptr<struct ConnState> started;
};

struct ConnState : std::enable_shared_from_this<ConnState> {
    ConnState(std::shared_ptr<EndpointCore> endpoint, bool server);
    ~ConnState();

    std::shared_ptr<EndpointCore> endpoint;
    Strand strand;
    bool server;
    ngtcp2_conn* conn = nullptr;
    gnutls_session_t session = nullptr;
    ngtcp2_crypto_conn_ref conn_ref{};
    ngtcp2_path_storage path{};
    UdpAddress remote;  // the first path's peer address
    std::optional<RelayRoute> relay_route;  // set when the first path runs through a relay
    std::vector<std::string> cids;  // our ids, registered in the endpoint's map

    std::optional<EndpointId> expected_key;  // a client checks the server's key
    EndpointId remote_key{};
    bool key_seen = false;
    std::string alpn;
    bool alpn_installed = false;  // the server has made its choice
    bool handshake_done = false;
    bool handshake_answered = false;  // the flight after completion has gone
    bool accepted_queued = false;  // counted out of the endpoint's handshakes
    bool to_accept_queue = false;  // started by Endpoint::accept: queue it once done

    Signal signal;  // handshake, stream credit, accepts, datagrams, close
    std::shared_ptr<Signal> race;  // a dial racing several addresses: handshake done or closed
    asio::steady_timer timer;
    ngtcp2_tstamp armed_expiry = UINT64_MAX;  // when the timer fires; UINT64_MAX: not armed
    bool flush_posted = false;
    // What came in since packets last went out, for when an
    // acknowledgement of datagrams alone may wait.
    ngtcp2_tstamp last_write = 0;
    std::size_t datagrams_unacked = 0;
    bool stream_data_unacked = false;
    bool waiting_to_send = false;  // on the endpoint's list until its socket drains

    // A client on a relayed path keeps trying the peer's direct addresses.
    std::vector<UdpAddress> direct_candidates;
    std::size_t direct_tries = 0;
    std::optional<ngtcp2_tstamp> validating_since;  // a try of ours awaits its path validation
    asio::steady_timer direct_timer;

    std::map<std::int64_t, std::shared_ptr<StreamState>> streams;
    std::map<std::int64_t, std::weak_ptr<StreamState>> closed_streams;
    std::deque<std::shared_ptr<StreamState>> incoming_bidi;
    std::deque<std::shared_ptr<StreamState>> incoming_uni;
    std::size_t unacked_bytes = 0;  // over every stream; bounded by the send window

    std::deque<std::vector<std::uint8_t>> datagrams_in;
    // Sees each datagram first, on the strand; one it takes is not queued.
    std::function<bool(std::span<const std::uint8_t>)> datagram_tap;
    bool relay_held = false;  // in the endpoint's `relayed`
    std::size_t datagrams_in_bytes = 0;
    std::deque<SharedDatagram> datagrams_out;
    std::size_t datagrams_out_bytes = 0;
    std::uint64_t next_datagram_id = 0;
    std::atomic<std::size_t> datagram_posts{0};  // send_datagram calls not yet on the strand
    std::atomic<std::size_t> max_datagram{0};
    std::atomic<bool> datagrams_supported{false};

    std::optional<ConnectionError> closed_with;
    std::vector<std::uint8_t> close_packet;  // resent while closing
    UdpAddress close_to;  // where the close went
    std::atomic<bool> closed_flag{false};

    // Counters of the direct path (ngtcp2 0.12 keeps no packet counts).
    std::uint64_t packets_sent = 0;
    std::uint64_t packets_lost = 0;
    // When the peer's last packet was opened and read; the state's birth
    // until then. Read by other threads.
    std::atomic<ngtcp2_tstamp> last_heard{0};

    // What other threads may read without the strand.
    mutable std::mutex snapshot_mutex;
    ConnectionStats snapshot;
    std::optional<ConnectionError> snapshot_close;
    mutable std::mutex tls_mutex;  // GnuTLS is touched by the strand and by exports

    // Setup; on failure the state is discarded.
    bool init_client(const EndpointAddr& target, const UdpAddress& to, const std::vector<std::string>& alpns);
    bool init_server(const ngtcp2_pkt_hd& hd, const UdpAddress& from);

    // Everything below runs on the strand.
    void on_packet(const std::uint8_t* data, std::size_t size, const UdpAddress& from);
    // After a read of the socket has handed this connection its packets.
    void after_packets();
    // Handles what is due, writes what may go now and sends it in one batch.
    void flush();
    // The same, adding the packets to `batch` for the caller to send.
    void flush_into(PacketBatch& batch);
    // Either of the two: with `own_batch`, `batch` is cleared first and sent.
    void write_and_send(PacketBatch& batch, bool own_batch);
    // Puts a datagram on the outgoing queue, dropping the oldest while the
    // send buffer would overflow.
    void queue_datagram(SharedDatagram datagram);
    // Tells the pacer what was just written, once the handshake is done.
    void pace();
    // One flush after the handlers queued so far, however often asked.
    void schedule_flush();
    // Stream data, a FIN or datagrams wait to be written.
    bool has_output() const;
    // The close carries why.code as an application code, or as a transport
    // error code when `transport`.
    void close_local(ConnectionError why, bool send_close, bool transport = false);
    void on_error(int liberr);
    // Writes the CONNECTION_CLOSE, sends it and keeps it for resending.
    void write_close(const ngtcp2_connection_close_error& cc);
    void finish_closed(ConnectionError why);
    void arm_timer();
    ngtcp2_tstamp earliest_quiet_write() const;
    void on_timer();
    void publish_stats();
    void compute_max_datagram();
    std::shared_ptr<StreamState> add_stream(std::int64_t id);
    void drop_stream_handle_send(const std::shared_ptr<StreamState>& stream);
    void drop_stream_handle_recv(const std::shared_ptr<StreamState>& stream);
    void extend_credit(StreamState& stream, std::size_t consumed);
    void release_window(StreamState& stream);
    // Writes packets into `batch` until none is left or `packets` reaches
    // `limit`; false once the connection has failed.
    bool write_packets(PacketBatch& batch, std::size_t size, std::size_t limit, std::size_t& packets);
    // ps receives the path the packet was written for.
    bool write_one(std::uint8_t* buf, std::size_t size, ngtcp2_path_storage& ps, ngtcp2_ssize& nwrite);
    // One packet outside a flush (a close).
    void send_packet(const std::uint8_t* data, std::size_t size, const UdpAddress& to);
    UdpAddress destination(const ngtcp2_path& written) const;
    // The relay route `address` stands for, or none for a direct address.
    // The connection's own copy of its first route outlives the endpoint's table.
    const RelayRoute* route_to(const UdpAddress& address) const;
    bool relayed(const UdpAddress& address) const { return route_to(address) != nullptr; }
    // A client whose selected path is relayed tries these now and then
    // until one answers, the connection ends or the tries run out.
    void start_direct_tries(std::vector<UdpAddress> candidates);
    void arm_direct_try(std::chrono::milliseconds after);
    void try_direct();
    void on_path_validation(bool succeeded);
};

// The local address of a client's relayed path. ngtcp2 migrates only to a
// path whose local address differs, and the socket's own address is the one
// the direct paths use; this one is made up and never sent from.
UdpAddress relay_local_address();
UdpAddress from_sockaddr(const ngtcp2_addr& addr);
// The largest datagram the endpoint reads; peers are told not to send more.
std::size_t receive_slot_size(const TransportSettings& transport);

// Holds a connection open for its handles; the last one gone closes it.
// Marks this thread as inside a datagram tap of `endpoint`: what the tap
// sends through that endpoint is then queued at once and leaves with the
// read under way, where a send from anywhere else takes its turn behind the
// strand's queued work.
class TapScope {
public:
    explicit TapScope(const EndpointCore& endpoint);
    ~TapScope();
    TapScope(const TapScope&) = delete;
    TapScope& operator=(const TapScope&) = delete;
    static bool inside(const EndpointCore& endpoint);

private:
    const EndpointCore* m_outer;
};

struct ConnKeeper {
    ConnKeeper(std::shared_ptr<Endpoint> endpoint, std::shared_ptr<ConnState> state)
        : endpoint(std::move(endpoint)), state(std::move(state)) {}
    ~ConnKeeper();
    std::shared_ptr<Endpoint> endpoint;
    std::shared_ptr<ConnState> state;
};

struct EndpointConfig {
    std::vector<std::string> alpns;
    AlpnPrecedence precedence = AlpnPrecedence::Server;
    TlsPolicy tls;
    RelayMode relay;
    bool direct_ip = true;
    bool gated = false;
    TransportSettings transport;
    UdpAddress bind_address{asio::ip::address_v4::any(), 0};
    // The socket's system calls; tests put failing ones here.
    std::shared_ptr<net::SocketCalls> socket_calls;
};

// The builder's configuration, for tests inside p2p.
struct BuilderAccess {
    static EndpointConfig& config(EndpointBuilder& builder);
};

struct EndpointCore : std::enable_shared_from_this<EndpointCore> {
    EndpointCore(asio::any_io_executor executor, EndpointConfig config);
    ~EndpointCore();

    Strand strand;
    EndpointConfig config;
    std::unique_ptr<TlsIdentity> identity;
    EndpointId id{};
    asio::ip::udp::socket socket;
    UdpAddress bound;
    bool closing = false;
    std::atomic<bool> closed_flag{false};
    Signal signal;  // accepts, close
    Signal addr_signal;

    // The socket's batched reads and writes. A write the full socket buffer
    // did not take waits in `blocked`; connections that would flush meanwhile
    // wait on `waiting_to_send` and flush once it has gone out.
    std::optional<net::UdpSender> sender;
    std::optional<net::UdpReceiver> receiver;
    PacketBatch batch;  // the packets of the flush under way
    std::vector<net::OutDatagram> outgoing;  // the same, as the sender takes them
    PacketBatch blocked;
    bool send_blocked = false;
    std::vector<std::weak_ptr<ConnState>> waiting_to_send;
    std::vector<std::shared_ptr<ConnState>> touched;  // by the read under way
    // Datagrams queued on these from the strand's own turn (a tap relaying
    // what it read) leave together when that turn's work is done.
    std::vector<std::shared_ptr<ConnState>> relayed;
    // Emptied lists kept for their storage: a turn that relays to every
    // guest would otherwise grow a fresh one each time.
    std::vector<std::shared_ptr<ConnState>> spare_touched;
    std::vector<std::shared_ptr<ConnState>> spare_relayed;
    bool reading = false;  // read_datagrams is under way
    bool relay_flush_posted = false;

    CidMap<std::shared_ptr<ConnState>> by_cid;
    std::deque<std::shared_ptr<ConnState>> accept_queue;
    std::deque<std::shared_ptr<PendingIncoming>> incoming_queue;  // not yet handed out
    std::unordered_map<std::string, std::shared_ptr<PendingIncoming>> pending;  // undecided, by dcid
    bool gated = false;  // attempts wait for accept_incoming's decision
    std::deque<std::string> refused;  // recent refusals, answered again if the client resends
    std::size_t handshaking = 0;

    // Relays: the home relay keeps this endpoint reachable; others are
    // dialled for peers that name them.
    std::optional<SecretArray<32>> seed;  // proves the id to relays
    std::string home_relay;
    std::map<std::string, std::shared_ptr<relay::RelayClient>> relays;  // open ones, by URL
    std::map<std::string, bool> relays_connecting;
    std::map<std::string, relay::RelayError> relay_failures;  // the last, by URL, until one opens
    std::map<UdpAddress, RelayRoute> relay_routes;
    Signal relay_signal;
    asio::steady_timer relay_retry;

    std::unique_ptr<net::AddrWatcher> watcher;
    mutable std::mutex addr_mutex;
    std::vector<UdpAddress> local_addresses;
    std::vector<std::string> relay_urls_now;
    // Why the home relay last turned this endpoint away; none while it is
    // open or has not refused.
    std::optional<std::string> home_relay_refusal;

    // On the strand.
    // Sets up batched reads and writes on the bound socket and starts reading.
    void start_socket_io();
    void wait_readable();
    // Reads what is waiting, in batches, then lets each connection answer.
    void read_datagrams();
    // Sends a flush's packets: relayed ones to their relays, the rest in as
    // few system calls as the kernel allows. Clears the batch.
    void send_batch(PacketBatch& batch);
    // One packet outside a batch, queued behind any that wait for room in
    // the socket's buffer; false if it is lost.
    bool send_one(const std::uint8_t* data, std::size_t size, const UdpAddress& to);
    void wait_writable();
    void on_writable();
    // Queues a datagram on `conn` from the strand, to leave with the others
    // queued in the same turn.
    void hold_datagram(const std::shared_ptr<ConnState>& conn, const SharedDatagram& bytes);
    // Writes every held connection's packets and sends them in one batch.
    void flush_relayed();
    void handle_datagram(const std::uint8_t* data, std::size_t size, const UdpAddress& from,
                         std::vector<std::shared_ptr<ConnState>>& touched);
    void register_cid(const std::string& cid, const std::shared_ptr<ConnState>& conn);
    void unregister_conn(ConnState& conn);
    void shutdown();
    // Drops every connection held, for when the runtime is gone before
    // shutdown() could run: connections hold the core and the core them.
    void forget_connections();
    void refuse(std::shared_ptr<PendingIncoming> attempt);
    void send_refusal(const std::uint8_t* initial, std::size_t size, const UdpAddress& to);
    // Starts the handshake of an attempt; null if it could not be set up.
    std::shared_ptr<ConnState> start_handshake(std::shared_ptr<PendingIncoming> attempt, bool to_queue);
    void refresh_addresses();
    asio::awaitable<void> home_relay_loop();
    // Records whether the home relay's last answer was a refusal, and wakes
    // those who watch the endpoint's addresses when that changes.
    void set_home_relay_refusal(const std::shared_ptr<relay::RelayClient>& client);
    // An open client for a relay the policy allows; null otherwise.
    asio::awaitable<std::shared_ptr<relay::RelayClient>> relay_for(std::string url);
    UdpAddress relay_address(const std::string& url, const EndpointId& peer);
    void on_relay_packet(const std::string& url, const EndpointId& from, std::span<const std::uint8_t> packet);
    void close_relays();
};

std::string cid_key(const std::uint8_t* data, std::size_t size);

}  // namespace tolvenar::p2p::detail
