// The communities engine on the frame thread. A full history answer (12
// channels of 200 posts) taken through the channel room's step, frame by
// frame, every insertion check included, next to the bare signature checks
// of the same posts; the kept archive of 12 × 500 posts loaded next to opening the
// same sealed bytes, and saved with and without flushing it to disk; and
// the derived state of 50 communities of 64 decrees each, from a warm memo
// and in the first frame after the App's start derived them ahead. The ratio counters compare within one iteration, so
// that the machine's load falls on both sides alike.
#include <benchmark/benchmark.h>

#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "communities/channel_room/community_step.h"
#include "communities/channel_room/room_events.h"
#include "communities/store/archive.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "community/sync.h"
#include "community/test_support.h"
#include "contexts/contexts.h"
#include "crypto/blake3_modes.h"
#include "records/sealed_record.h"

namespace tolvenar::communities {
namespace {

using community::Charter;
using community::ChannelStore;
using community::SignedCharter;
using community::SignedMessage;
using community::testing::Community;
using SteadyTimer = std::chrono::steady_clock;

constexpr std::uint64_t NOW = 1'800'000'000'000;
constexpr std::uint16_t HOST = 1;
constexpr std::uint16_t ME = 2;
constexpr std::size_t CHANNELS = community::MAX_CHANNELS;

double seconds_since(SteadyTimer::time_point start) {
    return std::chrono::duration<double>(SteadyTimer::now() - start).count();
}

// Twelve kept text channels of the retentions a decree may set, and a few
// removed members, so that the removed-list check has marks to look through.
Charter twelve_channels() {
    static constexpr std::uint32_t retentions[] = {24, 168, 720, community::RETENTION_ALWAYS};
    Charter charter;
    charter.name = "Banco";
    charter.board = "Bienvenidos";
    for (std::uint16_t id = 1; id <= CHANNELS; ++id)
        charter.channels.push_back({id, "canal " + std::to_string(id), 2, retentions[id % 4]});
    for (int i = 0; i < 3; ++i)
        charter.removed.push_back(community::member_mark(crypto::Ed25519KeyPair::generate().public_key()));
    return charter;
}

// Chat lines of 3 to 32 words, about 100 bytes on average.
std::string post_text(std::size_t i) {
    static constexpr const char* words[] = {"hola",  "¿vamos", "a",     "jugar",   "esta",  "noche?",
                                            "mañana", "sí",     "claro", "partida", "canal", "gracias"};
    std::string text;
    const std::size_t count = 3 + i * 7 % 30;
    for (std::size_t k = 0; k < count; ++k) {
        if (!text.empty()) text += ' ';
        text += words[(i + k * 5) % 12];
    }
    return text;
}

// A community with `per_channel` posts in each of its twelve channels by
// eight members, the last three hours of it, each channel's posts ascending
// and the channels one after the other, as a summary answer lists them.
struct Posts {
    explicit Posts(std::size_t per_channel) {
        for (int i = 0; i < 8; ++i) members.push_back(crypto::Ed25519KeyPair::generate());
        community::PostStamp stamp;
        std::vector<std::vector<SignedMessage>> lists(CHANNELS);
        const std::size_t total = per_channel * CHANNELS;
        const std::uint64_t start = NOW - 3 * community::MS_PER_HOUR;
        for (std::size_t i = 0; i < total; ++i) {
            const auto& author = members[i % members.size()];
            const std::uint16_t channel = static_cast<std::uint16_t>(1 + i % CHANNELS);
            auto post = community::sign_community_post(author, c.id(), channel, "Miembro " + std::to_string(i % 8),
                                                       post_text(i), start + i * (3 * community::MS_PER_HOUR / total),
                                                       stamp);
            if (!post) throw std::runtime_error("a post was refused");
            lists[channel - 1].push_back(post.release_value());
        }
        for (auto& list : lists)
            for (auto& post : list) {
                bytes += community::signed_message_size(post);
                posts.push_back(std::move(post));
            }
    }
    Community c;
    SignedCharter charter = c.seal(twelve_channels(), NOW - community::MS_PER_HOUR);
    std::vector<crypto::Ed25519KeyPair> members;
    std::vector<SignedMessage> posts;
    std::size_t bytes = 0;
    community::StoreNow now{NOW, task::SteadyTime(std::chrono::hours(1))};
};

// What the posts' signatures cost on their own: libsodium's check of each
// 64-byte signature over its 32-byte digest, digests made beforehand.
struct BareChecks {
    explicit BareChecks(const Posts& posts) {
        for (const SignedMessage& post : posts.posts)
            digests.push_back(community::community_message_digest(posts.c.id(), post));
    }
    // The seconds one pass over every post takes; throws if one fails.
    double run(const Posts& posts) const {
        const auto start = SteadyTimer::now();
        for (std::size_t i = 0; i < digests.size(); ++i) {
            const SignedMessage& post = posts.posts[i];
            if (crypto_sign_verify_detached(post.signature.data(), digests[i].data(), digests[i].size(),
                                            post.author.data()) != 0)
                throw std::runtime_error("a signature failed");
        }
        return seconds_since(start);
    }
    std::vector<std::array<std::uint8_t, 32>> digests;
};

ChannelStore empty_store(const Posts& posts) {
    ChannelStore store;
    store.community = posts.c.keys();
    store.member_key = std::make_shared<crypto::Ed25519KeyPair>(crypto::Ed25519KeyPair::generate());
    return store;
}

// Counts the requests for a frame now, as a window would take them.
class FrameRequests final : public gui::RepaintSink {
public:
    void request_repaint_after(std::chrono::nanoseconds delay) override {
        if (delay > std::chrono::nanoseconds(0)) return;
        {
            std::lock_guard lock(m_mutex);
            ++m_count;
        }
        m_changed.notify_all();
    }
    std::uint64_t count() {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    // Until a request after the first `seen`; the guard ends a broken run.
    bool wait_past(std::uint64_t seen) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_count > seen; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_count = 0;
};

// A late joiner's record with its channel room open: a guest, or the
// acting host, which relays what it takes. The room's events come on a
// channel the benchmark fills, as the session's forwarder does.
struct Joiner {
    Joiner(const Posts& posts, bool host) {
        live.store = empty_store(posts);
        live.charter = posts.charter;
        auto [tx, rx] = task::make_unbounded_channel<wire::GuestMessage>();
        sent = std::move(rx);
        auto [events_tx, events_rx] = task::make_unbounded_channel<wire::HostMessage>();
        events = std::move(events_tx);
        ChannelRoom room;
        room.events = std::move(events_rx);
        room.commands = std::move(tx);
        room.session = session::Session::for_guest();
        room.own_slot = host ? HOST : ME;
        room.host_slot = HOST;
        live.room = std::move(room);
    }
    CommunityRooms live;
    task::Sender<wire::HostMessage> events;
    task::Receiver<wire::GuestMessage> sent;
    std::vector<ChannelRoomOutcome> outcomes;
};

const Posts& history_posts() {
    static const Posts posts(HISTORY_CHANNEL_LIMIT);
    return posts;
}

// The answer to a summary that announces nothing, as the room carries it.
const std::vector<std::vector<std::uint8_t>>& history_answer() {
    static const auto payloads = community::history_payloads(history_posts().posts, {});
    return payloads;
}

// Every payload of the answer arriving before one frame, then the frames
// of the channel room's step until the last post is in, on a fresh joiner
// each time. A frame follows a request for one at once; the iteration's
// time is the frame thread's over all of them, and worst_frame_ms the
// longest single frame. vs_bare is the frames' time over the bare checks
// of the same posts, which now run on the runtime's blocking pool.
void BM_ApplyHistoryAnswer(benchmark::State& state) {
    const Posts& posts = history_posts();
    const auto& answer = history_answer();
    const BareChecks bare(posts);
    const bool host = state.range(0) == 1;
    task::Runtime runtime;
    task::TaskSet tasks(runtime.executor());
    auto requests = std::make_shared<FrameRequests>();
    double applying = 0, checking = 0, worst = 0, until_in = 0;
    std::size_t frames = 0;
    std::optional<Joiner> joiner;
    for (auto _ : state) {
        joiner.emplace(posts, host);
        StepContext context;
        context.wanted = true;
        context.now = posts.now;
        context.repaint = requests;
        context.tasks = &tasks;
        for (const auto& payload : answer) (void)joiner->events.try_send(wire::host::PeerCommunity{HOST, payload});
        double frames_time = 0;
        const auto arrived = SteadyTimer::now();
        for (;;) {
            const std::uint64_t seen = requests->count();
            const auto start = SteadyTimer::now();
            community_room_step(joiner->live, context, joiner->outcomes);
            const double frame = seconds_since(start);
            frames_time += frame;
            worst = std::max(worst, frame);
            ++frames;
            if (joiner->live.store_work.empty()) break;
            if (requests->count() == seen && !requests->wait_past(seen)) break;
        }
        until_in += seconds_since(arrived);
        state.SetIterationTime(frames_time);
        applying += frames_time;
        if (joiner->live.store.seen.size() != posts.posts.size()) {
            const std::string why = "the answer was not taken whole: " + std::to_string(joiner->live.store.seen.size()) +
                                    " posts in, " + std::to_string(joiner->live.store_work.size()) + " payloads waiting";
            state.SkipWithError(why.c_str());
            break;
        }
        checking += bare.run(posts);
        joiner.reset();
    }
    const double iterations = static_cast<double>(state.iterations());
    const double checked = iterations * static_cast<double>(posts.posts.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(checked));
    state.counters["payloads"] = static_cast<double>(answer.size());
    state.counters["post_bytes"] = static_cast<double>(posts.bytes) / static_cast<double>(posts.posts.size());
    state.counters["worst_frame_ms"] = worst * 1000;
    state.counters["frames"] = static_cast<double>(frames) / iterations;
    state.counters["until_in_ms"] = until_in * 1000 / iterations;
    state.counters["bare_per_s"] = checked / checking;
    state.counters["vs_bare"] = applying / checking;
}
BENCHMARK(BM_ApplyHistoryAnswer)->ArgName("host")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same posts' signatures through libsodium alone.
void BM_BareVerify(benchmark::State& state) {
    const Posts& posts = history_posts();
    const BareChecks bare(posts);
    for (auto _ : state) {
        const double seconds = bare.run(posts);
        benchmark::DoNotOptimize(seconds);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * posts.posts.size()));
}
BENCHMARK(BM_BareVerify)->Unit(benchmark::kMillisecond);

// The kept channels full, 500 posts each, and their archive on disk.
struct KeptArchive {
    KeptArchive() : posts(community::CHANNEL_KEEP_LIMIT), store(empty_store(posts)) {
        for (const SignedMessage& post : posts.posts)
            if (!community::insert_channel_message(store, posts.charter.charter, post, true, posts.now))
                throw std::runtime_error("a post was refused");
        communities::save_community_messages(store, posts.charter.charter);
        path = communities::community_archive_path(posts.c.id()).value();
        file = platform::read_whole_file(path, communities::MAX_ARCHIVE_BYTES).value();
    }
    // The seconds opening the file's bytes takes.
    double open() const {
        const auto start = SteadyTimer::now();
        auto opened = records::open_code_record(seal_key, file);
        benchmark::DoNotOptimize(opened);
        if (!opened) throw std::runtime_error("the archive did not open");
        return seconds_since(start);
    }
    bench::DataFolder folder;  // on the disk the temporary folder is on
    Posts posts;
    ChannelStore store;
    std::filesystem::path path;
    std::vector<std::uint8_t> file;
    SecretArray<32> seal_key = crypto::blake3_derive_key(contexts::ARCHIVE_SEAL_CONTEXT, posts.c.secret.bytes());
};

KeptArchive& kept_archive() {
    static KeptArchive archive;
    return archive;
}

// Reading the archive back into a fresh store: read, open, decode, fill,
// sort and cut. vs_open is that time over opening the same bytes.
void BM_ArchiveLoad(benchmark::State& state) {
    const KeptArchive& archive = kept_archive();
    double loading = 0, opening = 0;
    std::optional<ChannelStore> store;
    for (auto _ : state) {
        state.PauseTiming();
        store.emplace(empty_store(archive.posts));
        state.ResumeTiming();
        const auto start = SteadyTimer::now();
        const bool loaded = communities::load_community_messages(*store, archive.posts.charter.charter, community::StoreNow{NOW, {}});
        loading += seconds_since(start);
        state.PauseTiming();
        if (!loaded || store->seen.size() != archive.posts.posts.size()) {
            state.SkipWithError("the archive did not load whole");
            break;
        }
        opening += archive.open();
        store.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive.file.size()));
    state.counters["file_bytes"] = static_cast<double>(archive.file.size());
    state.counters["vs_open"] = loading / opening;
}
BENCHMARK(BM_ArchiveLoad)->Unit(benchmark::kMillisecond);

void BM_OpenSealedArchive(benchmark::State& state) {
    const KeptArchive& archive = kept_archive();
    for (auto _ : state) {
        auto opened = records::open_code_record(archive.seal_key, archive.file);
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive.file.size()));
}
BENCHMARK(BM_OpenSealedArchive)->Unit(benchmark::kMillisecond);

