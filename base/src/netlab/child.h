// A program started by a test, optionally inside a network namespace, with
// its standard input and output on pipes so that the test can talk to it
// line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.h"

namespace tolvenar::netlab {

struct SpawnOptions {
    // A path such as /var/run/netns/<name>; empty: the caller's namespace.
    std::string netns_path{};
    // Send standard error into the same pipe as standard output; otherwise
    // it goes to the test's own standard error.
    bool merge_stderr = false;
    // Extra "NAME=value" entries on top of the caller's environment.
    std::vector<std::string> environment{};
};

// Owns a running program. Dropping it kills the program (SIGKILL) and reaps
// it. The program is also killed when the thread that started it ends, so a
// test killed by its time-out leaves nothing running.
class Child {
public:
    // argv[0] is looked up on PATH.
    static Result<Child, Error> spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return m_pid; }

    // The next line of output without its line end; nothing once the output
    // has ended or `guard` has passed (a guard against hanging, not a timer
    // to assert on).
    std::optional<std::string> read_line(std::chrono::milliseconds guard);
    // Reads lines until one contains `needle` and returns it.
    std::optional<std::string> read_until(std::string_view needle, std::chrono::milliseconds guard);
    // Everything up to the end of the output (or the guard), unread lines first.
    std::string read_all(std::chrono::milliseconds guard);

    // Writes to the program's standard input; false once it is closed.
    bool write(std::string_view text);
    void close_stdin();

    void send_signal(int signal);
    // The exit code, or 128 + the signal that ended it; nothing while it
    // still runs after `guard`.
    std::optional<int> wait(std::chrono::milliseconds guard);

private:
    Child() = default;
    bool fill(std::chrono::steady_clock::time_point deadline);
    void release();

    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::string m_buffer;
    std::optional<int> m_status;
};

// Runs a program to its end with its output collected (standard error
// included). A non-zero exit is an error carrying the command and its output.
Result<std::string, Error> run_command(const std::vector<std::string>& argv, const SpawnOptions& options = {},
                                       std::string_view input = {},
                                       std::chrono::milliseconds guard = std::chrono::seconds(30));

}  // namespace tolvenar::netlab
