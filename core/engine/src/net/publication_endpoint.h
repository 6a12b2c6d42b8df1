// What record publication needs of a bound endpoint: its current address,
// whether it has closed, and a wait for its address to change. The room's
// code and the link endpoint's address record both publish through it.
#pragma once

#include <asio/awaitable.hpp>

#include "net/endpoint.h"
#include "records/publication_task.h"

namespace tolvenar::net {

// Whether a publication's waits for an address change wait at all: a code
// published once the endpoint's address is known and published already
// need not wait for it to settle.
enum class AddressWaits : std::uint8_t { ForChange, Never };

class EndpointPublication final : public records::PublicationEndpoint {
public:
    explicit EndpointPublication(NetEndpoint endpoint, AddressWaits waits = AddressWaits::ForChange)
        : m_endpoint(std::move(endpoint)), m_waits(waits) {}
    invite::EndpointAddr current_address() const override { return hosted_room_address(m_endpoint); }
    std::optional<std::string> closed_text() const override { return std::nullopt; }
    asio::awaitable<void> wait_change(invite::EndpointAddr seen, bool enabled) override;

private:
    NetEndpoint m_endpoint;
    AddressWaits m_waits;
};

}  // namespace tolvenar::net
