/*
 * Accepts endpoints over TCP or TLS, has each prove its id by signing a random challenge, then
 * passes packets between them by id. accept_loop admits a socket within the limits and spawns
 * serve, which does the handshake and the reading; a writer drains the connection's queue and a
 * watchdog closes it on silence. forward finds the destination in the shared State and queues a
 * frame on it. The coroutines hold State by shared_ptr, directly or through serve, and may finish
 * after RelayServer is gone. Nothing is locked, so one thread must run the io_context, and stop
 * and stats must not run beside it.
 */
#include "relay/relay_server.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "relay/relay_link.h"
#include "relay/relay_protocol.h"
#include "result/result.h"

namespace tolvenar::relay {

// The protocol's frames and the byte stream under them are the client's too.
using namespace p2p::relay;
using p2p::EndpointId;

namespace {

using asio::awaitable;
using asio::use_awaitable;
using task::SteadyTime;

// Declared here because State holds pointers to connections, while the full type needs the helpers
// that follow.
struct Connection;

}  // namespace

struct RelayServer::State {
    State(asio::io_context& io, const asio::ip::tcp::endpoint& listen, RelayLimits l, RelayOptions o)
        : acceptor(io, listen),
          limits(l),
          tls(std::move(o.tls)),
          clock(o.clock ? std::move(o.clock) : std::make_shared<task::RealClock>()) {}

    asio::ip::tcp::acceptor acceptor;
    RelayLimits limits;
    // When these are unset, serve skips the TLS handshake and speaks plain TCP.
    ServerCredentials tls;
    std::shared_ptr<task::SteadyClock> clock;
    bool stopped = false;
    // Owns each admitted connection until forget removes it, whether or not it has proved its id.
    std::vector<std::shared_ptr<Connection>> connections;
    // At most one connection per id, the latest to prove it. The pointers are weak, so an entry
    // does not keep a connection alive.
    std::map<EndpointId, std::weak_ptr<Connection>> by_id;
    // Admitted connections per remote address; an entry is erased when its count returns to zero,
    // so the map does not grow with past visitors.
    std::map<asio::ip::address, std::size_t> per_address;
    std::uint64_t forwarded = 0;
    std::uint64_t dropped = 0;
};

namespace {

// One endpoint's connection, shared by its serve, writer and watchdog coroutines. Any of them may
// close it; the others notice through closed, a failed read or write, or a cancelled wait.
struct Connection : std::enable_shared_from_this<Connection> {
    Connection(asio::ip::tcp::socket s, std::shared_ptr<task::SteadyClock> c)
        : executor(s.get_executor()),
          link(std::move(s)),
          wake(executor),
          clock(std::move(c)),
          refilled(clock->steady_now()),
          last_heard(refilled) {
        // The timer serves as a signal and not as a clock: it never expires by itself, and
        // cancelling it ends the writer's wait.
        wake.expires_at(asio::steady_timer::time_point::max());
    }

    asio::any_io_executor executor;
    RelayLink link;
    FrameReader frames;  // what the endpoint sent, not yet acted on
    asio::steady_timer wake;                  // cancelled to wake the writer
    asio::cancellation_signal stop_watchdog;  // emitted on close
    std::shared_ptr<task::SteadyClock> clock;
    asio::ip::address address;
    EndpointId id{};
    // Set once the id is proved and entered in by_id, and cleared when a newer connection takes
    // the id over.
    bool registered = false;
    bool closed = false;
    std::deque<std::vector<std::uint8_t>> queue;
    // Sum of the sizes of the frames in queue; every push and pop has to keep it in step.
    std::size_t queued_bytes = 0;
    // Bytes this endpoint may still send to others right now; see take_tokens.
    double tokens = 0;
    SteadyTime refilled;
    // When the last whole frame came in. The watchdog measures silence from it, and forward uses
    // it as the time for the budget.
    SteadyTime last_heard;

    // Queues a frame for this connection; false when the queue is full.
    bool enqueue(std::vector<std::uint8_t> frame, const RelayLimits& limits, bool control) {
        if (closed) return false;
        // Control frames pass both limits, so a full queue cannot hold back a pong or a welcome.
        // They still count in queued_bytes and so leave less room for packets.
        if (!control && (queue.size() >= limits.queue_packets || queued_bytes + frame.size() > limits.queue_bytes))
            return false;
        queued_bytes += frame.size();
        queue.push_back(std::move(frame));
        // If the writer is busy writing, this cancels nothing and loses nothing: it looks at the
        // queue again before it waits.
        wake.cancel();
        return true;
    }

