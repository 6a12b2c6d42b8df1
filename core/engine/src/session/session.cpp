/*
 * Holds the state of one call and answers the same questions whether this device hosts or has
 * joined. A hosted room takes precedence: host_minor_ge, room_id and room_key look for it first
 * and fall back to what was stored for a guest. Room, guest connection, flags and id each have
 * their own mutex, so a single call is consistent but two calls in a row may see different states.
 * The free functions read a hosted room's key and address and reduce connection statistics to link
 * figures.
 */
#include "session/session.h"

#include <limits>

#include "invite/room_invite.h"

namespace tolvenar::session {

std::shared_ptr<Session> Session::for_host(std::shared_ptr<room::HostedRoom> room) {
    auto session = std::make_shared<Session>();
    session->set_hosted_room(std::move(room));
    return session;
}

std::shared_ptr<Session> Session::for_guest() { return std::make_shared<Session>(); }

std::shared_ptr<room::HostedRoom> Session::hosted_room() const {
    std::lock_guard lock(m_room_mutex);
    // Returns a shared copy, so the caller's room stays alive even if set_hosted_room replaces it
    // meanwhile.
    return m_room;
}

bool Session::host_minor_ge(std::size_t flag) const {
    if (hosted_room()) return true;
    std::lock_guard lock(m_flags_mutex);
    // The index is not checked, so callers must pass one below FLAGGED_MINORS.size(). All flags
    // are false until set_host_minor runs.
    return m_flags[flag];
}

std::optional<std::array<std::uint8_t, 32>> Session::room_id() const {
    if (auto room = hosted_room()) return room->room_id;
    std::lock_guard lock(m_id_mutex);
    return m_room_id;
}

std::optional<SecretArray<32>> Session::room_key() const {
    if (auto room = hosted_room()) {
        // The room's key has its own lock, held while cloning so that a key change cannot be read
        // halfway.
        std::shared_lock lock(room->room_key->mutex);
        return room->room_key->key.clone();
    }
    std::lock_guard lock(m_guest_mutex);
    if (!m_guest) return std::nullopt;
    return m_guest->room_key.clone();
}

void Session::set_guest_connection(GuestConnection connection) {
    std::lock_guard lock(m_guest_mutex);
    m_guest.emplace(std::move(connection));
}

std::optional<GuestConnection> Session::take_guest_connection() {
    std::lock_guard lock(m_guest_mutex);
    std::optional<GuestConnection> out = std::move(m_guest);
    // Moving from an optional leaves it engaged; without the reset has_guest_connection would
    // still answer true.
    m_guest.reset();
    return out;
}

bool Session::has_guest_connection() const {
    std::lock_guard lock(m_guest_mutex);
    return m_guest.has_value();
}

std::optional<wire::LinkInfo> Session::guest_link_info() const {
    std::lock_guard lock(m_guest_mutex);
    // A guest can hold a room key with no connection yet, which counts as having no figures.
    if (!m_guest || !m_guest->connection) return std::nullopt;
    return connection_link_info(*m_guest->connection);
}

std::optional<std::chrono::steady_clock::time_point> Session::guest_last_heard() const {
    std::lock_guard lock(m_guest_mutex);
    if (!m_guest || !m_guest->connection) return std::nullopt;
    return m_guest->connection->last_heard();
}

void Session::set_hosted_room(std::shared_ptr<room::HostedRoom> room) {
    std::lock_guard lock(m_room_mutex);
    m_room = std::move(room);
}

void Session::set_host_minor(std::uint8_t minor) {
    std::lock_guard lock(m_flags_mutex);
    // An agreed minor of 7 sets the flags for 1, 2, 4, 5, 6 and 7 and clears those for 8, 10, 11
    // and 12.
    for (std::size_t i = 0; i < FLAGGED_MINORS.size(); ++i) m_flags[i] = minor >= FLAGGED_MINORS[i];
}

void Session::set_room_id(std::array<std::uint8_t, 32> id) {
    std::lock_guard lock(m_id_mutex);
    m_room_id = id;
}

std::string room_invite_text(const room::HostedRoom& room) {
    invite::RoomInvite invite;
    {
        // Held only for the clone, and released before the address is looked up and the text
        // built.
        std::shared_lock lock(room.room_key->mutex);
        invite.key = room.room_key->key.clone();
    }
    invite.addr = net::hosted_room_address(room.endpoint);
    // The invite's key and the payload are secrets; both wipe themselves.
    return invite::invite_link_text(invite);
}

std::optional<std::string> room_invite_text_if_open(const room::HostedRoom& room) {
    if (!room_is_open(room)) return std::nullopt;
    return room_invite_text(room);
}

bool room_is_open(const room::HostedRoom& room) { return room.is_address_ready(); }

RoomKeySet with_current_room_key(const room::HostedRoom& room, const RoomKeySet& keys) {
    // The room key starts out blank and is filled under the lock; the passed set is left
    // unchanged.
    RoomKeySet out{keys.endpoint_secret.clone(), {}, keys.large};
    std::shared_lock lock(room.room_key->mutex);
    out.room_key = room.room_key->key.clone();
    return out;
}

std::optional<wire::LinkInfo> connection_link_info(const p2p::ConnectionStats& stats) {
    // An index beyond the path list is treated like no selected path.
    if (!stats.selected || *stats.selected >= stats.paths.size()) return std::nullopt;
    const auto& path = stats.paths[*stats.selected];
    const auto nanos = path.rtt.count();
    constexpr std::uint64_t LIMIT = std::numeric_limits<std::uint16_t>::max();
    std::uint64_t millis = 0;
    // A zero or negative time stays at 0 ms. For 1.25 s, whole is 1 and rest 250,000,000, giving
    // 1250; 65.6 s gives 65,600, which the return caps at 65,535.
    if (nanos > 0) {
        const auto whole = static_cast<std::uint64_t>(nanos / 1'000'000'000);
        const auto rest = static_cast<std::uint64_t>(nanos % 1'000'000'000);
        // Seconds times 1000 can overflow only far above the cap.
        millis = whole > LIMIT ? LIMIT : whole * 1000 + rest / 1'000'000;
    }
    return wire::LinkInfo{!path.relayed, static_cast<std::uint16_t>(millis > LIMIT ? LIMIT : millis)};
}

std::optional<wire::LinkInfo> connection_link_info(const net::PeerConnection& connection) {
    return connection_link_info(connection.stats());
}

}  // namespace tolvenar::session
