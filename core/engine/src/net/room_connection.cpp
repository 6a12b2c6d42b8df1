/*
 * Merges two queues of accepted room connections into one, passing the connection in hand on
 * before it takes another.
 */
#include "net/room_connection.h"

#include <utility>
#include <variant>

#include "task/sync.h"

namespace tolvenar::net {

asio::awaitable<void> merge_room_connections(RoomConnectionReceiver first, RoomConnectionReceiver second,
                                             RoomConnectionSender output) {
    for (;;) {
        auto next = co_await task::recv_either(first, second, task::Pick::Random);
        if (!next) co_return;
        IncomingRoomConnection connection =
            next->index() == 0 ? std::move(std::get<0>(*next)) : std::move(std::get<1>(*next));
        // While the output is full this waits, and further connections stay in their own queues.
        auto sent = co_await output.send(std::move(connection));
        if (!sent) co_return;
    }
}

}  // namespace tolvenar::net
