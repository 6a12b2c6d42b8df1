/*
 * Starts other programs with posix_spawnp, either collecting their output to the end or leaving
 * them to run. Both ways share the argument array, the empty signal mask and the wait that turns a
 * status into one number. run_program waits for its child itself, while start_program leaves that
 * to a detached thread.
 */
#include "platform/spawn.h"

#include "platform/data_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace tolvenar::platform {

namespace {

// The pointers refer into the given strings, which must stay alive and unchanged until the spawn;
// the list ends with the null that posix_spawnp needs.
std::vector<char*> argv_of(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const std::string& arg : argv) out.push_back(const_cast<char*>(arg.c_str()));
    out.push_back(nullptr);
    return out;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A program ended by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

SpawnAttributes::SpawnAttributes() {
    posix_spawnattr_init(&m_attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&m_attributes, &none);
    // Without this flag the mask set above would be ignored and the child would inherit the
    // caller's.
    posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK);
}
SpawnAttributes::~SpawnAttributes() { posix_spawnattr_destroy(&m_attributes); }

Result<ProgramOutput> run_program(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail(Error{system_error_text(EINVAL)});
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(Error{system_error_text(errno)});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    pid_t pid = 0;
    std::vector<char*> args = argv_of(argv);
    const SpawnAttributes attributes;
    const int started = ::posix_spawnp(&pid, args[0], &actions, attributes.get(), args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (started != 0) {
        ::close(pipe_fds[0]);
        return fail(Error{system_error_text(started)});
    }
    ProgramOutput result;
    char chunk[4096];
    // Read gives 0 once nobody holds the write end, which is why the parent closed its own first.
    // Draining comes before the wait, as a child blocked on a full pipe would never exit.
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    result.exit_code = wait_for(pid);
    return result;
}

Result<void> start_program(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail(Error{system_error_text(EINVAL)});
    pid_t pid = 0;
    std::vector<char*> args = argv_of(argv);
    const SpawnAttributes attributes;
    const int started = ::posix_spawnp(&pid, args[0], nullptr, attributes.get(), args.data(), environ);
    if (started != 0) return fail(Error{system_error_text(started)});
    // Without this wait the ended child would stay a zombie.
    std::thread([pid] { (void)wait_for(pid); }).detach();
    return {};
}

}  // namespace tolvenar::platform
