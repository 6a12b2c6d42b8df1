/*
 * Dials a relay, proves the endpoint's key to it and then carries packets both ways. connect runs
 * the greeting under a time limit and, once that succeeds, starts three coroutines over one shared
 * State: a reader, a writer and a ping loop. Outgoing frames, whether packets, pings or pongs,
 * pass through State's queue, which the writer drains. The `open` flag ties them together:
 * State::shut clears it and wakes whatever waits, and each loop then ends. Nothing here locks, so
 * calls belong on the client's executor.
 */
#include "relay/relay_client.h"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <sodium.h>

#include <deque>
#include <optional>
#include <variant>

#include "relay/relay_link.h"
#include "task/timer.h"

namespace tolvenar::p2p::relay {

namespace {

using asio::use_awaitable;
using asio::ip::tcp;

// Both limits are checked in send alone; pings and pongs go into the queue regardless, so a full
// queue does not stop the keep-alive.
constexpr std::size_t QUEUE_PACKETS = 512;
constexpr std::size_t QUEUE_BYTES = 2 << 20;
constexpr auto PING_EVERY = std::chrono::seconds(15);
// Relay addresses come from peers too: one that accepts and never answers
// must not hold the caller forever. The relay itself allows as long.
constexpr auto GREETING_LIMIT = std::chrono::seconds(10);

}  // namespace

struct RelayClient::State {
    explicit State(asio::any_io_executor ex) : link(ex), wake(ex), pinger(ex), finish_timer(ex) {
        // The timer serves as a signal: it is set so far ahead that it does not fire by itself,
        // and cancelling it is what wakes the writer.
        wake.expires_at(asio::steady_timer::time_point::max());
    }

    RelayLink link;
    FrameReader frames;  // what the relay sent, greeting included
    asio::steady_timer wake;
    asio::steady_timer pinger;
    asio::steady_timer finish_timer;
    bool finishing = false;  // closes once the queue has gone out
    PacketHandler on_packet;
    CloseHandler on_close;
    bool open = false;
    asio::ip::address observed;
    std::uint16_t observed_port = 0;
    std::deque<std::vector<std::uint8_t>> queue;
    std::size_t queued_bytes = 0;

    void push(std::vector<std::uint8_t> frame) {
        queued_bytes += frame.size();
        queue.push_back(std::move(frame));
        wake.cancel();
    }

