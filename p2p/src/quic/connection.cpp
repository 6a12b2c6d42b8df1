// One QUIC connection driven on its endpoint's strand: reading packets,
// writing them, timers and closing.
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <cstring>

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

// Packets written and sent in one system call before others get a turn.
constexpr std::size_t MAX_PACKETS_PER_FLUSH = 64;
// No wake-up is asked for sooner than this from now. ngtcp2 lets packets
// out up to a millisecond ahead of its pacer, and an acknowledgement may
// wait as long (the peer allows max_ack_delay); otherwise every packet sent
// or received would set the timer to fire almost at once, and the answer the
// application is about to write would not carry the acknowledgement.
constexpr ngtcp2_tstamp TIMER_SLACK = NGTCP2_MILLISECONDS;
// ngtcp2 acknowledges after an eighth of the RTT, on loopback or a LAN
// within microseconds: a member that only hears voice would answer nearly
// every datagram, and the host would read as many acknowledgements as it
// relays copies. Datagrams alone are acknowledged after this many, or this
// long, well inside the 25 ms max_ack_delay we advertise; stream data keeps
// ngtcp2's pace.
constexpr std::size_t ACK_AFTER_DATAGRAMS = 10;
constexpr ngtcp2_tstamp ACK_SPACING = 20 * NGTCP2_MILLISECONDS;

std::size_t varint_length(std::uint64_t value) {
    return value < 64 ? 1 : value < 16384 ? 2 : value < 1073741824 ? 4 : 8;
}

}  // namespace

UdpAddress from_sockaddr(const ngtcp2_addr& addr) {
    UdpAddress ep;
    std::memcpy(ep.data(), addr.addr, std::min<std::size_t>(addr.addrlen, sizeof(sockaddr_in6)));
    ep.resize(addr.addrlen);
    return ep;
}

void ConnState::on_packet(const std::uint8_t* data, std::size_t size, const UdpAddress& from) {
    if (closed_with) {
        // While closing, answer the peer's packets with our close again.
        if (!close_packet.empty()) send_packet(close_packet.data(), close_packet.size(), close_to);
        return;
    }
    ngtcp2_path packet_path = path.path;
    UdpAddress local;
    if (!server) {
        // A client's relayed and direct paths differ in their local half too.
        local = relayed(from) ? relay_local_address() : endpoint->bound;
        packet_path.local.addr = local.data();
        packet_path.local.addrlen = static_cast<ngtcp2_socklen>(local.size());
    }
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
        if (why.kind == ConnectionError::Kind::TransportError && why.code == NGTCP2_CONNECTION_REFUSED) {
            why.kind = ConnectionError::Kind::Refused;
        }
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
    write_close(cc);
    finish_closed(std::move(why));
}

void ConnState::close_local(ConnectionError why, bool send_close, bool transport) {
    if (closed_with) return;
    if (send_close && conn) {
        ngtcp2_connection_close_error cc;
        const auto* reason = reinterpret_cast<const std::uint8_t*>(why.reason.data());
        if (transport) {
            ngtcp2_connection_close_error_set_transport_error(&cc, why.code, reason, why.reason.size());
        } else {
            ngtcp2_connection_close_error_set_application_error(&cc, why.code, reason, why.reason.size());
        }
        write_close(cc);
    }
    finish_closed(std::move(why));
}

void ConnState::write_close(const ngtcp2_connection_close_error& cc) {
    std::uint8_t buf[1500];
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, buf, sizeof buf, &cc, now_ns());
    if (n <= 0) return;
    // Kept to answer the peer's further packets while closing.
    close_packet.assign(buf, buf + n);
    close_to = destination(ps.path);
    send_packet(buf, static_cast<std::size_t>(n), close_to);
}

