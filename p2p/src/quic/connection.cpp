// One QUIC connection driven on its endpoint's strand: setup, the ngtcp2
// callbacks, packet writing, timers and closing.
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sodium.h>

#include <charconv>
#include <cstring>
#include <string_view>

#include "quic/internal.h"

namespace tolvenar::p2p::detail {

ngtcp2_tstamp now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ngtcp2_tstamp>(ts.tv_sec) * NGTCP2_SECONDS + static_cast<ngtcp2_tstamp>(ts.tv_nsec);
}

Signal::Signal(const Strand& strand) : m_timer(strand, asio::steady_timer::time_point::max()) {}

asio::awaitable<bool> Signal::wait() {
    co_await m_timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() == asio::cancellation_type::none;
}

void Signal::notify() { m_timer.cancel(); }

std::string cid_key(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

namespace {

constexpr std::size_t kScidLength = 16;
constexpr int kMaxPacketsPerFlush = 64;

ConnState* state_of(void* user_data) { return static_cast<ConnState*>(user_data); }

void fill_random(std::uint8_t* dest, std::size_t size) {
    gnutls_rnd(GNUTLS_RND_RANDOM, dest, size);
}

void rand_cb(std::uint8_t* dest, std::size_t size, const ngtcp2_rand_ctx*) { fill_random(dest, size); }

int get_new_connection_id_cb(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen,
                             void* user_data) {
    fill_random(cid->data, cidlen);
    cid->datalen = cidlen;
    fill_random(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    ConnState* self = state_of(user_data);
    self->endpoint->register_cid(cid_key(cid->data, cid->datalen), self->shared_from_this());
    return 0;
}

int remove_connection_id_cb(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
    ConnState* self = state_of(user_data);
    const std::string key = cid_key(cid->data, cid->datalen);
    auto it = self->endpoint->by_cid.find(key);
    if (it != self->endpoint->by_cid.end() && it->second.get() == self) self->endpoint->by_cid.erase(it);
    std::erase(self->cids, key);
    return 0;
}

int recv_crypto_data_cb(ngtcp2_conn* conn, ngtcp2_crypto_level level, std::uint64_t offset,
                        const std::uint8_t* data, std::size_t size, void* user_data) {
    std::lock_guard lock(state_of(user_data)->tls_mutex);
    return ngtcp2_crypto_recv_crypto_data_cb(conn, level, offset, data, size, user_data);
}

int handshake_completed_cb(ngtcp2_conn*, void* user_data) {
    ConnState* self = state_of(user_data);
    const unsigned char* proto = nullptr;
    gnutls_datum_t selected{};
    if (gnutls_alpn_get_selected_protocol(self->session, &selected) == 0) {
        proto = selected.data;
        self->alpn.assign(reinterpret_cast<const char*>(proto), selected.size);
    }
    if (!self->key_seen) return NGTCP2_ERR_CALLBACK_FAILURE;  // no usable peer key
    self->handshake_done = true;
    self->compute_max_datagram();
    self->signal.notify();
    if (self->server && !self->accepted_queued) {
        self->accepted_queued = true;
        if (self->endpoint->handshaking > 0) --self->endpoint->handshaking;
        self->endpoint->accept_queue.push_back(self->shared_from_this());
        self->endpoint->signal.notify();
    }
    return 0;
}

int stream_open_cb(ngtcp2_conn*, std::int64_t stream_id, void* user_data) {
    ConnState* self = state_of(user_data);
    auto stream = self->add_stream(stream_id);
    const bool bidi = (stream_id & 0x2) == 0;
    if (bidi) {
        self->incoming_bidi.push_back(stream);
    } else {
        stream->has_send = false;
        self->incoming_uni.push_back(stream);
    }
    self->signal.notify();
    return 0;
}

int recv_stream_data_cb(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t stream_id, std::uint64_t,
                        const std::uint8_t* data, std::size_t size, void* user_data, void*) {
    ConnState* self = state_of(user_data);
    auto it = self->streams.find(stream_id);
    if (it == self->streams.end() || it->second->recv_stopped) {
        // Nobody will read it: give the credit straight back.
        ngtcp2_conn_extend_max_stream_offset(conn, stream_id, size);
        ngtcp2_conn_extend_max_offset(conn, size);
        return 0;
    }
    StreamState& stream = *it->second;
    if (stream.recv_head > 0 && stream.recv_head * 2 >= stream.recv.size()) {
        stream.recv.erase(stream.recv.begin(), stream.recv.begin() + static_cast<std::ptrdiff_t>(stream.recv_head));
        stream.recv_head = 0;
    }
    stream.recv.insert(stream.recv.end(), data, data + size);
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) stream.fin_received = true;
    stream.signal.notify();
    return 0;
}

int acked_stream_data_offset_cb(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t offset, std::uint64_t datalen,
                                void* user_data, void*) {
    ConnState* self = state_of(user_data);
    auto it = self->streams.find(stream_id);
    if (it == self->streams.end()) return 0;
    StreamState& stream = *it->second;
    const std::uint64_t upto = offset + datalen;
    while (!stream.send.chunks.empty() && stream.send.acked + stream.send.chunks.front().size() <= upto) {
        const std::size_t size = stream.send.chunks.front().size();
        stream.send.acked += size;
        if (!stream.window_released) self->unacked_bytes -= std::min(self->unacked_bytes, size);
        stream.send.chunks.pop_front();
    }
    stream.signal.notify();
    self->signal.notify();  // writers of other streams wait for window room too
    return 0;
}

int stream_close_cb(ngtcp2_conn* conn, std::uint32_t, std::int64_t stream_id, std::uint64_t, void* user_data,
                    void*) {
    ConnState* self = state_of(user_data);
    if (!ngtcp2_conn_is_local_stream(conn, stream_id)) {
        // ngtcp2 leaves the peer's stream limit to us: one closed, one more allowed.
        if ((stream_id & 0x2) == 0) {
            ngtcp2_conn_extend_max_streams_bidi(conn, 1);
        } else {
            ngtcp2_conn_extend_max_streams_uni(conn, 1);
        }
    }
    auto it = self->streams.find(stream_id);
    if (it == self->streams.end()) return 0;
    auto stream = it->second;
    stream->closed = true;
    self->release_window(*stream);
    self->streams.erase(it);
    // ngtcp2 may still report the peer's STOP_SENDING for a stream it has
    // just closed; keep a way to find it while its handles live.
    std::erase_if(self->closed_streams, [](const auto& entry) { return entry.second.expired(); });
    self->closed_streams[stream_id] = stream;
    stream->signal.notify();
    self->signal.notify();
    return 0;
}

int stream_reset_cb(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, std::uint64_t code, void* user_data,
                    void*) {
    ConnState* self = state_of(user_data);
    auto it = self->streams.find(stream_id);
    if (it == self->streams.end()) return 0;
    it->second->reset_code = code;
    it->second->signal.notify();
    return 0;
}

int extend_max_streams_cb(ngtcp2_conn*, std::uint64_t, void* user_data) {
    state_of(user_data)->signal.notify();
    return 0;
}

int extend_max_stream_data_cb(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, void* user_data, void*) {
    ConnState* self = state_of(user_data);
    auto it = self->streams.find(stream_id);
    if (it != self->streams.end()) it->second->send_blocked = false;
    return 0;
}

int recv_datagram_cb(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t size, void* user_data) {
    ConnState* self = state_of(user_data);
    const std::size_t limit = self->endpoint->config.transport.datagram_receive_buffer;
    if (size > limit) return 0;
    // A full buffer drops the oldest: fresh audio matters more than stale.
    while (!self->datagrams_in.empty() && self->datagrams_in_bytes + size > limit) {
        self->datagrams_in_bytes -= self->datagrams_in.front().size();
        self->datagrams_in.pop_front();
    }
    self->datagrams_in.emplace_back(data, data + size);
    self->datagrams_in_bytes += size;
    self->signal.notify();
    return 0;
}

int verify_cb(gnutls_session_t session) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    ConnState* self = state_of(ref->user_data);
    auto key = peer_key(session);
    if (!key) return GNUTLS_E_CERTIFICATE_ERROR;
    if (self->expected_key && sodium_memcmp(key->data(), self->expected_key->data(), 32) != 0) {
        return GNUTLS_E_CERTIFICATE_ERROR;
    }
    self->remote_key = *key;
    self->key_seen = true;
    return 0;
}

ngtcp2_conn* get_conn_cb(ngtcp2_crypto_conn_ref* ref) { return state_of(ref->user_data)->conn; }

// Reads the decimal number after `key` in a qlog event; false if absent.
bool qlog_number(std::string_view text, std::string_view key, std::uint64_t& value) {
    const auto at = text.find(key);
    if (at == std::string_view::npos) return false;
    const char* first = text.data() + at + key.size();
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    return ec == std::errc() && end != first;
}

void note_peer_stop(ConnState& self, std::int64_t stream_id, std::uint64_t code) {
    std::shared_ptr<StreamState> stream;
    if (auto it = self.streams.find(stream_id); it != self.streams.end()) {
        stream = it->second;
    } else if (auto closed = self.closed_streams.find(stream_id); closed != self.closed_streams.end()) {
        stream = closed->second.lock();
    }
    if (!stream || stream->stop_code) return;
    stream->stop_code = code;
    self.release_window(*stream);
    stream->signal.notify();
    self.signal.notify();
}

// ngtcp2 0.12 has no callback for lost packets nor for the peer's
// STOP_SENDING (it answers that with a reset on its own); its qlog events
// name both, so they are read from there.
void qlog_cb(void* user_data, std::uint32_t, const void* data, std::size_t size) {
    ConnState& self = *state_of(user_data);
    const std::string_view text(static_cast<const char*>(data), size);
    if (text.find("\"recovery:packet_lost\"") != std::string_view::npos) {
        ++self.packets_lost;
        return;
    }
    if (text.find("\"transport:packet_received\"") == std::string_view::npos) return;
    static constexpr std::string_view kStop = "{\"frame_type\":\"stop_sending\",";
    for (auto at = text.find(kStop); at != std::string_view::npos; at = text.find(kStop, at + 1)) {
        const std::string_view frame = text.substr(at, text.find('}', at) - at);
        std::uint64_t stream_id = 0, code = 0;
        if (qlog_number(frame, "\"stream_id\":", stream_id) && qlog_number(frame, "\"error_code\":", code)) {
            note_peer_stop(self, static_cast<std::int64_t>(stream_id), code);
        }
    }
}

ngtcp2_callbacks make_callbacks(bool server) {
    ngtcp2_callbacks cb{};
    if (server) {
        cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
        cb.client_initial = ngtcp2_crypto_client_initial_cb;
        cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    cb.recv_crypto_data = recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = rand_cb;
    cb.get_new_connection_id = get_new_connection_id_cb;
    cb.remove_connection_id = remove_connection_id_cb;
    cb.handshake_completed = handshake_completed_cb;
    cb.stream_open = stream_open_cb;
    cb.recv_stream_data = recv_stream_data_cb;
    cb.acked_stream_data_offset = acked_stream_data_offset_cb;
    cb.stream_close = stream_close_cb;
    cb.stream_reset = stream_reset_cb;
    cb.extend_max_local_streams_bidi = extend_max_streams_cb;
    cb.extend_max_local_streams_uni = extend_max_streams_cb;
    cb.extend_max_stream_data = extend_max_stream_data_cb;
    cb.recv_datagram = recv_datagram_cb;
    return cb;
}

ngtcp2_settings make_settings(const TransportSettings& t, const ngtcp2_cid& odcid) {
    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now_ns();
    settings.cc_algo = NGTCP2_CC_ALGO_CUBIC;
    settings.max_tx_udp_payload_size = t.max_udp_payload;
    // The payload size is fixed up front, so that full-size datagrams pass at
    // once; probing for a larger one would only add lost probes.
    settings.no_tx_udp_payload_size_shaping = 1;
    settings.no_pmtud = 1;
    settings.handshake_timeout = static_cast<ngtcp2_duration>(t.max_idle_timeout.count()) * NGTCP2_MILLISECONDS;
    settings.max_stream_window = std::max<std::uint64_t>(t.stream_receive_window, 6 * 1024 * 1024);
    settings.max_window = std::max<std::uint64_t>(t.receive_window, 24 * 1024 * 1024);
    settings.qlog.odcid = odcid;
    settings.qlog.write = qlog_cb;
    return settings;
}

ngtcp2_transport_params make_params(const TransportSettings& t) {
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_local = t.stream_receive_window;
    params.initial_max_stream_data_bidi_remote = t.stream_receive_window;
    params.initial_max_stream_data_uni = t.stream_receive_window;
    params.initial_max_data = t.receive_window;
    params.initial_max_streams_bidi = t.max_concurrent_bidi_streams;
    params.initial_max_streams_uni = t.max_concurrent_uni_streams;
    params.max_idle_timeout = static_cast<ngtcp2_duration>(t.max_idle_timeout.count()) * NGTCP2_MILLISECONDS;
    params.max_datagram_frame_size = t.max_datagram_frame_size;
    return params;
}

UdpAddress from_sockaddr(const ngtcp2_addr& addr) {
    UdpAddress ep;
    std::memcpy(ep.data(), addr.addr, std::min<std::size_t>(addr.addrlen, sizeof(sockaddr_in6)));
    ep.resize(addr.addrlen);
    return ep;
}

std::size_t varint_length(std::uint64_t value) {
    return value < 64 ? 1 : value < 16384 ? 2 : value < 1073741824 ? 4 : 8;
}

}  // namespace

ConnState::ConnState(std::shared_ptr<EndpointCore> ep, bool is_server)
    : endpoint(std::move(ep)), strand(endpoint->strand), server(is_server), signal(strand), timer(strand) {}

ConnState::~ConnState() {
    if (conn) ngtcp2_conn_del(conn);
    if (session) gnutls_deinit(session);
}

namespace {

bool setup_tls(ConnState& self, const std::vector<std::string>& alpns, bool server_precedence) {
    const TlsIdentity& identity = *self.endpoint->identity;
    const unsigned flags = (self.server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA |
                           GNUTLS_ENABLE_RAWPK;
    if (gnutls_init(&self.session, flags) != 0) return false;
    if (gnutls_priority_set(self.session, identity.priority()) != 0) return false;
    const int rv = self.server ? ngtcp2_crypto_gnutls_configure_server_session(self.session)
                               : ngtcp2_crypto_gnutls_configure_client_session(self.session);
    if (rv != 0) return false;
    self.conn_ref.get_conn = get_conn_cb;
    self.conn_ref.user_data = &self;
    gnutls_session_set_ptr(self.session, &self.conn_ref);
    if (gnutls_credentials_set(self.session, GNUTLS_CRD_CERTIFICATE, identity.credentials()) != 0) return false;
    gnutls_session_set_verify_function(self.session, verify_cb);
    if (self.server) gnutls_certificate_server_set_request(self.session, GNUTLS_CERT_REQUIRE);
    std::vector<gnutls_datum_t> datums;
    for (const auto& alpn : alpns) {
        datums.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                          static_cast<unsigned>(alpn.size())});
    }
    unsigned alpn_flags = GNUTLS_ALPN_MANDATORY;
    if (self.server && server_precedence) alpn_flags |= GNUTLS_ALPN_SERVER_PRECEDENCE;
    if (gnutls_alpn_set_protocols(self.session, datums.data(), static_cast<unsigned>(datums.size()), alpn_flags) != 0) {
        return false;
    }
    ngtcp2_conn_set_tls_native_handle(self.conn, self.session);
    return true;
}

void finish_setup(ConnState& self) {
    const auto& t = self.endpoint->config.transport;
    if (t.keep_alive_interval.count() > 0) {
        ngtcp2_conn_set_keep_alive_timeout(
            self.conn, static_cast<ngtcp2_duration>(t.keep_alive_interval.count()) * NGTCP2_MILLISECONDS);
    }
}

}  // namespace

