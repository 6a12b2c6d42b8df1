// Joining a hosted room on loopback, timed from the start of the join task
// to its outcome (the host's Welcome read and the call handed over): by
// invite, and by short code through a local directory, with the Argon2
// stretch of the code timed on its own.
#include <asio/this_coro.hpp>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench_support.h"
#include "call/hosting.h"
#include "codes/derive_code_key.h"
#include "invite/parse_invite.h"
#include "records/directory_client.h"
#include "relay/public_relays.h"
#include "session/session.h"
#include "task/task.h"

namespace tolvenar::bench {
namespace {

using Clock = std::chrono::steady_clock;

net::RelaySettings no_relay() {
    net::RelaySettings settings;
    settings.relay = net::NoRelay{};
    return settings;
}

// The default relay mode with six-character codes.
net::RelaySettings public_relays() {
    net::RelaySettings settings;
    settings.relay = net::PublicRelays{};
    settings.code_length = codes::CodeLength::Six;
    return settings;
}

// A room hosted in this process with this device as its first member, as
// the program hosts one. It counts the guests its member sees present.
class BenchHost {
public:
    BenchHost(task::Runtime& runtime, net::RelaySettings settings) : m_runtime(runtime) {
        auto hosted = runtime.block_on(call::host_room(std::nullopt, std::move(settings), false));
        if (!hosted) throw std::runtime_error(to_text(hosted.error()));
        m_hosted = hosted.release_value();
        wire::Profile profile;
        profile.name = "Anfitrion";
        auto local = runtime.block_on(call::attach_local_member(m_hosted.room, std::move(profile), {}));
        if (!local) throw std::runtime_error(to_text(local.error()));
        m_local = local.release_value();
        runtime.block_on([](task::WatchReceiver<bool> cell) -> asio::awaitable<void> {
            while (!cell.get()) {
                const bool changed = co_await cell.changed();
                if (!changed) co_return;
            }
        }(m_hosted.room->address_ready));
        // The host's events are read as its interface would read them.
        m_events.emplace(runtime.executor());
        m_events->spawn([](task::Receiver<wire::HostMessage> events,
                           std::shared_ptr<std::atomic<int>> guests) -> asio::awaitable<void> {
            for (;;) {
                auto event = co_await events.recv();
                if (!event) co_return;
                if (std::holds_alternative<wire::host::PeerJoined>(*event)) ++*guests;
                if (std::holds_alternative<wire::host::PeerLeft>(*event)) --*guests;
            }
        }(std::move(m_local->member.channels.events), m_guests));
    }
    ~BenchHost() {
        m_events.reset();
        m_runtime.block_on(call::leave_room(m_local->session, m_hosted.room->endpoint, m_hosted.connections, true));
    }
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    std::string invite_text() const { return session::room_invite_text(*m_hosted.room); }
    // The published short code, once the directory has taken it.
    std::optional<codes::ShortCode> wait_for_code() const {
        for (int i = 0; i < 600; ++i) {
            const records::CodeStatus status = m_hosted.room->code_state->state().get();
            if (status.kind == records::CodeStatus::Kind::Ready) return status.code;
            if (status.kind == records::CodeStatus::Kind::Failed) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }
    int guests() const { return m_guests->load(); }
    // Waits up to `limit` for the host to see no more than `count` guests.
    bool wait_until_at_most(int count, std::chrono::milliseconds limit) const {
        const auto until = Clock::now() + limit;
        while (guests() > count && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return guests() <= count;
    }
    bool wait_until_empty(std::chrono::milliseconds limit) const { return wait_until_at_most(0, limit); }

private:
    task::Runtime& m_runtime;
    call::HostedCall m_hosted;
    std::optional<call::LocalCall> m_local;
    std::optional<task::TaskSet> m_events;
    std::shared_ptr<std::atomic<int>> m_guests = std::make_shared<std::atomic<int>>(0);
};

struct TimedJoin {
    Clock::duration took{};
    guest::NetStartOutcome outcome;
};

// One join as the interface starts it: net_start_task on the runtime, its
// outcome read from the channel the interface reads.
TimedJoin timed_join(task::Runtime& runtime, const call::CallServices& services, invite::ParsedInvite target,
                     net::RelaySettings settings) {
    guest::JoinRequest request;
    request.profile.name = "Invitado";
    request.target = std::move(target);
    request.settings = std::move(settings);
    return runtime.block_on([](guest::JoinRequest request, guest::JoinServices services) -> asio::awaitable<TimedJoin> {
        auto [outcomes, outcome] = task::make_channel<guest::NetStartOutcome>(1);
        task::TaskSet tasks(co_await asio::this_coro::executor);
        const auto start = Clock::now();
        tasks.spawn(guest::net_start_task(std::move(request), std::move(services), std::move(outcomes), {}));
        auto got = co_await outcome.recv();
        const auto took = Clock::now() - start;
        if (!got) throw std::runtime_error("the join task ended without an outcome");
        co_return TimedJoin{took, std::move(*got)};
    }(std::move(request), services.join));
}

// Rooms of 16 hold 15 guests. A guest whose goodbye the host missed stays a
// member until the idle time-out, so a room that fills up is replaced.
constexpr int REPLACE_AT_GUESTS = 12;
constexpr std::chrono::milliseconds LEAVE_WAIT{1'000};

// The joins of one benchmark: timed joins, each followed (untimed) by the
// guest leaving and the host seeing it leave.
class JoinLoop {
public:
    JoinLoop(task::Runtime& runtime, net::RelaySettings host_settings, net::RelaySettings guest_settings)
        : m_runtime(runtime), m_host_settings(std::move(host_settings)), m_guest_settings(std::move(guest_settings)) {}

    // The room to join, a fresh one when the last is too full.
    BenchHost& host() {
        if (m_host && m_host->guests() >= REPLACE_AT_GUESTS) {
            m_host.reset();
            ++m_rooms_replaced;
        }
        if (!m_host) m_host = std::make_unique<BenchHost>(m_runtime, m_host_settings);
        return *m_host;
    }

    // One join; its time, or the error's text.
    std::variant<Clock::duration, std::string> join(invite::ParsedInvite target) {
        const call::CallServices services = call::call_join_services();
        TimedJoin join = timed_join(m_runtime, services, std::move(target), m_guest_settings);
        auto* joined = std::get_if<guest::JoinedRoom>(&join.outcome);
        if (!joined) return std::get<std::string>(join.outcome);
        m_runtime.block_on(call::leave_room(services.session, joined->endpoint, services.connections));
        const bool seen = m_host->wait_until_empty(LEAVE_WAIT);
        if (!seen) ++m_unseen_leaves;
        return join.took;
    }

    void report(benchmark::State& state) const {
        state.counters["leaves_unseen"] = m_unseen_leaves;
        state.counters["rooms_replaced"] = m_rooms_replaced;
    }
    // Ends the room while the runtime is still there.
    void finish() { m_host.reset(); }

private:
    task::Runtime& m_runtime;
    net::RelaySettings m_host_settings;
    net::RelaySettings m_guest_settings;
    std::unique_ptr<BenchHost> m_host;
    double m_unseen_leaves = 0;
    double m_rooms_replaced = 0;
};

// A guest that stays, with what its leave needs.
struct PresentGuest {
    call::CallServices services;
    guest::JoinedRoom joined;
};

// Join by invite into a room that already holds `present` guests (without
// pictures): beyond the Welcome's few more bytes, the join should cost as
// much as into an empty room. The host, the guests present and the joining
// guest run on runtimes of their own, so that the host's CPU per join and
// leave (read from its threads' scheduler counters) is told apart from the
// present guests' work of receiving the news.
void BM_JoinWithGuestsPresent(benchmark::State& state) {
    const int present = static_cast<int>(state.range(0));
    const std::string host_threads = "anfitrion";
    const std::string present_threads = "presentes";
    task::RuntimeOptions host_options;
    host_options.worker_name = host_threads;
    task::RuntimeOptions present_options;
    present_options.worker_name = present_threads;
    task::Runtime host_runtime(host_options);
    task::Runtime present_runtime(present_options);
    task::Runtime runtime;
    Samples samples;
    double unseen = 0;
    double host_ns = 0, present_ns = 0, cycles = 0;
    {
        BenchHost host(host_runtime, no_relay());
        const std::string text = host.invite_text();
        // An invite holds the room's key: each join parses its own.
        auto target = [&text] {
            auto parsed = invite::parse_invite_text(text);
            if (!parsed) throw std::runtime_error(to_text(parsed.error()));
            return parsed.release_value();
        };
        std::vector<PresentGuest> guests;
        for (int i = 0; i < present; ++i) {
            call::CallServices services = call::call_join_services();
            TimedJoin join = timed_join(present_runtime, services, target(), no_relay());
            auto* joined = std::get_if<guest::JoinedRoom>(&join.outcome);
            if (!joined) throw std::runtime_error(std::get<std::string>(join.outcome));
            guests.push_back(PresentGuest{std::move(services), std::move(*joined)});
        }
        for (auto _ : state) {
            const auto host_before = cpu_of_threads(host_threads);
            const auto present_before = cpu_of_threads(present_threads);
            const call::CallServices services = call::call_join_services();
            TimedJoin join = timed_join(runtime, services, target(), no_relay());
            auto* joined = std::get_if<guest::JoinedRoom>(&join.outcome);
            if (!joined) {
                state.SkipWithError(std::get<std::string>(join.outcome).c_str());
                break;
            }
            state.SetIterationTime(std::chrono::duration<double>(join.took).count());
            samples.add(join.took);
            runtime.block_on(call::leave_room(services.session, joined->endpoint, services.connections));
            if (!host.wait_until_at_most(present, LEAVE_WAIT)) ++unseen;
            host_ns += static_cast<double>((cpu_of_threads(host_threads) - host_before).count());
            present_ns += static_cast<double>((cpu_of_threads(present_threads) - present_before).count());
            ++cycles;
        }
        for (auto& guest : guests)
            present_runtime.block_on(
                call::leave_room(guest.services.session, guest.joined.endpoint, guest.services.connections));
    }
    samples.report(state, "");
    state.counters["leaves_unseen"] = unseen;
    // CPU of one join and its leave, the host's and all present guests'.
    state.counters["host_cpu_ms_per_cycle"] = cycles > 0 ? host_ns / 1e6 / cycles : 0;
    state.counters["present_cpu_ms_per_cycle"] = cycles > 0 ? present_ns / 1e6 / cycles : 0;
}
BENCHMARK(BM_JoinWithGuestsPresent)
    ->ArgName("present")
    ->Arg(0)
    ->Arg(7)
    ->Arg(14)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

enum class InvitePath { NoRelay = 0, PublicRelaysDirect = 1, PublicRelaysRelayed = 2 };

// Join by invite: with no relay at all; with a local relay as the public
// relay (the default relay mode; the direct path wins on loopback); and the
// same with the guest hiding its IP, so that everything goes through the relay.
void BM_JoinByInvite(benchmark::State& state) {
    const auto path = static_cast<InvitePath>(state.range(0));
    LoopbackRelay relay;
    p2p::relay::set_public_relays({relay.url()});
    const net::RelaySettings host_settings = path == InvitePath::NoRelay ? no_relay() : public_relays();
    net::RelaySettings guest_settings = host_settings;
    guest_settings.hide_ip = path == InvitePath::PublicRelaysRelayed;
    task::Runtime runtime;
    Samples samples;
    JoinLoop loop(runtime, host_settings, guest_settings);
    for (auto _ : state) {
        auto target = invite::parse_invite_text(loop.host().invite_text());
        if (!target) throw std::runtime_error(to_text(target.error()));
        auto took = loop.join(target.release_value());
        if (auto* error = std::get_if<std::string>(&took)) {
            state.SkipWithError(error->c_str());
            break;
        }
        const auto time = std::get<Clock::duration>(took);
        state.SetIterationTime(std::chrono::duration<double>(time).count());
        samples.add(time);
    }
    loop.finish();
    samples.report(state, "");
    loop.report(state);
}
BENCHMARK(BM_JoinByInvite)
    ->ArgName("path")
    ->Arg(static_cast<int>(InvitePath::NoRelay))
    ->Arg(static_cast<int>(InvitePath::PublicRelaysDirect))
    ->Arg(static_cast<int>(InvitePath::PublicRelaysRelayed))
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Join by a six-character code: the guest stretches the code, looks the
// record up in the directory, opens it and dials the host at the addresses
// the record gives (the relay's and the host's own). The same code's stretch
// alone is timed after each join.
void BM_JoinByCode(benchmark::State& state) {
    LoopbackRelay relay;
    LocalDirectory directory;
    p2p::relay::set_public_relays({relay.url()});
    records::set_directory_base_url(directory.base());
    task::Runtime runtime;
    Samples joins, stretches;
    JoinLoop loop(runtime, public_relays(), public_relays());
    for (auto _ : state) {
        const auto code = loop.host().wait_for_code();
        if (!code) {
            state.SkipWithError("the host's code was never published");
            break;
        }
        auto took = loop.join(invite::ParsedInvite(*code));
        if (auto* error = std::get_if<std::string>(&took)) {
            state.SkipWithError(error->c_str());
            break;
        }
        const auto time = std::get<Clock::duration>(took);
        state.SetIterationTime(std::chrono::duration<double>(time).count());
        joins.add(time);

        const auto stretch = runtime.block_on([](std::string text) -> asio::awaitable<Clock::duration> {
            const auto start = Clock::now();
            const codes::CodeKey key = co_await codes::derive_code_key(std::move(text), codes::CodeMode::Room);
            benchmark::DoNotOptimize(key.public_key());
            co_return Clock::now() - start;
        }(*code));
        stretches.add(stretch);
    }
    loop.finish();
    joins.report(state, "");
    stretches.report(state, "argon2_");
    // Medians: the two are timed apart, and the machine's load moves both.
    state.counters["argon2_share"] = joins.quantile(0.5) > 0 ? stretches.quantile(0.5) / joins.quantile(0.5) : 0;
    loop.report(state);
}
BENCHMARK(BM_JoinByCode)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvenar::bench
