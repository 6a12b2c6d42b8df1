/*
 * Queued archive contents become file writes on a blocking pool, while the table of slots stays
 * with the calling thread. write() and remove() record what is wanted for a community, step()
 * collects finished jobs and starts those that are due, and start() hands one job to the pool.
 * Pool jobs share only the Finished list, under its mutex; m_slots has no lock, so the methods
 * belong on one thread. finish() takes the place of further steps at exit: it drains the same
 * list, then writes the rest itself.
 */
#include "communities/store/archive_writer.h"

#include <span>
#include <utility>

#include "communities/store/archive.h"
#include "i18n/i18n.h"
#include "task/blocking.h"

namespace tolvenar::communities {

namespace {

using Sealed = std::optional<std::vector<std::uint8_t>>;

// No content asks for removal; a present but empty vector still becomes an engaged, empty span, so
// the two stay distinct. Gives the error text, or nothing on success.
std::optional<std::string> write_now(const std::filesystem::path& path, const Sealed& sealed) {
    std::optional<std::span<const std::uint8_t>> content;
    if (sealed) content = std::span<const std::uint8_t>(*sealed);
    auto written = write_archive_file(path, content);
    if (written) return std::nullopt;
    return written.error();
}

template <class Work>
asio::awaitable<void> run_on_pool(Work work) {
    co_await task::run_blocking(std::move(work));
}

}  // namespace

ArchiveWriter::ArchiveWriter() : m_finished(std::make_shared<Finished>()) {}

void ArchiveWriter::write(const community::CommunityId& id, Sealed sealed, std::string name) {
    Slot& slot = m_slots[id];
    slot.waiting = Job{std::move(sealed), std::move(name)};
    // A newer content goes at the next step, not after a failed one's wait.
    slot.retry_at.reset();
}

void ArchiveWriter::remove(const community::CommunityId& id) {
    Slot& slot = m_slots[id];
    slot.retry_at.reset();
    slot.failed = false;
    if (slot.writing) {
        // An unlink now could be undone when the running write lands, so the removal queues behind
        // it as a job without content.
        slot.waiting = Job{std::nullopt, {}};
        return;
    }
    slot.waiting.reset();
    if (const auto path = community_archive_path(id)) (void)write_archive_file(*path, std::nullopt);
}

void ArchiveWriter::start(const community::CommunityId& id, Slot& slot, task::TaskSet& tasks,
                          const std::shared_ptr<gui::RepaintSink>& repaint) {
    Job job = std::move(*slot.waiting);
    slot.waiting.reset();
    slot.retry_at.reset();
    const auto path = community_archive_path(id);
    // Without a data folder there is nowhere to keep it, nor to read it from.
    if (!path) return;
    // Set before the spawn and cleared only when step() or finish() takes the Done entry, which
    // keeps a second write of this community from starting meanwhile.
    slot.writing = true;
    // A named job: a lambda made inside the co_await is destroyed twice by this compiler.
    auto work = [finished = m_finished, id, job = std::move(job), path = *path, repaint]() mutable {
        // The closure owns its path, job and share of Finished, so it reaches into no Slot and may
        // outlast the writer.
        std::optional<std::string> error = write_now(path, job.sealed);
        {
            std::lock_guard lock(finished->mutex);
            // The job travels back with its content, so that a failed write can be queued again.
            finished->done.push_back(Done{id, std::move(job), std::move(error)});
        }
        finished->changed.notify_all();
        if (repaint) repaint->request_repaint_after(std::chrono::nanoseconds(0));
    };
    tasks.spawn(run_on_pool(std::move(work)));
}

std::vector<std::string> ArchiveWriter::step(task::TaskSet& tasks, const std::shared_ptr<gui::RepaintSink>& repaint,
                                             task::SteadyTime now) {
    std::vector<std::string> notices;
    std::vector<Done> done;
    {
        std::lock_guard lock(m_finished->mutex);
        // Swapped out, so that pool jobs wait only for this exchange and not for the handling
        // below.
        done.swap(m_finished->done);
    }
    for (Done& each : done) {
        Slot& slot = m_slots[each.id];
        slot.writing = false;
        if (!each.error) {
            slot.failed = false;
            continue;
        }
        ++m_failures;
        if (!slot.failed) {
            slot.failed = true;
            notices.push_back(tr_format("The messages of {community} could not be saved: {error}. Tolvenar keeps trying.",
                                        {{"community", each.job.name}, {"error", tr_message(*each.error)}}));
        }
        // The unsaved content stays, unless a newer one already waits.
        if (!slot.waiting) {
            slot.waiting = std::move(each.job);
            // A failure taken at time t is due again at t + SAVE_AFTER; a job queued by write()
            // has no retry_at and starts in the loop below.
            slot.retry_at = now + SAVE_AFTER;
        }
    }
    for (auto it = m_slots.begin(); it != m_slots.end();) {
        Slot& slot = it->second;
        if (!slot.writing && slot.waiting) {
            if (!slot.retry_at || *slot.retry_at <= now) start(it->first, slot, tasks, repaint);
            else if (repaint) repaint->request_repaint_after(*slot.retry_at - now);
        }
        // A slot that still remembers a failure stays, or the next failure of the same run would
        // give a second notice.
        if (!slot.writing && !slot.waiting && !slot.failed) it = m_slots.erase(it);
        else ++it;
    }
    return notices;
}

bool ArchiveWriter::settled(const community::CommunityId& id) const {
    const auto found = m_slots.find(id);
    return found == m_slots.end() || (!found->second.writing && !found->second.waiting);
}

bool ArchiveWriter::idle() const {
    for (const auto& [id, slot] : m_slots)
        if (slot.writing || slot.waiting) return false;
    return true;
}

void ArchiveWriter::finish(std::chrono::steady_clock::time_point deadline) {
    const auto running = [&] {
        for (const auto& [id, slot] : m_slots)
            if (slot.writing) return true;
        return false;
    };
    // The lock covers the check of running() and the start of the wait, so a job finishing in
    // between cannot slip its notification past.
    std::unique_lock lock(m_finished->mutex);
    for (;;) {
        for (Done& each : m_finished->done) {
            Slot& slot = m_slots[each.id];
            slot.writing = false;
            // A failed write gets one more try below, unless newer content already took its place.
            if (each.error && !slot.waiting) slot.waiting = std::move(each.job);
        }
        m_finished->done.clear();
        if (!running() || std::chrono::steady_clock::now() >= deadline) break;
        m_finished->changed.wait_until(lock, deadline);
    }
    lock.unlock();
    // A write still running after the deadline may land after this one:
    // its community is left to it.
    for (auto& [id, slot] : m_slots) {
        if (slot.writing || !slot.waiting) continue;
        // Any retry_at is ignored and the error dropped, as no later step would try again.
        if (const auto path = community_archive_path(id)) (void)write_now(*path, slot.waiting->sealed);
        slot.waiting.reset();
    }
}

}  // namespace tolvenar::communities
