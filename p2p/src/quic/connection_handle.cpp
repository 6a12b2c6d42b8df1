// The Connection handle: streams, datagrams, exporter, statistics, close.
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

#include <gnutls/gnutls.h>

#include "quic/internal.h"

namespace tolvenar::p2p {

using detail::ConnKeeper;
using detail::ConnState;
using detail::PacketBatch;

namespace {

// Tells a wait the caller cancelled apart from a real close: Signal::wait() returned false, but
// closed_with is still unset and the connection goes on.
ConnectionError cancelled() { return {ConnectionError::Kind::Cancelled, 0, {}}; }

}  // namespace

// The keeper's lifetime is the connection's: when its last holder lets go, ~ConnKeeper posts a
// close with code 0. Operations below copy the keeper for that reason, so work in progress does
// not have the connection closed under it.
Connection::Connection(std::shared_ptr<ConnKeeper> keeper) : m_keeper(std::move(keeper)) {}

EndpointId Connection::remote_id() const { return m_keeper->state->remote_key; }

// The reference points into the shared state, so it must not be used after the last holder of that
// state is gone.
const std::string& Connection::alpn() const { return m_keeper->state->alpn; }

namespace {

enum class StreamKind : std::uint8_t { Bidirectional, Unidirectional };

using Opened = Result<std::shared_ptr<detail::StreamState>, ConnectionError>;

// Opens a stream of ours, waiting on the strand while the peer's limit is reached.
asio::awaitable<Opened> open_stream(std::shared_ptr<ConnKeeper> keeper, StreamKind kind) {
    ConnState& c = *keeper->state;
    for (;;) {
        // Checked again after every wake-up, because finish_closed() notifies the same signal and
        // ngtcp2 must not be asked for a stream once the connection is closed.
        if (c.closed_with) co_return fail(*c.closed_with);
        std::int64_t id = -1;
        const int rv = kind == StreamKind::Bidirectional ? ngtcp2_conn_open_bidi_stream(c.conn, &id, nullptr)
                                                         : ngtcp2_conn_open_uni_stream(c.conn, &id, nullptr);
        if (rv == 0) {
            auto stream = c.add_stream(id);
            // We only write on a unidirectional stream we opened, so it has no receiving half.
            if (kind == StreamKind::Unidirectional) stream->has_recv = false;
            co_return stream;
        }
        // Only the peer's stream limit can lift with time; other errors would come back on each
        // retry, so they end the call.
        if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) {
            co_return fail(ConnectionError{ConnectionError::Kind::LocalTransportError, 0, ngtcp2_strerror(rv)});
        }
        // A notify wakes whoever waits at that moment and is not remembered. That works because
        // the attempt above and this wait run on the strand with no suspension between them. A
        // waiter that finds the limit still reached just goes round again.
        const bool woken = co_await c.signal.wait();
        if (!woken) co_return fail(cancelled());
    }
}

}  // namespace

asio::awaitable<Result<BiStream, ConnectionError>> Connection::open_bi() {
    using R = Result<BiStream, ConnectionError>;
    auto keeper = m_keeper;
    return detail::on_strand<R>(keeper->state->strand, [keeper]() -> asio::awaitable<R> {
        auto stream = co_await open_stream(keeper, StreamKind::Bidirectional);
        if (!stream) co_return fail(stream.release_error());
        // Both halves share one StreamState, and each is given the keeper.
        co_return BiStream{QuicSendStream(keeper, *stream), QuicRecvStream(keeper, *stream)};
    });
}

asio::awaitable<Result<QuicSendStream, ConnectionError>> Connection::open_uni() {
    using R = Result<QuicSendStream, ConnectionError>;
    auto keeper = m_keeper;
    return detail::on_strand<R>(keeper->state->strand, [keeper]() -> asio::awaitable<R> {
        auto stream = co_await open_stream(keeper, StreamKind::Unidirectional);
        if (!stream) co_return fail(stream.release_error());
        co_return QuicSendStream(keeper, stream.release_value());
    });
}

asio::awaitable<Result<BiStream, ConnectionError>> Connection::accept_bi() {
    using R = Result<BiStream, ConnectionError>;
    auto keeper = m_keeper;
    return detail::on_strand<R>(keeper->state->strand, [keeper]() -> asio::awaitable<R> {
        ConnState& c = *keeper->state;
        for (;;) {
            // The queue is looked at before closed_with, so streams that arrived before a close
            // are still handed out; the error comes only once the queue is empty.
            if (!c.incoming_bidi.empty()) {
                auto stream = c.incoming_bidi.front();
                c.incoming_bidi.pop_front();
                co_return BiStream{QuicSendStream(keeper, stream), QuicRecvStream(keeper, stream)};
            }
            if (c.closed_with) co_return fail(*c.closed_with);
            const bool woken = co_await c.signal.wait();
            if (!woken) co_return fail(cancelled());
        }
    });
}

