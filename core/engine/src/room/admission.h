// Admission of one room connection on the host: the greeting, the proof of
// the room key bound to this connection, the room actor's decision, and
// Welcome or Rejected; then the member's seven tasks until they end.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "errors/core_error.h"
#include "net/room_connection.h"
#include "quic/endpoint.h"
#include "result/result.h"
#include "room/records.h"
#include "task/channel.h"
#include "task/runtime.h"
#include "task/sync.h"

namespace tolvenar::room {

// The whole admission, from the connection's arrival to Welcome or Rejected.
inline constexpr std::chrono::seconds ADMISSION_LIMIT{10};
// The greeting scheme this host speaks.
inline constexpr std::uint16_t GREETING_SCHEME = 2;
inline constexpr std::string_view GREETING_EXPECTED = "se esperaba un saludo";

// A room's key or resume key as admission reads it.
using SharedRoomKey = std::shared_ptr<SharedSecret>;

// The tasks of one admitted member; dropping this cancels them.
class MemberTasks {
public:
    explicit MemberTasks(const asio::any_io_executor& executor);
    MemberTasks(MemberTasks&&) noexcept = default;
    MemberTasks& operator=(MemberTasks&&) noexcept = default;

    void spawn(asio::awaitable<void> task);
    // Completes once every spawned task has ended.
    asio::awaitable<void> wait();

private:
    static asio::awaitable<void> watched(asio::awaitable<void> task, task::Sender<bool> alive);
    task::TaskSet m_set;
    task::Sender<bool> m_alive;
    task::Receiver<bool> m_ended;
};

// Writes Rejected, lets the guest read it, closes with code 1 and
// "rechazado". Always gives the Refused error with that reason.
asio::awaitable<CoreError> send_rejection(p2p::QuicSendStream& send, p2p::Connection connection, JoinRefusal refusal);

// The admission itself, without a deadline of its own.
asio::awaitable<Result<MemberTasks, CoreError>> peer_session(net::IncomingRoomConnection connection,
                                                             RoomInputSender input, SharedRoomKey room_key,
                                                             SharedRoomKey resume_key);

// Runs the admission for at most ADMISSION_LIMIT holding `permit`, returns
// the permit, and on success waits for the member's tasks.
asio::awaitable<void> room_connection_task(net::IncomingRoomConnection connection, RoomInputSender input,
                                           SharedRoomKey room_key, SharedRoomKey resume_key, task::Permit permit);

}  // namespace tolvenar::room
