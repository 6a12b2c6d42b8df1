// One connection to the sound server: a threaded main loop and its context.
// Streams and requests are made under the loop's lock; their callbacks run
// on the loop's own thread.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <string>

#include "result/result.h"

namespace tolvenar::audio {

// The sound server's text for the context's last error.
std::string pa_text(pa_context* context);

class PulseClient {
public:
    // on_lost runs on the loop thread when the connection fails after it was
    // ready; never for a close of our own.
    explicit PulseClient(std::function<void()> on_lost = {}) : m_on_lost(std::move(on_lost)) {}
    ~PulseClient() { close(); }
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    // Starts the loop and connects. The loop lock is held on return, on
    // success and on failure alike, until unlock() or close().
    Result<void> connect(const char* client_name);

    pa_context* context() { return m_context; }
    bool closing() const { return m_closing; }

    void lock();
    void unlock();
    // Under the lock: sleeps until a callback signals.
    void wait() { pa_threaded_mainloop_wait(m_loop); }
    // From a callback: wakes the waiter.
    void signal() { pa_threaded_mainloop_signal(m_loop, 0); }
    // Under the lock: runs an operation to its end.
    void await(pa_operation* op);

    // Takes the lock, marks the client closing, lets `release` disconnect
    // the owner's streams, then ends the connection and the loop.
    template <class F>
    void close(F&& release) {
        if (!m_loop) return;
        lock();
        m_closing = true;
        release();
        finish_close();
    }
    void close() {
        close([] {});
    }

private:
    static void on_context_state(pa_context* context, void* userdata);
    void finish_close();

    std::function<void()> m_on_lost;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_locked = false;
    bool m_ready = false;    // read and written on either side under the loop lock
    bool m_closing = false;
};

}  // namespace tolvenar::audio
