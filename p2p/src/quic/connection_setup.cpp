// A QUIC connection's setup: the ngtcp2 callbacks, transport settings and
// TLS session of each new connection.
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sodium.h>

#include <charconv>
#include <cstring>
#include <string_view>

#include "quic/internal.h"

namespace tolvenar::p2p::detail {

namespace {

// One length for the id each side picks for itself, client and server alike; it stays within the
// 20 bytes QUIC version 1 allows for a connection id.
constexpr std::size_t SCID_LENGTH = 16;

// ngtcp2 hands back as user_data the `this` that init_client and init_server gave it, so this cast
// is valid only for callbacks of connections created there.
ConnState* state_of(void* user_data) { return static_cast<ConnState*>(user_data); }

void fill_random(std::uint8_t* dest, std::size_t size) {
    gnutls_rnd(GNUTLS_RND_RANDOM, dest, size);
}

void rand_cb(std::uint8_t* dest, std::size_t size, const ngtcp2_rand_ctx*) { fill_random(dest, size); }

// ngtcp2 asks here for a further id the peer may address us by. It has to be registered before the
// peer learns it, or packets carrying it would find no connection. shared_from_this() requires
// that a shared_ptr already owns the ConnState.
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
    // The entry is erased only if it still points to this connection, so an id that meanwhile
    // belongs to another connection keeps working.
    if (it != self->endpoint->by_cid.end() && it->second.get() == self) self->endpoint->by_cid.erase(it);
    std::erase(self->cids, key);
    return 0;
}

int recv_crypto_data_cb(ngtcp2_conn* conn, ngtcp2_crypto_level level, std::uint64_t offset,
                        const std::uint8_t* data, std::size_t size, void* user_data) {
    // The call below drives the GnuTLS handshake, which in turn runs verify_cb and
    // client_hello_hook, so both run with tls_mutex held.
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
    // verify_cb sets key_seen only after it has stored the peer's key. Returning a callback
    // failure makes ngtcp2 give up the connection, so handshake_done is never set for a peer
    // without a key.
    if (!self->key_seen) return NGTCP2_ERR_CALLBACK_FAILURE;  // no usable peer key
    if (self->alpn.empty()) return NGTCP2_ERR_CALLBACK_FAILURE;  // the server answered none
    // The state and the datagram limit are settled before anyone is woken, so a waiter that runs
    // next finds them complete.
    self->handshake_done = true;
    self->compute_max_datagram();
    self->signal.notify();
    if (self->race) self->race->notify();
    // accepted_queued lets a server connection leave the handshaking count once only, and the
    // check against zero keeps that count from wrapping. With to_accept_queue unset the slot is
    // still freed, but accept() is not offered the connection.
    if (self->server && !self->accepted_queued) {
        self->accepted_queued = true;
        if (self->endpoint->handshaking > 0) --self->endpoint->handshaking;
        if (self->to_accept_queue) {
            self->endpoint->accept_queue.push_back(self->shared_from_this());
            self->endpoint->signal.notify();
        }
    }
    return 0;
}

int stream_open_cb(ngtcp2_conn*, std::int64_t stream_id, void* user_data) {
    ConnState* self = state_of(user_data);
    auto stream = self->add_stream(stream_id);
    // Bit 0x2 of a QUIC stream id marks a one-way stream: id 5 (binary 101) is two-way, id 2
    // (binary 10) is one-way. This callback reports streams the peer opened, so a one-way stream
    // here can only be read, hence has_send = false below.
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
    // Set before the lookup, because even data that is thrown away arrived in a packet that needs
    // acknowledging.
    self->stream_data_unacked = true;
    auto it = self->streams.find(stream_id);
    if (it == self->streams.end() || it->second->recv_stopped) {
        // Nobody will read it: give the credit straight back.
        ngtcp2_conn_extend_max_stream_offset(conn, stream_id, size);
        // The connection window is shared by all streams; credit held back for a discarded stream
        // would shrink the room of the others for good.
        ngtcp2_conn_extend_max_offset(conn, size);
        return 0;
    }
    StreamState& stream = *it->second;
    // Bytes before recv_head are already read. They are cut off only once they make up at least
    // half the buffer, so the cost of moving the rest stays small per byte: with 1000 bytes held,
    // a head of 400 stays, while a head of 500 is erased and reset to 0.
    if (stream.recv_head > 0 && stream.recv_head * 2 >= stream.recv.size()) {
        stream.recv.erase(stream.recv.begin(), stream.recv.begin() + static_cast<std::ptrdiff_t>(stream.recv_head));
        stream.recv_head = 0;
    }
    stream.recv.insert(stream.recv.end(), data, data + size);
    // The end of a stream may come with no bytes at all; the insert then adds nothing and only the
    // flag changes.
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
    // ngtcp2 resends from these buffers, so a chunk must live until its last byte is acknowledged.
    // With chunks of 1000 and 500 bytes and `upto` at 1200, the first is dropped and acked becomes
    // 1000; the second would end at 1500 and stays.
    while (!stream.send.chunks.empty() && stream.send.acked + stream.send.chunks.front().size() <= upto) {
        const std::size_t size = stream.send.chunks.front().size();
        stream.send.acked += size;
        // Once the stream's window has been released, its chunks no longer count in unacked_bytes
        // and must not be subtracted again. The min stops the unsigned total at zero.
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
    // This copy keeps the stream alive after the erase below, for the weak entry and the last
    // notify.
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
    // Only the code is recorded; the stream stays in the map until stream_close_cb takes it out.
    it->second->reset_code = code;
    it->second->signal.notify();
    return 0;
}

// Serves both two-way and one-way streams. The new limit is not stored, only the waiters are
// woken, so they have to try again to learn whether a stream can be opened.
int extend_max_streams_cb(ngtcp2_conn*, std::uint64_t, void* user_data) {
    state_of(user_data)->signal.notify();
    return 0;
}

int extend_max_stream_data_cb(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, void* user_data, void*) {
    ConnState* self = state_of(user_data);
    auto it = self->streams.find(stream_id);
    // The peer has raised this stream's window, so it may be tried for sending again.
    if (it != self->streams.end()) it->second->send_blocked = false;
    return 0;
}

int recv_datagram_cb(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t size, void* user_data) {
    ConnState* self = state_of(user_data);
    // Counted ahead of every exit, since a datagram that the tap takes or that is dropped for size
    // still arrived in a packet to acknowledge.
    ++self->datagrams_unacked;
    if (self->datagram_tap) {
        const TapScope scope(*self->endpoint);
        // A tap that returns true has consumed the datagram, which then never reaches the receive
        // buffer; on false it is queued like any other.
        if (self->datagram_tap({data, size})) return 0;
    }
    const std::size_t limit = self->endpoint->config.transport.datagram_receive_buffer;
    // A datagram larger than the whole buffer would push out everything and still not fit. With it
    // gone, the loop below is sure to end with room: at a limit of 3000 with two of 1400 held, a
    // new one of 1000 drops one and leaves 2400.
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
    // A client sets expected_key in init_client and so accepts that one key alone. init_server
    // sets none, so there a peer with any readable key passes, and remote_key tells who it is.
    // sodium_memcmp takes the same time wherever the keys differ.
    if (self->expected_key && sodium_memcmp(key->data(), self->expected_key->data(), 32) != 0) {
        return GNUTLS_E_CERTIFICATE_ERROR;
    }
    self->remote_key = *key;
    self->key_seen = true;
    return 0;
}

// The server picks the protocol identifier from the whole offer itself
// before GnuTLS reads the ClientHello.
int client_hello_hook(gnutls_session_t session, unsigned, unsigned, unsigned incoming, const gnutls_datum_t* msg) {
    if (!incoming || !msg) return 0;
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    ConnState* self = state_of(ref->user_data);
    // A second ClientHello (after a retry request) repeats the first offer.
    if (self->alpn_installed) return 0;
    const auto& config = self->endpoint->config;
    // An error goes back to GnuTLS and ends the handshake. alpn_installed is set only on success.
    const int rv = install_server_alpn(session, {msg->data, msg->size}, config.alpns, config.precedence);
    if (rv == 0) self->alpn_installed = true;
    return rv;
}

int path_validation_cb(ngtcp2_conn*, std::uint32_t, const ngtcp2_path*, ngtcp2_path_validation_result result,
                       void* user_data) {
    // Every result other than success, an aborted validation included, is passed on as false.
    state_of(user_data)->on_path_validation(result == NGTCP2_PATH_VALIDATION_RESULT_SUCCESS);
    return 0;
}

// The ngtcp2 crypto helpers know only the conn_ref stored in the GnuTLS session and reach the
// connection through this function.
ngtcp2_conn* get_conn_cb(ngtcp2_crypto_conn_ref* ref) { return state_of(ref->user_data)->conn; }

// Reads the decimal number after `key` in a qlog event; false if absent.
bool qlog_number(std::string_view text, std::string_view key, std::uint64_t& value) {
    const auto at = text.find(key);
    if (at == std::string_view::npos) return false;
    const char* first = text.data() + at + key.size();
    // from_chars stops at the first character that is not a digit and needs no terminator: for the
    // key "stream_id": followed by 4, and a comma, it yields 4. A missing, quoted or overflowing
    // number gives false.
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    return ec == std::errc() && end != first;
}

// Handles one STOP_SENDING, looking among the open streams first and then among the closed ones
// whose handles still live. The first code stands; a repeated frame changes nothing and wakes
// nobody. The window is released at once, so writers of other streams need not wait for bytes the
// peer no longer wants.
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

// The name of a qlog event: ngtcp2 writes it right after the time, so only
// the head is searched; an event is written for every packet.
std::string_view qlog_event_name(std::string_view event) {
    static constexpr std::string_view NAME = "\"name\":\"";
    const std::string_view head = event.substr(0, 64);
    const auto at = head.find(NAME);
    if (at == std::string_view::npos) return {};
    const auto first = at + NAME.size();
    // The closing quote is sought in the whole event, so a name that starts within the head may
    // end beyond it. An event that begins {"time":12,"name":"recovery:packet_lost", gives
    // recovery:packet_lost.
    const auto end = event.find('"', first);
    if (end == std::string_view::npos) return {};
    return event.substr(first, end - first);
}

// ngtcp2 0.12 has no callback for lost packets, for the peer's
// STOP_SENDING (it answers that with a reset on its own) nor for a packet
// read; its qlog events name all three, so they are read from there.
void qlog_cb(void* user_data, std::uint32_t, const void* data, std::size_t size) {
    ConnState& self = *state_of(user_data);
    const std::string_view text(static_cast<const char*>(data), size);
    const std::string_view name = qlog_event_name(text);
    if (name == "recovery:packet_lost") {
        ++self.packets_lost;
        return;
    }
    if (name != "transport:packet_received") return;
    // Only a packet the peer sent counts: our own keep-alive says nothing
    // about whether the peer is still there.
    self.last_heard.store(now_ns(), std::memory_order_relaxed);
    static constexpr std::string_view STOP_SENDING_FRAME = "{\"frame_type\":\"stop_sending\",";
    // One packet can carry several such frames, one per stream, so the search goes on behind each
    // match.
    for (auto at = text.find(STOP_SENDING_FRAME); at != std::string_view::npos;
         at = text.find(STOP_SENDING_FRAME, at + 1)) {
        // Cutting at the first closing brace keeps both numbers from the same frame: with
        // "stream_id":4,"error_code":7} the call below gets 4 and 7. Without a brace the cut runs
        // to the end of the text.
        const std::string_view frame = text.substr(at, text.find('}', at) - at);
        std::uint64_t stream_id = 0, code = 0;
        if (qlog_number(frame, "\"stream_id\":", stream_id) && qlog_number(frame, "\"error_code\":", code)) {
            note_peer_stop(self, static_cast<std::int64_t>(stream_id), code);
        }
    }
}

// Fills the table for one role: only a client starts the handshake and can be sent a Retry, and
// only a server derives its first keys from a client's Initial. Entries left out stay null, which
// ngtcp2 takes as an optional callback not wanted.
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
    cb.path_validation = path_validation_cb;
    return cb;
}

ngtcp2_settings make_settings(const TransportSettings& t, const ngtcp2_cid& odcid) {
    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    // ngtcp2 measures from this value, so every later timestamp given to the connection must come
    // from the same clock, now_ns().
    settings.initial_ts = now_ns();
    settings.cc_algo = NGTCP2_CC_ALGO_CUBIC;
    settings.max_tx_udp_payload_size = t.max_udp_payload;
    // The payload size is fixed up front, so that full-size datagrams pass at
    // once; probing for a larger one would only add lost probes.
    settings.no_tx_udp_payload_size_shaping = 1;
    settings.no_pmtud = 1;
    // The idle timeout also bounds the handshake. The count is in milliseconds and ngtcp2 works in
    // nanoseconds: 30000 becomes 30,000,000,000.
    settings.handshake_timeout = static_cast<ngtcp2_duration>(t.max_idle_timeout.count()) * NGTCP2_MILLISECONDS;
    // These two are ceilings up to which ngtcp2 may grow the windows announced in make_params. The
    // larger value wins, so a ceiling never lies below its starting window: a 1 MiB stream window
    // may grow to 6 MiB, one of 8 MiB stays at 8.
    settings.max_stream_window = std::max<std::uint64_t>(t.stream_receive_window, 6 * 1024 * 1024);
    settings.max_window = std::max<std::uint64_t>(t.receive_window, 24 * 1024 * 1024);
    settings.qlog.odcid = odcid;
    settings.qlog.write = qlog_cb;
    // Until a sample comes the loss timer counts from the initial RTT: with
    // the 333 ms default a lost first Initial would wait a second for its
    // resend.
    settings.initial_rtt = 50 * NGTCP2_MILLISECONDS;
    return settings;
}

// What this side announces to the peer: how much it may send before more credit comes, and how
// many streams it may open. stream_close_cb later raises the stream limits one by one. A
// max_datagram_frame_size of zero tells the peer not to send datagrams.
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
    params.max_udp_payload_size = receive_slot_size(t);
    return params;
}


}  // namespace