asio::awaitable<Result<QuicRecvStream, ConnectionError>> Connection::accept_uni() {
    using R = Result<QuicRecvStream, ConnectionError>;
    auto keeper = m_keeper;
    return detail::on_strand<R>(keeper->state->strand, [keeper]() -> asio::awaitable<R> {
        ConnState& c = *keeper->state;
        for (;;) {
            if (!c.incoming_uni.empty()) {
                auto stream = c.incoming_uni.front();
                c.incoming_uni.pop_front();
                // The peer opened this stream to send on, so the caller gets only a receiving
                // half.
                co_return QuicRecvStream(keeper, stream);
            }
            if (c.closed_with) co_return fail(*c.closed_with);
            const bool woken = co_await c.signal.wait();
            if (!woken) co_return fail(cancelled());
        }
    });
}

Result<void, DatagramError> Connection::send_datagram(std::span<const std::uint8_t> bytes) {
    ConnState& c = *m_keeper->state;
    // These checks run on the caller's thread, so they read closed_flag rather than closed_with,
    // which the strand changes. The connection may still close before the posted handler runs,
    // which is why that handler checks again.
    if (c.closed_flag) return fail(DatagramError::ConnectionLost);
    if (!c.datagrams_supported) return fail(DatagramError::UnsupportedByPeer);
    if (bytes.size() > c.max_datagram) return fail(DatagramError::TooLarge);
    auto copy = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    // Counts handlers not yet run, so that a burst is flushed once. Three calls made before the
    // strand gets a turn bring it to 3; the handlers take it to 2, 1 and 0, and only the third
    // flushes, letting small datagrams share packets.
    ++c.datagram_posts;
    asio::post(c.strand, [keeper = m_keeper, copy = std::move(copy)]() mutable {
        ConnState& s = *keeper->state;
        const bool last = --s.datagram_posts == 0;
        if (s.closed_with) return;
        s.queue_datagram(std::move(copy));
        // The last of a burst writes them all, without waiting another turn.
        if (last && !s.flush_posted && !s.datagrams_out.empty()) s.flush();
    });
    // Success means handed over, not sent: a close or a full send buffer can still drop the
    // datagram without a report.
    return {};
}

void Connection::send_datagram_to_each(std::span<const Connection> connections,
                                       std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    if (!bytes) return;
    // The connections that take it from outside their endpoint's turn,
    // grouped by endpoint in the order given. From the endpoint's own turn
    // (a tap) every copy shares the one buffer and leaves with the rest of
    // what that turn sends, with nothing allocated per copy.
    std::vector<std::vector<std::shared_ptr<ConnKeeper>>> groups;
    for (const Connection& connection : connections) {
        const ConnState& c = *connection.m_keeper->state;
        // Connections that cannot take the datagram are passed over silently, where
        // send_datagram() would return an error.
        if (c.closed_flag || !c.datagrams_supported || bytes->size() > c.max_datagram) continue;
        if (detail::TapScope::inside(*c.endpoint)) {
            c.endpoint->hold_datagram(connection.m_keeper->state, bytes);
            continue;
        }
        // Connections A1, B1, A2 on endpoints A and B become the groups {A1, A2} and {B1}, so two
        // posts and two batches. A new group gets its first keeper at once, so front() always has
        // an element.
        auto group = std::find_if(groups.begin(), groups.end(), [&c](const auto& keepers) {
            return keepers.front()->state->endpoint == c.endpoint;
        });
        if (group == groups.end()) group = groups.emplace(groups.end());
        group->push_back(connection.m_keeper);
    }
    for (auto& group : groups) {
        // Taken before the capture below moves the group away.
        const auto core = group.front()->state->endpoint;
        asio::post(core->strand, [core, keepers = std::move(group), bytes] {
            PacketBatch& batch = core->batch;
            // flush_into() neither clears nor sends the batch, so both are done here, around the
            // whole group. Calling flush() in the loop instead would clear what earlier
            // connections had written.
            batch.clear();
            for (const auto& keeper : keepers) {
                ConnState& s = *keeper->state;
                if (s.closed_with) continue;
                s.queue_datagram(bytes);
                // A flush already posted writes it with the rest.
                if (!s.flush_posted) s.flush_into(batch);
            }
            core->send_batch(batch);
        });
    }
}