bool ConnState::init_client(const EndpointAddr& target, const UdpAddress& to, const std::vector<std::string>& alpns) {
    expected_key = target.id;
    remote = to;
    ngtcp2_cid dcid, scid;
    dcid.datalen = 18;
    fill_random(dcid.data, dcid.datalen);
    scid.datalen = kScidLength;
    fill_random(scid.data, scid.datalen);
    UdpAddress local = endpoint->bound;
    ngtcp2_path_storage_init(&path, local.data(), static_cast<ngtcp2_socklen>(local.size()),
                             const_cast<sockaddr*>(to.data()), static_cast<ngtcp2_socklen>(to.size()), nullptr);
    const auto callbacks = make_callbacks(false);
    const auto settings = make_settings(endpoint->config.transport, dcid);
    const auto params = make_params(endpoint->config.transport);
    if (ngtcp2_conn_client_new(&conn, &dcid, &scid, &path.path, NGTCP2_PROTO_VER_V1, &callbacks, &settings, &params,
                               nullptr, this) != 0) {
        conn = nullptr;
        return false;
    }
    if (!setup_tls(*this, alpns, false)) return false;
    finish_setup(*this);
    const std::string key = cid_key(scid.data, scid.datalen);
    endpoint->register_cid(key, shared_from_this());
    return true;
}

