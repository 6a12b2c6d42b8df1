// The voice relay's routes as the endpoint's strand reads them: for each
// member, where each kind of its audio goes. The actor builds them by its
// relay rules and publishes them whenever what they depend on may have
// changed; a guest's datagrams are then relayed as they are read, without
// a turn of the actor.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "quic/endpoint.h"
#include "task/channel.h"
#include "wire/media_packet.h"

namespace tolvenar::room {

// Where one member's packets of one kind go.
struct AudioRoute {
    std::vector<p2p::Connection> guests;
    std::vector<task::Sender<wire::PacketBytes>> queues;  // members without a connection of their own
};

struct AudioRoutes {
    // By sender slot; a kind the sender may not send now has no route.
    std::map<std::uint16_t, std::array<std::optional<AudioRoute>, 3>> senders;
};

class AudioRouteBoard {
public:
    void publish(std::shared_ptr<const AudioRoutes> routes);
    std::shared_ptr<const AudioRoutes> load() const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const AudioRoutes> m_routes;
};

// Relays one datagram of the member in `slot` by the routes published:
// true when it is handled (relayed, or dropped as the actor would drop it),
// false when only the actor can decide (no routes yet, or no such member).
bool relay_by_routes(const AudioRouteBoard& board, std::uint16_t slot, std::span<const std::uint8_t> datagram);

// The room's board: cleared when the room's state goes, so that the routes
// (which hold the guests' connections) do not outlive the room.
class AudioRouteHolder {
public:
    AudioRouteHolder() : m_board(std::make_shared<AudioRouteBoard>()) {}
    AudioRouteHolder(AudioRouteHolder&&) noexcept = default;
    AudioRouteHolder& operator=(AudioRouteHolder&& other) noexcept;
    ~AudioRouteHolder();

    const std::shared_ptr<AudioRouteBoard>& board() const { return m_board; }

private:
    std::shared_ptr<AudioRouteBoard> m_board;
};

}  // namespace tolvenar::room
