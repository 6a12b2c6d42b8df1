// What a guest's call writes into the call's shared record: the current
// connection, what the host's protocol version allows, the room id and the
// addresses to try when the host is lost. The record itself belongs to the
// room engine; the guest side reaches it only through this interface.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "invite/endpoint_addr.h"
#include "net/endpoint.h"
#include "net/room_connection.h"
#include "secret/secure_bytes.h"
#include "session/chat_outbox.h"

namespace tolvenar::guest {

// The open connection to the current host.
struct GuestConnectionRecord {
    std::string alpn;
    SecretArray<32> room_key;
    net::NetEndpoint endpoint;
    net::PeerConnection connection;

    GuestConnectionRecord clone() const { return {alpn, room_key.clone(), endpoint, connection}; }
};

using RoomId = std::array<std::uint8_t, 32>;

class GuestSession {
public:
    virtual ~GuestSession() = default;

    // Replaces the record; none clears it.
    virtual void set_guest_connection(std::optional<GuestConnectionRecord> record) = 0;
    // Takes the record out, leaving none.
    virtual std::optional<GuestConnectionRecord> take_guest_connection() = 0;
    // Writes the flags that say which protocol versions the host reads.
    virtual void set_host_minor(std::uint8_t minor) = 0;
    virtual void set_room_id(const RoomId& id) = 0;
    // Replaces the list as a whole.
    virtual void set_reconnect_addresses(std::vector<invite::EndpointAddr> addresses) = 0;
    // Where the call keeps its chat lines; none: they go straight on.
    virtual std::shared_ptr<session::ChatOutbox> chat_outbox() const { return nullptr; }
};

}  // namespace tolvenar::guest
