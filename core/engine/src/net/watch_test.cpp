/*
 * Checks the link-quality sampler, the silence watch, the address report and the wait for an
 * address change. The pure sampler function is fed hand-made counters, while the long-running
 * tasks are spawned on the fixture's runtime and driven by its manual clock. Shared objects such
 * as a script, a played peer or a flag carry data between the test body and a spawned task. Time
 * moves only where a test advances the clock, so a task that must finish at once is simply run to
 * its end without an advance. Where a task waits, the test first lets it arm its timer and then
 * advances.
 */
#include "net/watch.h"

#include <gtest/gtest.h>

#include <mutex>

#include "net/publication_endpoint.h"
#include "net/test_support.h"
#include "relay/test_loopback_relay.h"
#include "task/test_support.h"

namespace tolvenar::net {
namespace {

using testing::NetTest;
using namespace std::chrono_literals;

// One reading of a path's counters. The probe counts default to zero so that most rows can give
// just round-trip time, sent and lost. The counts are running totals, so loss comes from the
// difference between two readings.
struct Counters {
    std::chrono::nanoseconds rtt;
    std::uint64_t sent;
    std::uint64_t lost;
    std::uint64_t probes_sent = 0;
    std::uint64_t probes_lost = 0;
};

// Puts an empty path at index 0 and the measured one at index 1, marked as selected. A sampler
// that read the first path instead of the selected one would return zeros and fail the rows.
p2p::ConnectionStats stats_of(const Counters& c) {
    p2p::PathStats path;
    path.rtt = c.rtt;
    path.packets_sent = c.sent;
    path.packets_lost = c.lost;
    path.mtu_probes_sent = c.probes_sent;
    path.mtu_probes_lost = c.probes_lost;
    p2p::ConnectionStats stats;
    stats.paths = {p2p::PathStats{}, path};
    stats.selected = 1;
    return stats;
}

TEST(Sampler, FiguresOverTheWindows) {
    struct Row {
        const char* name;
        std::vector<Counters> samples;
        LinkSample last;
    };
    // Loss is the growth in lost over the growth in sent, in thousandths: from (100, 10) to (160,
    // 13) is 3 of 60, so 50. With 39 packets sent the loss stays 0 even though 30 were lost, and
    // 100 lost of 90 is held at 1000. With probes taken off both counts, 70 sent and 13 lost
    // become 60 and 3, again 50. In the window row the sixth sample pushes out (0, 0); had it
    // stayed, 50 of 260 would show as loss.
    const std::vector<Row> rows{
        {"too few packets for loss", {{20ms, 0, 0}, {20ms, 39, 30}}, {20, 20, 0}},
        {"3 lost of 60", {{20ms, 100, 10}, {20ms, 160, 13}}, {20, 20, 50}},
        {"more lost than sent", {{20ms, 0, 0}, {20ms, 90, 100}}, {20, 20, 1000}},
        {"mtu probes left out", {{20ms, 0, 0}, {20ms, 70, 13, 10, 10}}, {20, 20, 50}},
        {"window of five", {{5ms, 0, 0}, {5ms, 100, 50}, {5ms, 140, 50}, {5ms, 180, 50}, {5ms, 220, 50}, {5ms, 260, 50}},
         {5, 5, 0}},
        {"rtt in whole milliseconds", {{1999999ns, 0, 0}}, {1, 1, 0}},
        {"rtt beyond 32 bits", {{std::chrono::nanoseconds(std::chrono::hours(2000)), 0, 0}}, {4294967295u, 4294967295u, 0}},
        {"counters going back empty the windows", {{20ms, 1000, 500}, {300ms, 10, 0}, {300ms, 70, 3}}, {300, 300, 50}},
    };
    // Each row starts with fresh windows and judges the last sample alone. In the row whose
    // counters go back, 1000 to 10 empties both windows: the minimum is then 300, not the earlier
    // 20, and loss is counted from (10, 0) to (70, 3).
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SamplerState state;
        std::optional<LinkSample> sample;
        for (const auto& c : row.samples) sample = sample_connection_stats(stats_of(c), state);
        ASSERT_TRUE(sample.has_value());
        EXPECT_EQ(*sample, row.last);
        EXPECT_LE(state.packets.size(), 5u);
    }

