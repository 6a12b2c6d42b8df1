// Before a hardware encoder is trusted for a picture size, a coloured test
// picture is encoded on it and decoded with OpenH264, once from the start of
// the stream and once from a later key frame. The outcome is kept per size
// for the life of the process; a test that hangs is given up after 4 s and
// no hardware encoder is tested again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "result/result.h"
#include "video/hardware.h"

namespace tolvenar::video {

inline constexpr Duration SELF_TEST_WAIT = std::chrono::seconds(4);
inline constexpr int SELF_TEST_CALLS = 20;
// The mean colour difference a decoded picture may have.
inline constexpr double SELF_TEST_TOLERANCE = 20.0;

// A decoded picture (RGBA of got_w × got_h) against the w × h test
// picture; `where` names the decoder in the verdict.
Result<void> judge_decoded_picture(std::span<const std::uint8_t> rgba, std::uint32_t got_w, std::uint32_t got_h,
                                   std::uint32_t width, std::uint32_t height, const char* where);

// The test itself, on the calling thread: passed, or the verdict's text.
Result<void> encoder_self_test(HardwareBackend& backend, std::uint32_t width, std::uint32_t height,
                               std::uint32_t frame_rate, std::uint32_t bit_rate, std::shared_ptr<ThreadClock> clock);

// Made with std::make_shared: the ahead-of-time test holds it.
class SelfTestCache : public std::enable_shared_from_this<SelfTestCache> {
public:
    SelfTestCache(std::shared_ptr<HardwareBackend> backend, std::shared_ptr<ThreadClock> clock)
        : m_backend(std::move(backend)), m_clock(std::move(clock)) {}

    // The remembered outcome for the size, or a new test on "prueba-gpu",
    // awaited for at most SELF_TEST_WAIT. Callers are served one at a time.
    Result<void> start_encoder_self_test(std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate,
                                         std::uint32_t bit_rate);
    // The same ahead of time on a thread of its own, also "prueba-gpu";
    // only the cache keeps the outcome.
    void prepare_encoder_self_test(std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate,
                                   std::uint32_t bit_rate);

    const std::shared_ptr<HardwareBackend>& backend() const { return m_backend; }
    const std::shared_ptr<ThreadClock>& clock() const { return m_clock; }
    // How many tests were started.
    std::size_t tests_run() const;

private:
    struct Entry {
        std::uint32_t width, height;
        Result<void> outcome;
    };
    std::shared_ptr<HardwareBackend> m_backend;
    std::shared_ptr<ThreadClock> m_clock;
    mutable std::mutex m_mutex;
    bool m_hung = false;
    std::vector<Entry> m_outcomes;
    std::size_t m_tests = 0;
};

// The process's cache, over VA-API and the system clock.
std::shared_ptr<SelfTestCache> process_self_test_cache();

}  // namespace tolvenar::video