bool ConnState::init_server(const ngtcp2_pkt_hd& hd, const UdpAddress& from) {
    remote = from;
    ngtcp2_cid scid;
    scid.datalen = kScidLength;
    fill_random(scid.data, scid.datalen);
    UdpAddress local = endpoint->bound;
    ngtcp2_path_storage_init(&path, local.data(), static_cast<ngtcp2_socklen>(local.size()),
                             const_cast<sockaddr*>(from.data()), static_cast<ngtcp2_socklen>(from.size()), nullptr);
    const auto callbacks = make_callbacks(true);
    const auto settings = make_settings(endpoint->config.transport, hd.dcid);
    auto params = make_params(endpoint->config.transport);
    params.original_dcid = hd.dcid;
    params.stateless_reset_token_present = 1;
    fill_random(params.stateless_reset_token, NGTCP2_STATELESS_RESET_TOKENLEN);
    if (ngtcp2_conn_server_new(&conn, &hd.scid, &scid, &path.path, hd.version, &callbacks, &settings, &params,
                               nullptr, this) != 0) {
        conn = nullptr;
        return false;
    }
    if (!setup_tls(*this, endpoint->config.alpns, endpoint->config.precedence == AlpnPrecedence::Server)) {
        return false;
    }
    finish_setup(*this);
    endpoint->register_cid(cid_key(scid.data, scid.datalen), shared_from_this());
    // Retransmitted Initials still carry the id the client picked.
    endpoint->register_cid(cid_key(hd.dcid.data, hd.dcid.datalen), shared_from_this());
    return true;
}