    // A missing selection and an index past the two paths both give no sample. Neither attempt may
    // leave an entry in the window, or later loss figures would start from a reading that measured
    // nothing.
    SamplerState state;
    auto stats = stats_of({20ms, 10, 0});
    stats.selected.reset();
    EXPECT_FALSE(sample_connection_stats(stats, state).has_value());
    stats.selected = 2;
    EXPECT_FALSE(sample_connection_stats(stats, state).has_value());
    EXPECT_TRUE(state.packets.empty());
}

// Stats a test changes between ticks.
struct ScriptedStats {
    // Guards the statistics, because the sampler task calls get() while the test body calls set().
    // get() returns a copy, so the sampler works on one consistent reading after the lock is
    // released.
    std::mutex mutex;
    p2p::ConnectionStats stats;
    void set(p2p::ConnectionStats s) {
        std::lock_guard lock(mutex);
        stats = std::move(s);
    }
    p2p::ConnectionStats get() {
        std::lock_guard lock(mutex);
        return stats;
    }
};

TEST_F(NetTest, SamplerWritesLinkQualityEveryHalfSecond) {
    auto script = std::make_shared<ScriptedStats>();
    script->set(stats_of({120ms, 0, 0}));
    auto quality = std::make_shared<LinkQuality>();
    task::TaskSet tasks(runtime.executor());
    // The source holds its own share of the script, so the statistics outlive any single tick of
    // the spawned task.
    tasks.spawn(link_stats_tick([script] { return script->get(); }, quality));

    // The first sample is taken at once.
    clock->wait_for_timers(1);
    EXPECT_TRUE(quality->valid);
    EXPECT_EQ(quality->rtt_ms, 120u);
    EXPECT_EQ(quality->min_rtt_ms, 120u);

    // Against the first reading of (0, 0) this is 3 lost of 60 sent, which gives the 50 permille
    // expected below. The script has to change before the clock moves, since the tick reads it.
    script->set(stats_of({40ms, 60, 3}));
    clock->advance(500ms);
    EXPECT_EQ(quality->rtt_ms, 40u);
    EXPECT_EQ(quality->min_rtt_ms, 40u);
    EXPECT_EQ(quality->loss_permille, 50u);

    // A rise keeps the minimum until the 40 ms sample leaves the window.
    script->set(stats_of({200ms, 60, 3}));
    // After these 29 ticks the 30-sample window holds the 40 ms sample and 29 of 200 ms, so the
    // minimum is still 40. One more tick pushes the 40 out.
    for (int i = 0; i < 29; ++i) clock->advance(500ms);
    EXPECT_EQ(quality->rtt_ms, 200u);
    EXPECT_EQ(quality->min_rtt_ms, 40u);
    clock->advance(500ms);
    EXPECT_EQ(quality->min_rtt_ms, 200u);

    // No selected path: not valid, the figures stay.
    auto lost = stats_of({10ms, 0, 0});
    // The path still carries 10 ms, so a sampler that ignored the missing selection would
    // overwrite the 200 checked below. Loss is 0 there because the last five valid readings were
    // identical and no packets were sent between them.
    lost.selected.reset();
    script->set(lost);
    clock->advance(500ms);
    EXPECT_FALSE(quality->valid);
    EXPECT_EQ(quality->rtt_ms, 200u);
    EXPECT_EQ(quality->loss_permille, 0u);
}

// Runs the overload that takes a connection against a live pair. Just the presence of a sample is
// checked, as the round-trip time of a real connection varies from run to run.
TEST_F(NetTest, SamplerReadsARealConnection) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto pair = co_await testing::room_pair();
        CO_ASSERT(pair);
        SamplerState state;
        auto sample = sample_connection_stats(*pair->guest, state);
        EXPECT_TRUE(sample.has_value());
        co_await testing::close_pair(*pair);
    }());
}

// The peer's packets as a test plays them, stamped on the manual clock.
struct PlayedPeer {
    // Starts the silence at zero, as if a packet had arrived at the moment of construction.
    explicit PlayedPeer(task::SteadyTime now) : heard(now) {}
    std::mutex mutex;
    task::SteadyTime heard;
};

