// The handles: streams and connections. Every call hops onto the
// endpoint's strand, where the state lives.
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <cstring>

#include "quic/internal.h"

namespace tolvenar::p2p {

using detail::ConnKeeper;
using detail::ConnState;
using detail::StreamState;
using io::StreamError;

namespace {

constexpr std::size_t CHUNK_SIZE = 64 * 1024;

// The order decides which error a caller sees: a stop code from the peer outranks a lost
// connection, and both outrank the local end of the stream. Write_all and finish both ask here, so
// after a stop they keep reporting the peer's code, even once the connection has closed.
std::optional<StreamError> send_error(const ConnState& c, const StreamState& s) {
    if (s.stop_code) return StreamError{StreamError::Kind::StoppedByPeer, *s.stop_code};
    if (c.closed_with) return StreamError{StreamError::Kind::ConnectionLost};
    if (s.send_reset || s.fin_queued || s.closed) return StreamError{StreamError::Kind::ClosedStream};
    return std::nullopt;
}

StreamError lost() { return StreamError{StreamError::Kind::ConnectionLost}; }

}  // namespace

QuicSendStream::QuicSendStream(std::shared_ptr<ConnKeeper> keeper, std::shared_ptr<StreamState> stream)
    : m_keeper(std::move(keeper)), m_stream(std::move(stream)) {}
QuicSendStream::QuicSendStream(QuicSendStream&&) noexcept = default;
// Destroying and rebuilding in place lets the destructor post the drop of the old stream before
// the new one moves in. The moved-from handle has a null keeper, so its own destructor posts
// nothing.
QuicSendStream& QuicSendStream::operator=(QuicSendStream&& other) noexcept {
    if (this != &other) {
        this->~QuicSendStream();
        new (this) QuicSendStream(std::move(other));
    }
    return *this;
}

QuicSendStream::~QuicSendStream() {
    if (!m_keeper) return;
    // The lambda holds its own shared pointers, so both states outlive the handle until the strand
    // runs it. The destructor doesn't wait for that.
    asio::post(m_keeper->state->strand, [keeper = m_keeper, stream = m_stream] {
        keeper->state->drop_stream_handle_send(stream);
    });
}

std::int64_t QuicSendStream::id() const { return m_stream->id; }

// Returns once the bytes are copied into the send queue, not when the peer has them. The caller's
// buffer must stay valid until then, since the span is read again after every wait.
asio::awaitable<Result<void, StreamError>> QuicSendStream::write_all(std::span<const std::uint8_t> bytes) {
    auto keeper = m_keeper;
    auto stream = m_stream;
    return detail::on_strand<Result<void, StreamError>>(
        keeper->state->strand, [keeper, stream, bytes]() -> asio::awaitable<Result<void, StreamError>> {
            ConnState& c = *keeper->state;
            StreamState& s = *stream;
            // At least 1, because with a window of 0 the test below could never pass and the write
            // would wait forever.
            const std::size_t window = std::max<std::size_t>(c.endpoint->config.transport.send_window, 1);
            std::size_t done = 0;
            // Checked outside the loop too, so an empty write on a finished or lost stream still
            // reports the error.
            if (auto err = send_error(c, s)) co_return fail(*err);
            while (done < bytes.size()) {
                // The state can change while the write is suspended, so each round checks again
                // before queueing more.
                if (auto err = send_error(c, s)) co_return fail(*err);
                if (c.unacked_bytes < window) {
                    // The window is shared by the whole connection, not owned by one stream. With
                    // a window of 256 KiB, nothing unacknowledged and 300 KiB to write, four
                    // chunks of 64 KiB go in, then the last 44 KiB wait for unacked_bytes to fall.
                    const std::size_t n = std::min({bytes.size() - done, window - c.unacked_bytes, CHUNK_SIZE});
                    s.send.chunks.emplace_back(bytes.data() + done, bytes.data() + done + n);
                    s.send.end += n;
                    c.unacked_bytes += n;
                    done += n;
                    continue;
                }
                // What is queued has to be scheduled for sending before the wait, or a full window
                // might never drain.
                c.schedule_flush();
                const bool woken = co_await c.signal.wait();
                if (!woken) co_return fail(lost());
            }
            c.schedule_flush();
            co_return Result<void, StreamError>{};
        });
}

// Only queues the end of the stream and returns; stopped() is the call that waits for delivery. A
// second finish gets ClosedStream, because fin_queued is already set.
asio::awaitable<Result<void, StreamError>> QuicSendStream::finish() {
    auto keeper = m_keeper;
    auto stream = m_stream;
    return detail::on_strand<Result<void, StreamError>>(
        keeper->state->strand, [keeper, stream]() -> asio::awaitable<Result<void, StreamError>> {
            ConnState& c = *keeper->state;
            if (auto err = send_error(c, *stream)) co_return fail(*err);
            stream->fin_queued = true;
            c.schedule_flush();
            co_return Result<void, StreamError>{};
        });
}

void QuicSendStream::reset(std::uint64_t code) {
    asio::post(m_keeper->state->strand, [keeper = m_keeper, stream = m_stream, code] {
        ConnState& c = *keeper->state;
        // A FIN that is merely queued can still be overtaken by a reset; once it is written, the
        // reset does nothing.
        if (c.closed_with || stream->closed || stream->send_reset || stream->fin_written) return;
        stream->send_reset = true;
        ngtcp2_conn_shutdown_stream_write(c.conn, stream->id, code);
        c.release_window(*stream);
        // Writers wait on the connection's signal, so this wakes them to look at the window and
        // their stream again. A writer on this stream then finds send_reset and fails with
        // ClosedStream.
        c.signal.notify();
        c.schedule_flush();
    });
}

// Waits for the fate of the send side: a value is the peer's stop code, an empty optional means
// the stream ended without one, and an error means a local reset or a lost connection.
asio::awaitable<Result<std::optional<std::uint64_t>, StreamError>> QuicSendStream::stopped() {
    using R = Result<std::optional<std::uint64_t>, StreamError>;
    auto keeper = m_keeper;
    auto stream = m_stream;
    return detail::on_strand<R>(keeper->state->strand, [keeper, stream]() -> asio::awaitable<R> {
        ConnState& c = *keeper->state;
        StreamState& s = *stream;
        for (;;) {
            if (s.stop_code) co_return std::optional<std::uint64_t>(*s.stop_code);
            // Tested before the connection loss below, so a stream whose bytes were all
            // acknowledged still counts as done when the connection closes afterwards. With 5 of 5
            // bytes acknowledged but the FIN not yet written, the wait goes on.
            if (s.fin_written && s.send.acked >= s.send.end) co_return std::optional<std::uint64_t>();
            if (s.closed && !s.send_reset) co_return std::optional<std::uint64_t>();
            if (s.send_reset) co_return fail(StreamError{StreamError::Kind::ClosedStream});
            if (c.closed_with) co_return fail(lost());
            const bool woken = co_await c.signal.wait();
            if (!woken) co_return fail(lost());
        }
    });
}

QuicRecvStream::QuicRecvStream(std::shared_ptr<ConnKeeper> keeper, std::shared_ptr<StreamState> stream)
    : m_keeper(std::move(keeper)), m_stream(std::move(stream)) {}
QuicRecvStream::QuicRecvStream(QuicRecvStream&&) noexcept = default;
QuicRecvStream& QuicRecvStream::operator=(QuicRecvStream&& other) noexcept {
    if (this != &other) {
        this->~QuicRecvStream();
        new (this) QuicRecvStream(std::move(other));
    }
    return *this;
}

QuicRecvStream::~QuicRecvStream() {
    if (!m_keeper) return;
    asio::post(m_keeper->state->strand, [keeper = m_keeper, stream = m_stream] {
        keeper->state->drop_stream_handle_recv(stream);
    });
}

std::int64_t QuicRecvStream::id() const { return m_stream->id; }

namespace {

// Moves what has arrived into `into`; the consumed credit goes back to the peer.
std::size_t take(ConnState& c, StreamState& s, std::span<std::uint8_t> into) {
    // With 10 bytes buffered, recv_head at 4 and room for 8, n is 6; that empties the buffer, so
    // the head returns to 0. With room for only 3, the head moves to 7 and the buffer stays.
    const std::size_t n = std::min(into.size(), s.recv.size() - s.recv_head);
    if (n == 0) return 0;
    std::memcpy(into.data(), s.recv.data() + s.recv_head, n);
    s.recv_head += n;
    if (s.recv_head == s.recv.size()) {
        s.recv.clear();
        s.recv_head = 0;
    }
    c.extend_credit(s, n);
    return n;
}

// Asked only after take() has found nothing, so buffered bytes are handed out before any end is
// reported. The FIN comes first: a stream that ended properly says so even if the connection has
// closed since.
std::optional<StreamError> recv_end(const ConnState& c, const StreamState& s, std::size_t got) {
    if (s.fin_received) return StreamError{StreamError::Kind::FinishedEarly, 0, got};
    if (c.closed_with) return lost();
    if (s.recv_stopped) return StreamError{StreamError::Kind::ClosedStream};
    return std::nullopt;
}

}  // namespace

// Fills the whole buffer or fails; bytes that came before a failure stay in place. The buffer must
// live until the call completes. An empty one succeeds at once, whatever the stream's state.
asio::awaitable<Result<void, StreamError>> QuicRecvStream::read_exact(std::span<std::uint8_t> into) {
    auto keeper = m_keeper;
    auto stream = m_stream;
    return detail::on_strand<Result<void, StreamError>>(
        keeper->state->strand, [keeper, stream, into]() -> asio::awaitable<Result<void, StreamError>> {
            ConnState& c = *keeper->state;
            StreamState& s = *stream;
            std::size_t got = 0;
            while (got < into.size()) {
                // Looked at before the buffer, so a reset hides bytes that arrived but were not
                // yet read.
                if (s.reset_code) co_return fail(StreamError{StreamError::Kind::ResetByPeer, *s.reset_code});
                const std::size_t n = take(c, s, into.subspan(got));
                if (n > 0) {
                    got += n;
                    continue;
                }
                if (auto err = recv_end(c, s, got)) co_return fail(*err);
                const bool woken = co_await s.signal.wait();
                if (!woken) co_return fail(lost());
            }
            co_return Result<void, StreamError>{};
        });
}

// Returns as soon as at least one byte is there. Zero stands for the end of the stream, but an
// empty buffer also yields zero, so callers need a non-empty one to tell them apart.
asio::awaitable<Result<std::size_t, StreamError>> QuicRecvStream::read_some(std::span<std::uint8_t> into) {
    using R = Result<std::size_t, StreamError>;
    auto keeper = m_keeper;
    auto stream = m_stream;
    return detail::on_strand<R>(keeper->state->strand, [keeper, stream, into]() -> asio::awaitable<R> {
        ConnState& c = *keeper->state;
        StreamState& s = *stream;
        if (into.empty()) co_return std::size_t{0};
        for (;;) {
            if (s.reset_code) co_return fail(StreamError{StreamError::Kind::ResetByPeer, *s.reset_code});
            const std::size_t n = take(c, s, into);
            if (n > 0) co_return n;
            // Answers the FIN before recv_end() can turn it into FinishedEarly, which is an error
            // only for a read of fixed length.
            if (s.fin_received) co_return std::size_t{0};
            if (auto err = recv_end(c, s, 0)) co_return fail(*err);
            const bool woken = co_await s.signal.wait();
            if (!woken) co_return fail(lost());
        }
    });
}

void QuicRecvStream::stop(std::uint64_t code) {
    asio::post(m_keeper->state->strand, [keeper = m_keeper, stream = m_stream, code] {
        ConnState& c = *keeper->state;
        if (c.closed_with || stream->closed || stream->recv_stopped || stream->fin_received) return;
        stream->recv_stopped = true;
        ngtcp2_conn_shutdown_stream_read(c.conn, stream->id, code);
        // Readers wait on the stream's own signal, unlike writers; a pending read wakes, finds
        // recv_stopped and ends with ClosedStream once the buffer is empty.
        stream->signal.notify();
        c.schedule_flush();
    });
}

}  // namespace tolvenar::p2p