void ConnState::finish_closed(ConnectionError why) {
    if (closed_with) return;
    closed_with = std::move(why);
    closed_flag = true;
    // A tap may hold other connections (a relay's targets) that hold this.
    const auto tap = std::move(datagram_tap);
    datagram_tap = nullptr;
    if (server && !accepted_queued && endpoint->handshaking > 0) --endpoint->handshaking;
    for (auto& [id, stream] : streams) stream->signal.notify();
    for (auto& stream : incoming_bidi) stream->signal.notify();
    for (auto& stream : incoming_uni) stream->signal.notify();
    signal.notify();
    if (race) race->notify();
    direct_timer.cancel();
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

UdpAddress ConnState::destination(const ngtcp2_path& written) const {
    if (written.remote.addrlen == 0) return remote;
    return from_sockaddr(written.remote);
}

void ConnState::send_packet(const std::uint8_t* data, std::size_t size, const UdpAddress& to) {
    // A made-up relay address stands for a peer at a relay.
    if (const RelayRoute* route = route_to(to)) {
        // Like UDP, a packet the relay connection cannot take is lost.
        auto relay = endpoint->relays.find(route->url);
        if (relay != endpoint->relays.end()) relay->second->send(route->peer, {data, size});
        ++packets_sent;
        return;
    }
    endpoint->send_one(data, size, to);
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

bool ConnState::write_one(std::uint8_t* buf, std::size_t size, ngtcp2_path_storage& ps, ngtcp2_ssize& nwrite) {
    ngtcp2_pkt_info pi{};
    const ngtcp2_tstamp ts = now_ns();
    for (;;) {
        if (handshake_done && !datagrams_out.empty()) {
            const std::vector<std::uint8_t>& front = *datagrams_out.front();
            ngtcp2_vec vec{const_cast<std::uint8_t*>(front.data()), front.size()};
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

bool ConnState::has_output() const {
    if (handshake_done && !datagrams_out.empty()) return true;
    for (const auto& [id, stream] : streams) {
        const StreamState& s = *stream;
        if (!s.has_send || s.send_blocked || s.send_reset || s.stop_code || s.fin_written) continue;
        if (s.send.written < s.send.end || s.fin_queued) return true;
    }
    return false;
}

void ConnState::after_packets() {
    if (closed_with || !conn) return;
    // The read that completed the handshake sends its last flight (the
    // client's Finished, the server's HANDSHAKE_DONE) before anything else
    // runs: ngtcp2's expiry does not count it, so it would wait for the
    // connection's next timer, and the peer's handshake with it.
    if (handshake_done && !handshake_answered) {
        handshake_answered = true;
        flush();
        return;
    }
    // What must go now (the handshake, an acknowledgement due at once, data
    // the peer's acknowledgement or credit let through) goes after the
    // handlers these packets woke; an acknowledgement that may wait waits
    // for the answer the application is about to write, or for its timer.
    if (!handshake_done || has_output() || std::max(ngtcp2_conn_get_expiry(conn), earliest_quiet_write()) <= now_ns()) {
        schedule_flush();
    } else {
        arm_timer();
    }
}

void ConnState::flush() { write_and_send(endpoint->batch, true); }

void ConnState::flush_into(PacketBatch& batch) { write_and_send(batch, false); }

void ConnState::queue_datagram(SharedDatagram datagram) {
    const std::size_t limit = endpoint->config.transport.datagram_send_buffer;
    const std::size_t size = datagram->size();
    // A full buffer drops the oldest datagram, as media wants.
    while (!datagrams_out.empty() && datagrams_out_bytes + size > limit) {
        datagrams_out_bytes -= datagrams_out.front()->size();
        datagrams_out.pop_front();
    }
    if (size > limit) return;
    datagrams_out_bytes += size;
    datagrams_out.push_back(std::move(datagram));
}

void ConnState::write_and_send(PacketBatch& batch, bool own_batch) {
    if (closed_with || !conn) return;
    ngtcp2_tstamp ts = now_ns();
    if (ngtcp2_conn_get_expiry(conn) <= ts) {
        const int rv = ngtcp2_conn_handle_expiry(conn, ts);
        if (rv != 0) {
            on_error(rv);
            return;
        }
    }
    if (endpoint->send_blocked) {
        // The socket's buffer is full: write nothing more until it drains.
        if (!waiting_to_send) {
            waiting_to_send = true;
            endpoint->waiting_to_send.push_back(weak_from_this());
        }
        return;
    }
    const std::size_t size = std::min<std::size_t>(endpoint->config.transport.max_udp_payload, 65527);
    // As many packets as the congestion controller lets out at once.
    const std::size_t quantum = ngtcp2_conn_get_send_quantum(conn) / std::max<std::size_t>(size, 1);
    const std::size_t limit = std::clamp<std::size_t>(quantum, 1, MAX_PACKETS_PER_FLUSH);
    if (own_batch) batch.clear();
    std::size_t packets = 0;
    bool alive = write_packets(batch, size, limit, packets);
    if (alive) {
        pace();
        if (packets < limit) {
            // Everything that may go is written. The pacer's next slot, a
            // moment away, only matters to more data: let it lapse now
            // rather than wake for it (and write what else fell due).
            const int rv = ngtcp2_conn_handle_expiry(conn, now_ns());
            if (rv != 0) {
                endpoint->send_batch(batch);
                on_error(rv);
                return;
            }
            alive = write_packets(batch, size, limit, packets);
            if (alive) pace();
        }
    }
    if (own_batch) endpoint->send_batch(batch);
    if (packets > 0) {
        last_write = now_ns();
        datagrams_unacked = 0;
        stream_data_unacked = false;
    }
    if (!alive) return;
    // More may be waiting: let the socket's reader in first.
    if (packets == limit) schedule_flush();
    arm_timer();
    publish_stats();
}

void ConnState::pace() {
    // The handshake's flights leave unpaced. Before an RTT sample the pacer
    // spaces packets by the initial RTT, and a peer that answers sooner
    // would find the last flight (the client's Finished) held for the
    // pacer's timer instead of leaving with the read that completed it.
    if (handshake_done) ngtcp2_conn_update_pkt_tx_time(conn, now_ns());
}

bool ConnState::write_packets(PacketBatch& batch, std::size_t size, std::size_t limit, std::size_t& packets) {
    for (; packets < limit; ++packets) {
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_ssize nwrite = 0;
        std::uint8_t* room = batch.room(size);
        if (!write_one(room, size, ps, nwrite)) return false;
        if (nwrite == 0) break;
        const UdpAddress to = destination(ps.path);
        ++packets_sent;
        if (const RelayRoute* route = route_to(to)) {
            // Like UDP, a packet the relay connection cannot take is lost.
            auto relay = endpoint->relays.find(route->url);
            if (relay != endpoint->relays.end()) {
                relay->second->send(route->peer, {room, static_cast<std::size_t>(nwrite)});
            }
            continue;
        }
        batch.add(static_cast<std::size_t>(nwrite), to);
    }
    return true;
}

void ConnState::arm_timer() {
    if (closed_with || !conn) return;
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn);
    if (expiry == UINT64_MAX) return;
    const ngtcp2_tstamp at = std::max({expiry, now_ns() + TIMER_SLACK, earliest_quiet_write()});
    // A pending wake-up at or before this one stands: it finds what is due
    // then and arms the next. Moving it costs a system call.
    if (at >= armed_expiry) return;
    armed_expiry = at;
    timer.expires_at(asio::steady_timer::time_point(std::chrono::nanoseconds(at)));
    timer.async_wait([weak = weak_from_this(), at](std::error_code ec) {
        if (ec) return;
        auto self = weak.lock();
        if (self && self->armed_expiry == at) self->on_timer();
    });
}

ngtcp2_tstamp ConnState::earliest_quiet_write() const {
    const ngtcp2_tstamp now = now_ns();
    // Stream data of ours in flight keeps every write prompt: an
    // acknowledgement that shows a loss wants its resend at once.
    if (!handshake_done || stream_data_unacked || unacked_bytes > 0 || datagrams_unacked >= ACK_AFTER_DATAGRAMS ||
        has_output()) {
        return now;
    }
    return std::max(now, last_write + ACK_SPACING);
}

void ConnState::on_timer() {
    if (closed_with) return;
    armed_expiry = UINT64_MAX;
    flush();
}

void ConnState::publish_stats() {
    std::optional<PathStats> path_stats;
    if (conn && !closed_with) {
        ngtcp2_conn_stat cs;
        ngtcp2_conn_get_conn_stat(conn, &cs);
        const ngtcp2_path* p = ngtcp2_conn_get_path(conn);
        PathStats& direct = path_stats.emplace();
        direct.remote = from_sockaddr(p->remote);
        direct.relayed = relayed(direct.remote);
        // A relayed path's local address is made up; the socket's is the one
        // worth showing.
        direct.local = direct.relayed ? endpoint->bound : from_sockaddr(p->local);
        direct.rtt = std::chrono::nanoseconds(cs.smoothed_rtt);
        direct.packets_sent = packets_sent;
        direct.packets_lost = packets_lost;
    }
    // Done on every flush: the snapshot's storage is reused.
    std::lock_guard lock(snapshot_mutex);
    if (path_stats) {
        snapshot.paths.resize(1);
        snapshot.paths[0] = *path_stats;
        snapshot.selected = 0;
    } else {
        snapshot.paths.clear();
        snapshot.selected.reset();
    }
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