// Written to ".tmp" and renamed over the archive, nothing flushed: a crash
// soon after can leave a short file, which loads as no history at all.
void write_unflushed(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::filesystem::path temporary = path;
    temporary.replace_extension(".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("the archive was not written");
    }
    std::filesystem::rename(temporary, path);
}

enum SaveFlush : int { NoFlush, FlushFile, FlushFileAndFolder };

// Sealing and writing the full archive. FlushFileAndFolder is what every
// save does; NoFlush is the plain write and rename, for comparison.
void BM_ArchiveSave(benchmark::State& state) {
    KeptArchive& archive = kept_archive();
    const Charter& charter = archive.posts.charter.charter;
    for (auto _ : state) {
        switch (state.range(0)) {
        case NoFlush: {
            const auto sealed = communities::seal_community_messages(archive.store, charter);
            write_unflushed(archive.path, *sealed);
            break;
        }
        case FlushFile: {
            const auto sealed = communities::seal_community_messages(archive.store, charter);
            if (!communities::write_community_archive(archive.posts.c.id(), std::span<const std::uint8_t>(*sealed),
                                                platform::Flush::File))
                state.SkipWithError("the archive was not written");
            break;
        }
        default: communities::save_community_messages(archive.store, charter);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive.file.size()));
}
BENCHMARK(BM_ArchiveSave)
    ->ArgName("flush")
    ->Arg(NoFlush)
    ->Arg(FlushFile)
    ->Arg(FlushFileAndFolder)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