// Runs the watch with a silence worked out from the manual clock and the played peer, then raises
// the flag. The flag therefore stays down for as long as wait_for_silence has not returned.
asio::awaitable<void> watch_played_peer(std::shared_ptr<task::ManualClock> clock, std::shared_ptr<PlayedPeer> peer,
                                        std::shared_ptr<task::testing::Flag> silent) {
    // The lock pairs with the one the test takes when it stamps a new packet. The lambda shares
    // ownership of clock and peer, so it stays valid inside the watch.
    SilenceSource silence = [clock, peer] {
        std::lock_guard lock(peer->mutex);
        return clock->steady_now() - peer->heard;
    };
    co_await wait_for_silence(std::move(silence), IDLE_TIMEOUT);
    silent->set();
}

// The watch ends at the time-out counted from the peer's last packet; a
// packet meanwhile starts the count again.
TEST_F(NetTest, SilenceCountsFromThePeersLastPacket) {
    auto peer = std::make_shared<PlayedPeer>(clock->steady_now());
    auto silent = std::make_shared<task::testing::Flag>();
    task::TaskSet tasks(runtime.executor());
    tasks.spawn(watch_played_peer(clock, peer, silent));
    clock->wait_for_timers(1);

    clock->advance(10s);
    EXPECT_FALSE(silent->is_set());
    {
        // Plays a packet 10 s after the start. The lock is released at the end of this block,
        // before the clock moves and the watch reads the stamp again.
        std::lock_guard lock(peer->mutex);
        peer->heard = clock->steady_now();
    }
    // The watch's first wake-up: only 5 s of silence since that packet.
    clock->advance(5s);
    EXPECT_FALSE(silent->is_set());
    // Together with the 5 s already passed this makes the silence 1 ms short of IDLE_TIMEOUT, so
    // the watch must still be waiting. The next millisecond reaches the limit exactly, which is
    // enough to end it.
    clock->advance(IDLE_TIMEOUT - 5s - 1ms);
    EXPECT_FALSE(silent->is_set());
    clock->advance(1ms);
    // This limit is real time, not the manual clock: it gives the woken task time to run and raise
    // its flag.
    EXPECT_TRUE(silent->wait_for(std::chrono::seconds(30)));
}

TEST_F(NetTest, AddressReportWithoutRelaysGoesAtOnce) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto endpoint = co_await testing::room_endpoint();
        CO_ASSERT(endpoint);
        auto [tx, rx] = task::make_channel<wire::GuestMessage>(4);
        // The clock is not advanced, so waiting out a timer here would never end. Once the task
        // returns, its report must already be in the queue, which is why try_recv is enough.
        co_await address_report_task(endpoint, tx, false);
        auto report = rx.try_recv();
        CO_ASSERT(report.has_value());
        const auto* addr = std::get_if<wire::guest::Addr>(&*report);
        CO_ASSERT(addr != nullptr);
        EXPECT_EQ(addr->addr, from_p2p_addr(endpoint->addr()));
    }());
}

TEST_F(NetTest, AddressReportWithRelaysWaitsAndLeavesOutIpAddresses) {
    auto endpoint = runtime.block_on(testing::room_endpoint());
    ASSERT_TRUE(endpoint);
    auto [tx, rx] = task::make_channel<wire::GuestMessage>(4);
    task::TaskSet tasks(runtime.executor());
    tasks.spawn(address_report_task(endpoint, tx, true));
    // Drops the test's own sender and leaves the task holding the other one. If the task ended
    // without a report, recv() below would return empty instead of waiting for ever.
    tx.reset();

    clock->wait_for_timers(1);
    auto early = rx.try_recv();
    // Empty, as opposed to closed, shows that the task is still there and has sent nothing before
    // the wait is over.
    EXPECT_TRUE(!early && early.error() == task::RecvError::Empty);
    clock->advance(ENDPOINT_CHANGE_WAIT);
    auto report = runtime.block_on(rx.recv());
    ASSERT_TRUE(report.has_value());
    const auto* addr = std::get_if<wire::guest::Addr>(&*report);
    ASSERT_NE(addr, nullptr);
    // No relay is ever listed for this endpoint, so the wait runs its full length and the report
    // carries the id alone. An IP address left in the report would break the equality.
    invite::EndpointAddr expected;
    expected.id = endpoint->id();
    EXPECT_EQ(addr->addr, expected);
}

