/*
 * Starts and stops capture threads, and reads the sources and their positions away from the
 * caller's thread. start_and_wait gives a capture a one-item report channel and turns the report,
 * or its absence, into a running thread or an error; CaptureThread::stop raises the shared flags,
 * then joins or detaches. SourceReader leaves questions in a mutex-guarded state; its thread takes
 * them, queries without the lock and stores the answers for a later call to pick up.
 */
#include "video/capture.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <utility>

namespace tolvenar::video {

namespace {
constexpr std::string_view SCREEN_PREFIX = "\tPantalla ";
}  // namespace

std::string screen_source_name(std::uint64_t number) { return std::string(SCREEN_PREFIX) + std::to_string(number); }

// The result is a view into `name` and lives no longer than that text: "\tPantalla 12" gives "12",
// "\tPantalla 1a" gives nothing. The empty check is needed because all_of accepts an empty range.
std::string_view screen_source_number(std::string_view name) {
    if (!name.starts_with(SCREEN_PREFIX)) return {};
    const std::string_view number = name.substr(SCREEN_PREFIX.size());
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    return number;
}

CaptureFlags::CaptureFlags() : wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CaptureFlags::~CaptureFlags() {
    if (wake_fd >= 0) close(wake_fd);
}

// The flag is set before either wake-up, so a thread roused by the descriptor or the signal
// already finds it raised.
void CaptureFlags::request_stop() {
    stop.store(true);
    if (wake_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wake_fd, &one, sizeof one);
    }
    wake->notify();
}

// Storing under the mutex keeps the change from falling between a waiter's check of `ended` and
// its sleep, where the ring would be lost.
void CaptureFlags::mark_ended() {
    std::lock_guard lock(done->mutex);
    ended.store(true);
    done->cv.notify_all();
}

void CaptureThread::stop(ThreadClock& clock, Duration limit) {
    if (!m_flags) return;
    m_flags->request_stop();
    bool ended;
    {
        std::unique_lock lock(m_flags->done->mutex);
        ended = wait_on(clock, m_flags->done, lock, clock.now() + limit, [&] { return m_flags->ended.load(); });
    }
    // A thread that hangs is let go: it holds its own references and ends
    // whenever its call returns.
    if (ended) m_thread.join();
    else m_thread.detach();
}

Result<CaptureThread> start_and_wait(const CaptureStarter& start, const std::shared_ptr<ThreadClock>& clock,
                                     Duration wait, const std::string& late_text) {
    auto [report_tx, report_rx] = make_thread_channel<StartReport>(1, clock);
    auto started = start(std::move(report_tx));
    if (!started) return fail(started.release_error());
    CaptureThread thread = started.release_value();
    // The outer optional says whether a report came, the inner one whether it carries an error;
    // one that came but is empty means the capture runs.
    std::optional<StartReport> report;
    const Received got = report_rx.recv_until(clock->now() + wait, report);
    if (got == Received::Item && !report->has_value()) return thread;
    // Reached with an error or with no report: the thread still has to be joined or detached,
    // which can add CAPTURE_STOP_LIMIT to the wait.
    thread.stop(*clock, CAPTURE_STOP_LIMIT);
    if (got == Received::Item) return fail(Error{**report});
    return fail(Error{late_text});
}

namespace {

class BackendQueries final : public SourceQueries {
public:
    explicit BackendQueries(CaptureBackend& backend) : m_backend(backend) {}
    std::vector<CaptureSource> list_sources() override { return m_backend.list_sources(); }
    std::optional<SourceRect> source_rect(std::uint64_t kind, std::uint64_t id) override {
        return m_backend.source_rect(kind, id);
    }

private:
    CaptureBackend& m_backend;
};

}  // namespace

std::unique_ptr<SourceQueries> CaptureBackend::open_queries() { return std::make_unique<BackendQueries>(*this); }

// Owned jointly by the reader and its thread, so a detached thread keeps valid state after the
// reader is gone.
struct SourceReader::Shared {
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    std::mutex mutex;
    mutable std::condition_variable changed;
    bool stop = false;
    // A single slot: a question asked before the thread takes the previous one replaces it.
    std::optional<Key> rect_wanted;
    std::map<Key, std::optional<SourceRect>> rects;  // the last answer of each source asked about
    std::uint64_t lists_asked = 0;
    std::uint64_t list_answered = 0;  // the question the kept list answers
    std::vector<CaptureSource> list;
    std::uint64_t answers = 0;
};