    // May be called from each loop, a timer and the owner. Clearing `open` first makes the
    // repeated calls return at once, so on_close runs at most once.
    void shut() {
        if (!open) return;
        open = false;
        link.close();
        wake.cancel();
        pinger.cancel();
        finish_timer.cancel();
        queue.clear();
        queued_bytes = 0;
        if (on_close) {
            // Moved to a local because the handler may drop the client, whose destructor resets
            // on_close; the function being run must not be destroyed under itself.
            auto handler = std::move(on_close);
            handler();
        }
    }
};

namespace {

asio::awaitable<void> writer(std::shared_ptr<RelayClient::State> st) {
    std::vector<std::uint8_t> batch;
    while (st->open) {
        // The queue is looked at before each wait, with no suspension in between, so a push made
        // while a write was under way is not missed although its cancel found nobody waiting.
        if (st->queue.empty()) {
            // Checked when the queue is empty and the previous write has returned, so the last
            // batch is out before the link closes.
            if (st->finishing) {
                st->shut();
                break;
            }
            asio::error_code ec;
            co_await st->wake.async_wait(asio::redirect_error(use_awaitable, ec));
            st->wake.expires_at(asio::steady_timer::time_point::max());
            continue;
        }
        batch.clear();
        // Joins small frames into one write. The size is tested before a frame is added, so the
        // last one may pass the mark: a batch of 65,000 bytes still takes a frame of 1,200 and
        // stops at 66,200.
        while (!st->queue.empty() && batch.size() < 64 * 1024) {
            batch.insert(batch.end(), st->queue.front().begin(), st->queue.front().end());
            st->queued_bytes -= st->queue.front().size();
            st->queue.pop_front();
        }
        const bool written = co_await st->link.write_all(batch);
        if (!written) st->shut();
    }
}

// Any lost connection, undecodable frame or late greeting frame ends the loop, and the shut after
// it stops the writer and the ping loop too.
asio::awaitable<void> reader(std::shared_ptr<RelayClient::State> st) {
    while (st->open) {
        const auto frame = co_await read_frame(st->link, st->frames);
        if (!frame) break;
        const auto message = decode_relay_message(*frame);
        if (!message) break;  // the relay speaks something else
        if (const auto* received = std::get_if<Receive>(&*message)) {
            if (st->on_packet) st->on_packet(received->from, received->packet);
        } else if (const auto* ping = std::get_if<Ping>(&*message)) {
            std::vector<std::uint8_t> out;
            append_frame(out, FrameType::Pong, ping->nonce);
            st->push(std::move(out));
        } else if (!std::holds_alternative<Pong>(*message)) {
            break;  // a greeting frame out of its place
        }
    }
    st->shut();
}

asio::awaitable<void> keep_alive(std::shared_ptr<RelayClient::State> st) {
    while (st->open) {
        st->pinger.expires_after(PING_EVERY);
        asio::error_code ec;
        co_await st->pinger.async_wait(asio::redirect_error(use_awaitable, ec));
        // shut cancels this wait, so the flag is tested again before a ping is queued on a closed
        // client.
        if (!st->open) break;
        std::vector<std::uint8_t> nonce(PING_BYTES), out;
        randombytes_buf(nonce.data(), nonce.size());
        append_frame(out, FrameType::Ping, nonce);
        st->push(std::move(out));
    }
}

// Four bytes are taken as IPv4; otherwise 16 are copied, so the address must have one of these two
// lengths.
asio::ip::address observed_address(const Welcome& welcome) {
    if (welcome.address.size() == 4) {
        asio::ip::address_v4::bytes_type b;
        std::copy_n(welcome.address.begin(), b.size(), b.begin());
        return asio::ip::make_address_v4(b);
    }
    asio::ip::address_v6::bytes_type b;
    std::copy_n(welcome.address.begin(), b.size(), b.begin());
    return asio::ip::make_address_v6(b);
}

// The message of the next frame when it is a `Message`; none otherwise.
template <class Message>
asio::awaitable<std::optional<Message>> read_greeting(RelayClient::State& st) {
    const auto frame = co_await read_frame(st.link, st.frames);
    if (!frame) co_return std::nullopt;
    auto message = decode_relay_message(*frame);
    if (!message || !std::holds_alternative<Message>(*message)) co_return std::nullopt;
    co_return std::get<Message>(*message);
}

// Connects, secures and proves the id; the greeting RelayClient::connect bounds.
asio::awaitable<Result<void, RelayError>> greet(std::shared_ptr<RelayClient::State> st, std::string host,
                                                std::uint16_t port, const SecretArray<32>& seed, bool tls) {
    using Out = Result<void, RelayError>;
    const auto failed = [](RelayError::Kind kind, std::string detail = {}) {
        return Out(fail(RelayError{kind, std::move(detail)}));
    };
    asio::error_code ec;
    tcp::resolver resolver(st->link.socket().get_executor());
    auto endpoints = co_await resolver.async_resolve(host, std::to_string(port), asio::redirect_error(use_awaitable, ec));
    if (ec) co_return failed(RelayError::Kind::Unreachable, host + ": " + ec.message());
    co_await asio::async_connect(st->link.socket(), endpoints, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return failed(RelayError::Kind::Unreachable, host + ": " + ec.message());
    // Turns off Nagle's algorithm, which would hold back small frames. A failure here is ignored,
    // as the link works without it.
    st->link.socket().set_option(tcp::no_delay(true), ec);
    if (tls) {
        auto secured = co_await st->link.start_tls(host);
        if (!secured) co_return Out(fail(secured.release_error()));
    }

    // A relay at its limit (too many connections, or from this address)
    // closes before its first word: a refusal, not a stranger's greeting.
    const std::size_t first = co_await st->link.read_some(st->frames.space());
    if (first == 0) co_return failed(RelayError::Kind::TurnedAway, host);
    // These bytes are the start of the challenge. They must be committed, or read_greeting would
    // parse a stream with its beginning missing.
    st->frames.commit(first);
    const auto challenge = co_await read_greeting<Challenge>(*st);
    if (!challenge || challenge->version != PROTOCOL_VERSION) co_return failed(RelayError::Kind::NotARelay);

    // The proof is the 32-byte public key followed by the signature. The key pair call writes the
    // public key straight into the front, and the signature goes in at offset 32.
    std::vector<std::uint8_t> proof(std::tuple_size_v<EndpointId> + SIGNATURE_BYTES);
    SecretArray<64> secret;
    crypto_sign_seed_keypair(proof.data(), secret.data(), seed.data());
    const auto message = proof_message(challenge->nonce);
    crypto_sign_detached(proof.data() + 32, nullptr, message.data(), message.size(), secret.data());
    std::vector<std::uint8_t> out;
    append_frame(out, FrameType::Prove, proof);
    const bool proved = co_await st->link.write_all(out);
    if (!proved) co_return failed(RelayError::Kind::ConnectionLost);

    // Once the proof is sent, a closed connection and an unexpected message both count as a
    // refusal.
    const auto welcome = co_await read_greeting<Welcome>(*st);
    if (!welcome) co_return failed(RelayError::Kind::ProofRefused);
    st->observed = observed_address(*welcome);
    st->observed_port = welcome->port;
    co_return Out();
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<RelayClient>, RelayError>> RelayClient::connect(
    asio::any_io_executor executor, std::string host, std::uint16_t port, const SecretArray<32>& seed,
    PacketHandler on_packet, CloseHandler on_close, bool tls) {
    using Out = Result<std::shared_ptr<RelayClient>, RelayError>;
    // sodium_init returns 1 when the library is already running, so only a negative value is a
    // failure.
    if (sodium_init() < 0) co_return Out(fail(RelayError{RelayError::Kind::CryptoUnavailable, {}}));
    auto st = std::make_shared<State>(executor);
    // The seed is passed on by reference, so the caller must keep it alive until connect has
    // finished.
    auto greeting = greet(st, host, port, seed, tls);
    auto greeted = co_await task::with_timeout(GREETING_LIMIT, std::move(greeting));
    // Two layers of result: an empty outer one means the time ran out, the inner one is the
    // greeting's own outcome. The link is closed directly because shut does nothing before `open`
    // is set.
    if (!greeted) {
        st->link.close();
        co_return Out(fail(RelayError{RelayError::Kind::NoAnswer, host}));
    }
    if (!greeted.value()) co_return Out(fail(greeted.value().release_error()));

    // Must be set before the loops start, since each of them runs only while it is true.
    st->open = true;
    st->on_packet = std::move(on_packet);
    st->on_close = std::move(on_close);
    // Each loop holds its own share of the State, so the State outlives the RelayClient until the
    // last loop has ended.
    asio::co_spawn(executor, reader(st), asio::detached);
    asio::co_spawn(executor, writer(st), asio::detached);
    asio::co_spawn(executor, keep_alive(st), asio::detached);
    co_return Out(std::shared_ptr<RelayClient>(new RelayClient(st)));
}

RelayClient::RelayClient(std::shared_ptr<State> state) : m_state(std::move(state)) {}

// The handlers are cleared first, so an owner that is going away is not called back. A client that
// is finishing is left to its writer and timer.
RelayClient::~RelayClient() {
    m_state->on_close = {};
    m_state->on_packet = {};
    if (!m_state->finishing) m_state->shut();
}

bool RelayClient::send(const EndpointId& to, std::span<const std::uint8_t> packet) {
    auto& st = *m_state;
    if (!st.open || st.finishing || packet.empty() || packet.size() > MAX_PACKET_BYTES) return false;
    // With 2,096,000 bytes queued, a packet of 1,200 would make 2,097,200, above the 2,097,152
    // allowed, and is dropped. True means queued, not delivered.
    if (st.queue.size() >= QUEUE_PACKETS || st.queued_bytes + packet.size() > QUEUE_BYTES) return false;
    std::vector<std::uint8_t> out;
    append_packet_frame(out, FrameType::Send, to, packet);
    st.push(std::move(out));
    return true;
}

const asio::ip::address& RelayClient::observed_address() const { return m_state->observed; }
std::uint16_t RelayClient::observed_port() const { return m_state->observed_port; }
bool RelayClient::is_open() const { return m_state->open; }
void RelayClient::close() { m_state->shut(); }

void RelayClient::close_after_sending(std::chrono::milliseconds limit) {
    auto& st = *m_state;
    if (!st.open || st.finishing) return;
    if (st.queue.empty()) {
        st.shut();
        return;
    }
    st.finishing = true;
    // Packets that still arrive are discarded from here on, while the reader goes on answering
    // pings.
    st.on_packet = {};
    st.finish_timer.expires_after(limit);
    // The handler also runs when shut cancels the timer; `open` is false by then, so the second
    // shut has no effect. The captured state keeps it valid after the client is gone.
    st.finish_timer.async_wait([state = m_state](const asio::error_code&) { state->shut(); });
    st.wake.cancel();
}

}  // namespace tolvenar::p2p::relay