// An endpoint on the relay once its address lists the relay, or null after
// a failure; the manual clock never moves while it waits.
NetEndpoint endpoint_with_relay_listed(task::Runtime& runtime, const relay::testing::LoopbackRelay& relay) {
    RelaySettings settings;
    settings.relay = CustomRelay{relay.url()};
    auto made = runtime.block_on(make_endpoint(std::nullopt, settings));
    if (!made) {
        ADD_FAILURE() << to_text(made.error());
        return nullptr;
    }
    NetEndpoint endpoint = *made;
    runtime.block_on([](NetEndpoint endpoint) -> asio::awaitable<void> {
        // Passing the address just examined to the wait means that a change between the two calls
        // is not missed. A wait that returns false ends the loop, and the address is read again
        // afterwards to tell success from failure.
        for (p2p::EndpointAddr seen = endpoint->addr(); seen.relay_urls.empty(); seen = endpoint->addr())
            if (!co_await endpoint->wait_addr_change(seen)) co_return;
    }(endpoint));
    if (endpoint->addr().relay_urls.empty()) {
        ADD_FAILURE() << "the relay was never listed";
        return nullptr;
    }
    return endpoint;
}

TEST_F(NetTest, AddressReportWithARelayAlreadyListedGoesAtOnce) {
    relay::testing::LoopbackRelay relay;
    NetEndpoint endpoint = endpoint_with_relay_listed(runtime, relay);
    ASSERT_TRUE(endpoint);

    auto [tx, rx] = task::make_channel<wire::GuestMessage>(4);
    // Returns without any advance of the clock, so the task must notice that a relay is listed and
    // skip its wait.
    runtime.block_on(address_report_task(endpoint, tx, true));
    auto report = rx.try_recv();
    ASSERT_TRUE(report.has_value());
    const auto* addr = std::get_if<wire::guest::Addr>(&*report);
    ASSERT_NE(addr, nullptr);
    EXPECT_EQ(addr->addr.id, endpoint->id());
    endpoint->close();
}

// The relay is listed after the caller read the address and before its wait
// began: the wait ends at once rather than wait for yet another change (on
// the manual clock, which never moves here, for ever).
TEST_F(NetTest, AWaitFromAnAddressAlreadyLeftBehindEndsAtOnce) {
    relay::testing::LoopbackRelay relay;
    NetEndpoint endpoint = endpoint_with_relay_listed(runtime, relay);
    ASSERT_TRUE(endpoint);
    // Rebuilds the address as it was before the relay was listed, which makes the race repeatable:
    // the current address already differs from it.
    p2p::EndpointAddr before_relay = endpoint->addr();
    before_relay.relay_urls.clear();

    auto publication = std::make_shared<EndpointPublication>(endpoint);
    auto ended = std::make_shared<task::testing::Flag>();
    task::TaskSet tasks(runtime.executor());
    // Everything is passed as a parameter and nothing is captured. Parameters are kept in the
    // coroutine's frame, whereas captures would sit in the lambda object, which is gone after this
    // statement while the task still runs.
    tasks.spawn([](NetEndpoint endpoint, p2p::EndpointAddr seen, std::shared_ptr<EndpointPublication> publication,
                   std::shared_ptr<task::testing::Flag> ended) -> asio::awaitable<void> {
        // Converted first, because the next line moves from seen. The flag needs both the direct
        // wait and the publication's wait to return for the same outdated address.
        const invite::EndpointAddr seen_as_published = from_p2p_addr(seen);
        co_await wait_endpoint_change(endpoint, true, std::move(seen));
        co_await publication->wait_change(seen_as_published, true);
        ended->set();
    }(endpoint, before_relay, publication, ended));
    EXPECT_TRUE(ended->wait_for(std::chrono::seconds(60)));
    tasks.cancel_all();
    endpoint->close();
}

}  // namespace
}  // namespace tolvenar::net
