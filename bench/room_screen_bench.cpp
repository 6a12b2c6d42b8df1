// The room screen's state: applying recorded host events next to decoding
// the same frames, matching friend tags in a full room against a large
// friends list, and a burst of received chat pictures (threads, memory and
// the time to the last decode).
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>

#include "crypto/random.h"
#include "pictures/jpeg.h"
#include "room_screen/friend_tags.h"
#include "room_screen/room_events.h"
#include "room_screen/room_jobs.h"
#include "room_screen/screen_state.h"
#include "wire/host_message.h"

namespace tolvenar::room_screen {
namespace {

// Times decoding and handling of the same 10,000 host messages, the search for friends behind a
// room's tags, and the decoding of fifty pictures submitted at once. Handling and the tag search
// run on a room state of twenty-five members built without a network. The handling benchmark
// decodes its messages beforehand, so its figure can be set beside that of decoding alone. The
// picture benchmark needs no room: it waits on a repaint sink that counts requests, and meanwhile
// samples the process's threads and resident memory from /proc.
std::unique_ptr<RoomScreenState> bench_state() {
    CallLink link;
    auto [tx, rx] = task::make_unbounded_channel<wire::GuestMessage>();
    link.commands = std::move(tx);
    // Keeps each receiver for the life of the process, so a room's command channel still has its
    // reading end after this function returns.
    static std::vector<task::Receiver<wire::GuestMessage>> kept;
    kept.push_back(std::move(rx));
    link.session = session::Session::for_guest();
    link.session->set_host_minor(14);
    link.own_slot = 1;
    link.host_slot = 0;
    for (std::uint16_t slot = 0; slot < 25; ++slot)
        link.peers_at_join.push_back(wire::PeerInfo{slot, wire::Profile{"Miembro " + std::to_string(slot), std::nullopt}, {}, std::nullopt});
    auto state = begin_room_state(std::move(link), RoomStateStart{});
    state->cue_settings.sounds_on = false;
    return state;
}

// A call's worth of events without pictures: chat, voice, profiles, links and typing.
std::vector<Bytes> recorded_frames() {
    std::vector<Bytes> frames;
    for (int i = 0; i < 10'000; ++i) {
        // Slots cycle through 2 to 24, so no event comes from the host in 0 or this guest in 1: i
        // = 22 gives 24 and i = 23 gives 2 again.
        const auto slot = static_cast<std::uint16_t>(2 + i % 23);
        wire::HostMessage event;
        // Five kinds in turn, 2,000 of each. As 5 is odd, i % 2 flips between one event of a kind
        // and the next: the voice flag is false at i = 1 and true at i = 6.
        switch (i % 5) {
            case 0: event = wire::host::Chat{slot, "mensaje numero " + std::to_string(i) + " con algo de texto"}; break;
            case 1: event = wire::host::PeerVoice{slot, wire::VoiceState{i % 2 == 0, false}}; break;
            case 2: event = wire::host::PeerTyping{slot, std::nullopt, i % 2 == 0}; break;
            case 3: event = wire::host::PeerLink{slot, wire::LinkInfo{true, static_cast<std::uint16_t>(i % 200)}}; break;
            default: event = wire::host::PeerProfile{slot, wire::Profile{"Miembro " + std::to_string(slot), std::nullopt}}; break;
        }
        codec::CompactWriter writer;
        if (!wire::encode_host_message(writer, event)) throw std::runtime_error("encode");
        frames.push_back(writer.take());
    }
    return frames;
}

void BM_DecodeRecordedFrames(benchmark::State& bench) {
    const auto frames = recorded_frames();
    for (auto _ : bench)
        for (const Bytes& frame : frames) benchmark::DoNotOptimize(wire::decode_host_message(frame));
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * frames.size()));
}
BENCHMARK(BM_DecodeRecordedFrames)->Unit(benchmark::kMillisecond);