constexpr std::size_t COMMUNITIES = 50;
constexpr std::size_t DECREES = 64;

std::string keys_hex(const community::CommunityKeys& keys) {
    std::vector<std::uint8_t> bytes(keys.id.begin(), keys.id.end());
    bytes.insert(bytes.end(), keys.secret.bytes().begin(), keys.secret.bytes().end());
    return communities::to_hex_lower(bytes);
}

// One community as the settings keep it: a moderator's role, and 64
// decrees of every kind by the owner and the moderator, each of which takes
// effect (a channel added, edited and deleted again, the board set, a
// member removed and forgiven).
settings_store::SavedCommunity saved_community(std::uint64_t now_ms) {
    namespace decree = community::decree;
    Community c;
    const auto moderator = crypto::Ed25519KeyPair::generate();
    Charter charter = community::testing::sample_charter();
    charter.roles.push_back(
        {1, "moderación", 3, roles::MANAGE_CHANNELS | roles::REMOVE_MEMBERS | roles::EDIT_BOARD, 0});
    charter.assignments.push_back({community::member_mark(moderator.public_key()), 1});
    const SignedCharter sealed = c.seal(std::move(charter), now_ms - 24 * community::MS_PER_HOUR);
    settings_store::SavedCommunity saved;
    saved.keys = settings_store::SecretText(keys_hex(c.keys()));
    saved.charter = communities::to_hex_lower(community::encode_signed_charter(sealed));
    roles::MemberMark mark{};
    for (std::size_t k = 0; k < DECREES; ++k) {
        const auto round = static_cast<std::uint16_t>(k / 6);
        const auto channel = static_cast<std::uint16_t>(100 + round);
        community::DecreeAction action;
        switch (k % 6) {
        case 0: action = decree::AddChannel{channel, "extra " + std::to_string(round), 2, 168}; break;
        case 1: action = decree::EditChannel{channel, "extra bis", 720}; break;
        case 2: action = decree::SetBoard{"Tablón " + std::to_string(round)}; break;
        case 3:
            mark = community::member_mark(crypto::Ed25519KeyPair::generate().public_key());
            action = decree::RemoveMember{mark};
            break;
        case 4: action = decree::ForgiveMember{mark}; break;
        default: action = decree::DeleteChannel{channel};
        }
        const auto& author = k % 2 == 0 ? c.owner : moderator;
        const auto made = community::sign_decree(author, c.id(), sealed.charter.revision,
                                                 now_ms - community::MS_PER_HOUR + k * 1000, std::move(action));
        saved.decrees.push_back(communities::to_hex_lower(community::encode_signed_decree(made)));
    }
    // Every decree has to count, or the cold figure would be too kind.
    const auto state = communities::derive_community_state(saved, now_ms);
    if (!state || state->charter.board != "Tablón 10" || !state->charter.channel(110) ||
        state->charter.removed.size() != 1)
        throw std::runtime_error("the decrees did not all take effect");
    return saved;
}

