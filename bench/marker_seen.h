// Latency of a shared picture: a marker the sharer's side turns dark or
// light, and the first decoded picture that shows the change.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tolvenar::bench {

// The red of the marker: dark or light, told apart at the middle.
inline constexpr unsigned MARKER_DARK = 30, MARKER_LIGHT = 230, MARKER_MIDDLE = 128;

// The first time a decoded picture shows each marker state.
class MarkerSeen {
public:
    void seen(unsigned marker, std::int64_t ns) {
        std::lock_guard lock(m_mutex);
        const bool light = marker > MARKER_MIDDLE;
        if (m_wanted && *m_wanted == light && !m_at) {
            m_at = ns;
            m_changed.notify_all();
        }
    }
    void expect(bool light) {
        std::lock_guard lock(m_mutex);
        m_wanted = light;
        m_at.reset();
    }
    std::optional<std::int64_t> wait(std::chrono::nanoseconds guard) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, guard, [&] { return m_at.has_value(); });
        return m_at;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<bool> m_wanted;
    std::optional<std::int64_t> m_at;
};

}  // namespace tolvenar::bench
