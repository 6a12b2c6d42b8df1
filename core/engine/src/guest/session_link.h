// The call's shared record as the guest side writes it: the room engine's
// Session behind the guest's narrow interface.
#pragma once

#include <memory>

#include "guest/guest_session.h"
#include "session/session.h"

namespace tolvenar::guest {

class SessionLink final : public GuestSession {
public:
    explicit SessionLink(std::shared_ptr<session::Session> session) : m_session(std::move(session)) {}

    // What the interface keeps and reads.
    const std::shared_ptr<session::Session>& session() const { return m_session; }

    void set_guest_connection(std::optional<GuestConnectionRecord> record) override;
    std::optional<GuestConnectionRecord> take_guest_connection() override;
    void set_host_minor(std::uint8_t minor) override { m_session->set_host_minor(minor); }
    void set_room_id(const RoomId& id) override { m_session->set_room_id(id); }
    void set_reconnect_addresses(std::vector<invite::EndpointAddr> addresses) override {
        m_session->member_addresses()->replace(std::move(addresses));
    }
    std::shared_ptr<session::ChatOutbox> chat_outbox() const override { return m_session->chat_outbox(); }

private:
    std::shared_ptr<session::Session> m_session;
};

// A fresh guest Session, linked.
std::shared_ptr<SessionLink> new_guest_session();

}  // namespace tolvenar::guest