void ConnState::on_packet(const std::uint8_t* data, std::size_t size, const UdpAddress& from) {
    if (closed_with) {
        // While closing, answer the peer's packets with our close again.
        if (!close_packet.empty()) send_packet(close_packet.data(), close_packet.size());
        return;
    }
    ngtcp2_path packet_path = path.path;
    packet_path.remote.addr = const_cast<sockaddr*>(from.data());
    packet_path.remote.addrlen = static_cast<ngtcp2_socklen>(from.size());
    ngtcp2_pkt_info pi{};
    const int rv = ngtcp2_conn_read_pkt(conn, &packet_path, &pi, data, size, now_ns());
    if (rv != 0) on_error(rv);
}

void ConnState::on_error(int liberr) {
    if (closed_with) return;
    ngtcp2_connection_close_error cc;
    ngtcp2_connection_close_error_default(&cc);
    switch (liberr) {
    case NGTCP2_ERR_DRAINING: {
        ngtcp2_connection_close_error peer;
        ngtcp2_conn_get_connection_close_error(conn, &peer);
        ConnectionError why;
        why.kind = peer.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION
                       ? ConnectionError::Kind::ApplicationClosed
                       : ConnectionError::Kind::TransportError;
        why.code = peer.error_code;
        if (peer.reason && peer.reasonlen > 0) why.reason.assign(reinterpret_cast<const char*>(peer.reason), peer.reasonlen);
        finish_closed(std::move(why));
        return;
    }
    case NGTCP2_ERR_IDLE_CLOSE:
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
        finish_closed({ConnectionError::Kind::TimedOut, 0, {}});
        return;
    case NGTCP2_ERR_DROP_CONN:
        finish_closed({ConnectionError::Kind::Reset, 0, {}});
        return;
    case NGTCP2_ERR_CRYPTO:
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&cc, ngtcp2_conn_get_tls_alert(conn), nullptr, 0);
        break;
    default:
        ngtcp2_connection_close_error_set_transport_error_liberr(&cc, liberr, nullptr, 0);
        break;
    }
    ConnectionError why{ConnectionError::Kind::LocalTransportError, cc.error_code, ngtcp2_strerror(liberr)};
    std::uint8_t buf[1500];
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, buf, sizeof buf, &cc, now_ns());
    if (n > 0) {
        close_packet.assign(buf, buf + n);
        send_packet(buf, static_cast<std::size_t>(n));
    }
    finish_closed(std::move(why));
}

