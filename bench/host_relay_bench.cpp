// The host's CPU per voice datagram it relays: a host and its guests on
// loopback in one process, the host's runtime on threads of its own, every
// talker sending one voice packet each 20 ms as a call does. The host's CPU
// is read from its threads' scheduler counters; a datagram is one copy that
// reached a guest.
#include <asio/this_coro.hpp>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "call/hosting.h"
#include "crypto/random.h"
#include "invite/parse_invite.h"
#include "protocol/facts.h"
#include "session/session.h"
#include "task/task.h"
#include "task/timer.h"
#include "wire/media_packet.h"

namespace tolvenar::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds FRAME{20};
constexpr auto WINDOW = 3s;
constexpr std::size_t VOICE_PAYLOAD = 100;  // a 32 kbit/s Opus frame and then some
const std::string HOST_THREADS = "anfitrion";
const std::string GUEST_THREADS = "invitados";

net::RelaySettings no_relay() {
    net::RelaySettings settings;
    settings.relay = net::NoRelay{};
    return settings;
}

task::RuntimeOptions named_runtime(const std::string& name, std::size_t workers) {
    task::RuntimeOptions options;
    options.worker_threads = workers;
    options.worker_name = name;
    return options;
}

asio::awaitable<void> count_packets(task::Receiver<wire::PacketBytes> packets,
                                    std::shared_ptr<std::atomic<std::uint64_t>> count) {
    for (;;) {
        auto packet = co_await packets.recv();
        if (!packet) co_return;
        if (count) count->fetch_add(1, std::memory_order_relaxed);
    }
}

asio::awaitable<void> drain_events(task::Receiver<wire::HostMessage> events) {
    for (;;) {
        auto event = co_await events.recv();
        if (!event) co_return;
    }
}

// One voice packet per frame, as the audio engine sends them; a packet that
// finds its channel full is dropped, as the engine drops it.
asio::awaitable<void> talk(task::Sender<wire::PacketBytes> audio, std::shared_ptr<std::atomic<bool>> stop) {
    const std::vector<std::uint8_t> payload(VOICE_PAYLOAD, 0x5a);
    std::uint16_t sequence = 0;
    auto next = co_await task::steady_now();
    while (!stop->load()) {
        (void)audio.try_send(wire::build_audio_packet(wire::AUDIO_KIND_VOICE, sequence++, payload));
        next += FRAME;
        co_await task::sleep_until(next);
    }
}

struct Guest {
    call::CallServices services;
    std::optional<guest::JoinedRoom> joined;
};