    // A token bucket: time adds tokens up to the burst, and a packet is paid for whole or refused.
    // At 1000 bytes a second with a burst of 5000, 200 tokens become 700 after half a second; a
    // 600-byte packet leaves 100, and a second one at the same moment is refused and leaves the
    // 100 untouched.
    bool take_tokens(std::size_t bytes, const RelayLimits& limits, task::SteadyTime now) {
        const double elapsed = std::chrono::duration<double>(now - refilled).count();
        refilled = now;
        tokens = std::min(limits.send_burst_bytes, tokens + elapsed * limits.send_bytes_per_second);
        if (tokens < static_cast<double>(bytes)) return false;
        tokens -= static_cast<double>(bytes);
        return true;
    }

    void close() {
        if (closed) return;
        // Set before anything is cancelled, so that whatever wakes sees it and a second call
        // returns at once. Removal from State is left to serve, which calls forget when its read
        // ends.
        closed = true;
        link.close();
        wake.cancel();
        stop_watchdog.emit(asio::cancellation_type::terminal);
    }
};

// Undoes what accept_loop and serve entered in State. It must run once for each admitted
// connection, since it takes one off the count for its address.
void forget(RelayServer::State& st, const std::shared_ptr<Connection>& c) {
    if (c->registered) {
        auto it = st.by_id.find(c->id);
        // The entry may already belong to a newer connection with the same id, so it is erased
        // only if it still points to this one.
        if (it != st.by_id.end() && it->second.lock() == c) st.by_id.erase(it);
    }
    auto pa = st.per_address.find(c->address);
    if (pa != st.per_address.end() && --pa->second == 0) st.per_address.erase(pa);
    std::erase(st.connections, c);
}

// The endpoint's first frame, decoded: none once the connection is gone,
// the stream cannot be framed, or the frame is unknown or malformed.
awaitable<std::optional<EndpointMessage>> read_first_message(Connection& c) {
    const auto frame = co_await read_frame(c.link, c.frames);
    if (!frame) co_return std::nullopt;
    c.last_heard = c.clock->steady_now();
    co_return decode_endpoint_message(*frame);
}

// Adds what has arrived to the connection's frames; false once it is gone.
awaitable<bool> read_more(Connection& c) {
    const std::size_t got = co_await c.link.read_some(c.frames.space());
    if (got == 0) co_return false;
    c.frames.commit(got);
    co_return true;
}

// The only coroutine that writes frames, so they leave whole and in queue order. Frames still
// queued when the connection closes are not sent.
awaitable<void> writer(std::shared_ptr<Connection> c) {
    std::vector<std::uint8_t> batch;
    while (!c->closed) {
        if (c->queue.empty()) {
            asio::error_code ec;
            co_await c->wake.async_wait(asio::redirect_error(use_awaitable, ec));
            c->wake.expires_at(asio::steady_timer::time_point::max());
            continue;
        }
        batch.clear();
        // The size is tested before a frame is added, so the last one may run over: a batch of
        // 65000 bytes still takes a 1200-byte frame and goes out as 66200.
        while (!c->queue.empty() && batch.size() < 64 * 1024) {
            auto& f = c->queue.front();
            batch.insert(batch.end(), f.begin(), f.end());
            // Bytes moved to the batch stop counting at once, so new frames may queue up while the
            // write is under way.
            c->queued_bytes -= f.size();
            c->queue.pop_front();
        }
        const bool written = co_await c->link.write_all(batch);
        if (!written) c->close();
    }
}

// Closes the connection when it has not finished its handshake and proved
// its id in time, or falls silent. Closing the connection ends the wait.
awaitable<void> watchdog(std::shared_ptr<Connection> c, RelayLimits limits) {
    // Fixed at the start, so frames that arrive do not postpone it. It covers the TLS handshake
    // too.
    const SteadyTime proof_due = c->clock->steady_now() + limits.prove_timeout;
    try {
        while (!c->closed) {
            // New frames do not move a wait already begun; the loop wakes at the old time, finds
            // nothing due and computes the next. With 10 seconds to prove and 60 idle, a
            // connection proved at second 1 is still looked at at second 10, then waits until 60
            // seconds after its last frame.
            SteadyTime due = c->last_heard + limits.idle_timeout;
            if (!c->registered) due = std::min(due, proof_due);
            co_await c->clock->wait_until(due);
            const SteadyTime now = c->clock->steady_now();
            if (!c->registered && now >= proof_due) c->close();
            if (now - c->last_heard >= limits.idle_timeout) c->close();
        }
    } catch (const std::exception&) {
        // Cancelled by close().
    }
}

// The id is itself the public key, so no list of known endpoints is needed: whoever can sign for
// the key owns the id.
bool verify_proof(const Prove& proof, std::span<const std::uint8_t, CHALLENGE_BYTES> challenge) {
    const auto message = proof_message(challenge);
    return crypto_sign_verify_detached(proof.signature.data(), message.data(), message.size(), proof.id.data()) == 0;
}

// Queues a packet for its destination; a packet with nowhere to go, over
// the sender's budget or finding the queue full is dropped, as UDP would.
void forward(RelayServer::State& st, Connection& from, const Send& send) {
    auto it = st.by_id.find(send.to);
    auto dest = it == st.by_id.end() ? nullptr : it->second.lock();
    // A packet without a destination costs the sender nothing, but one that then finds the queue
    // full has been paid for. The id counts too: 1200 bytes cost 1232.
    if (dest && from.take_tokens(send.to.size() + send.packet.size(), st.limits, from.last_heard)) {
        std::vector<std::uint8_t> out;
        // The destination gets the sender's id in place of its own, taken from the proved
        // connection and not from anything in the packet.
        append_packet_frame(out, FrameType::Receive, from.id, send.packet);
        if (dest->enqueue(std::move(out), st.limits, false)) {
            ++st.forwarded;
            return;
        }
    }
    ++st.dropped;
}

// Acts on every whole frame read so far, all heard at one moment; false at
// a frame that breaks the protocol.
bool handle_frames(RelayServer::State& st, Connection& c) {
    bool heard = false;
    while (auto frame = c.frames.next()) {
        if (!heard) {
            // Only a whole frame counts as a sign of life; a partial one does not postpone the
            // idle limit.
            c.last_heard = c.clock->steady_now();
            heard = true;
        }
        const auto message = decode_endpoint_message(*frame);
        if (!message) return false;
        if (const auto* send = std::get_if<Send>(&*message)) {
            forward(st, c, *send);
        } else if (const auto* ping = std::get_if<Ping>(&*message)) {
            std::vector<std::uint8_t> out;
            append_frame(out, FrameType::Pong, ping->nonce);
            c.enqueue(std::move(out), st.limits, true);
        } else if (!std::holds_alternative<Pong>(*message)) {
            return false;  // a proof out of its place
        }
    }
    // The loop ends both when no whole frame is left and when the stream cannot be framed; only
    // the second is an error.
    return !c.frames.broken();
}

std::vector<std::uint8_t> welcome_payload(const asio::ip::tcp::endpoint& peer) {
    std::vector<std::uint8_t> out;
    const auto addr = peer.address();
    if (addr.is_v4() || (addr.is_v6() && addr.to_v6().is_v4_mapped())) {
        const auto v4 = addr.is_v4() ? addr.to_v4() : asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
        out.push_back(4);
        const auto b = v4.to_bytes();
        out.insert(out.end(), b.begin(), b.end());
    } else {
        out.push_back(6);
        const auto b = addr.to_v6().to_bytes();
        out.insert(out.end(), b.begin(), b.end());
    }
    out.push_back(static_cast<std::uint8_t>(peer.port() >> 8));
    out.push_back(static_cast<std::uint8_t>(peer.port()));
    return out;
}

awaitable<void> serve(std::shared_ptr<Connection> c, std::shared_ptr<RelayServer::State> st) {
    const RelayLimits limits = st->limits;
    // Started before the TLS handshake, so that a peer which stalls in it is closed as well.
    asio::co_spawn(c->executor, watchdog(c, limits),
                   asio::bind_cancellation_slot(c->stop_watchdog.slot(), asio::detached));
    if (st->tls) {
        auto secured = co_await c->link.accept_tls(st->tls);
        if (!secured || c->closed) {
            c->close();
            forget(*st, c);
            co_return;
        }
    }
    // Started only now, since frames written earlier would reach the socket outside TLS.
    asio::co_spawn(c->executor, writer(c), asio::detached);

    std::array<std::uint8_t, CHALLENGE_BYTES> challenge;
    // Drawn anew for each connection, so a proof signed for another one does not verify here.
    randombytes_buf(challenge.data(), challenge.size());
    // Sized first: growing a one-byte vector here draws a false -Warray-bounds from g++ 12.
    std::vector<std::uint8_t> hello(1 + challenge.size());
    hello[0] = PROTOCOL_VERSION;
    std::copy(challenge.begin(), challenge.end(), hello.begin() + 1);
    std::vector<std::uint8_t> frame;
    append_frame(frame, FrameType::Challenge, hello);
    c->enqueue(std::move(frame), limits, true);

    asio::error_code ec;
    // co_await stays out of compound conditions: g++ 12 miscompiles them.
    const auto first = co_await read_first_message(*c);
    const Prove* proof = first ? std::get_if<Prove>(&*first) : nullptr;
    if (!proof || !verify_proof(*proof, challenge)) {
        c->close();
        forget(*st, c);
        co_return;
    }
    c->id = proof->id;
    const auto peer = c->link.socket().remote_endpoint(ec);
    // The connection may have been closed while the proof was awaited, and must not be registered
    // then.
    if (ec || c->closed) {
        c->close();
        forget(*st, c);
        co_return;
    }
    // For a new id the lookup creates an empty entry, whose lock gives null; it is filled just
    // below.
    if (auto old = st->by_id[c->id].lock()) {
        old->registered = false;  // the newer proof owns the id now
        old->close();
    }
    st->by_id[c->id] = c;
    c->registered = true;
    frame.clear();
    append_frame(frame, FrameType::Welcome, welcome_payload(peer));
    c->enqueue(std::move(frame), limits, true);

    // One read brings what has arrived; every whole frame in it is handled
    // before the next.
    while (!c->closed) {
        // Handled before the first read, because frames sent right behind the proof may already be
        // in the buffer.
        const bool valid = handle_frames(*st, *c);
        if (!valid || c->closed) break;
        const bool more = co_await read_more(*c);
        if (!more) break;
    }
    c->close();
    forget(*st, c);
}

awaitable<void> accept_loop(std::shared_ptr<RelayServer::State> st) {
    while (!st->stopped) {
        asio::error_code ec;
        auto socket = co_await st->acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
        if (ec) {
            // Closing the acceptor in stop ends the loop here; after other errors it goes on
            // accepting.
            if (st->stopped || ec == asio::error::operation_aborted) co_return;
            continue;
        }
        const auto remote = socket.remote_endpoint(ec);
        if (ec) continue;
        const auto address = remote.address();
        if (st->connections.size() >= st->limits.max_connections ||
            st->per_address[address] >= st->limits.connections_per_address) {
            // The lookup above inserts a zero count for an unknown address, which has to go again
            // when the socket is refused.
            if (st->per_address[address] == 0) st->per_address.erase(address);
            socket.close(ec);
            continue;
        }
        // Small frames leave at once instead of waiting for earlier data to be acknowledged.
        socket.set_option(asio::ip::tcp::no_delay(true), ec);
        auto c = std::make_shared<Connection>(std::move(socket), st->clock);
        c->address = address;
        // A new connection may send a full burst before the rate limits it.
        c->tokens = st->limits.send_burst_bytes;
        ++st->per_address[address];
        st->connections.push_back(c);
        asio::co_spawn(st->acceptor.get_executor(), serve(c, st), asio::detached);
    }
}

}  // namespace

RelayServer::RelayServer(asio::io_context& io, const asio::ip::tcp::endpoint& listen, RelayLimits limits,
                         RelayOptions options)
    : m_state(std::make_shared<State>(io, listen, limits, std::move(options))) {
    // Needed before serve draws a challenge or checks a signature. A result of 1 means it was
    // already initialised and is fine.
    if (sodium_init() < 0) fatal("libsodium did not start");
    asio::co_spawn(io, accept_loop(m_state), asio::detached);
}

RelayServer::~RelayServer() { stop(); }

asio::ip::tcp::endpoint RelayServer::local_endpoint() const { return m_state->acceptor.local_endpoint(); }

void RelayServer::stop() {
    if (m_state->stopped) return;
    m_state->stopped = true;
    asio::error_code ec;
    m_state->acceptor.close(ec);
    // A copy, so that forget can erase from the original without disturbing the loop. The serve
    // coroutines finish when the io_context next runs, and stats counts their connections until
    // then.
    auto connections = m_state->connections;
    for (auto& c : connections) c->close();
}

RelayStats RelayServer::stats() const {
    RelayStats s;
    // Includes connections that have not yet proved an id, so it can exceed registered.
    s.connections = m_state->connections.size();
    s.registered = m_state->by_id.size();
    s.forwarded = m_state->forwarded;
    s.dropped = m_state->dropped;
    return s;
}

}  // namespace tolvenar::relay