void ConnState::close_local(ConnectionError why, bool send_close) {
    if (closed_with) return;
    if (send_close && conn) {
        ngtcp2_connection_close_error cc;
        ngtcp2_connection_close_error_set_application_error(
            &cc, why.code, reinterpret_cast<const std::uint8_t*>(why.reason.data()), why.reason.size());
        std::uint8_t buf[1500];
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info pi{};
        const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, buf, sizeof buf, &cc, now_ns());
        if (n > 0) {
            close_packet.assign(buf, buf + n);
            send_packet(buf, static_cast<std::size_t>(n));
        }
    }
    finish_closed(std::move(why));
}

void ConnState::finish_closed(ConnectionError why) {
    if (closed_with) return;
    closed_with = std::move(why);
    closed_flag = true;
    if (server && !accepted_queued && endpoint->handshaking > 0) --endpoint->handshaking;
    for (auto& [id, stream] : streams) stream->signal.notify();
    for (auto& stream : incoming_bidi) stream->signal.notify();
    for (auto& stream : incoming_uni) stream->signal.notify();
    signal.notify();
    publish_stats();
    if (close_packet.empty()) {
        timer.cancel();
        endpoint->unregister_conn(*this);
        return;
    }
    // Stay reachable for a while so that a lost close is sent again.
    const ngtcp2_duration pto = conn ? ngtcp2_conn_get_pto(conn) : NGTCP2_SECONDS;
    armed_expiry = 0;
    timer.expires_after(std::chrono::nanoseconds(3 * pto));
    timer.async_wait([weak = weak_from_this()](std::error_code ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->endpoint->unregister_conn(*self);
    });
}