// A room of `members` (its host included) on loopback, `talkers` of whom
// send voice. Guests and host run on separate runtimes.
class Room {
public:
    // `host_workers` 0: as many as the program's own runtime takes.
    Room(std::size_t members, std::size_t talkers, std::size_t host_workers)
        : m_host_runtime(named_runtime(HOST_THREADS, host_workers)), m_guest_runtime(named_runtime(GUEST_THREADS, 4)) {
        std::optional<session::RoomKeySet> keys;
        if (members > protocol::SMALL_ROOM_CAPACITY)
            keys.emplace(session::RoomKeySet{crypto::random_secret<32>(), crypto::random_secret<32>(), true});
        auto hosted = m_host_runtime.block_on(call::host_room(std::move(keys), no_relay(), false));
        if (!hosted) throw std::runtime_error(to_text(hosted.error()));
        m_hosted = hosted.release_value();
        wire::Profile profile;
        profile.name = "Anfitrion";
        auto local = m_host_runtime.block_on(call::attach_local_member(m_hosted.room, std::move(profile), {}));
        if (!local) throw std::runtime_error(to_text(local.error()));
        m_local = local.release_value();
        m_host_tasks.emplace(m_host_runtime.executor());
        m_host_tasks->spawn(drain_events(std::move(m_local->member.channels.events)));
        m_host_tasks->spawn(count_packets(std::move(m_local->member.channels.incoming_audio), nullptr));
        // The talkers are the first members, the host among them.
        if (talkers > 0) m_host_tasks->spawn(talk(m_local->member.channels.audio, m_stop));

        const std::string invite_text = session::room_invite_text(*m_hosted.room);
        m_guest_tasks.emplace(m_guest_runtime.executor());
        for (std::size_t i = 1; i < members; ++i) {
            auto guest = std::make_unique<Guest>();
            guest->services = call::call_join_services();
            guest::JoinRequest request;
            request.profile.name = "Invitado " + std::to_string(i);
            auto target = invite::parse_invite_text(invite_text);
            if (!target) throw std::runtime_error(to_text(target.error()));
            request.target = target.release_value();
            request.settings = no_relay();
            auto joined = m_guest_runtime.block_on(guest::join_room(std::move(request), guest->services.join));
            if (!joined) throw std::runtime_error(to_text(joined.error()));
            guest->joined.emplace(joined.release_value());
            m_guest_tasks->spawn(drain_events(std::move(guest->joined->channels.events)));
            m_guest_tasks->spawn(count_packets(std::move(guest->joined->channels.incoming_audio), m_received));
            if (i < talkers) m_guest_tasks->spawn(talk(guest->joined->channels.audio, m_stop));
            m_guests.push_back(std::move(guest));
        }
    }
    ~Room() {
        m_stop->store(true);
        for (auto& guest : m_guests)
            m_guest_runtime.block_on(call::leave_room(guest->services.session, guest->joined->endpoint, nullptr));
        m_guest_tasks.reset();
        m_guests.clear();
        m_host_tasks.reset();
        m_host_runtime.block_on(call::leave_room(m_local->session, m_hosted.room->endpoint, m_hosted.connections, true));
    }
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;

    std::uint64_t received() const { return m_received->load(); }

private:
    task::Runtime m_host_runtime;
    task::Runtime m_guest_runtime;
    call::HostedCall m_hosted;
    std::optional<call::LocalCall> m_local;
    std::optional<task::TaskSet> m_host_tasks;
    std::optional<task::TaskSet> m_guest_tasks;
    std::vector<std::unique_ptr<Guest>> m_guests;
    std::shared_ptr<std::atomic<std::uint64_t>> m_received = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
};

// Args: members (host included), talkers (the host first), the host's
// worker threads (0: the program's default, one per core from 2 to 8).
void BM_HostCpuPerRelayedVoiceDatagram(benchmark::State& state) {
    Room room(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)),
              static_cast<std::size_t>(state.range(2)));
    std::this_thread::sleep_for(1s);  // every talker under way
    double host_ns = 0, guest_ns = 0, datagrams = 0, seconds = 0;
    for (auto _ : state) {
        const auto host_before = cpu_of_threads(HOST_THREADS);
        const auto guest_before = cpu_of_threads(GUEST_THREADS);
        const std::uint64_t before = room.received();
        const auto start = Clock::now();
        std::this_thread::sleep_for(WINDOW);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        host_ns += static_cast<double>((cpu_of_threads(HOST_THREADS) - host_before).count());
        guest_ns += static_cast<double>((cpu_of_threads(GUEST_THREADS) - guest_before).count());
        datagrams += static_cast<double>(room.received() - before);
        seconds += took;
        state.SetIterationTime(took);
    }
    state.counters["host_us_per_datagram"] = datagrams > 0 ? host_ns / 1e3 / datagrams : 0;
    state.counters["host_cpu_share"] = seconds > 0 ? host_ns / 1e9 / seconds : 0;
    state.counters["guests_cpu_share"] = seconds > 0 ? guest_ns / 1e9 / seconds : 0;
    state.counters["datagrams_per_s"] = seconds > 0 ? datagrams / seconds : 0;
}
BENCHMARK(BM_HostCpuPerRelayedVoiceDatagram)
    ->ArgNames({"members", "talkers", "host_workers"})
    ->Args({16, 16, 0})
    ->Args({64, 4, 0})
    ->Args({16, 16, 2})
    ->Args({16, 16, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvenar::bench
