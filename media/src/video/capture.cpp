#include "video/capture.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace tolvenar::video {

namespace {
constexpr std::string_view SCREEN_PREFIX = "\tPantalla ";
}  // namespace

std::string screen_source_name(std::uint64_t number) { return std::string(SCREEN_PREFIX) + std::to_string(number); }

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

void CaptureFlags::request_stop() {
    stop.store(true);
    if (wake_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wake_fd, &one, sizeof one);
    }
    wake->notify();
}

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
    std::optional<StartReport> report;
    const Received got = report_rx.recv_until(clock->now() + wait, report);
    if (got == Received::Item && !report->has_value()) return thread;
    thread.stop(*clock, CAPTURE_STOP_LIMIT);
    if (got == Received::Item) return fail(Error{**report});
    return fail(Error{late_text});
}

}  // namespace tolvenar::video
