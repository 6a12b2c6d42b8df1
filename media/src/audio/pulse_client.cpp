/*
 * Opens a PulseAudio connection on a loop thread of its own, waits until it is usable and takes it
 * down again. The caller sleeps in wait(), which gives up the loop lock, and the callbacks on the
 * loop thread wake it through signal().
 */
#include "audio/pulse_client.h"

#include <string>

#include "audio/thread_util.h"

namespace tolvenar::audio {

std::string pa_text(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

Result<void> PulseClient::connect(const char* client_name) {
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop) return fail(Error{"Failed to create audio thread: out of memory"});
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), client_name);
    if (!m_context) return fail(Error{"Failed to get audio client: out of memory"});
    pa_context_set_state_callback(m_context, on_context_state, this);
    if (pa_threaded_mainloop_start(m_loop) < 0) return fail(Error{"Failed to create audio thread: cannot start"});
    lock();
    // The loop thread feeds the device: it runs at the priority the engine
    // thread has.
    pa_mainloop_api_once(
        pa_threaded_mainloop_get_api(m_loop), [](pa_mainloop_api*, void*) { raise_this_thread_priority(); }, nullptr);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail(Error{"Failed to get audio client: " + pa_text(m_context)});
    // A wake-up only says that something was signalled, so the state is read afresh each time. A
    // failure here is returned to the caller; on_lost stays quiet because m_ready is still false.
    for (;;) {
        const pa_context_state_t s = pa_context_get_state(m_context);
        if (s == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(s)) return fail(Error{"Failed to get audio client: " + pa_text(m_context)});
        wait();
    }
    m_ready = true;
    return {};
}

void PulseClient::lock() {
    // The flag lets close() take the lock whether or not the caller still holds it from connect().
    if (!m_locked) pa_threaded_mainloop_lock(m_loop);
    m_locked = true;
}

void PulseClient::unlock() {
    if (m_locked) pa_threaded_mainloop_unlock(m_loop);
    m_locked = false;
}

// A null operation, PulseAudio's answer to a request it couldn't issue, counts as finished. The
// operation's own callback has to signal, or the sleep goes on.
void PulseClient::await(pa_operation* op) {
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) wait();
    pa_operation_unref(op);
}

void PulseClient::on_context_state(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseClient*>(userdata);
    const pa_context_state_t s = pa_context_get_state(context);
    if ((s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) && self->m_ready && !self->m_closing &&
        self->m_on_lost)
        self->m_on_lost();
    self->signal();
}

void PulseClient::finish_close() {
    if (m_context) {
        // Disconnecting can report the terminated state; m_closing, set before, keeps that from
        // reaching on_lost.
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    // Stopping waits for the loop thread to end, and that thread needs the lock to get there:
    // holding it here would deadlock.
    unlock();
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
}

}  // namespace tolvenar::audio
