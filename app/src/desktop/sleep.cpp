/*
 * Keeps the computer, and when needed its screen, awake during a room. wanted_sleep_state turns
 * the inputs into 0 (nothing), 1 (no sleep) or 2 (screen kept on too), and SleepGuard::apply takes
 * or drops the logind and screen saver inhibits to match. SleepKeeper runs the guard on a thread
 * of its own, so the D-Bus calls never block the caller of want(). The two sides share the inputs,
 * a version counter and the applied state under one mutex.
 */
#include "desktop/sleep.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tolvenar::desktop {

namespace {

constexpr auto BATTERY_EVERY = std::chrono::seconds(15);
// A bus that does not answer soon is taken as a refusal, asked again
// after RETRY_AFTER.
constexpr std::uint64_t CALL_TIMEOUT_US = 250'000;

// A file that cannot be read gives an empty string, which the callers below treat as no match.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Drops the newline that sysfs puts after its values.
std::string first_word(const std::string& text) {
    std::istringstream in(text);
    std::string word;
    in >> word;
    return word;
}

sd_bus* open_bus(bool system) {
    sd_bus* bus = nullptr;
    if ((system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus)) < 0) return nullptr;
    sd_bus_set_method_call_timeout(bus, CALL_TIMEOUT_US);
    return bus;
}

}  // namespace

// Sharing one's own screen asks for 2 even with the window hidden, while watching others does so
// only when the window is visible.
std::uint8_t wanted_sleep_state(const SleepInputs& inputs) {
    if (!inputs.in_room) return 0;
    const bool display = inputs.own_share || (inputs.window_visible && inputs.watched_or_cameras) ||
                         (inputs.modern_standby && inputs.on_battery);
    return display ? 2 : 1;
}

bool modern_standby(const std::filesystem::path& sysfs_root) {
    // The kernel puts brackets around the mode in use: "[s2idle] deep" counts, "s2idle [deep]"
    // does not.
    return read_text(sysfs_root / "power" / "mem_sleep").find("[s2idle]") != std::string::npos;
}

bool on_battery(const std::filesystem::path& sysfs_root) {
    bool battery = false, mains = false;
    std::error_code ec;
    // With the error code, a missing directory gives an empty loop instead of an exception, and
    // the answer is false.
    for (const auto& entry : std::filesystem::directory_iterator(sysfs_root / "class" / "power_supply", ec)) {
        const std::string type = first_word(read_text(entry.path() / "type"));
        // A battery without a readable `present` file counts as present; only an explicit 0 rules
        // it out.
        if (type == "Battery" && first_word(read_text(entry.path() / "present")) != "0") battery = true;
        if ((type == "Mains" || type == "USB") && first_word(read_text(entry.path() / "online")) == "1") mains = true;
    }
    // One supply that is online outweighs any battery, and a machine without a battery is never on
    // battery.
    return battery && !mains;
}

SleepGuard::SleepGuard(std::filesystem::path sysfs_root) : m_sysfs(std::move(sysfs_root)) {}

SleepGuard::~SleepGuard() {
    release_screen();
    release_sleep();
}

// Fills in the power fields of the caller's inputs. The standby mode is read once and kept; the
// battery is read at most every 15 seconds, and only where it can change the result. A `now`
// before the last reading forces a new one.
SleepInputs& SleepGuard::with_power(SleepInputs& inputs, std::chrono::steady_clock::time_point now) {
    if (!m_modern_standby) m_modern_standby = modern_standby(m_sysfs);
    inputs.modern_standby = *m_modern_standby;
    if (inputs.modern_standby && inputs.in_room) {
        if (!m_battery_read_at || now - *m_battery_read_at >= BATTERY_EVERY || now < *m_battery_read_at) {
            m_battery_read_at = now;
            m_on_battery = on_battery(m_sysfs);
        }
        inputs.on_battery = m_on_battery;
    }
    return inputs;
}

// Moves what is held towards `wanted`. `m_applied` names the last state reached in full: if 2 is
// wanted and only the sleep inhibit is granted, it stays as it was although the descriptor is
// held, and `extra_held` lets a later 0 still drop it.
void SleepGuard::apply(std::uint8_t wanted, std::chrono::steady_clock::time_point now) {
    // A half-held state (one of the two refused) still has what it holds
    // let go of when less is wanted.
    const bool extra_held = (wanted < 2 && m_screen_cookie) || (wanted < 1 && m_sleep_fd >= 0);
    if (wanted == m_applied && !extra_held) return;
    // Less is let go of at once; only asking again waits its time.
    if (wanted < 2) release_screen();
    if (wanted < 1) release_sleep();
    if (wanted <= m_applied) {
        m_applied = wanted;
        m_retry_at.reset();
        return;
    }
    if (m_retry_at && now < *m_retry_at) return;
    // Both hold methods return at once for what is already held, so a retry asks only for the
    // refused half.
    bool done = hold_sleep();
    // Asked whether or not logind took the sleep inhibit: a desktop without
    // logind still has a screen saver to hold off.
    if (wanted >= 2) done = hold_screen() && done;
    if (!done) {
        m_retry_at = now + RETRY_AFTER;
        return;
    }
    m_retry_at.reset();
    m_applied = wanted;
}

