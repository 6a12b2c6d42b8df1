// A private X server for one test. Tests that move the pointer, type or use
// the clipboard each get their own, so that tests running side by side do
// not steal each other's pointer, focus or selections.
#pragma once

#include <string>
#include <vector>

#include "netlab/child.h"
#include "result/result.h"

namespace tolvenar::netlab {

class XServer {
public:
    // Starts Xvfb on a display number it picks itself (-displayfd), with the
    // extensions the program needs plus `extra_arguments` (a screen size,
    // "-extension MIT-SHM"), with `environment` ("NAME=value") added to its
    // own. Returns once the server accepts clients.
    static Result<XServer, Error> start(const std::vector<std::string>& extra_arguments = {},
                                        const std::vector<std::string>& environment = {});

    XServer(XServer&&) noexcept = default;
    XServer& operator=(XServer&&) noexcept = default;
    // Stops the server by its process id and reaps it.
    ~XServer();

    // ":N", for DISPLAY.
    const std::string& display() const { return m_display; }
    // "DISPLAY=:N", for SpawnOptions::environment of the test's helpers.
    std::string display_variable() const { return "DISPLAY=" + m_display; }
    pid_t pid() const { return m_server.pid(); }

private:
    XServer(Child server, std::string display) : m_server(std::move(server)), m_display(std::move(display)) {}

    Child m_server;
    std::string m_display;
};

}  // namespace tolvenar::netlab