// Sources asked about are few (the shared one); the answers kept are bounded all the same.
constexpr std::size_t KEPT_RECTS = 16;

SourceReader::SourceReader(std::shared_ptr<CaptureBackend> backend, std::function<void()> answered)
    : m_backend(std::move(backend)), m_answered(std::move(answered)), m_shared(std::make_shared<Shared>()) {}

// A round in hand still stores its result and calls `answered` after this returns, so the callback
// may use only what outlives the reader.
SourceReader::~SourceReader() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
    }
    m_shared->changed.notify_all();
    // A question in hand waits on the server: the thread ends on its own.
    if (m_thread.joinable()) m_thread.detach();
}

void SourceReader::start() {
    std::call_once(m_started, [this] {
        auto started = task::start_thread("origenes", 0, [shared = m_shared, backend = m_backend, answered = m_answered] {
            std::unique_ptr<SourceQueries> queries = backend->open_queries();
            std::unique_lock lock(shared->mutex);
            while (!shared->stop) {
                shared->changed.wait(lock, [&] {
                    return shared->stop || shared->rect_wanted || shared->lists_asked > shared->list_answered;
                });
                if (shared->stop) break;
                const auto wanted = std::exchange(shared->rect_wanted, std::nullopt);
                // Noted before the read: if question 3 arrives while the list for 2 is being read,
                // list_answered becomes 2, sources(3) still gives none and the loop reads again.
                const std::uint64_t list_asked = shared->lists_asked;
                const bool list = list_asked > shared->list_answered;
                // Queries can be slow; with the mutex free, rect and sources return without
                // waiting for them.
                lock.unlock();
                std::optional<SourceRect> rect;
                if (wanted) rect = queries->source_rect(wanted->first, wanted->second);
                std::vector<CaptureSource> sources;
                if (list) sources = queries->list_sources();
                lock.lock();
                if (wanted) {
                    // With 16 answers kept, a new source empties the whole map, and the others
                    // read as unanswered until asked about again.
                    if (shared->rects.size() >= KEPT_RECTS && !shared->rects.contains(*wanted)) shared->rects.clear();
                    shared->rects[*wanted] = rect;
                }
                if (list) {
                    shared->list = std::move(sources);
                    shared->list_answered = list_asked;
                }
                ++shared->answers;
                shared->changed.notify_all();
                if (answered) {
                    // The callback may call rect or sources, which lock this same non-recursive
                    // mutex.
                    lock.unlock();
                    answered();
                    lock.lock();
                }
            }
            lock.unlock();
            queries.reset();
        });
        if (started) m_thread = started.release_value();
    });
}

std::optional<std::optional<SourceRect>> SourceReader::rect(std::uint64_t kind, std::uint64_t id) {
    start();
    std::optional<std::optional<SourceRect>> last;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->rect_wanted = Shared::Key{kind, id};
        // Assigning an empty rectangle still fills the outer optional, so a source that is gone
        // differs from one not yet answered.
        if (auto found = m_shared->rects.find(Shared::Key{kind, id}); found != m_shared->rects.end()) last = found->second;
    }
    m_shared->changed.notify_all();
    return last;
}

std::uint64_t SourceReader::ask_sources() {
    start();
    std::uint64_t asked = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        asked = ++m_shared->lists_asked;
    }
    m_shared->changed.notify_all();
    return asked;
}

std::optional<std::vector<CaptureSource>> SourceReader::sources(std::uint64_t asked) const {
    std::lock_guard lock(m_shared->mutex);
    // Questions count from 1, so 0 stands for none asked. A later read serves earlier questions:
    // with list_answered at 3, sources(2) gets the list.
    if (m_shared->list_answered < asked || asked == 0) return std::nullopt;
    return m_shared->list;
}

bool SourceReader::wait_for_answers(std::uint64_t count, std::chrono::milliseconds guard) const {
    std::unique_lock lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, guard, [&] { return m_shared->answers >= count; });
}

std::uint64_t SourceReader::answers() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->answers;
}

}  // namespace tolvenar::video
