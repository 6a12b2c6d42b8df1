// For tests only: stand-ins for the desktop's programs (zenity, xdg-open),
// first on PATH. Each writes its arguments, one per line, to a named pipe
// the test reads, and zenity answers with the path the test chose.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tolvenar::testing {

class FakePrograms {
public:
    // The programs go into `bin`, the pipes beside it.
    explicit FakePrograms(const std::filesystem::path& folder) : m_bin(folder / "bin") {
        std::filesystem::create_directories(m_bin);
        const char* path = std::getenv("PATH");
        ::setenv("PATH", (m_bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    }

    // A program that logs its arguments to the pipe <name>.log and, for
    // zenity, prints $TOLVENAR_FAKE_ANSWER.
    void add(const std::string& name) {
        const std::filesystem::path log = m_bin.parent_path() / (name + ".log");
        ::mkfifo(log.c_str(), 0600);
        std::ofstream script(m_bin / name);
        script << "#!/bin/sh\n"
               << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log.string() << "'\n"
               << "[ -n \"$TOLVENAR_FAKE_ANSWER\" ] && printf '%s\\n' \"$TOLVENAR_FAKE_ANSWER\"\n"
               << "exit 0\n";
        script.close();
        std::filesystem::permissions(m_bin / name, std::filesystem::perms::owner_all);
    }

    // The arguments the program was started with, once it has written them;
    // empty when it did not start within the guard.
    std::vector<std::string> arguments(const std::string& name,
                                       std::chrono::milliseconds guard = std::chrono::seconds(60)) {
        const std::filesystem::path log = m_bin.parent_path() / (name + ".log");
        const int fd = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return {};
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + guard;
        bool writer_seen = false;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
            char chunk[512];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                writer_seen = true;
                text.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 && (writer_seen || (entry.revents & POLLHUP))) {
                break;  // the program closed its end
            }
        }
        ::close(fd);
        std::vector<std::string> lines;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return lines;
    }

private:
    std::filesystem::path m_bin;
};

}  // namespace tolvenar::testing
