#include "net/publication_endpoint.h"

#include "net/watch.h"

namespace tolvenar::net {

asio::awaitable<void> EndpointPublication::wait_change(bool enabled) {
    return wait_endpoint_change(m_endpoint, enabled && m_waits == AddressWaits::ForChange);
}

}  // namespace tolvenar::net
