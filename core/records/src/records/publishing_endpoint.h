// What code publication needs of the owner's network endpoint: its own
// current address and whether it has closed.
#pragma once

#include <optional>
#include <string>

#include "invite/endpoint_addr.h"

namespace tolvenar::records {

class PublishingEndpoint {
public:
    virtual ~PublishingEndpoint() = default;
    // The endpoint's id and its transport addresses as it reports them now.
    virtual invite::EndpointAddr current_address() const = 0;
    // The endpoint's closing text once it has closed.
    virtual std::optional<std::string> closed_text() const = 0;
};

}  // namespace tolvenar::records
