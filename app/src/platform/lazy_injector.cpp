#include "platform/input_injector.h"

#include "task/named_thread.h"
#include "video/x11_own_connections.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace tolvenar::platform {

namespace {

// What the frame may read without a round trip to the server: refreshed
// after every run of records and, while someone reads it, this often.
constexpr auto READ_AGAIN = std::chrono::milliseconds(50);
// Reads that keep the refresh going for this long.
constexpr auto READERS_KEPT = std::chrono::seconds(1);
// Records waiting to go in: a controller's fastest burst of text and then some.
constexpr std::size_t MAX_QUEUED = 16'384;

// The keys the room asks about.
constexpr std::uint16_t WATCHED_KEYS[] = {0x11, 0x12, 0x1B, 0xA2, 0xA3, 0xA4, 0xA5};

}  // namespace

struct InjectorThread::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    std::deque<InputRecord> queue;
    std::uint64_t queued = 0;  // records handed over so far
    std::uint64_t done = 0;    // of them, gone in (or lost with the server)
    std::uint64_t reads = 0;   // state snapshots published
    bool opened = false;
    bool failed = false;
    VirtualDesktop desk;
    std::array<bool, std::size(WATCHED_KEYS)> down{};
    std::optional<std::uint64_t> active;
    std::chrono::steady_clock::time_point read_at;  // by the frame, last
};

InjectorThread::InjectorThread(std::optional<std::string> display)
    : m_display(std::move(display)), m_shared(std::make_shared<Shared>()) {}

InjectorThread::~InjectorThread() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
        // What was not typed yet is not typed: the room is gone.
        m_shared->queue.clear();
    }
    m_shared->changed.notify_all();
    // A character in hand may wait for a free key code: the thread ends on
    // its own, and puts the keyboard map back as it goes.
    if (m_thread.joinable()) m_thread.detach();
}

void InjectorThread::start() {
    std::call_once(m_started, [this] {
        auto started = task::start_thread("teclear", 0, [shared = m_shared, display = m_display] {
            // The thread may outlive its owner and the server: losing the
            // server ends this connection only.
            const video::x11::KeepsOwnConnections keeps;
            auto opened = open_x11_injector(display);
            std::unique_ptr<InputInjector> injector = opened ? opened.release_value() : nullptr;
            std::unique_lock lock(shared->mutex);
            shared->opened = injector != nullptr;
            shared->failed = !injector;
            while (!shared->stop) {
                std::deque<InputRecord> batch;
                std::swap(batch, shared->queue);
                const auto now = std::chrono::steady_clock::now();
                const bool read = now - shared->read_at < READERS_KEPT;
                lock.unlock();
                if (injector)
                    for (const InputRecord& record : batch) injector->send(record);
                VirtualDesktop desk;
                std::array<bool, std::size(WATCHED_KEYS)> down{};
                std::optional<std::uint64_t> active;
                if (injector) {
                    desk = injector->virtual_desktop();
                    for (std::size_t i = 0; i < down.size(); ++i) down[i] = injector->key_down(WATCHED_KEYS[i]);
                    active = injector->active_window();
                }
                lock.lock();
                shared->done += batch.size();
                shared->desk = desk;
                shared->down = down;
                shared->active = active;
                ++shared->reads;
                shared->changed.notify_all();
                auto more = [&] { return shared->stop || !shared->queue.empty(); };
                if (!injector) shared->changed.wait(lock, more);
                else if (read) shared->changed.wait_for(lock, READ_AGAIN, more);
                else shared->changed.wait(lock, [&] {
                    return more() || std::chrono::steady_clock::now() - shared->read_at < READERS_KEPT;
                });
            }
            lock.unlock();
            injector.reset();
        });
        if (started) m_thread = started.release_value();
    });
}

void InjectorThread::send(const InputRecord& record) {
    start();
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->failed || m_shared->queue.size() >= MAX_QUEUED) return;
        m_shared->queue.push_back(record);
        ++m_shared->queued;
    }
    m_shared->changed.notify_all();
}

void InjectorThread::note_read() {
    start();
    bool wake = false;
    {
        std::lock_guard lock(m_shared->mutex);
        const auto now = std::chrono::steady_clock::now();
        wake = now - m_shared->read_at >= READERS_KEPT;
        m_shared->read_at = now;
    }
    if (wake) m_shared->changed.notify_all();
}

VirtualDesktop InjectorThread::virtual_desktop() {
    note_read();
    std::lock_guard lock(m_shared->mutex);
    return m_shared->desk;
}

bool InjectorThread::key_down(std::uint16_t vk) {
    note_read();
    std::lock_guard lock(m_shared->mutex);
    for (std::size_t i = 0; i < std::size(WATCHED_KEYS); ++i)
        if (WATCHED_KEYS[i] == vk) return m_shared->down[i];
    return false;
}

std::optional<std::uint64_t> InjectorThread::active_window() {
    note_read();
    std::lock_guard lock(m_shared->mutex);
    return m_shared->active;
}

bool InjectorThread::wait_settled(std::chrono::milliseconds guard) {
    note_read();
    std::unique_lock lock(m_shared->mutex);
    const std::uint64_t queued = m_shared->queued, reads = m_shared->reads;
    return m_shared->changed.wait_for(lock, guard, [&] {
        return m_shared->failed || (m_shared->done >= queued && m_shared->reads > reads);
    });
}

std::shared_ptr<InputInjector> x11_injector_thread(std::optional<std::string> display) {
    return std::make_shared<InjectorThread>(std::move(display));
}

}  // namespace tolvenar::platform
