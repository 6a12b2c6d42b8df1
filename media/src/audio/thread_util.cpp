#include "audio/thread_util.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tolvenar::audio {

namespace {

// Low among real-time priorities: above every normal thread, so that a busy
// machine cannot hold the audio back, yet below the kernel's own threads and
// the sound server's.
constexpr int AUDIO_REAL_TIME_PRIORITY = 4;

}  // namespace

void raise_this_thread_priority() {
    sched_param param{};
    param.sched_priority = AUDIO_REAL_TIME_PRIORITY;
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0) return;
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    for (int nice = -10; nice < 0; nice += 5) {
        if (setpriority(PRIO_PROCESS, tid, nice) == 0) return;
    }
}

}  // namespace tolvenar::audio
