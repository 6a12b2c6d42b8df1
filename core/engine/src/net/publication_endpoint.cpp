#include "net/publication_endpoint.h"

#include "net/watch.h"

namespace tolvenar::net {

asio::awaitable<void> EndpointPublication::wait_change(invite::EndpointAddr seen, bool enabled) {
    if (!enabled || m_waits != AddressWaits::ForChange || !m_endpoint) co_return;
    // One reading serves both to compare and to wait from: a change between
    // two readings would otherwise wait the whole time for another one.
    p2p::EndpointAddr now = m_endpoint->addr();
    if (from_p2p_addr(now) != seen) co_return;
    co_await wait_endpoint_change(m_endpoint, true, std::move(now));
}

}  // namespace tolvenar::net
