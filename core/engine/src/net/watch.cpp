#include "net/watch.h"

#include <algorithm>
#include <limits>

#include "task/timer.h"

namespace tolvenar::net {

namespace {

constexpr std::size_t PACKET_WINDOW = 5;
constexpr std::size_t RTT_WINDOW = 30;
// Below this many packets sent over the window, loss says nothing.
constexpr std::uint64_t MIN_PACKETS_FOR_LOSS = 40;

std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint32_t rtt_millis(std::chrono::nanoseconds rtt) {
    if (rtt.count() <= 0) return 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(rtt);
    const auto nanos = (rtt - seconds).count();
    const auto millis = static_cast<std::uint64_t>(seconds.count()) * 1000 + static_cast<std::uint64_t>(nanos) / 1'000'000;
    return millis > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                              : static_cast<std::uint32_t>(millis);
}

void store(LinkQuality& quality, const std::optional<LinkSample>& sample) {
    if (!sample) {
        quality.valid.store(false);
        return;
    }
    quality.rtt_ms.store(sample->rtt_ms);
    quality.min_rtt_ms.store(std::min(sample->rtt_ms, sample->min_rtt_ms));
    quality.loss_permille.store(std::min<std::uint32_t>(sample->loss_permille, 1000));
    quality.valid.store(true);
}

}  // namespace

asio::awaitable<void> wait_endpoint_change(NetEndpoint endpoint, bool enabled, p2p::EndpointAddr seen) {
    if (!enabled || !endpoint) co_return;
    const auto deadline = co_await task::steady_now() + ENDPOINT_CHANGE_WAIT;
    auto changed = co_await task::with_deadline(deadline, endpoint->wait_addr_change(std::move(seen)));
    // An endpoint that has gone reports nothing more: sit out the time.
    if (changed && !*changed) co_await task::sleep_until(deadline);
}

asio::awaitable<void> address_report_task(NetEndpoint endpoint, task::Sender<wire::GuestMessage> outgoing,
                                          bool relays_in_use) {
    // The wait is for the relay address; one already listed is ready to be
    // given out, and waiting for a change would only hold it back: a member
    // that joined moments before its host left would be nobody's successor.
    p2p::EndpointAddr seen = endpoint->addr();
    if (seen.relay_urls.empty()) {
        co_await wait_endpoint_change(endpoint, relays_in_use, seen);
        seen = endpoint->addr();
    }
    auto addr = from_p2p_addr(seen);
    if (relays_in_use)
        std::erase_if(addr.addrs, [](const invite::TransportAddr& t) { return !std::holds_alternative<invite::RelayUrl>(t); });
    // Named first: GCC 12 destroys a temporary inside a co_await twice.
    wire::GuestMessage message(wire::guest::Addr{std::move(addr)});
    auto sent = co_await outgoing.send(std::move(message));
    (void)sent;  // a closed channel means the connection is ending
}

std::optional<LinkSample> sample_connection_stats(const p2p::ConnectionStats& stats, SamplerState& state) {
    if (!stats.selected || *stats.selected >= stats.paths.size()) return std::nullopt;
    const auto& path = stats.paths[*stats.selected];
    const std::uint32_t rtt = rtt_millis(path.rtt);
    const std::uint64_t sent = minus_or_zero(path.packets_sent, path.mtu_probes_sent);
    const std::uint64_t lost = minus_or_zero(path.packets_lost, path.mtu_probes_lost);

    if (!state.packets.empty() && (sent < state.packets.back().first || lost < state.packets.back().second)) {
        // The counters belong to another path or connection.
        state.packets.clear();
        state.rtts.clear();
    }
    state.packets.emplace_back(sent, lost);
    if (state.packets.size() > PACKET_WINDOW) state.packets.pop_front();
    state.rtts.push_back(rtt);
    if (state.rtts.size() > RTT_WINDOW) state.rtts.pop_front();

    LinkSample sample;
    sample.rtt_ms = rtt;
    sample.min_rtt_ms = *std::min_element(state.rtts.begin(), state.rtts.end());
    const auto [sent0, lost0] = state.packets.front();
    const std::uint64_t sent_delta = sent - sent0;
    if (sent_delta >= MIN_PACKETS_FOR_LOSS) {
        const std::uint64_t lost_delta = lost - lost0;
        // More lost than sent caps at 1000 without a product that could wrap.
        sample.loss_permille =
            lost_delta >= sent_delta ? 1000 : static_cast<std::uint32_t>(lost_delta * 1000 / sent_delta);
    }
    return sample;
}

std::optional<LinkSample> sample_connection_stats(const p2p::Connection& connection, SamplerState& state) {
    return sample_connection_stats(connection.stats(), state);
}

asio::awaitable<void> link_stats_tick(StatsSource source, std::shared_ptr<LinkQuality> quality) {
    SamplerState state;
    auto next = co_await task::steady_now();
    for (;;) {
        store(*quality, sample_connection_stats(source(), state));
        next += LINK_SAMPLE_INTERVAL;
        co_await task::sleep_until(next);
    }
}

asio::awaitable<void> link_stats_tick(p2p::Connection connection, std::shared_ptr<LinkQuality> quality) {
    StatsSource source = [connection] { return connection.stats(); };
    return link_stats_tick(std::move(source), std::move(quality));
}

asio::awaitable<void> wait_for_silence(SilenceSource silence, std::chrono::nanoseconds limit) {
    for (;;) {
        const std::chrono::nanoseconds quiet = silence();
        if (quiet >= limit) co_return;
        // Wakes when the silence would reach the limit if nothing came meanwhile.
        co_await task::sleep_for(limit - quiet);
    }
}

asio::awaitable<void> wait_for_silence(p2p::Connection connection, std::chrono::nanoseconds limit) {
    // The transport stamps packets on the system's steady clock, whatever
    // clock the runtime's timers wait on.
    SilenceSource silence = [connection] { return std::chrono::steady_clock::now() - connection.last_heard(); };
    return wait_for_silence(std::move(silence), limit);
}

}  // namespace tolvenar::net
