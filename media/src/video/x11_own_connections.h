// Kept apart from the X11 headers, whose macros clash with ordinary names.
#pragma once

namespace tolvenar::video::x11 {

// While one is alive on a thread, a lost server ends that thread's own
// connections (each with an exit handler of its own), not the process:
// Xlib asks the process's handler first, which would exit.
class KeepsOwnConnections {
public:
    KeepsOwnConnections();
    ~KeepsOwnConnections();
    KeepsOwnConnections(const KeepsOwnConnections&) = delete;
    KeepsOwnConnections& operator=(const KeepsOwnConnections&) = delete;
};

}  // namespace tolvenar::video::x11
