/*
 * Lists the machine's addresses of one family, and separately calls back when the kernel reports a
 * change in links, addresses or routes. The callback carries no details, so whoever wants the new
 * addresses must ask for the list again. The watcher's state is shared with its pending read,
 * which keeps it alive until that read completes. Failures are quiet: the list comes back empty,
 * or the watcher exists but does not call.
 */
#include "net/local_addrs.h"

#include <asio/generic/raw_protocol.hpp>

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace tolvenar::p2p::net {

std::vector<asio::ip::address> local_addresses(Family family) {
    std::vector<asio::ip::address> result;
    std::vector<asio::ip::address> loopback;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return result;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // An interface without an address has a null pointer here, so this is tested before the
        // family is read.
        if (!it->ifa_addr || !(it->ifa_flags & IFF_UP)) continue;
        asio::ip::address address;
        if (family == Family::V4 && it->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            address = asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
        } else if (family == Family::V6 && it->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, 16);
            asio::ip::address_v6 v6(bytes, in6->sin6_scope_id);
            if (v6.is_link_local()) continue;  // useless to a peer without the scope
            address = v6;
        } else {
            continue;
        }
        if (address.is_loopback()) {
            loopback.push_back(address);
        } else {
            result.push_back(address);
        }
    }
    freeifaddrs(list);
    // Loopback addresses go last, whatever order the system gave, so a caller going through the
    // list meets the others first.
    result.insert(result.end(), loopback.begin(), loopback.end());
    return result;
}

struct AddrWatcher::Impl : std::enable_shared_from_this<Impl> {
    Impl(asio::any_io_executor executor, std::function<void()> changed)
        : socket(executor), changed(std::move(changed)) {}
    asio::generic::raw_protocol::socket socket;
    std::function<void()> changed;
    std::array<std::uint8_t, 8192> buffer{};

    void read() {
        // The messages are not parsed, so one read means one callback, however many changes it
        // holds. The next read starts only after the callback returns.
        socket.async_receive(asio::buffer(buffer), [self = shared_from_this()](std::error_code ec, std::size_t) {
            if (ec) return;  // closed, or netlink gone; stay silent
            self->changed();
            self->read();
        });
    }
};

std::unique_ptr<AddrWatcher> AddrWatcher::start(asio::any_io_executor executor, std::function<void()> changed) {
    // It must be held by a shared_ptr before read(), which calls shared_from_this().
    auto impl = std::make_shared<Impl>(executor, std::move(changed));
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd >= 0) {
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                          RTMGRP_IPV6_ROUTE;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
            std::error_code ec;
            // Once assigned, the socket owns the descriptor and closes it; until then each failing
            // branch must do so.
            impl->socket.assign(asio::generic::raw_protocol(AF_NETLINK, NETLINK_ROUTE), fd, ec);
            if (!ec) {
                impl->read();
            } else {
                ::close(fd);
            }
        } else {
            ::close(fd);
        }
    }
    return std::unique_ptr<AddrWatcher>(new AddrWatcher(std::move(impl)));
}

AddrWatcher::AddrWatcher(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

AddrWatcher::~AddrWatcher() {
    std::error_code ec;
    // Closing ends the pending read with an error, and its handler then lets go of the state. The
    // error_code form keeps the destructor from throwing.
    m_impl->socket.close(ec);
}

}  // namespace tolvenar::p2p::net