void Connection::set_datagram_tap(DatagramTap tap) const {
    auto keeper = m_keeper;
    // Swapped on the strand, where finish_closed() also lets go of the tap.
    asio::post(keeper->state->endpoint->strand, [keeper, tap = std::move(tap)]() mutable {
        keeper->state->datagram_tap = std::move(tap);
    });
}

asio::awaitable<Result<std::vector<std::uint8_t>, ConnectionError>> Connection::read_datagram() {
    using R = Result<std::vector<std::uint8_t>, ConnectionError>;
    auto keeper = m_keeper;
    return detail::on_strand<R>(keeper->state->strand, [keeper]() -> asio::awaitable<R> {
        ConnState& c = *keeper->state;
        for (;;) {
            // As with streams, datagrams received before a close can still be read after it.
            if (!c.datagrams_in.empty()) {
                auto datagram = std::move(c.datagrams_in.front());
                c.datagrams_in.pop_front();
                // The size comes from the moved-out copy, since the queue's entry is gone. With
                // 1200 and 300 bytes queued, the count falls from 1500 to 300.
                c.datagrams_in_bytes -= datagram.size();
                co_return datagram;
            }
            if (c.closed_with) co_return fail(*c.closed_with);
            const bool woken = co_await c.signal.wait();
            if (!woken) co_return fail(cancelled());
        }
    });
}

std::size_t Connection::max_datagram_size() const {
    const ConnState& c = *m_keeper->state;
    // compute_max_datagram() sets the value. With a UDP payload of 1200 and an 8-byte peer
    // connection id, the overhead is 1 + 8 + 4 + 16 + 1 + 2 = 32, leaving 1168 unless the peer's
    // frame limit is lower.
    return c.closed_flag ? 0 : c.max_datagram.load();
}

Result<void, Error> Connection::export_keying_material(std::string_view label, std::span<std::uint8_t> out) const {
    ConnState& c = *m_keeper->state;
    // This runs on the caller's thread, not the strand, so the TLS session is used under its
    // mutex.
    std::lock_guard lock(c.tls_mutex);
    // No context is passed, so the label and length alone tell exports apart. In TLS 1.3 the
    // length enters the derivation: 16 bytes are not the first half of a 32-byte export.
    const int rv = gnutls_prf_rfc5705(c.session, label.size(), label.data(), 0, nullptr, out.size(),
                                      reinterpret_cast<char*>(out.data()));
    if (rv != 0) return fail(Error{gnutls_strerror(rv)});
    return {};
}

ConnectionStats Connection::stats() const {
    const ConnState& c = *m_keeper->state;
    std::lock_guard lock(c.snapshot_mutex);
    // The copy is made while the lock is held. It is as recent as the last publish_stats(), and
    // its paths are empty once the connection has closed.
    return c.snapshot;
}

std::chrono::steady_clock::time_point Connection::last_heard() const {
    // ngtcp2's time stamps are the monotonic clock's, as steady_clock's are.
    const ngtcp2_tstamp at = m_keeper->state->last_heard.load(std::memory_order_relaxed);
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at));
}

void Connection::close(std::uint64_t code, std::string_view reason) {
    // The reason is copied because the caller's view may be gone when the handler runs. If the
    // connection has already closed, close_local() does nothing and the first reason stands.
    asio::post(m_keeper->state->strand, [keeper = m_keeper, code, text = std::string(reason)] {
        keeper->state->close_local({ConnectionError::Kind::LocallyClosed, code, text}, true);
    });
}

asio::awaitable<ConnectionError> Connection::closed() {
    auto keeper = m_keeper;
    // A pending call holds the keeper, so dropping the other holders does not close the connection
    // while it waits. Cancelling yields Kind::Cancelled as an ordinary value, which callers must
    // not take for a close.
    return detail::on_strand<ConnectionError>(keeper->state->strand, [keeper]() -> asio::awaitable<ConnectionError> {
        ConnState& c = *keeper->state;
        while (!c.closed_with) {
            const bool woken = co_await c.signal.wait();
            if (!woken) co_return cancelled();
        }
        co_return *c.closed_with;
    });
}

std::optional<ConnectionError> Connection::close_reason() const {
    const ConnState& c = *m_keeper->state;
    std::lock_guard lock(c.snapshot_mutex);
    // finish_closed() raises closed_flag before it publishes this, so for a moment send_datagram()
    // can report ConnectionLost while no reason is given here.
    return c.snapshot_close;
}

}  // namespace tolvenar::p2p