struct SavedCommunities {
    SavedCommunities() {
        const std::uint64_t now_ms = community::unix_time_ms(clock);
        for (std::size_t i = 0; i < COMMUNITIES; ++i) list.push_back(saved_community(now_ms));
        for (const std::string& text : list.front().decrees) decree_text_bytes += text.size();
    }
    // What a frame asks for: the state of every community once.
    void derive_all() const {
        for (const auto& community : list) {
            auto state = communities::community_state_cached(community, clock);
            benchmark::DoNotOptimize(state);
        }
    }
    task::RealClock clock;
    std::vector<settings_store::SavedCommunity> list;
    std::size_t decree_text_bytes = 0;
};

// The stored texts a warm call hashes: keys, charter and decrees with
// their separators.
std::size_t hashed_bytes(const settings_store::SavedCommunity& community) {
    std::size_t size = community.keys.view().size() + 2 + 8 + community.charter->size();
    for (const std::string& text : community.decrees) size += text.size() + 1;
    return size;
}

const SavedCommunities& saved_communities() {
    static const SavedCommunities communities;
    return communities;
}

void report_calls(benchmark::State& state, const SavedCommunities& communities) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * communities.list.size()));
    state.counters["decree_text_bytes"] = static_cast<double>(communities.decree_text_bytes);
}