void ConnState::send_packet(const std::uint8_t* data, std::size_t size) {
    std::error_code ec;
    // A full socket buffer loses the packet; QUIC's recovery resends it.
    endpoint->socket.send_to(asio::buffer(data, size), remote, 0, ec);
    ++packets_sent;
}

void ConnState::schedule_flush() {
    if (flush_posted) return;
    flush_posted = true;
    asio::post(strand, [self = shared_from_this()] {
        self->flush_posted = false;
        self->flush();
    });
}

bool ConnState::write_one(std::uint8_t* buf, std::size_t size, ngtcp2_ssize& nwrite) {
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const ngtcp2_tstamp ts = now_ns();
    for (;;) {
        if (handshake_done && !datagrams_out.empty()) {
            auto& front = datagrams_out.front();
            ngtcp2_vec vec{front.data(), front.size()};
            int accepted = 0;
            const ngtcp2_ssize n = ngtcp2_conn_writev_datagram(conn, &ps.path, &pi, buf, size, &accepted,
                                                               NGTCP2_WRITE_DATAGRAM_FLAG_MORE, next_datagram_id++,
                                                               &vec, 1, ts);
            if (accepted || (n < 0 && n != NGTCP2_ERR_WRITE_MORE)) {
                datagrams_out_bytes -= front.size();
                datagrams_out.pop_front();
            }
            if (n == NGTCP2_ERR_WRITE_MORE) continue;
            if (n == NGTCP2_ERR_INVALID_ARGUMENT || n == NGTCP2_ERR_INVALID_STATE) continue;  // dropped
            if (n < 0) {
                on_error(static_cast<int>(n));
                return false;
            }
            nwrite = n;
            return true;
        }
        StreamState* pick = nullptr;
        for (auto& [id, stream] : streams) {
            StreamState& s = *stream;
            if (!s.has_send || s.send_blocked || s.send_reset || s.stop_code || s.fin_written) continue;
            if (s.send.written < s.send.end || s.fin_queued) {
                pick = &s;
                break;
            }
        }
        if (pick) {
            std::array<ngtcp2_vec, 16> vecs;
            std::size_t count = 0;
            std::uint64_t offset = pick->send.acked;
            for (auto& chunk : pick->send.chunks) {
                if (count == vecs.size()) break;
                const std::uint64_t chunk_end = offset + chunk.size();
                if (chunk_end > pick->send.written) {
                    const std::size_t skip = static_cast<std::size_t>(pick->send.written > offset ? pick->send.written - offset : 0);
                    vecs[count++] = {chunk.data() + skip, chunk.size() - skip};
                }
                offset = chunk_end;
            }
            const bool covers_end = offset == pick->send.end;
            std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
            if (pick->fin_queued && covers_end) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
            ngtcp2_ssize datalen = -1;
            const ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, buf, size, &datalen, flags, pick->id,
                                                             vecs.data(), count, ts);
            if (datalen >= 0) {
                pick->send.written += static_cast<std::uint64_t>(datalen);
                if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && pick->send.written == pick->send.end) {
                    pick->fin_written = true;
                }
            }
            if (n == NGTCP2_ERR_WRITE_MORE) continue;
            if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
                pick->send_blocked = true;
                continue;
            }
            if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
                pick->send_reset = true;
                pick->signal.notify();
                continue;
            }
            if (n < 0) {
                on_error(static_cast<int>(n));
                return false;
            }
            nwrite = n;
            return true;
        }
        const ngtcp2_ssize n = ngtcp2_conn_write_pkt(conn, &ps.path, &pi, buf, size, ts);
        if (n < 0) {
            on_error(static_cast<int>(n));
            return false;
        }
        nwrite = n;
        return true;
    }
}

