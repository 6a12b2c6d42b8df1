// The hosted room's relay: the actor's cost per relayed voice packet in
// rooms of 16 and 64 members next to one raw datagram send on loopback,
// and the heap a 320 KB chat picture takes when it fans out to 63 members.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <exception>
#include <set>
#include <stdexcept>

#include "bench_support.h"
#include "protocol/facts.h"
#include "quic/endpoint.h"
#include "room/actor.h"
#include "room/operations.h"
#include "task/clock.h"

namespace tolvenar::room {
namespace {

struct BenchRoom {
    explicit BenchRoom(std::size_t members) {
        state.clock = clock;
        state.capacity = protocol::LARGE_ROOM_CAPACITY;
        state.member_addresses = std::make_shared<SharedAddressList>();
        for (std::size_t i = 0; i < members; ++i) {
            MemberQueues queues = new_member_queues();
            auto welcome = admit_member(state, {"m", std::nullopt}, false, 14, std::nullopt, std::move(queues.senders));
            (void)welcome;
            receivers.push_back(std::move(queues.receivers));
        }
        // As the actor leaves a room after its admissions.
        publish_audio_routes(state);
        drain();
    }
    void drain() {
        for (auto& r : receivers) {
            while (r.events.try_recv()) {
            }
            while (r.audio.try_recv()) {
            }
        }
    }
    std::shared_ptr<task::ManualClock> clock = std::make_shared<task::ManualClock>();
    RoomState state;
    std::vector<MemberQueueReceivers> receivers;
};

// Every member sends 50 voice packets a second; one iteration is one packet
// through the actor's turn to every other member's queue (drained as the
// writers would).
void BM_RelayVoice(benchmark::State& state) {
    BenchRoom room(static_cast<std::size_t>(state.range(0)));
    const auto packet = wire::build_audio_packet(0, 1, std::vector<std::uint8_t>(120, 0x33));
    std::uint16_t sender = 1;
    for (auto _ : state) {
        room_turn(room.state, input::Audio{sender, packet});
        sender = static_cast<std::uint16_t>(sender % room.receivers.size() + 1);
        for (auto& r : room.receivers)
            while (r.audio.try_recv()) {
            }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RelayVoice)->Arg(16)->Arg(64);

using bench::loopback;
using bench::run;

// The transport's own cost: one 125-byte datagram handed to a connection.
void BM_RawDatagramSend(benchmark::State& state) {
    run([&]() -> asio::awaitable<void> {
        auto client = co_await loopback();
        auto server = co_await loopback();
        // Named first: g++ 12 mishandles temporaries inside co_await.
        p2p::EndpointAddr target{server->id(), {server->bound_address()}, {}};
        std::string alpn = "bench";
        auto dialled = co_await client->connect(std::move(target), std::move(alpn));
        auto accepted = co_await server->accept();
        if (!dialled || !accepted) throw std::runtime_error("connect failed");
        const std::vector<std::uint8_t> datagram(125, 0x33);
        while (state.KeepRunning()) {
            auto sent = dialled->send_datagram(datagram);
            benchmark::DoNotOptimize(sent);
        }
        state.SetItemsProcessed(state.iterations());
        dialled->close(0, "fin");
        client->close();
        server->close();
    });
}
BENCHMARK(BM_RawDatagramSend);

// Heap in use after one 320 KB picture is queued for 63 members and before
// any writer takes it.
void BM_ChatPictureFanOut(benchmark::State& state) {
    std::vector<std::uint8_t> picture(320 * 1024, 0);
    picture[0] = 0xFF, picture[1] = 0xD8, picture[2] = 0xFF;
    double held = 0;
    double copies = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BenchRoom room(64);
        const std::size_t before = mallinfo2().uordblks;
        state.ResumeTiming();
        room_turn(room.state, input::Command{1, wire::guest::ChatImage{picture}});
        state.PauseTiming();
        held = static_cast<double>(mallinfo2().uordblks - before);
        std::set<const wire::HostMessage*> distinct;
        for (auto& r : room.receivers)
            while (auto event = r.events.try_recv()) distinct.insert(event->get());
        copies = static_cast<double>(distinct.size());
        state.ResumeTiming();
    }
    // Under AddressSanitizer the heap figure reads 0; the distinct copies
    // queued tell the same story in any build.
    state.counters["held_bytes"] = held;
    state.counters["queued_copies"] = copies;
    state.counters["picture_bytes"] = static_cast<double>(picture.size());
}
BENCHMARK(BM_ChatPictureFanOut)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tolvenar::room
