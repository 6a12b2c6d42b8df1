// TCP from 127.0.0.1 inside a namespace carried on to a server outside it.
// Programs dial plain http relays and directories on loopback only, so a
// forward in each namespace lets them reach one in another namespace under
// the same URL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "netlab/namespace_thread.h"
#include "netlab/netlab.h"
#include "result/result.h"

namespace tolvenar::netlab {

class LoopbackForward {
public:
    // Each port is listened on at 127.0.0.1 in the namespace and its
    // connections go to the same port at `address`.
    static Result<std::unique_ptr<LoopbackForward>, Error> start(const NetLab& lab, std::string_view name,
                                                                 const std::string& address,
                                                                 const std::vector<std::uint16_t>& ports);
    LoopbackForward(const LoopbackForward&) = delete;
    LoopbackForward& operator=(const LoopbackForward&) = delete;
    // Closes the listeners and every forwarded connection.
    ~LoopbackForward();

private:
    explicit LoopbackForward(std::unique_ptr<NamespaceThread> thread);
    std::unique_ptr<NamespaceThread> m_thread;
};

}  // namespace tolvenar::netlab
