#include "audio/thread_util.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tolvenar::audio {

void raise_this_thread_priority() {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    for (int nice = -10; nice < 0; nice += 5) {
        if (setpriority(PRIO_PROCESS, tid, nice) == 0) return;
    }
}

}  // namespace tolvenar::audio
