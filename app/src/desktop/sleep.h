// Keeping the computer awake during a call: state 1 holds a logind sleep
// and idle inhibitor, state 2 also asks the screen saver to stay off.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "task/named_thread.h"

struct sd_bus;

namespace tolvenar::desktop {

struct SleepInputs {
    bool in_room = false;
    bool own_share = false;
    bool window_visible = true;
    bool watched_or_cameras = false;  // the room shows a screen or a camera
    bool modern_standby = false;
    bool on_battery = false;
};

// 0 nothing, 1 the system stays up, 2 the display stays on as well.
std::uint8_t wanted_sleep_state(const SleepInputs& inputs);

// Whether the machine suspends to idle ("[s2idle]" chosen in mem_sleep).
bool modern_standby(const std::filesystem::path& sysfs_root);
// A battery is present and no mains supply is online.
bool on_battery(const std::filesystem::path& sysfs_root);

class SleepGuard {
public:
    explicit SleepGuard(std::filesystem::path sysfs_root = "/sys");
    ~SleepGuard();
    SleepGuard(const SleepGuard&) = delete;
    SleepGuard& operator=(const SleepGuard&) = delete;

    // The battery, read at most every 15 s, and the standby mode, read once.
    SleepInputs& with_power(SleepInputs& inputs, std::chrono::steady_clock::time_point now);
    // Moves to the wanted state; a refused request leaves the applied state
    // as it was, to be asked again. Each request is a bus connection, so a
    // refusal waits RETRY_AFTER before the next, rather than one a frame.
    static constexpr auto RETRY_AFTER = std::chrono::seconds(5);
    void apply(std::uint8_t wanted, std::chrono::steady_clock::time_point now);
    std::uint8_t applied() const { return m_applied; }
    // When a refused request is asked again; none when nothing waits.
    std::optional<std::chrono::steady_clock::time_point> retry_at() const { return m_retry_at; }

private:
    bool hold_sleep();
    bool hold_screen();
    void release_sleep();
    void release_screen();

    std::filesystem::path m_sysfs;
    std::uint8_t m_applied = 0;
    int m_sleep_fd = -1;
    std::optional<std::uint32_t> m_screen_cookie;
    // The screen saver ends an inhibit when the connection that asked for
    // it closes: the one that holds the cookie stays open with it.
    sd_bus* m_screen_bus = nullptr;
    std::optional<bool> m_modern_standby;
    std::optional<std::chrono::steady_clock::time_point> m_battery_read_at;
    bool m_on_battery = false;
    std::optional<std::chrono::steady_clock::time_point> m_retry_at;
};

// A SleepGuard on a thread of its own ("despierto"): every request is a bus
// connection and a call that may wait, and the power supply is read from
// files, so the frame only hands over what it sees. The thread starts with
// the first hand-over; what it holds is let go of on it when the keeper goes.
class SleepKeeper {
public:
    explicit SleepKeeper(std::filesystem::path sysfs_root = "/sys");
    ~SleepKeeper();
    SleepKeeper(const SleepKeeper&) = delete;
    SleepKeeper& operator=(const SleepKeeper&) = delete;

    // The frame's facts (the power fields are the keeper's own); cheap when
    // nothing changed.
    void want(const SleepInputs& inputs);
    std::uint8_t applied() const;
    // For tests: waits until the state `state` is applied.
    bool wait_applied(std::uint8_t state, std::chrono::milliseconds guard) const;

private:
    struct Shared {
        std::mutex mutex;
        mutable std::condition_variable changed;
        bool stop = false;
        SleepInputs inputs;
        std::uint64_t version = 0;
        std::uint8_t applied = 0;
    };
    void start();

    std::filesystem::path m_sysfs;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::optional<SleepInputs> m_last;
    bool m_started = false;
    task::NamedThread m_thread;
};

}  // namespace tolvenar::desktop
