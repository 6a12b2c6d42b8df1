/*
 * Starts a program with fork and exec, with pipes on its standard input and output, and talks to
 * it under time limits. Output gathers in m_buffer through fill(), and the readers take lines or
 * the whole text from there; -1 in m_stdout marks the end of the output, as opposed to a passed
 * deadline. Once m_status is set the program has been reaped, and its pid must not be signalled or
 * waited for again, since the system may reuse it. run_command() strings these steps together for
 * a program that runs to its end.
 */
#include "netlab/child.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

extern char** environ;

namespace tolvenar::netlab {
namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Cut to zero once the deadline has passed: a negative time-out would make poll() wait without
// limit.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

std::string system_error(std::string_view what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

Result<Child, Error> Child::spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty()) return fail(Error{"no program to start"});
    // A write to a program that has gone must fail, not end the test.
    static std::once_flag ignore_sigpipe;
    std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });

    // Everything the child needs is prepared here: between fork and exec it
    // may only make system calls.
    std::vector<char*> args;
    // The pointers reach into argv's own strings, so argv must stay unchanged until exec.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    // The extra entries go first, so a getenv that scans from the front finds them before the
    // caller's entry of the same name. The search for argv[0] still uses the caller's own PATH.
    for (const auto& entry : options.environment) env.push_back(const_cast<char*>(entry.c_str()));
    for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
    env.push_back(nullptr);

    int netns = -1;
    if (!options.netns_path.empty()) {
        netns = ::open(options.netns_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (netns < 0) return fail(Error{system_error(options.netns_path, errno)});
    }
    int in[2] = {-1, -1}, out[2] = {-1, -1}, report[2] = {-1, -1};
    // Close-on-exec keeps these descriptors out of the started program; the copies that dup2 makes
    // below do not inherit the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        for (int* fd : {&in[0], &in[1], &out[0], &out[1], &report[0], &report[1], &netns}) close_fd(*fd);
        return fail(Error{system_error("pipe", error)});
    }
    const pid_t parent = ::getpid();
    const bool merge = options.merge_stderr;
    const pid_t pid = ::fork();
    if (pid == 0) {
        int step_error = 0;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal will come, so the child
        // leaves by itself.
        if (::getppid() != parent) ::_exit(127);
        if (netns >= 0 && ::setns(netns, CLONE_NEWNET) != 0) step_error = errno;
        if (step_error == 0 && (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || (merge && ::dup2(out[1], 2) < 0))) {
            step_error = errno;
        }
        // An ignored SIGPIPE and blocked signals survive exec, so both are put back to the
        // defaults for the new program.
        if (step_error == 0) {
            ::signal(SIGPIPE, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execvpe(args[0], args.data(), env.data());
            step_error = errno;
        }
        (void)!::write(report[1], &step_error, sizeof step_error);
        ::_exit(127);
    }
    // Saved before close() can change errno.
    const int fork_error = errno;
    // The parent must let go of the child's ends: while it held report[1] or out[1], the read
    // below and those in fill() would not see the end.
    for (int* fd : {&in[0], &out[1], &report[1], &netns}) close_fd(*fd);
    if (pid < 0) {
        for (int* fd : {&in[1], &out[0], &report[0]}) close_fd(*fd);
        return fail(Error{system_error("fork", fork_error)});
    }
    // The report pipe closes on a successful exec; otherwise it carries errno.
    int child_error = 0;
    ssize_t got;
    // Blocks until exec succeeds, which gives 0 bytes, or a failed step sends its errno, such as
    // ENOENT for an unknown program.
    do {
        got = ::read(report[0], &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    close_fd(report[0]);
    // The child exits right after reporting, so it is reaped here and no Child is made.
    if (got > 0) {
        ::waitpid(pid, nullptr, 0);
        close_fd(in[1]);
        close_fd(out[0]);
        return fail(Error{system_error("cannot start " + argv[0], child_error)});
    }
    Child child;
    child.m_pid = pid;
    // If the kernel does not offer pidfd_open this is -1, and wait() sleeps in short steps
    // instead.
    child.m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    child.m_stdin = in[1];
    child.m_stdout = out[0];
    return child;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // A program still owned here is killed and reaped before the new one is taken over. The -1
        // values exchanged into other keep its destructor from touching that program.
        release();
        m_pid = std::exchange(other.m_pid, -1);
        m_pidfd = std::exchange(other.m_pidfd, -1);
        m_stdin = std::exchange(other.m_stdin, -1);
        m_stdout = std::exchange(other.m_stdout, -1);
        m_buffer = std::move(other.m_buffer);
        m_status = std::exchange(other.m_status, std::nullopt);
    }
    return *this;
}

Child::~Child() { release(); }

void Child::release() {
    // A reaped pid may belong to another process by now, and kill() with -1 would reach far more
    // than one program.
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
    close_fd(m_pidfd);
    close_fd(m_stdin);
    close_fd(m_stdout);
}

// Adds up to 4096 bytes to m_buffer. False with m_stdout still open means that poll() gave nothing
// in time; at the end of the output or on a read error m_stdout is closed as well. After the
// deadline, output that is already waiting is still taken.
bool Child::fill(std::chrono::steady_clock::time_point deadline) {
    if (m_stdout < 0) return false;
    pollfd entry{m_stdout, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, remaining_ms(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    char chunk[4096];
    ssize_t n;
    do {
        n = ::read(m_stdout, chunk, sizeof chunk);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        close_fd(m_stdout);
        return false;
    }
    m_buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds guard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    for (;;) {
        // With "a\nbc" buffered this returns "a" and leaves "bc". On a time-out an unfinished line
        // stays buffered for the next call.
        const auto end = m_buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        if (!fill(deadline)) {
            // A last line without its line end still counts once the output ends.
            if (m_stdout < 0 && !m_buffer.empty()) return std::exchange(m_buffer, {});
            return std::nullopt;
        }
    }
}

std::optional<std::string> Child::read_until(std::string_view needle, std::chrono::milliseconds guard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    for (;;) {
        // One deadline covers the whole search. Lines without the needle are consumed and lost to
        // later reads.
        auto line = read_line(std::chrono::milliseconds(remaining_ms(deadline)));
        if (!line) return std::nullopt;
        if (line->find(needle) != std::string::npos) return line;
    }
}

std::string Child::read_all(std::chrono::milliseconds guard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (fill(deadline)) {
    }
    return std::exchange(m_buffer, {});
}

bool Child::write(std::string_view text) {
    while (!text.empty()) {
        if (m_stdin < 0) return false;
        // A pipe may take part of the text, so the loop sends the rest. With SIGPIPE ignored, a
        // program that has closed its input shows up as an error here.
        const ssize_t n = ::write(m_stdin, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close_fd(m_stdin);
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void Child::close_stdin() { close_fd(m_stdin); }

void Child::send_signal(int signal) {
    if (m_pid > 0 && !m_status) ::kill(m_pid, signal);
}

std::optional<int> Child::wait(std::chrono::milliseconds guard) {
    // A program can be reaped once, so later calls get the stored status.
    if (m_status || m_pid <= 0) return m_status;
    const auto deadline = std::chrono::steady_clock::now() + guard;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // Exit code 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_status;
        }
        if (done < 0 && errno != EINTR) return std::nullopt;
        const int left = remaining_ms(deadline);
        // Tested after waitpid, so a zero guard still checks once.
        if (left == 0) return std::nullopt;
        // The pidfd turns readable when the program ends, and the next round reaps it.
        if (m_pidfd >= 0) {
            pollfd entry{m_pidfd, POLLIN, 0};
            ::poll(&entry, 1, left);
        } else {
            ::usleep(10000);
        }
    }
}

Result<std::string, Error> run_command(const std::vector<std::string>& argv, const SpawnOptions& options,
                                       std::string_view input, std::chrono::milliseconds guard) {
    SpawnOptions merged = options;
    merged.merge_stderr = true;
    auto started = Child::spawn(argv, merged);
    if (!started) return fail(started.error());
    Child child = started.release_value();
    // The result is dropped: a program may end without reading its input, and its exit code
    // decides.
    child.write(input);
    // A program that reads to the end of its input would not finish without this.
    child.close_stdin();
    // Reading comes before waiting, as a program stuck on a full output pipe would not exit. The
    // guard applies to each of the two steps, so together they can take about twice as long.
    std::string output = child.read_all(guard);
    const auto status = child.wait(std::chrono::milliseconds(guard));
    std::string command;
    for (const auto& arg : argv) command += (command.empty() ? "" : " ") + arg;
    // Returning destroys child, which kills a program that still runs.
    if (!status) return fail(Error{command + ": did not finish"});
    if (*status != 0) {
        return fail(Error{command + ": exit " + std::to_string(*status) + (output.empty() ? "" : ": " + output)});
    }
    return output;
}

}  // namespace tolvenar::netlab
