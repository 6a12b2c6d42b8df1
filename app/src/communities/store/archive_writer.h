// The kept-message archive's writes, off the frame thread: each file write
// with its flushes runs on the runtime's blocking pool, one at a time per
// community and in the order asked; a newer content replaces one still
// waiting. A failed write keeps its content and is tried again SAVE_AFTER
// later (unless a newer one came first); the first failure of a run gives
// one notice, and a success ends the run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "community/keys.h"
#include "gui/gui_context.h"
#include "task/clock.h"
#include "task/runtime.h"

namespace tolvenar::communities {

class ArchiveWriter {
public:
    ArchiveWriter();

    // Queues the community's archive: written with `sealed`, removed
    // without. `name` is the community's, for the notice.
    void write(const community::CommunityId& id, std::optional<std::vector<std::uint8_t>> sealed, std::string name);

    // Leaving the community: the file goes now (an unlink, no flush), or
    // right after the write under way; nothing waiting is written.
    void remove(const community::CommunityId& id);

    // Once a frame: takes the finished writes, starts the waiting ones and
    // the retries that are due, and gives the notice texts of new failures.
    std::vector<std::string> step(task::TaskSet& tasks, const std::shared_ptr<gui::RepaintSink>& repaint,
                                  task::SteadyTime now);

    // Whether nothing of the community waits, runs or is to be tried again.
    bool settled(const community::CommunityId& id) const;
    bool idle() const;
    // Writes that failed so far.
    std::uint64_t failures() const { return m_failures; }

    // At exit, on the frame thread with no frames left: waits for the
    // writes that run (up to `deadline`), then writes what waits here.
    void finish(std::chrono::steady_clock::time_point deadline);

private:
    struct Job {
        std::optional<std::vector<std::uint8_t>> sealed;
        std::string name;
    };
    struct Slot {
        bool writing = false;
        std::optional<Job> waiting;
        std::optional<task::SteadyTime> retry_at;  // `waiting` is a failed write, tried again then
        bool failed = false;                       // this run of failures was told
    };
    struct Done {
        community::CommunityId id{};
        Job job;
        std::optional<std::string> error;
    };
    // What the pool's jobs hand back, behind its lock.
    struct Finished {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Done> done;
    };

    void start(const community::CommunityId& id, Slot& slot, task::TaskSet& tasks,
               const std::shared_ptr<gui::RepaintSink>& repaint);

    std::map<community::CommunityId, Slot> m_slots;
    std::shared_ptr<Finished> m_finished;
    std::uint64_t m_failures = 0;
};

}  // namespace tolvenar::communities
