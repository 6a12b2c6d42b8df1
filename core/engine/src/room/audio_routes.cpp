/*
 * Keeps the current audio routes behind a mutex and sends a datagram out by them. load hands out a
 * shared pointer, so a relay in progress keeps its routes alive while publish swaps in others. A
 * holder publishes null on its board when destroyed or assigned over, after which relay_by_routes
 * answers false.
 */
#include "room/audio_routes.h"

#include <utility>

namespace tolvenar::room {

void AudioRouteBoard::publish(std::shared_ptr<const AudioRoutes> routes) {
    std::shared_ptr<const AudioRoutes> old;
    {
        std::lock_guard lock(m_mutex);
        old = std::exchange(m_routes, std::move(routes));
    }
    // The old routes (and their connections) go outside the lock.
}

std::shared_ptr<const AudioRoutes> AudioRouteBoard::load() const {
    std::lock_guard lock(m_mutex);
    return m_routes;
}

bool relay_by_routes(const AudioRouteBoard& board, std::uint16_t slot, std::span<const std::uint8_t> datagram) {
    if (datagram.size() > wire::MAX_DATAGRAM_BYTES) return true;
    const std::shared_ptr<const AudioRoutes> routes = board.load();
    if (!routes) return false;
    const auto sender = routes->senders.find(slot);
    if (sender == routes->senders.end()) return false;
    // Comes after the sender lookup, so a short datagram from an unknown slot still yields false
    // instead of counting as handled.
    if (datagram.size() < wire::MIN_RELAYED_AUDIO_BYTES) return true;
    const std::uint8_t kind = datagram[0];
    // The array has three entries: kinds 0 to 2 can have a route, while 3 or more is dropped
    // before it could index past the end.
    if (kind >= sender->second.size() || !sender->second[kind]) return true;
    const AudioRoute& route = *sender->second[kind];
    if (route.guests.empty() && route.queues.empty()) return true;
    const wire::PacketBytes copy = wire::stamp_packet_slot(datagram, wire::AUDIO_SLOT_OFFSET, slot);
    for (const auto& queue : route.queues) {
        // A full queue loses this packet for this member only.
        (void)task::Sender<wire::PacketBytes>(queue).try_send(copy);
    }
    if (!route.guests.empty()) p2p::Connection::send_datagram_to_each(route.guests, copy);
    return true;
}

AudioRouteHolder& AudioRouteHolder::operator=(AudioRouteHolder&& other) noexcept {
    if (this != &other) {
        if (m_board) m_board->publish(nullptr);
        m_board = std::move(other.m_board);
    }
    return *this;
}

AudioRouteHolder::~AudioRouteHolder() {
    // A moved-from holder has no board left, so only the last owner clears it.
    if (m_board) m_board->publish(nullptr);
}

}  // namespace tolvenar::room