void BM_HandleRecordedEvents(benchmark::State& bench) {
    const auto frames = recorded_frames();
    std::vector<wire::HostMessage> events;
    for (const Bytes& frame : frames) events.push_back(wire::decode_host_message(frame).release_value());
    // One state serves all iterations, so later passes start from what earlier ones left in it.
    auto state = bench_state();
    for (auto _ : bench) {
        bench.PauseTiming();
        // Handling moves from the events, so each pass needs a fresh copy, made while the timer
        // stands still.
        auto copy = events;
        bench.ResumeTiming();
        for (auto& event : copy) handle_room_event(*state, std::move(event));
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * events.size()));
}
BENCHMARK(BM_HandleRecordedEvents)->Unit(benchmark::kMillisecond);

void BM_RecognizeFriendTags(benchmark::State& bench) {
    auto state = bench_state();
    for (int i = 0; i < 1000; ++i) {
        UserId id{};
        crypto::random_bytes(id);
        state->friend_states[id] = settings_store::FriendState::Mutual;
    }
    for (std::uint16_t slot = 2; slot < 26; ++slot) {
        FriendTagEntry entry;
        crypto::random_bytes(entry.salt);
        crypto::random_bytes(entry.tag);  // no friend matches: every pair is tried
        state->friend_tags[slot] = entry;
    }
    for (auto _ : bench) recognize_friend_tags(*state);
}
BENCHMARK(BM_RecognizeFriendTags)->Unit(benchmark::kMillisecond);

// Each thread of the process has a directory in /proc/self/task; the dot entries are skipped. The
// result is 0 if the folder can't be opened.
std::size_t thread_count() {
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

// Takes the text after the six characters of the label; stol skips the blanks and stops at the
// unit, so "VmRSS:   51200 kB" gives 51200. Without such a line the result is 0.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// The count changes under the mutex the benchmark waits with, so a request that falls between its
// check and its wait can't be missed.
class CountingRepaint final : public gui::RepaintSink {
public:
    void request_repaint_after(std::chrono::nanoseconds) override {
        std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t count = 0;
};

void BM_BurstOfFiftyChatPictures(benchmark::State& bench) {
    gui::Picture photo{1280, 960, std::vector<std::uint8_t>(1280u * 960u * 4)};
    // Multiplying and keeping one byte gives a repeatable, noise-like pattern: byte 1 becomes 158
    // and byte 2 becomes 60.
    for (std::size_t i = 0; i < photo.rgba.size(); ++i) photo.rgba[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    for (std::size_t i = 3; i < photo.rgba.size(); i += 4) photo.rgba[i] = 255;
    auto jpeg = encode_jpeg_under_limit(photo);
    if (!jpeg) throw std::runtime_error("encode");
    auto bytes = std::make_shared<const Bytes>(jpeg.release_value());
    const std::size_t threads_before = thread_count();
    std::size_t peak_threads = 0;
    long peak_extra_kib = 0;
    for (auto _ : bench) {
        auto [tx, rx] = task::make_unbounded_channel<RoomJobResult>();
        auto repaint = std::make_shared<CountingRepaint>();
        const long before = resident_kib();
        {
            ChatPictureDecoders decoders(tx, repaint);
            for (std::uint64_t id = 0; id < 50; ++id) decoders.submit(id, bytes);
            // Declared after the decoders, so the mutex is released before their destructor runs;
            // a repaint request made during it would otherwise block.
            std::unique_lock lock(repaint->mutex);
            while (repaint->count < 50) {
                // The timeout brings a new sample about every 5 ms even when no request comes. A
                // spike between two samples goes unseen, and the peaks span all iterations.
                repaint->changed.wait_for(lock, std::chrono::milliseconds(5));
                peak_threads = std::max(peak_threads, thread_count() - threads_before);
                peak_extra_kib = std::max(peak_extra_kib, resident_kib() - before);
            }
        }
        while (rx.try_recv()) {
        }
    }
    bench.counters["extra_threads"] = static_cast<double>(peak_threads);
    bench.counters["extra_rss_kib"] = static_cast<double>(peak_extra_kib);
    bench.counters["jpeg_bytes"] = static_cast<double>(bytes->size());
}
BENCHMARK(BM_BurstOfFiftyChatPictures)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tolvenar::room_screen
