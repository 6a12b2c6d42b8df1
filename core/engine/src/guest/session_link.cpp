#include "guest/session_link.h"

namespace tolvenar::guest {

namespace {

// What the record keeps beside the key and the connection.
struct Handles {
    std::string alpn;
    net::NetEndpoint endpoint;
};

}  // namespace

void SessionLink::set_guest_connection(std::optional<GuestConnectionRecord> record) {
    if (!record) {
        auto released = m_session->take_guest_connection();
        (void)released;
        return;
    }
    auto handles = std::make_shared<Handles>(Handles{std::move(record->alpn), std::move(record->endpoint)});
    m_session->set_guest_connection(
        session::GuestConnection{std::move(record->room_key), std::move(record->connection), std::move(handles)});
}

std::optional<GuestConnectionRecord> SessionLink::take_guest_connection() {
    auto taken = m_session->take_guest_connection();
    if (!taken || !taken->connection) return std::nullopt;
    // Only this link writes the record, so its handles are always ours.
    const auto handles = std::static_pointer_cast<Handles>(taken->handles);
    return GuestConnectionRecord{handles ? handles->alpn : std::string(), std::move(taken->room_key),
                                 handles ? handles->endpoint : nullptr, std::move(*taken->connection)};
}

std::shared_ptr<SessionLink> new_guest_session() {
    return std::make_shared<SessionLink>(session::Session::for_guest());
}

}  // namespace tolvenar::guest
