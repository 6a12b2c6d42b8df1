// How long the whole X session has gone without keyboard or mouse input,
// whichever program got it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "task/named_thread.h"

namespace tolvenar::desktop {

inline constexpr std::uint32_t AWAY_AFTER_MS = 600'000;

// Ten minutes or more between the last input and now, on a millisecond
// tick that wraps around.
constexpr bool idle_long_enough(std::uint32_t now_tick, std::uint32_t last_input_tick) {
    return static_cast<std::uint32_t>(now_tick - last_input_tick) >= AWAY_AFTER_MS;
}

// Milliseconds since the session's last input on $DISPLAY, asked of the
// server now over a connection of its own; none without a server or its
// screen-saver extension. A one-off look: the program itself reads the
// idle time through SessionIdleReader.
std::optional<std::uint32_t> query_session_idle_ms(const char* display = nullptr);

// Asks the server once a second on a thread of its own ("inactividad"),
// over one connection kept while the server is there, so that the frame
// only reads the last answer. The thread starts with the first read.
class SessionIdleReader {
public:
    // `display` empty: $DISPLAY as it is when a connection is opened.
    explicit SessionIdleReader(std::string display = {});
    ~SessionIdleReader();
    SessionIdleReader(const SessionIdleReader&) = delete;
    SessionIdleReader& operator=(const SessionIdleReader&) = delete;

    // The last answer, counted on to `now`; none before the first answer or
    // while there is no server.
    std::optional<std::uint32_t> idle_ms(std::chrono::steady_clock::time_point now) const;

    // For tests: answers given and connections opened so far, and a wait
    // until at least `count` answers were given.
    std::uint64_t answers() const;
    std::uint64_t connections_opened() const;
    bool wait_for_answers(std::uint64_t count, std::chrono::milliseconds guard) const;

private:
    struct Shared {
        std::mutex mutex;
        mutable std::condition_variable changed;
        bool stop = false;
        std::optional<std::uint32_t> idle;
        std::chrono::steady_clock::time_point asked_at;
        std::uint64_t answers = 0;
        std::uint64_t connections = 0;
    };
    void start() const;

    std::string m_display;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    mutable std::once_flag m_started;
    mutable task::NamedThread m_thread;
};

}  // namespace tolvenar::desktop
