// Capturing a screen or a window: the shareable sources, their rectangles,
// and the two ways to capture them (the primary one paced by change
// notifications, and the plain copying fallback) behind one interface, so
// that tests can script a capture that never delivers or never reports.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.h"
#include "task/named_thread.h"
#include "video/records.h"

namespace tolvenar::video {

inline constexpr std::uint64_t SOURCE_SCREEN = 0;
inline constexpr std::uint64_t SOURCE_WINDOW = 1;

// Only the lowest byte of a source kind tells a window from a screen.
inline bool is_window_kind(std::uint64_t kind) { return (kind & 0xFF) == SOURCE_WINDOW; }

struct CaptureSource {
    std::uint64_t kind = SOURCE_SCREEN;
    std::uint64_t id = 0;  // a screen's number from 1, or the window's id
    std::string name;      // "\tPantalla N" for a screen, else the title as given
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const CaptureSource&) const = default;
};

// Where a source lies now, in root-window pixels; left < right, top < bottom.
struct SourceRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(const SourceRect&) const = default;
};

std::string screen_source_name(std::uint64_t number);
// The screen's number in a name `screen_source_name` made ("" for any other
// name, a window's title even when it looks alike).
std::string_view screen_source_number(std::string_view name);

// How one attempt of the primary capture is set up; a setting left empty is
// the display's default.
struct PrimarySettings {
    std::optional<bool> cursor;         // blend the pointer into screen pictures
    std::optional<bool> change_pacing;  // grab on change notifications only
    bool operator==(const PrimarySettings&) const = default;
};

// The shared state of one capture thread.
struct CaptureFlags {
    CaptureFlags();
    ~CaptureFlags();
    CaptureFlags(const CaptureFlags&) = delete;
    CaptureFlags& operator=(const CaptureFlags&) = delete;

    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};  // the thread has finished, for any reason
    // Rung by a stop request; a thread that sleeps on the clock waits on it.
    std::shared_ptr<Signal> wake = std::make_shared<Signal>();
    // Rung as the thread ends; a stop waits on it.
    std::shared_ptr<Signal> done = std::make_shared<Signal>();
    // Readable once a stop is asked for, for a thread that polls descriptors.
    int wake_fd = -1;

    void request_stop();
    // Called by the thread as it ends.
    void mark_ended();
};

// What a starting capture reports once: nothing when it runs, else why not.
using StartReport = std::optional<std::string>;
using ReportSender = ThreadSender<StartReport>;
using ReportReceiver = ThreadReceiver<StartReport>;

// A running capture thread. Stopping asks it to end and waits up to a
// limit; a thread that does not end by then is let go.
class CaptureThread {
public:
    CaptureThread() = default;
    CaptureThread(std::shared_ptr<CaptureFlags> flags, task::NamedThread thread)
        : m_flags(std::move(flags)), m_thread(std::move(thread)) {}
    CaptureThread(CaptureThread&&) noexcept = default;
    CaptureThread& operator=(CaptureThread&&) noexcept = default;

    bool ended() const { return !m_flags || m_flags->ended.load(); }
    void stop(ThreadClock& clock, Duration limit);
    const std::shared_ptr<CaptureFlags>& flags() const { return m_flags; }

private:
    std::shared_ptr<CaptureFlags> m_flags;
    task::NamedThread m_thread;
};

inline constexpr Duration CAPTURE_STOP_LIMIT = std::chrono::seconds(1);

// The share dialog's and remote control's questions, asked on one thread
// only (a SourceReader's).
class SourceQueries {
public:
    virtual ~SourceQueries() = default;
    virtual std::vector<CaptureSource> list_sources() = 0;
    virtual std::optional<SourceRect> source_rect(std::uint64_t kind, std::uint64_t id) = 0;
};

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;

    // The queries a SourceReader's thread makes; by default the backend's
    // own calls. Made on that thread.
    virtual std::unique_ptr<SourceQueries> open_queries();

    // Every shareable screen, then every shareable window; never fails.
    virtual std::vector<CaptureSource> list_sources() = 0;
    virtual std::optional<SourceRect> source_rect(std::uint64_t kind, std::uint64_t id) = 0;
    virtual bool window_minimised(std::uint64_t window) = 0;
    // The process that owns a window, when it says.
    virtual std::optional<std::uint32_t> window_process(std::uint64_t window) = 0;

    // The attempts of the primary capture, best first.
    virtual std::vector<PrimarySettings> primary_attempts() = 0;
    // Starts a primary capture thread, which reports on `report` once. An
    // error here means no thread was started.
    virtual Result<CaptureThread> start_primary(std::uint64_t kind, std::uint64_t id, const PrimarySettings& settings,
                                                CaptureEnds ends, ReportSender report) = 0;
    // Starts the fallback thread "captura-gdi", which reports after its first grab.
    virtual Result<CaptureThread> start_fallback(std::uint64_t kind, std::uint64_t id, CaptureEnds ends,
                                                 ReportSender report) = 0;
};

// The X11 backend on `display` (empty: $DISPLAY). Each call and each
// capture thread opens its own connection; its queries keep one.
std::shared_ptr<CaptureBackend> x11_capture_backend(std::string display = {});

// Answers the frame's questions about capture sources on a thread of its
// own ("origenes"), through the backend's queries: the frame asks and later
// reads the last answer, and never waits for the server. `answered` runs on
// that thread after each answer (a repaint). The thread starts with the
// first question.
class SourceReader {
public:
    explicit SourceReader(std::shared_ptr<CaptureBackend> backend, std::function<void()> answered = {});
    ~SourceReader();
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    // Asks for a source's rectangle again and gives the last answer about
    // that source: none before the first, an empty one when it is gone.
    std::optional<std::optional<SourceRect>> rect(std::uint64_t kind, std::uint64_t id);
    // Asks for the list of sources; the number that `sources` takes.
    std::uint64_t ask_sources();
    // The list read for question `asked` (or a later one); none before it is read.
    std::optional<std::vector<CaptureSource>> sources(std::uint64_t asked) const;

    // For tests: waits until `count` answers were given in all.
    bool wait_for_answers(std::uint64_t count, std::chrono::milliseconds guard) const;
    std::uint64_t answers() const;

private:
    struct Shared;
    void start();

    std::shared_ptr<CaptureBackend> m_backend;
    std::function<void()> m_answered;
    std::shared_ptr<Shared> m_shared;
    std::once_flag m_started;
    task::NamedThread m_thread;
};

// Starts a capture with `start` and waits until `deadline` for its report:
// the running thread, or the reported error (the thread stopped), or
// `late_text` when no report came in time (the thread stopped and let go
// if it does not end; a report it sends later goes nowhere).
using CaptureStarter = std::function<Result<CaptureThread>(ReportSender)>;
Result<CaptureThread> start_and_wait(const CaptureStarter& start, const std::shared_ptr<ThreadClock>& clock,
                                     Duration wait, const std::string& late_text);

}  // namespace tolvenar::video