// `ep` is empty after the move, so the strand is read from the member; this needs endpoint
// declared ahead of strand in the class. last_heard starts at the present, so a new connection
// does not look like one long silent.
ConnState::ConnState(std::shared_ptr<EndpointCore> ep, bool is_server)
    : endpoint(std::move(ep)),
      strand(endpoint->strand),
      server(is_server),
      signal(strand),
      timer(strand),
      direct_timer(strand),
      last_heard(now_ns()) {}

// The connection goes first because it refers to the session as its TLS handle. Either may be null
// when setup failed halfway.
ConnState::~ConnState() {
    if (conn) ngtcp2_conn_del(conn);
    if (session) gnutls_deinit(session);
}

namespace {

// Needs self.conn to exist already, as the last step ties the session to it. On failure it simply
// returns false and leaves the session to the destructor.
bool setup_tls(ConnState& self, const std::vector<std::string>& alpns) {
    const TlsIdentity& identity = *self.endpoint->identity;
    const unsigned flags = (self.server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA |
                           GNUTLS_ENABLE_RAWPK;
    if (gnutls_init(&self.session, flags) != 0) return false;
    if (gnutls_priority_set(self.session, identity.priority()) != 0) return false;
    const int rv = self.server ? ngtcp2_crypto_gnutls_configure_server_session(self.session)
                               : ngtcp2_crypto_gnutls_configure_client_session(self.session);
    if (rv != 0) return false;
    // GnuTLS keeps the address of conn_ref, and conn_ref that of the ConnState, so the object must
    // stay in place as long as the session lives.
    self.conn_ref.get_conn = get_conn_cb;
    self.conn_ref.user_data = &self;
    gnutls_session_set_ptr(self.session, &self.conn_ref);
    if (gnutls_credentials_set(self.session, GNUTLS_CRD_CERTIFICATE, identity.credentials()) != 0) return false;
    gnutls_session_set_verify_function(self.session, verify_cb);
    // Without this demand a client could stay anonymous, verify_cb would have no key to record,
    // and handshake_completed_cb would refuse the connection.
    if (self.server) gnutls_certificate_server_set_request(self.session, GNUTLS_CERT_REQUIRE);
    // A server ignores `alpns`: its list comes from the endpoint's config, and the choice waits
    // until the client's offer is there. A client must have its offer in place before the
    // handshake starts.
    if (self.server) {
        gnutls_handshake_set_hook_function(self.session, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_PRE,
                                           client_hello_hook);
    } else if (!set_client_alpns(self.session, alpns)) {
        return false;
    }
    ngtcp2_conn_set_tls_native_handle(self.conn, self.session);
    return true;
}

void finish_setup(ConnState& self) {
    const auto& t = self.endpoint->config.transport;
    // An interval of zero leaves keep-alives off, which is ngtcp2's default.
    if (t.keep_alive_interval.count() > 0) {
        ngtcp2_conn_set_keep_alive_timeout(
            self.conn, static_cast<ngtcp2_duration>(t.keep_alive_interval.count()) * NGTCP2_MILLISECONDS);
    }
}

}  // namespace

bool ConnState::init_client(const EndpointAddr& target, const UdpAddress& to, const std::vector<std::string>& alpns) {
    // Has to be set before the handshake runs, since verify_cb compares the server's key with it.
    expected_key = target.id;
    remote = to;
    if (auto route = endpoint->relay_routes.find(to); route != endpoint->relay_routes.end()) relay_route = route->second;
    ngtcp2_cid dcid, scid;
    // The client invents the server's first id. QUIC asks for at least 8 unpredictable bytes here,
    // because the first packet keys are derived from it.
    dcid.datalen = 18;
    fill_random(dcid.data, dcid.datalen);
    scid.datalen = SCID_LENGTH;
    fill_random(scid.data, scid.datalen);
    UdpAddress local = relay_route ? relay_local_address() : endpoint->bound;
    // The addresses are copied into `path`, so `local` may end with this function.
    ngtcp2_path_storage_init(&path, local.data(), static_cast<ngtcp2_socklen>(local.size()),
                             const_cast<sockaddr*>(to.data()), static_cast<ngtcp2_socklen>(to.size()), nullptr);
    const auto callbacks = make_callbacks(false);
    const auto settings = make_settings(endpoint->config.transport, dcid);
    const auto params = make_params(endpoint->config.transport);
    if (ngtcp2_conn_client_new(&conn, &dcid, &scid, &path.path, NGTCP2_PROTO_VER_V1, &callbacks, &settings, &params,
                               nullptr, this) != 0) {
        // Kept null so that the destructor does not delete a connection that was never made.
        conn = nullptr;
        return false;
    }
    if (!setup_tls(*this, alpns)) return false;
    finish_setup(*this);
    const std::string key = cid_key(scid.data, scid.datalen);
    // get_new_connection_id_cb makes only the later ids, so the first is registered by hand. Doing
    // it last means a failed setup leaves no entry behind in the endpoint.
    endpoint->register_cid(key, shared_from_this());
    return true;
}

bool ConnState::init_server(const ngtcp2_pkt_hd& hd, const UdpAddress& from) {
    remote = from;
    if (auto route = endpoint->relay_routes.find(from); route != endpoint->relay_routes.end()) relay_route = route->second;
    ngtcp2_cid scid;
    scid.datalen = SCID_LENGTH;
    fill_random(scid.data, scid.datalen);
    UdpAddress local = endpoint->bound;
    ngtcp2_path_storage_init(&path, local.data(), static_cast<ngtcp2_socklen>(local.size()),
                             const_cast<sockaddr*>(from.data()), static_cast<ngtcp2_socklen>(from.size()), nullptr);
    const auto callbacks = make_callbacks(true);
    const auto settings = make_settings(endpoint->config.transport, hd.dcid);
    auto params = make_params(endpoint->config.transport);
    // The client compares this with the id it first sent to and drops the connection if they
    // differ.
    params.original_dcid = hd.dcid;
    params.stateless_reset_token_present = 1;
    fill_random(params.stateless_reset_token, NGTCP2_STATELESS_RESET_TOKENLEN);
    // The roles of the ids swap: the client's source id becomes our destination, and the fresh
    // scid is what the client uses from now on.
    if (ngtcp2_conn_server_new(&conn, &hd.scid, &scid, &path.path, hd.version, &callbacks, &settings, &params,
                               nullptr, this) != 0) {
        conn = nullptr;
        return false;
    }
    if (!setup_tls(*this, {})) return false;
    finish_setup(*this);
    endpoint->register_cid(cid_key(scid.data, scid.datalen), shared_from_this());
    // Retransmitted Initials still carry the id the client picked.
    endpoint->register_cid(cid_key(hd.dcid.data, hd.dcid.datalen), shared_from_this());
    return true;
}

}  // namespace tolvenar::p2p::detail
