// The host's CPU per voice datagram it relays: a host and its guests on
// loopback in one process, the host's runtime on threads of its own, every
// talker sending one voice packet each 20 ms as a call does. The host's CPU
// is read from its threads' scheduler counters; a datagram is one copy that
// reached a guest. The same traffic relayed by a bare UDP loop gives the
// floor that loopback itself sets on the machine at hand: a send on loopback
// also pays for the receiver's delivery and wake-up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/this_coro.hpp>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "call/hosting.h"
#include "crypto/random.h"
#include "invite/parse_invite.h"
#include "protocol/facts.h"
#include "session/session.h"
#include "task/named_thread.h"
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

// Times the benchmark's windows over traffic already under way: the host
// threads' CPU per datagram that reached a guest, and the guest threads'
// share when they are named.
template <class Traffic>
void measure_relaying(benchmark::State& state, const Traffic& traffic, const std::string& host_threads,
                      const std::string& guest_threads = {}) {
    std::this_thread::sleep_for(1s);  // every talker under way
    double host_ns = 0, guest_ns = 0, datagrams = 0, seconds = 0;
    for (auto _ : state) {
        const auto host_before = cpu_of_threads(host_threads);
        const auto guest_before = guest_threads.empty() ? std::chrono::nanoseconds{0} : cpu_of_threads(guest_threads);
        const std::uint64_t before = traffic.received();
        const auto start = Clock::now();
        std::this_thread::sleep_for(WINDOW);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        host_ns += static_cast<double>((cpu_of_threads(host_threads) - host_before).count());
        if (!guest_threads.empty())
            guest_ns += static_cast<double>((cpu_of_threads(guest_threads) - guest_before).count());
        datagrams += static_cast<double>(traffic.received() - before);
        seconds += took;
        state.SetIterationTime(took);
    }
    state.counters["host_us_per_datagram"] = datagrams > 0 ? host_ns / 1e3 / datagrams : 0;
    state.counters["host_cpu_share"] = seconds > 0 ? host_ns / 1e9 / seconds : 0;
    if (!guest_threads.empty()) state.counters["guests_cpu_share"] = seconds > 0 ? guest_ns / 1e9 / seconds : 0;
    state.counters["datagrams_per_s"] = seconds > 0 ? datagrams / seconds : 0;
}

// Args: members (host included), talkers (the host first), the host's
// worker threads (0: the program's default, one per core from 2 to 8).
void BM_HostCpuPerRelayedVoiceDatagram(benchmark::State& state) {
    Room room(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)),
              static_cast<std::size_t>(state.range(2)));
    measure_relaying(state, room, HOST_THREADS, GUEST_THREADS);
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

// The floor: `members` UDP sockets on loopback, each talker sending a packet
// of a voice datagram's size every 20 ms, and one host thread that reads them
// (epoll, recvmmsg) and sends each to every other member in one sendmmsg, as
// the endpoint batches its copies. No QUIC, no tasks: what is left is what
// loopback costs.
const std::string FLOOR_HOST_THREAD = "udp-anfitrion";
const std::string FLOOR_GUEST_THREAD = "udp-invitados";
constexpr std::size_t FLOOR_PACKET = VOICE_PAYLOAD + 40;  // and a short header's worth
constexpr int FLOOR_GUEST_THREADS = 4;

