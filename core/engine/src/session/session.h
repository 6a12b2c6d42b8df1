// The current call as the user interface sees it, hosted or joined: whether
// this device hosts (and the room), the room's id and key, and what the
// host's protocol version lets this device send. Also the read-only room
// operations the interface needs (invite link, openness, key refresh) and a
// connection's link figures.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/room_connection.h"
#include "room/records.h"
#include "session/chat_outbox.h"
#include "secret/secure_bytes.h"
#include "task/channel.h"
#include "wire/guest_message.h"
#include "wire/records.h"

namespace tolvenar::session {


// The interface's commands to the call; sends never wait (full or closed:
// the message comes back and is not delivered).
using GuestMessageSender = task::Sender<wire::GuestMessage>;

// A guest's hold on its room: the key, the connection to the host and
// whatever the guest's connection task keeps with them.
struct GuestConnection {
    SecretArray<32> room_key;
    std::optional<net::PeerConnection> connection;
    std::shared_ptr<void> handles;
};

// The host minors the interface asks about, in flag order.
inline constexpr std::array<std::uint8_t, 10> FLAGGED_MINORS{1, 2, 4, 5, 6, 7, 8, 10, 11, 12};

// The flag of a minor; FLAGGED_MINORS.size() for a minor without one.
constexpr std::size_t flag_of_minor(std::uint8_t minor) {
    std::size_t flag = 0;
    while (flag < FLAGGED_MINORS.size() && FLAGGED_MINORS[flag] != minor) ++flag;
    return flag;
}

class Session {
public:
    // A host's own session: the room present, nothing else.
    static std::shared_ptr<Session> for_host(std::shared_ptr<room::HostedRoom> room);
    // A guest's session before the join flow fills it in.
    static std::shared_ptr<Session> for_guest();

    Session()
        : m_member_addresses(std::make_shared<room::SharedAddressList>()),
          m_chat_outbox(std::make_shared<ChatOutbox>()) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::shared_ptr<room::HostedRoom> hosted_room() const;

    // True while this device hosts; otherwise whether the host agreed at
    // least that minor.
    bool host_minor_ge_1() const { return host_minor_ge(0); }
    bool host_minor_ge_2() const { return host_minor_ge(1); }
    bool host_minor_ge_4() const { return host_minor_ge(2); }
    bool host_minor_ge_5() const { return host_minor_ge(3); }
    bool host_minor_ge_6() const { return host_minor_ge(4); }
    bool host_minor_ge_7() const { return host_minor_ge(5); }
    bool host_minor_ge_8() const { return host_minor_ge(6); }
    bool host_minor_ge_10() const { return host_minor_ge(7); }
    bool host_minor_ge_11() const { return host_minor_ge(8); }
    bool host_minor_ge_12() const { return host_minor_ge(9); }
    // The same for a feature's first version (protocol/facts.h); only a
    // flagged minor can be asked.
    template <std::uint8_t Minor>
    bool host_minor_at_least() const {
        constexpr std::size_t flag = flag_of_minor(Minor);
        static_assert(flag < FLAGGED_MINORS.size(), "the session keeps no flag for this minor");
        return host_minor_ge(flag);
    }

    // The hosted room's id while hosting, else the stored one.
    std::optional<std::array<std::uint8_t, 32>> room_id() const;
    // The hosted room's key while hosting, else the guest connection's.
    std::optional<SecretArray<32>> room_key() const;

    // The member addresses (host first on a guest, then the successors).
    const std::shared_ptr<room::SharedAddressList>& member_addresses() const { return m_member_addresses; }

    // The chat lines a guest's call paces, keeps and reports.
    const std::shared_ptr<ChatOutbox>& chat_outbox() const { return m_chat_outbox; }

    // Written by the join flow and the guest's connection task.
    void set_guest_connection(GuestConnection connection);
    std::optional<GuestConnection> take_guest_connection();
    bool has_guest_connection() const;
    // The link figures of the guest's connection to the host; none without
    // a connection or a selected path.
    std::optional<wire::LinkInfo> guest_link_info() const;
    // When the host's last packet reached this guest; none without a connection.
    std::optional<std::chrono::steady_clock::time_point> guest_last_heard() const;
    void set_hosted_room(std::shared_ptr<room::HostedRoom> room);
    // Sets every flag from the minor agreed with the host.
    void set_host_minor(std::uint8_t minor);
    void set_room_id(std::array<std::uint8_t, 32> id);

private:
    bool host_minor_ge(std::size_t flag) const;

    std::shared_ptr<room::SharedAddressList> m_member_addresses;
    std::shared_ptr<ChatOutbox> m_chat_outbox;
    mutable std::mutex m_guest_mutex;
    std::optional<GuestConnection> m_guest;
    mutable std::mutex m_room_mutex;
    std::shared_ptr<room::HostedRoom> m_room;
    mutable std::mutex m_flags_mutex;
    std::array<bool, FLAGGED_MINORS.size()> m_flags{};
    mutable std::mutex m_id_mutex;
    std::optional<std::array<std::uint8_t, 32>> m_room_id;
};

// A saved room's keys: the endpoint's secret key, the room key, and whether
// it is hosted with 64 places.
struct RoomKeySet {
    SecretArray<32> endpoint_secret;
    SecretArray<32> room_key;
    bool large = false;
};

// "tolvenar://sala/" and the invite of the room's current address and key.
std::string room_invite_text(const room::HostedRoom& room);
// The same once the room's address can be handed out, else none.
std::optional<std::string> room_invite_text_if_open(const room::HostedRoom& room);
bool room_is_open(const room::HostedRoom& room);
// The key set with its room key replaced by the room's current one.
RoomKeySet with_current_room_key(const room::HostedRoom& room, const RoomKeySet& keys);

// The selected path's round-trip time (ms, at most 65,535) and whether it is
// a direct IP path; none without a selected path.
std::optional<wire::LinkInfo> connection_link_info(const p2p::ConnectionStats& stats);
std::optional<wire::LinkInfo> connection_link_info(const net::PeerConnection& connection);

}  // namespace tolvenar::session