void ConnState::flush() {
    if (closed_with || !conn) return;
    std::array<std::uint8_t, 65536> buf;
    const std::size_t size = std::min(buf.size(), endpoint->config.transport.max_udp_payload);
    for (int packets = 0;; ++packets) {
        if (packets == kMaxPacketsPerFlush) {
            // Let the socket's reader in between bursts.
            schedule_flush();
            break;
        }
        ngtcp2_ssize nwrite = 0;
        if (!write_one(buf.data(), size, nwrite)) return;
        if (nwrite == 0) break;
        send_packet(buf.data(), static_cast<std::size_t>(nwrite));
    }
    ngtcp2_conn_update_pkt_tx_time(conn, now_ns());
    arm_timer();
    publish_stats();
}

void ConnState::arm_timer() {
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn);
    if (expiry == armed_expiry) return;
    armed_expiry = expiry;
    if (expiry == UINT64_MAX) {
        timer.cancel();
        return;
    }
    const ngtcp2_tstamp now = now_ns();
    timer.expires_after(std::chrono::nanoseconds(expiry > now ? expiry - now : 0));
    timer.async_wait([weak = weak_from_this()](std::error_code ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->on_timer();
    });
}

void ConnState::on_timer() {
    if (closed_with) return;
    armed_expiry = UINT64_MAX;
    const int rv = ngtcp2_conn_handle_expiry(conn, now_ns());
    if (rv != 0) {
        on_error(rv);
        return;
    }
    flush();
}

