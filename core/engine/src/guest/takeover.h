// Becoming the host of the room: what the guest's call hands to the room
// engine when it is next in the host's order, and what it gets back to go
// on as the room's local member.
#pragma once

#include <asio/awaitable.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "codes/short_code.h"
#include "errors/core_error.h"
#include "invite/endpoint_addr.h"
#include "net/endpoint.h"
#include "net/member_channels.h"
#include "net/room_connection.h"
#include "protocol/facts.h"
#include "result/result.h"
#include "secret/secure_bytes.h"
#include "wire/records.h"

namespace tolvenar::guest {

inline constexpr std::uint8_t LARGE_ROOM_FLAG = 1;

struct HostingRequest {
    net::NetEndpoint endpoint;
    bool relays = false;
    std::optional<codes::CodeLength> code_length;
    wire::ResumeKey resume_key;  // the room's id follows from it
    SecretArray<32> room_key;
    // The others, whose slots the room keeps; never a host that said goodbye.
    std::vector<wire::PeerInfo> members;
    // The endpoint of each member on the host's last successor list, by
    // slot: its held place goes to that endpoint alone.
    std::map<std::uint16_t, p2p::EndpointId> member_endpoints;
    std::uint16_t own_slot = 0;           // kept by this device as the local member
    net::RoomConnectionReceiver incoming;
    bool permanent = false;
    bool private_room = false;  // the room stays as private as its last host kept it
    std::size_t capacity = protocol::SMALL_ROOM_CAPACITY;
    // A second endpoint whose accept loop the room runs in its own tasks.
    std::optional<std::pair<net::NetEndpoint, net::RoomConnectionSender>> second_endpoint;
};

// The local member's channel ends, and the room as its Welcome listed it:
// this device, then every place held for the others.
struct TakenRoom {
    net::InterfaceEnds channels;
    std::vector<wire::PeerInfo> peers;
};

class RoomHosting {
public:
    virtual ~RoomHosting() = default;
    // Starts hosting, attaches this device as its local member, and makes
    // the call's session see this device as the host. The call carries the
    // interface's channels to and from the answer's ends from then on.
    virtual asio::awaitable<Result<TakenRoom, CoreError>> take_over(HostingRequest request, wire::Profile profile,
                                                                    wire::VoiceState voice) = 0;
    // Ends the room taken over last by handing its members to `head`, which
    // hosts the same room and let this device resume there with `key`; the
    // session sees this device as a guest again. The call's own endpoint
    // stays open: this device is resuming over it.
    virtual asio::awaitable<void> hand_over(wire::Successor head, wire::ResumeKey key) = 0;
};

}  // namespace tolvenar::guest
