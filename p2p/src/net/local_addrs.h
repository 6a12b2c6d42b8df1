// This machine's own addresses and a watch on their changes (getifaddrs for
// the list, a netlink route socket for the changes).
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/address.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace tolvenar::p2p::net {

enum class Family : std::uint8_t { V4, V6 };

// The addresses of interfaces that are up, loopback last.
std::vector<asio::ip::address> local_addresses(Family family);

// Calls `changed` (on the given executor) after links, addresses or routes
// change. Stops when destroyed.
class AddrWatcher {
public:
    // Without netlink (unusual), the watcher stays silent.
    static std::unique_ptr<AddrWatcher> start(asio::any_io_executor executor, std::function<void()> changed);
    ~AddrWatcher();

private:
    struct Impl;
    explicit AddrWatcher(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

}  // namespace tolvenar::p2p::net
