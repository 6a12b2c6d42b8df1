// Two hundred offline friends through ten simulated minutes of the
// one-minute profile exchange: the attempts to reach them (each one a
// lookup of the friend's address) made by the exchange as it is, next to
// the old rule that took any failure for an old program and fell back.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "pairing/link_endpoint.h"
#include "pairing/link_requests.h"
#include "pairing/link_state.h"
#include "records/directory_client.h"
#include "relay/public_relays.h"
#include "social/profile_exchange.h"
#include "task/task.h"

namespace tolvenar::bench {
namespace {

using namespace std::chrono_literals;
using social::ProfileForm;
using social::SocialEvent;

constexpr int OFFLINE_FRIENDS = 200;
constexpr int CYCLES = 10;  // one a minute
// Simulated time: the manual clock is moved on by this much after each cycle, so no real minute
// passes.
constexpr auto CYCLE = 60s;

// Both members are built before the constructor body runs, so their addresses are ready to be set
// as the relay and the directory. One instance serves the runs of both rules.
struct Servers {
    LoopbackRelay relay;
    LocalDirectory directory;
    Servers() {
        p2p::relay::set_public_relays({relay.url()});
        records::set_directory_base_url(directory.base());
    }
};

// The old rule, kept here only to be measured: every failure of forms 14
// to 5, reached or not, records the step and moves one form older.
wire::LinkMessage old_rule_form(const pairing::FriendProfile& own, ProfileForm form) {
    const wire::Presence presence{own.availability, own.activity};
    switch (form) {
    case ProfileForm::Look: return wire::Profile5{own.name, own.room, presence, own.card, own.decor};
    case ProfileForm::Card: return wire::Profile4{own.name, own.room, presence, own.card};
    case ProfileForm::Presence: return wire::Profile3{own.name, own.room, presence};
    case ProfileForm::Room: return wire::Profile2{own.name, own.room};
    // Leaves the switch for the oldest form below, which carries the name and no room.
    case ProfileForm::Invite: break;
    }
    return wire::Profile1{own.name, std::nullopt};
}

// The parameters are taken by value because a coroutine outlives the call that spawns it; its
// frame then holds its own sender and its own share of the link.
asio::awaitable<void> old_rule_task(task::Sender<SocialEvent> events, std::shared_ptr<pairing::LinkHandle> link,
                                    social::UserId friend_id) {
    // The runtime's clocks, here the manual one, so the age of a recorded step follows simulated
    // time.
    const task::Clocks clocks = co_await task::current_clocks();
    const pairing::FriendProfile own = pairing::snapshot_link_profile(*link->state);
    auto form = ProfileForm::Look;
    {
        const auto now = clocks.steady->steady_now();
        // The lock lives in this block alone and is released before the first exchange is awaited.
        // Other friends' tasks on the worker threads use the same map.
        std::lock_guard lock(link->reachability_mutex);
        // Clears outdated steps of all friends, not just this one. A step exactly FORM_STEP_LIFE
        // old already counts as outdated, and its friend starts again from Look.
        std::erase_if(link->reachability,
                      [now](const auto& entry) { return now - entry.second.recorded >= social::FORM_STEP_LIFE; });
        const auto found = link->reachability.find(friend_id);
        // The record holds the last form that failed, so the next one is tried first. After a full
        // pass that is Room, and the next cycle goes straight to Invite: one attempt in place of
        // five. This needs the enum's values to run on from newest to oldest.
        if (found != link->reachability.end()) form = static_cast<ProfileForm>(found->second.outcome + 1);
    }
    // Offline friends never answer, so only the ProfileGone end is kept.
    for (;; form = static_cast<ProfileForm>(static_cast<int>(form) + 1)) {
        wire::LinkMessage message = old_rule_form(own, form);
        // The last form ends the loop whatever comes of it and records no step, so form never
        // moves past Invite.
        if (form == ProfileForm::Invite) {
            (void)co_await pairing::link_exchange_bound(link, friend_id, std::move(message));
            break;
        }
        auto outcome = co_await pairing::link_exchange(link, friend_id, std::move(message));
        // Only a true outcome stops here; an error and a false outcome are treated alike and lead
        // to the next older form.
        if (outcome && *outcome) break;
        pairing::set_friend_reachability(*link, friend_id, static_cast<std::uint8_t>(form), clocks.steady->steady_now());
    }
    (void)events.try_send(social::social_event::ProfileGone{friend_id});
}

enum class Rule : std::uint8_t { Mended, Old };

// per_minute is the mean over all cycles, while first_minute is a plain count. In that minute the
// old rule makes 5 attempts for each of 200 friends, 1000 in all.
struct Lookups {
    double per_minute = 0;
    double first_minute = 0;  // the old rule's five forms all fall here
};

// One run of ten cycles over the offline friends.
Lookups lookups_per_minute(Rule rule, Servers& servers) {
    // One clock serves as both steady and wall clock, so a single advance moves the two together.
    auto clock = std::make_shared<task::ManualClock>(std::chrono::system_clock::now());
    task::RuntimeOptions options;
    options.worker_threads = 4;
    options.steady_clock = clock;
    options.wall_clock = clock;
    task::Runtime runtime(options);
    task::TaskSet tasks(runtime.executor());

    const auto own = identity::IdentityKey::generate();
    std::vector<social::UserId> offline;
    std::vector<pairing::LinkFriend> friends;
    for (int i = 0; i < OFFLINE_FRIENDS; ++i) {
        // Only the public id is kept and the key is dropped at once, so no endpoint ever runs
        // under it.
        offline.push_back(identity::IdentityKey::generate().user_id().bytes());
        friends.push_back({offline.back(), pairing::FriendState::Mutual});
    }
    pairing::LinkListenerInputs in{own.clone(), "Banco", {}, {}, std::move(friends), true, true, {}};
    in.net.relay = net::PublicRelays{};
    in.net.code_length = codes::CodeLength::Six;
    auto listened = runtime.block_on(pairing::link_listener(std::move(in)));
    if (!listened) throw std::runtime_error(to_text(listened.error()));
    // Each run opens its own link, so the steps recorded under one rule cannot shorten the
    // attempts of the other.
    const std::shared_ptr<pairing::LinkHandle> link = listened.release_value();

    auto [events_in, events_out] = task::make_unbounded_channel<SocialEvent>();
    // The directory is shared by all runs and its count carries on, so each run works with the
    // difference from here.
    const std::size_t before = servers.directory.lookups();
    std::size_t first_minute = 0;
    for (int cycle = 0; cycle < CYCLES; ++cycle) {
        for (const auto& id : offline) {
            if (rule == Rule::Mended) tasks.spawn(social::friend_exchange_task(events_in, link, nullptr, id));
            else tasks.spawn(old_rule_task(events_in, link, id));
        }
        // Counts one event as one finished exchange, so it relies on every task sending exactly
        // one. The sleep is real time; the simulated clock stands still until the whole cycle has
        // ended.
        for (int ended = 0; ended < OFFLINE_FRIENDS;) {
            if (events_out.try_recv()) ++ended;
            else std::this_thread::sleep_for(1ms);
        }
        // Read before the clock moves on, when all first attempts are over and no later cycle has
        // begun.
        if (cycle == 0) first_minute = servers.directory.lookups() - before;
        clock->advance(CYCLE);
    }
    const std::size_t lookups = servers.directory.lookups() - before;
    tasks.cancel_all();
    return Lookups{static_cast<double>(lookups) / CYCLES, static_cast<double>(first_minute)};
}

// Interleaved: each round measures both rules, in alternating order.
void BM_OfflineFriendsTenMinutes(benchmark::State& state) {
    Servers servers;
    int round = 0;
    for (auto _ : state) {
        const bool old_first = round++ % 2 == 1;
        const Lookups first = lookups_per_minute(old_first ? Rule::Old : Rule::Mended, servers);
        const Lookups second = lookups_per_minute(old_first ? Rule::Mended : Rule::Old, servers);
        // Puts the results back under their rule's name, whichever of them ran first.
        const Lookups& mended = old_first ? second : first;
        const Lookups& old = old_first ? first : second;
        state.counters["mended_per_min"] = mended.per_minute;
        state.counters["old_per_min"] = old.per_minute;
        // Below 1 means fewer lookups than under the old rule.
        state.counters["ratio"] = mended.per_minute / old.per_minute;
        state.counters["first_min_ratio"] = mended.first_minute / old.first_minute;
    }
}
// The exchanges run on the runtime's worker threads, so the CPU time of the benchmark's own thread
// would miss most of the work; wall time is used instead.
BENCHMARK(BM_OfflineFriendsTenMinutes)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();


}  // namespace
}  // namespace tolvenar::bench