struct FdCloser {
    int fd = -1;
    explicit FdCloser(int f) : fd(f) {}
    FdCloser(FdCloser&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    FdCloser& operator=(FdCloser&&) = delete;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

FdCloser loopback_udp(sockaddr_in& bound) {
    FdCloser fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind failed");
    socklen_t length = sizeof bound;
    ::getsockname(fd.fd, reinterpret_cast<sockaddr*>(&bound), &length);
    return fd;
}

class UdpFloor {
public:
    UdpFloor(std::size_t members, std::size_t talkers) : m_members(members), m_host(loopback_udp(m_host_address)) {
        for (std::size_t i = 1; i < members; ++i) {
            sockaddr_in bound{};
            m_guests.push_back(loopback_udp(bound));
            m_guest_addresses.push_back(bound);
        }
        m_host_thread = std::thread([this, talkers] { host_loop(talkers > 0); });
        for (int t = 0; t < FLOOR_GUEST_THREADS; ++t)
            m_guest_threads.emplace_back([this, t, talkers] { guest_loop(t, talkers); });
    }
    ~UdpFloor() {
        m_stop.store(true);
        m_host_thread.join();
        for (auto& thread : m_guest_threads) thread.join();
    }
    UdpFloor(const UdpFloor&) = delete;
    UdpFloor& operator=(const UdpFloor&) = delete;

    std::uint64_t received() const { return m_received.load(); }

private:
    // Reads what the talkers send and sends each to every other member;
    // the host talks too, on its own 20 ms.
    void host_loop(bool host_talks) {
        task::name_this_thread(FLOOR_HOST_THREAD);
        const int host = m_host.fd;
        FdCloser poller(::epoll_create1(EPOLL_CLOEXEC));
        epoll_event wanted{};
        wanted.events = EPOLLIN;
        ::epoll_ctl(poller.fd, EPOLL_CTL_ADD, host, &wanted);
        constexpr std::size_t SLOTS = 64;
        std::vector<std::array<std::uint8_t, 1500>> in(SLOTS);
        std::array<mmsghdr, SLOTS> reads{};
        std::array<iovec, SLOTS> read_parts{};
        std::array<sockaddr_in, SLOTS> from{};
        std::vector<mmsghdr> sends(m_members);
        std::vector<iovec> send_parts(m_members);
        const std::vector<std::uint8_t> own(FLOOR_PACKET, 0x5a);
        auto relay = [&](const std::uint8_t* data, std::size_t size, const sockaddr_in* sender) {
            std::size_t count = 0;
            for (std::size_t i = 0; i < m_guest_addresses.size(); ++i) {
                const sockaddr_in& to = m_guest_addresses[i];
                if (sender && sender->sin_port == to.sin_port) continue;
                send_parts[count] = iovec{const_cast<std::uint8_t*>(data), size};
                sends[count] = mmsghdr{};
                sends[count].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
                sends[count].msg_hdr.msg_namelen = sizeof to;
                sends[count].msg_hdr.msg_iov = &send_parts[count];
                sends[count].msg_hdr.msg_iovlen = 1;
                ++count;
            }
            if (count > 0) (void)::sendmmsg(host, sends.data(), static_cast<unsigned>(count), 0);
        };
        auto next_own = Clock::now() + FRAME;
        while (!m_stop.load()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_own - Clock::now()).count();
            epoll_event ready{};
            (void)::epoll_wait(poller.fd, &ready, 1, static_cast<int>(std::clamp<long long>(wait, 0, 20)));
            for (;;) {
                for (std::size_t i = 0; i < SLOTS; ++i) {
                    read_parts[i] = iovec{in[i].data(), in[i].size()};
                    reads[i] = mmsghdr{};
                    reads[i].msg_hdr.msg_name = &from[i];
                    reads[i].msg_hdr.msg_namelen = sizeof from[i];
                    reads[i].msg_hdr.msg_iov = &read_parts[i];
                    reads[i].msg_hdr.msg_iovlen = 1;
                }
                const int got = ::recvmmsg(host, reads.data(), SLOTS, 0, nullptr);
                if (got <= 0) break;
                for (int i = 0; i < got; ++i) relay(in[i].data(), reads[i].msg_len, &from[i]);
                if (static_cast<std::size_t>(got) < SLOTS) break;
            }
            if (host_talks && Clock::now() >= next_own) {
                relay(own.data(), own.size(), nullptr);
                next_own += FRAME;
            }
        }
    }

    // The guests of thread `t`: each reads what reaches it and, if it talks,
    // sends one packet every 20 ms at a phase of its own.
    void guest_loop(int t, std::size_t talkers) {
        task::name_this_thread(FLOOR_GUEST_THREAD);
        FdCloser poller(::epoll_create1(EPOLL_CLOEXEC));
        struct Mine {
            int fd;
            bool talks;
            Clock::time_point next;
        };
        std::vector<Mine> mine;
        const auto start = Clock::now();
        for (std::size_t i = static_cast<std::size_t>(t); i < m_guests.size(); i += FLOOR_GUEST_THREADS) {
            const std::size_t member = i + 1;
            mine.push_back({m_guests[i].fd, member < talkers, start + FRAME * member / m_members});
            epoll_event wanted{};
            wanted.events = EPOLLIN;
            wanted.data.fd = m_guests[i].fd;
            ::epoll_ctl(poller.fd, EPOLL_CTL_ADD, m_guests[i].fd, &wanted);
        }
        const std::vector<std::uint8_t> packet(FLOOR_PACKET, 0x5a);
        std::array<std::uint8_t, 1500> in{};
        std::array<epoll_event, 16> ready{};
        while (!m_stop.load()) {
            auto soonest = Clock::now() + FRAME;
            for (const Mine& guest : mine)
                if (guest.talks) soonest = std::min(soonest, guest.next);
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count();
            const int got = ::epoll_wait(poller.fd, ready.data(), static_cast<int>(ready.size()),
                                         static_cast<int>(std::clamp<long long>(wait, 0, 20)));
            for (int i = 0; i < got; ++i) {
                while (::recv(ready[i].data.fd, in.data(), in.size(), 0) > 0) m_received.fetch_add(1, std::memory_order_relaxed);
            }
            const auto now = Clock::now();
            for (Mine& guest : mine) {
                if (!guest.talks || now < guest.next) continue;
                (void)::sendto(guest.fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&m_host_address),
                               sizeof m_host_address);
                guest.next += FRAME;
            }
        }
    }

