/*
 * Runs the community jobs as coroutines that each end by sending one event to the frame thread. A
 * job that needs the directory moves or clones its inputs into a named lambda, runs the blocking
 * call on the pool and awaits the answer. With no directory it skips the call and still sends its
 * event, with an empty or failed result. Deriving a room's code needs no directory; the code and
 * key it yields are the inputs of a later room lookup.
 */
#include "communities/community_tasks.h"

#include <algorithm>
#include <chrono>

#include "codes/derive_code_key.h"
#include "codes/short_code.h"
#include "community/name_records.h"
#include "task/blocking.h"

namespace tolvenar::communities {

// After inlining, g++ 12 matches asio's coroutine-frame operator new against
// the global delete and warns; asio allocates and frees its frames itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// The one event, then the frame that applies it. With the App gone the
// send fails and the result is dropped.
void report(JobContext& context, CommunityEvent event) {
    (void)context.events.try_send(std::move(event));
    if (context.repaint) context.repaint->request_repaint_after({});
}

std::optional<FetchedCharter> as_fetched(std::optional<community::FetchedCharter> fetched) {
    if (!fetched) return std::nullopt;
    // Whole seconds, rounded toward zero. A record stamped ahead of the local clock has a negative
    // age, which would become a huge number when made unsigned, so -5 s counts as 0.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(fetched->age).count();
    return FetchedCharter{std::move(fetched->charter), static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0))};
}

// Falls back to the system clock when the job was given none.
task::WallTime wall_now(const JobContext& context) {
    return context.wall ? context.wall->wall_now() : task::WallTime(std::chrono::system_clock::now().time_since_epoch());
}

// Holds `keys` and `context` by reference across the await, so the caller must keep both alive
// until it ends; the two callers own them in their own frames. No directory gives the same empty
// result as no charter found.
asio::awaitable<std::optional<FetchedCharter>> fetch_charter(const JobContext& context,
                                                             const community::CommunityKeys& keys) {
    if (!context.directory) co_return std::nullopt;
    // A named job: a lambda made inside the co_await is destroyed twice by this compiler.
    auto job = [client = context.directory, keys = keys.clone(), now = wall_now(context)] {
        return community::fetch_community_charter(*client, keys, now);
    };
    auto fetched = co_await task::run_blocking(std::move(job));
    co_return as_fetched(std::move(fetched));
}

}  // namespace

asio::awaitable<void> join_charter_task(JobContext context, community::CommunityKeys keys) {
    // An awaitable can only be moved and starts when awaited, hence the named variable and the
    // move.
    auto fetching = fetch_charter(context, keys);
    std::optional<FetchedCharter> fetched = co_await std::move(fetching);
    report(context, event::JoinCharter{keys.id, std::move(fetched)});
}

// The same fetch as for joining; only the event differs, which tells the frame what the charter
// was fetched for.
asio::awaitable<void> charter_refresh_task(JobContext context, community::CommunityKeys keys) {
    auto fetching = fetch_charter(context, keys);
    std::optional<FetchedCharter> fetched = co_await std::move(fetching);
    report(context, event::CharterFetched{keys.id, std::move(fetched)});
}

asio::awaitable<void> publish_community_task(JobContext context, community::CommunityKeys keys,
                                             community::SignedCharter charter,
                                             std::optional<std::vector<std::uint8_t>> picture) {
    bool ok = false;
    if (context.directory) {
        auto job = [client = context.directory, keys = keys.clone(), charter = std::move(charter),
                    picture = std::move(picture)] {
            std::optional<std::span<const std::uint8_t>> jpeg;
            // The span points into the lambda's own copy of the picture, which outlives the call
            // made here.
            if (picture) jpeg = std::span<const std::uint8_t>(*picture);
            const community::PublishOutcome outcome = community::publish_community_records(*client, keys, charter, jpeg);
            // The charter must have gone out, and so must the picture if the outcome has a result
            // for one. A charter sent with a failed picture reports false.
            return outcome.charter.has_value() && (!outcome.picture || outcome.picture->has_value());
        };
        ok = co_await task::run_blocking(std::move(job));
    }
    report(context, event::Published{keys.id, ok});
}

asio::awaitable<void> picture_fetch_task(JobContext context, community::CommunityKeys keys,
                                         community::CharterPicture picture) {
    std::optional<std::vector<std::uint8_t>> bytes;
    if (context.directory) {
        auto job = [client = context.directory, keys = keys.clone(), picture] {
            return community::fetch_community_picture(*client, keys, picture);
        };
        bytes = co_await task::run_blocking(std::move(job));
    }
    report(context, event::PictureFetched{picture.id, std::move(bytes)});
}

CodeDerivationCount& code_derivations() {
    // One count for the whole process, made at the first call.
    static CodeDerivationCount count;
    return count;
}

// The body starts only when awaited, so the bytes behind `room_key` must stay valid until then.
asio::awaitable<std::pair<std::string, std::shared_ptr<const codes::CodeKey>>> derive_channel_code(
    std::span<const std::uint8_t, 32> room_key) {
    std::string code = codes::derive_short_code(room_key, codes::CodeLength::Eight, codes::CodeMode::Room);
    CodeDerivationCount& count = code_derivations();
    // `fetch_add` gives the value before the addition, so one is added to count this derivation
    // too.
    const int running = count.running.fetch_add(1) + 1;
    int peak = count.peak.load();
    // A failed exchange loads the present peak into `peak`, so the loop ends as soon as another
    // thread has recorded as many or more.
    while (running > peak && !count.peak.compare_exchange_weak(peak, running)) {
    }
    struct Done {
        CodeDerivationCount& count;
        // Done in a destructor so that the count also falls when the derivation throws or the
        // coroutine is destroyed while waiting.
        ~Done() { count.running.fetch_sub(1); }
    } done{count};
    auto deriving = codes::derive_code_key(code, codes::CodeMode::Room);
    codes::CodeKey key = co_await std::move(deriving);
    co_return std::pair{std::move(code), std::make_shared<const codes::CodeKey>(std::move(key))};
}

asio::awaitable<void> channel_code_task(JobContext context, community::ChannelRoomKeys room,
                                        community::CommunityId community, std::uint16_t channel) {
    // The span points into `room`, so `room` may be cleared only after the derivation has been
    // awaited.
    auto deriving = derive_channel_code(room.room_key.bytes());
    auto [code, key] = co_await std::move(deriving);
    // The room's secrets go now, not when the frame has taken the event.
    room = community::ChannelRoomKeys{};
    report(context, event::ChannelCode{community, channel, std::move(code), std::move(key)});
}

asio::awaitable<void> channel_room_lookup_task(JobContext context, std::string code,
                                               std::shared_ptr<const codes::CodeKey> key,
                                               community::CommunityId community, std::uint16_t channel) {
    community::ChannelRoomLookup result;
    // Without a directory or key the default result is reported.
    if (context.directory && key) {
        auto job = [client = context.directory, code = std::move(code), key, now = wall_now(context)] {
            return community::resolve_channel_room(*client, code, *key, now);
        };
        result = co_await task::run_blocking(std::move(job));
    }
    report(context, event::RoomResolved{community, channel, std::move(result)});
}

#pragma GCC diagnostic pop

}  // namespace tolvenar::communities
