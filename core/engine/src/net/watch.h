// Watching a connection and its endpoint: waits for the endpoint's own
// address to change, one report of that address to the host, and the
// link-quality sampler that the call's screen reads.
#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "invite/endpoint_addr.h"
#include "net/endpoint.h"
#include "quic/endpoint.h"
#include "task/channel.h"
#include "wire/guest_message.h"

namespace tolvenar::net {

inline constexpr std::chrono::seconds ENDPOINT_CHANGE_WAIT{6};
inline constexpr std::chrono::milliseconds LINK_SAMPLE_INTERVAL{500};

// Waits until the endpoint's address differs from `seen`, or
// ENDPOINT_CHANGE_WAIT has passed; returns at once when not enabled. `seen`
// is the address the caller decided on, so a change since then ends the
// wait at once.
asio::awaitable<void> wait_endpoint_change(NetEndpoint endpoint, bool enabled, p2p::EndpointAddr seen);

// Tells the host this device's address once, with one Addr message. With
// relays in use it first waits for a change (the relay address arrives
// after start) and reports relay addresses only.
asio::awaitable<void> address_report_task(NetEndpoint endpoint, task::Sender<wire::GuestMessage> outgoing,
                                          bool relays_in_use);

// One call's link figures: written by the current connection's sampler,
// read by the interface without a lock (fields of two samples may mix).
struct LinkQuality {
    std::atomic<std::uint32_t> rtt_ms{0};
    std::atomic<std::uint32_t> min_rtt_ms{0};       // lowest of the last 30 samples
    std::atomic<std::uint32_t> loss_permille{0};    // over the last 5 samples
    std::atomic<bool> valid{false};                 // the last sample measured the connection
};

struct LinkSample {
    std::uint32_t rtt_ms = 0;
    std::uint32_t min_rtt_ms = 0;
    std::uint32_t loss_permille = 0;
    bool operator==(const LinkSample&) const = default;
};

// The windows of one sampler.
struct SamplerState {
    std::deque<std::pair<std::uint64_t, std::uint64_t>> packets;  // (sent, lost), oldest first, at most 5
    std::deque<std::uint32_t> rtts;                               // milliseconds, oldest first, at most 30
};

// Measures the selected path; none when no path is selected.
std::optional<LinkSample> sample_connection_stats(const p2p::ConnectionStats& stats, SamplerState& state);
std::optional<LinkSample> sample_connection_stats(const p2p::Connection& connection, SamplerState& state);

// Where the sampler reads a connection's statistics.
using StatsSource = std::function<p2p::ConnectionStats()>;

// Samples every LINK_SAMPLE_INTERVAL, the first at once, into `quality`.
// Runs until its task set cancels it.
asio::awaitable<void> link_stats_tick(p2p::Connection connection, std::shared_ptr<LinkQuality> quality);
asio::awaitable<void> link_stats_tick(StatsSource source, std::shared_ptr<LinkQuality> quality);

// How long the peer of a connection has been silent: the time since its
// last packet reached this side.
using SilenceSource = std::function<std::chrono::nanoseconds()>;

// Returns once the peer has been silent for `limit`. Only the peer's own
// packets restart the count: the transport's idle timer also restarts on
// what this side sends, so its keep-alive alone would hold on to a peer
// that has vanished for up to one more interval.
asio::awaitable<void> wait_for_silence(SilenceSource silence, std::chrono::nanoseconds limit);
asio::awaitable<void> wait_for_silence(p2p::Connection connection, std::chrono::nanoseconds limit);

}  // namespace tolvenar::net