// Every community's state from a memo that holds them all: one hash of the
// stored texts and one copy per call.
void BM_CommunityStateWarm(benchmark::State& state) {
    const SavedCommunities& communities = saved_communities();
    communities.derive_all();
    for (auto _ : state) communities.derive_all();
    report_calls(state, communities);
}
BENCHMARK(BM_CommunityStateWarm)->Unit(benchmark::kMicrosecond);

// What a warm call comes down to: SipHash-1-3 over as many bytes as the
// stored texts hold, and one copy of the derived state.
void BM_HashAndCopyState(benchmark::State& state) {
    const SavedCommunities& communities = saved_communities();
    const task::RealClock clock;
    std::vector<std::vector<std::uint8_t>> inputs;
    std::vector<SignedCharter> states;
    for (const auto& community : communities.list) {
        inputs.emplace_back(hashed_bytes(community), 0x5a);
        states.push_back(communities::derive_community_state(community, community::unix_time_ms(clock)).value());
    }
    const community::SipKey key = community::random_sip_key();
    for (auto _ : state)
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::uint64_t digest = community::siphash13(key, inputs[i]);
            std::optional<SignedCharter> copy = states[i];
            benchmark::DoNotOptimize(digest);
            benchmark::DoNotOptimize(copy);
        }
    report_calls(state, communities);
}
BENCHMARK(BM_HashAndCopyState)->Unit(benchmark::kMicrosecond);

// The first frame's pass over every saved state, on a thread of its own,
// after the App's start derived them on a worker: each iteration makes a
// set of 50 the memo has never held, derives it ahead on a worker as the
// App does, then times the frame thread's pass (real time). warm_up_ms is
// the worker's own time, moved off the frame thread, not gone;
// racing_pass_ms is a pass that starts with the worker instead of after
// it, deriving itself what the worker has not reached.
void BM_CommunityStateCold(benchmark::State& state) {
    double worst = 0, warm_up = 0, racing = 0;
    for (auto _ : state) {
        const SavedCommunities communities;
        if (communities::community_state_held(communities.list.front())) {
            state.SkipWithError("the memo already held the set");
            break;
        }
        double warmed = 0, pass = 0;
        std::thread([&] {
            const auto start = SteadyTimer::now();
            communities::derive_community_states_ahead(communities.list, communities.clock);
            warmed = seconds_since(start);
        }).join();
        std::thread([&] {
            const auto start = SteadyTimer::now();
            communities.derive_all();
            pass = seconds_since(start);
        }).join();
        state.SetIterationTime(pass);
        worst = std::max(worst, pass);
        warm_up += warmed;
    }
    // Once, the pass racing the warm-up, on a set the memo lacks.
    const SavedCommunities fresh;
    std::thread worker([&] { communities::derive_community_states_ahead(fresh.list, fresh.clock); });
    std::thread([&] {
        const auto start = SteadyTimer::now();
        fresh.derive_all();
        racing = seconds_since(start);
    }).join();
    worker.join();
    report_calls(state, saved_communities());
    state.counters["worst_first_pass_ms"] = worst * 1000;
    state.counters["warm_up_ms"] = warm_up * 1000 / static_cast<double>(state.iterations());
    state.counters["racing_pass_ms"] = racing * 1000;
}
BENCHMARK(BM_CommunityStateCold)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvenar::communities