// The inhibit lasts as long as the descriptor is open, so the bus connection can be closed
// straight after the call.
bool SleepGuard::hold_sleep() {
    if (m_sleep_fd >= 0) return true;
    sd_bus* bus = open_bus(true);
    if (!bus) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int fd = -1;
    // The copy must be made before the reply is released, which closes the original. It is
    // close-on-exec, so a program started later cannot inherit it and prolong the inhibit.
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "Inhibit", &error, &reply, "ssss", "sleep:idle", "Tolvenar", "A call is under way",
                           "block") >= 0 &&
        sd_bus_message_read(reply, "h", &fd) >= 0)
        m_sleep_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);  // the reply owns the one it carries
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return m_sleep_fd >= 0;
}

bool SleepGuard::hold_screen() {
    if (m_screen_cookie) return true;
    sd_bus* bus = open_bus(false);
    if (!bus) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::uint32_t cookie = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                           "org.freedesktop.ScreenSaver", "Inhibit", &error, &reply, "ss", "Tolvenar",
                           "A screen is shared or watched") >= 0 &&
        sd_bus_message_read(reply, "u", &cookie) >= 0)
        m_screen_cookie = cookie;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    // Unlike the sleep inhibit, this one needs its connection later: release_screen sends the
    // cookie back over it.
    if (m_screen_cookie) m_screen_bus = bus;
    else sd_bus_flush_close_unref(bus);
    return m_screen_cookie.has_value();
}

void SleepGuard::release_sleep() {
    if (m_sleep_fd < 0) return;
    ::close(m_sleep_fd);  // logind lets go once its last copy is closed
    m_sleep_fd = -1;
}

void SleepGuard::release_screen() {
    if (!m_screen_cookie) return;
    // The answer is not checked; the cookie is forgotten either way, and the call time-out limits
    // the wait.
    if (sd_bus* bus = std::exchange(m_screen_bus, nullptr)) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_call_method(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                           "org.freedesktop.ScreenSaver", "UnInhibit", &error, nullptr, "u", *m_screen_cookie);
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(bus);
    }
    m_screen_cookie.reset();
}

namespace {

// Compares only what the caller decides. The two power fields are filled in on the thread's own
// copy.
bool same(const SleepInputs& a, const SleepInputs& b) {
    return a.in_room == b.in_room && a.own_share == b.own_share && a.window_visible == b.window_visible &&
           a.watched_or_cameras == b.watched_or_cameras;
}

// The battery is looked at again this often while in a room.
constexpr auto LOOK_AGAIN = std::chrono::seconds(5);

}  // namespace

SleepKeeper::SleepKeeper(std::filesystem::path sysfs_root) : m_sysfs(std::move(sysfs_root)) {}

SleepKeeper::~SleepKeeper() {
    {
        // Set under the mutex, so the thread cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
    }
    m_shared->changed.notify_all();
    m_thread.join();
}

void SleepKeeper::start() {
    // Set even if the thread fails to start, so want() does not try again on each change.
    m_started = true;
    auto started = task::start_thread("despierto", 0, [shared = m_shared, sysfs = m_sysfs] {
        // Declared before the lock, so it is destroyed after it: the final releases talk to the
        // bus with the mutex free.
        SleepGuard guard(sysfs);
        std::uint64_t seen = 0;
        std::unique_lock lock(shared->mutex);
        while (!shared->stop) {
            SleepInputs inputs = shared->inputs;
            seen = shared->version;
            // Bus calls can take up to their time-out, so the inputs are copied and the mutex is
            // let go of first.
            lock.unlock();
            const auto now = std::chrono::steady_clock::now();
            guard.apply(wanted_sleep_state(guard.with_power(inputs, now)), now);
            const auto retry = guard.retry_at();
            lock.lock();
            shared->applied = guard.applied();
            shared->changed.notify_all();
            // Comparing versions catches a want() that came while the mutex was free; a bare
            // notification would have been lost.
            const auto until = [&] { return shared->stop || shared->version != seen; };
            if (retry) shared->changed.wait_until(lock, *retry, until);
            else if (inputs.in_room) shared->changed.wait_for(lock, LOOK_AGAIN, until);
            else shared->changed.wait(lock, until);
        }
        // The guard lets go of what it holds here, as it goes.
    });
    // Without its thread nothing is held: the computer may sleep as usual.
    if (started) m_thread = started.release_value();
}

// Unchanged inputs cost nothing, and the first call starts the thread. `m_last` and `m_started`
// are used without the mutex, so calls must not overlap.
void SleepKeeper::want(const SleepInputs& inputs) {
    if (m_last && same(*m_last, inputs)) return;
    m_last = inputs;
    if (!m_started) start();
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->inputs = inputs;
        ++m_shared->version;
    }
    m_shared->changed.notify_all();
}

std::uint8_t SleepKeeper::applied() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->applied;
}

// Returns at once if the state is already reached, and false when `guard` runs out first.
bool SleepKeeper::wait_applied(std::uint8_t state, std::chrono::milliseconds guard) const {
    std::unique_lock lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, guard, [&] { return m_shared->applied == state; });
}

}  // namespace tolvenar::desktop
