#include "netlab/x_server.h"

#include <csignal>
#include <cctype>

namespace tolvenar::netlab {

namespace {

// The server writes its display number once it listens; starting it on a
// loaded machine can take a while.
constexpr auto START_GUARD = std::chrono::seconds(60);
constexpr auto STOP_GUARD = std::chrono::seconds(10);

bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

Result<XServer, Error> XServer::start(const std::vector<std::string>& extra_arguments,
                                      const std::vector<std::string>& environment) {
    // The shell only drops the server's chatter on standard error; `exec`,
    // and `env`'s own exec, keep the server's process id, so it is stopped
    // by that id.
    std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" 2>/dev/null", "sh"};
    if (!environment.empty()) {
        argv.push_back("env");
        argv.insert(argv.end(), environment.begin(), environment.end());
    }
    argv.insert(argv.end(), {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x720x24", "+extension", "GLX",
                             "+extension", "Composite", "-nolisten", "tcp", "-noreset"});
    argv.insert(argv.end(), extra_arguments.begin(), extra_arguments.end());
    auto started = Child::spawn(argv);
    if (!started) return fail(started.error());
    Child server = started.release_value();
    auto line = server.read_line(START_GUARD);
    if (!line || !all_digits(*line)) return fail(Error{"Xvfb did not report its display"});
    return XServer(std::move(server), ":" + *line);
}

XServer::~XServer() {
    if (m_server.pid() <= 0) return;
    m_server.send_signal(SIGTERM);
    (void)m_server.wait(STOP_GUARD);
}

}  // namespace tolvenar::netlab