void ConnState::publish_stats() {
    ConnectionStats stats;
    if (conn && !closed_with) {
        ngtcp2_conn_stat cs;
        ngtcp2_conn_get_conn_stat(conn, &cs);
        const ngtcp2_path* p = ngtcp2_conn_get_path(conn);
        PathStats direct;
        direct.local = from_sockaddr(p->local);
        direct.remote = from_sockaddr(p->remote);
        direct.rtt = std::chrono::nanoseconds(cs.smoothed_rtt);
        direct.packets_sent = packets_sent;
        direct.packets_lost = packets_lost;
        stats.paths.push_back(direct);
        stats.selected = 0;
    }
    std::lock_guard lock(snapshot_mutex);
    snapshot = std::move(stats);
    snapshot_close = closed_with;
}

void ConnState::compute_max_datagram() {
    const ngtcp2_transport_params* remote_params = ngtcp2_conn_get_remote_transport_params(conn);
    if (!remote_params || remote_params->max_datagram_frame_size == 0) {
        datagrams_supported = false;
        max_datagram = 0;
        return;
    }
    datagrams_supported = true;
    // A short header: 1 byte, the peer's connection id, up to 4 bytes of
    // packet number and the AEAD tag; then the frame's type and length.
    const ngtcp2_cid* dcid = ngtcp2_conn_get_dcid(conn);
    const std::size_t udp = std::min<std::size_t>(endpoint->config.transport.max_udp_payload,
                                                  remote_params->max_udp_payload_size);
    const std::size_t overhead = 1 + dcid->datalen + 4 + 16 + 1 + varint_length(udp);
    std::size_t by_path = udp > overhead ? udp - overhead : 0;
    const std::uint64_t frame = remote_params->max_datagram_frame_size;
    std::size_t by_frame = 0;
    if (frame > 1 + 8) {
        by_frame = static_cast<std::size_t>(frame - 1 - varint_length(frame));
    }
    max_datagram = std::min(by_path, by_frame);
}

std::shared_ptr<StreamState> ConnState::add_stream(std::int64_t id) {
    auto stream = std::make_shared<StreamState>(id, strand);
    streams[id] = stream;
    return stream;
}

void ConnState::extend_credit(StreamState& stream, std::size_t consumed) {
    if (consumed == 0 || closed_with) return;
    if (!stream.closed) ngtcp2_conn_extend_max_stream_offset(conn, stream.id, consumed);
    ngtcp2_conn_extend_max_offset(conn, consumed);
    schedule_flush();
}

void ConnState::drop_stream_handle_send(const std::shared_ptr<StreamState>& stream) {
    if (closed_with || stream->closed) return;
    if (!stream->fin_queued && !stream->send_reset && !stream->stop_code) {
        stream->fin_queued = true;
        schedule_flush();
    }
}

void ConnState::drop_stream_handle_recv(const std::shared_ptr<StreamState>& stream) {
    if (closed_with || stream->closed) return;
    if (!stream->fin_received && !stream->reset_code && !stream->recv_stopped) {
        stream->recv_stopped = true;
        ngtcp2_conn_shutdown_stream_read(conn, stream->id, 0);
        schedule_flush();
    }
    // Unread bytes will never be read: return their credit.
    const std::size_t unread = stream->recv.size() - stream->recv_head;
    stream->recv.clear();
    stream->recv_head = 0;
    extend_credit(*stream, unread);
}

void ConnState::release_window(StreamState& stream) {
    if (stream.window_released) return;
    stream.window_released = true;
    unacked_bytes -= std::min(unacked_bytes, stream.send.buffered());
}

ConnKeeper::~ConnKeeper() {
    auto s = state;
    asio::post(s->strand, [s] {
        s->close_local({ConnectionError::Kind::LocallyClosed, 0, {}}, true);
    });
}

}  // namespace tolvenar::p2p::detail