    std::size_t m_members;
    sockaddr_in m_host_address{};  // filled in as m_host binds
    FdCloser m_host;
    std::vector<FdCloser> m_guests;
    std::vector<sockaddr_in> m_guest_addresses;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_received{0};
    std::thread m_host_thread;
    std::vector<std::thread> m_guest_threads;
};

// Args: members (host included), talkers (the host first).
void BM_PlainUdpRelayFloor(benchmark::State& state) {
    UdpFloor floor(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    measure_relaying(state, floor, FLOOR_HOST_THREAD);
}
BENCHMARK(BM_PlainUdpRelayFloor)
    ->ArgNames({"members", "talkers"})
    ->Args({16, 16})
    ->Args({64, 4})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The slope over room sizes: with 4 talkers and 4 to 64 members, the host's
// CPU per second against the copies per second it sends, fitted by least
// squares. The slope is the marginal cost of one more copy; the floor's
// slope is what loopback itself charges for it.
constexpr std::size_t SLOPE_TALKERS = 4;
const std::vector<std::size_t> SLOPE_MEMBERS{4, 16, 32, 64};

struct SlopePoint {
    double copies_per_s = 0;
    double host_ns_per_s = 0;
};

template <class Traffic>
SlopePoint measure_point(const Traffic& traffic, const std::string& host_threads) {
    std::this_thread::sleep_for(1s);  // every talker under way
    const auto host_before = cpu_of_threads(host_threads);
    const std::uint64_t before = traffic.received();
    const auto start = Clock::now();
    std::this_thread::sleep_for(WINDOW);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    SlopePoint point;
    point.host_ns_per_s = static_cast<double>((cpu_of_threads(host_threads) - host_before).count()) / took;
    point.copies_per_s = static_cast<double>(traffic.received() - before) / took;
    return point;
}

void report_slope(benchmark::State& state, const std::vector<SlopePoint>& points) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const SlopePoint& p : points) {
        n += 1;
        sx += p.copies_per_s;
        sy += p.host_ns_per_s;
        sxx += p.copies_per_s * p.copies_per_s;
        sxy += p.copies_per_s * p.host_ns_per_s;
    }
    const double denominator = n * sxx - sx * sx;
    const double slope_ns = denominator > 0 ? (n * sxy - sx * sy) / denominator : 0;
    state.counters["marginal_us_per_copy"] = slope_ns / 1e3;
    for (std::size_t i = 0; i < points.size() && i < SLOPE_MEMBERS.size(); ++i) {
        std::string name = "m";
        name += std::to_string(SLOPE_MEMBERS[i]);
        name += "_us_per_copy";
        state.counters[name] =
            points[i].copies_per_s > 0 ? points[i].host_ns_per_s / 1e3 / points[i].copies_per_s : 0;
    }
}

template <class Make>
void measure_slope(benchmark::State& state, const Make& make, const std::string& host_threads) {
    std::vector<SlopePoint> points;
    for (auto _ : state) {
        const auto start = Clock::now();
        points.clear();
        for (const std::size_t members : SLOPE_MEMBERS) {
            auto traffic = make(members);
            points.push_back(measure_point(*traffic, host_threads));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    report_slope(state, points);
}

void BM_HostRelaySlope(benchmark::State& state) {
    measure_slope(
        state, [](std::size_t members) { return std::make_unique<Room>(members, SLOPE_TALKERS, 0); }, HOST_THREADS);
}
BENCHMARK(BM_HostRelaySlope)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PlainUdpRelaySlope(benchmark::State& state) {
    measure_slope(
        state, [](std::size_t members) { return std::make_unique<UdpFloor>(members, SLOPE_TALKERS); },
        FLOOR_HOST_THREAD);
}
BENCHMARK(BM_PlainUdpRelaySlope)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvenar::bench
