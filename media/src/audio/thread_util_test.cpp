#include "audio/thread_util.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace tolvenar::audio {
namespace {

int policy_after_raising() {
    int policy = -1;
    std::thread([&] {
        raise_this_thread_priority();
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
    }).join();
    return policy;
}

bool may_use_real_time() {
    rlimit limit{};
    return geteuid() == 0 || (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0);
}

// Where the process may, the audio threads run round robin: a loaded machine
// then cannot stall them long enough for the sound to break up.
TEST(AudioThreadPriority, RaisedThreadsRunRoundRobinWhereAllowed) {
    if (!may_use_real_time()) GTEST_SKIP() << "this process may not use real-time scheduling";
    EXPECT_EQ(policy_after_raising(), SCHED_RR);
}

// A process without the right keeps the normal policy and goes on.
TEST(AudioThreadPriority, ARefusedRaiseLeavesTheThreadAsItWas) {
    if (geteuid() != 0) {
        // Only the soft limit, so that the rest of the process gets it back.
        rlimit before{};
        if (getrlimit(RLIMIT_RTPRIO, &before) != 0) GTEST_SKIP() << "cannot read the real-time limit";
        rlimit none{0, before.rlim_max};
        if (setrlimit(RLIMIT_RTPRIO, &none) != 0) GTEST_SKIP() << "cannot lower the real-time limit";
        EXPECT_EQ(policy_after_raising(), SCHED_OTHER);
        (void)setrlimit(RLIMIT_RTPRIO, &before);
        return;
    }
    // As root, a child gives its privileges up first.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit none{0, 0};
        if (setrlimit(RLIMIT_RTPRIO, &none) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        raise_this_thread_priority();
        int policy = -1;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
        _exit(policy == SCHED_OTHER ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tolvenar::audio
