/*
 * Takes connections from a channel and starts an admission task for each, as long as a permit is
 * free. The permit moves into the task, and each task also holds the set it runs in, so admissions
 * can go on after the loop has returned.
 */
#include "room/incoming.h"

#include <memory>
#include <utility>
#include <variant>

#include "protocol/facts.h"
#include "room/admission.h"
#include "task/sync.h"

namespace tolvenar::room {
namespace {


// Keeps the set that runs `work` alive until `work` ends; the last task of
// the set to end releases it.
asio::awaitable<void> owned_by(std::shared_ptr<task::TaskSet> set, asio::awaitable<void> work) {
    co_await std::move(work);
    (void)set;
}

}  // namespace

asio::awaitable<void> incoming_connection_task(net::RoomConnectionReceiver connections, RoomInputSender input,
                                               SharedRoomKey room_key, SharedRoomKey resume_key) {
    task::Semaphore permits(ADMISSION_PERMITS);
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto admissions = std::make_shared<task::TaskSet>(executor);
    for (;;) {
        std::optional<net::IncomingRoomConnection> next = co_await connections.recv();
        if (!next) co_return;
        // Does not wait: with all eight permits taken, a ninth connection is closed at once and
        // the loop goes on to the next.
        std::optional<task::Permit> permit = permits.try_acquire();
        if (!permit) {
            next->connection.close(protocol::REFUSAL_CODE, protocol::BUSY_REASON);
            continue;
        }
        admissions->spawn(owned_by(admissions, room_connection_task(std::move(*next), input, room_key, resume_key,
                                                                    std::move(*permit))));
    }
}

}  // namespace tolvenar::room
