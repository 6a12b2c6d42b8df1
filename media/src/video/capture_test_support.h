// For the video tests: a scripted capture backend. Each start of a primary
// or fallback capture takes the next behaviour of its list (the last one
// holds after that); delivering captures send a small pattern whenever the
// frame channel is empty.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include "task/named_thread.h"
#include "video/capture.h"
#include "video/pattern.h"

namespace tolvenar::video::test {

enum class FakeCapture {
    Delivers,
    Silent,        // says it runs, never gives a picture
    NeverReports,  // says nothing until stopped
    Fails,         // reports an error
    HangsOnStop,   // delivers, and ignores the stop until released
    EndsAtOnce,    // says it runs, then ends by itself
};

struct FakeCaptureScript {
    std::vector<CaptureSource> sources;
    std::vector<PrimarySettings> attempts = {PrimarySettings{true, true}, PrimarySettings{}};
    std::vector<FakeCapture> primary = {FakeCapture::Delivers};
    std::vector<FakeCapture> fallback = {FakeCapture::Delivers};
    std::atomic<bool> minimised{false};
    std::atomic<bool> gone{false};  // source_rect finds nothing
    std::optional<std::uint32_t> owner;
    std::uint32_t frame_width = 320, frame_height = 180;

    std::mutex mutex;
    std::vector<std::shared_ptr<CaptureFlags>> primary_flags;
    std::vector<std::shared_ptr<CaptureFlags>> fallback_flags;
    std::shared_ptr<Signal> hang = std::make_shared<Signal>();
    bool released = false;  // under hang->mutex
    // Rung at every start and every minimised check, which tests wait for.
    std::shared_ptr<Signal> news = std::make_shared<Signal>();
    int minimised_checks = 0;  // under mutex

    // Blocks until `done` holds; the guard only keeps a broken build from hanging.
    template <class Done>
    bool wait_for(Done done) {
        std::unique_lock lock(news->mutex);
        return news->cv.wait_for(lock, std::chrono::seconds(60), [&] {
            std::lock_guard inner(mutex);
            return done();
        });
    }

    void release() {
        std::lock_guard lock(hang->mutex);
        released = true;
        hang->cv.notify_all();
    }
    std::size_t primary_starts() {
        std::lock_guard lock(mutex);
        return primary_flags.size();
    }
    std::size_t fallback_starts() {
        std::lock_guard lock(mutex);
        return fallback_flags.size();
    }
    std::shared_ptr<CaptureFlags> primary_at(std::size_t i) {
        std::lock_guard lock(mutex);
        return primary_flags.at(i);
    }
    std::shared_ptr<CaptureFlags> fallback_at(std::size_t i) {
        std::lock_guard lock(mutex);
        return fallback_flags.at(i);
    }
};

class FakeCaptureBackend final : public CaptureBackend {
public:
    explicit FakeCaptureBackend(std::shared_ptr<FakeCaptureScript> script) : m_script(std::move(script)) {}

    std::vector<CaptureSource> list_sources() override { return m_script->sources; }
    std::optional<SourceRect> source_rect(std::uint64_t kind, std::uint64_t id) override {
        if (m_script->gone.load()) return std::nullopt;
        for (const auto& s : m_script->sources)
            if (s.kind == kind && s.id == id)
                return SourceRect{0, 0, static_cast<std::int32_t>(s.width), static_cast<std::int32_t>(s.height)};
        return std::nullopt;
    }
    bool window_minimised(std::uint64_t) override {
        {
            std::lock_guard lock(m_script->mutex);
            ++m_script->minimised_checks;
        }
        m_script->news->notify();
        return m_script->minimised.load();
    }
    std::optional<std::uint32_t> window_process(std::uint64_t) override { return m_script->owner; }
    std::vector<PrimarySettings> primary_attempts() override { return m_script->attempts; }

    Result<CaptureThread> start_primary(std::uint64_t, std::uint64_t, const PrimarySettings&, CaptureEnds ends,
                                        ReportSender report) override {
        return start(m_script->primary, m_script->primary_flags, "captura-x11", std::move(ends), std::move(report));
    }
    Result<CaptureThread> start_fallback(std::uint64_t, std::uint64_t, CaptureEnds ends, ReportSender report) override {
        return start(m_script->fallback, m_script->fallback_flags, "captura-gdi", std::move(ends), std::move(report));
    }

private:
    Result<CaptureThread> start(const std::vector<FakeCapture>& behaviours,
                                std::vector<std::shared_ptr<CaptureFlags>>& started, const char* name,
                                CaptureEnds ends, ReportSender report) {
        auto flags = std::make_shared<CaptureFlags>();
        FakeCapture behaviour;
        {
            std::lock_guard lock(m_script->mutex);
            behaviour = behaviours[std::min(started.size(), behaviours.size() - 1)];
            started.push_back(flags);
        }
        m_script->news->notify();
        auto thread = task::start_thread(name, 0, [script = m_script, behaviour, flags, ends = std::move(ends),
                                                   report = std::move(report)]() mutable {
            run(*script, behaviour, *flags, ends, report);
            ends = CaptureEnds{};
            report.reset();
            flags->mark_ended();
        });
        if (!thread) return fail(thread.release_error());
        return CaptureThread(flags, thread.release_value());
    }

    static void wait_for_stop(CaptureFlags& flags, std::chrono::milliseconds look) {
        std::unique_lock lock(flags.wake->mutex);
        flags.wake->cv.wait_for(lock, look, [&] { return flags.stop.load(); });
    }

    static void run(FakeCaptureScript& script, FakeCapture behaviour, CaptureFlags& flags, CaptureEnds& ends,
                    ReportSender& report) {
        if (behaviour == FakeCapture::Fails) {
            StartReport failed = std::string("falla a propósito");
            report.try_send(failed);
            return;
        }
        if (behaviour == FakeCapture::NeverReports) {
            while (!flags.stop.load()) wait_for_stop(flags, std::chrono::hours(1));
            return;
        }
        StartReport ok;
        report.try_send(ok);
        if (behaviour == FakeCapture::EndsAtOnce) return;
        const auto picture = make_pattern_picture(script.frame_width, script.frame_height);
        for (;;) {
            // A stop, the share's end and a closed frame queue all end the
            // capture, seen at one look: one that only a later look saw
            // would end a capture that is meant to hang.
            bool ending = flags.stop.load() || !ends.shared->running.load();
            if (!ending && behaviour != FakeCapture::Silent && !ends.frames.full()) {
                CapturedFrame frame{ends.take_buffer(), script.frame_width, script.frame_height, PixelFormat::Bgra};
                frame.pixels.assign(picture.begin(), picture.end());
                ends.shared->frames_captured.fetch_add(1);
                ending = ends.frames.try_send(frame) == TrySend::Closed;
            }
            if (ending) {
                if (behaviour == FakeCapture::HangsOnStop) {
                    std::unique_lock lock(script.hang->mutex);
                    script.hang->cv.wait(lock, [&] { return script.released; });
                }
                return;
            }
            // A fake source's own pace, in real time; the tests wait on what
            // arrives, never on this.
            wait_for_stop(flags, std::chrono::milliseconds(5));
        }
    }

    std::shared_ptr<FakeCaptureScript> m_script;
};

}  // namespace tolvenar::video::test
