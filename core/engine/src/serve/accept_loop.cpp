#include "serve/accept_loop.h"

#include <asio/this_coro.hpp>

#include "serve/limits.h"
#include "serve/serve_connection.h"
#include "task/task.h"

namespace tolvenar::serve {

asio::awaitable<void> accept_connections(net::NetEndpoint endpoint, net::RoomConnectionSender rooms,
                                         ReleaseSource releases) {
    task::Semaphore handshakes(HANDSHAKE_PERMITS);
    ServeContext context{task::Semaphore(SERVICE_PERMITS), std::move(rooms), std::move(releases)};
    // Served connections end with the loop: it ends when the endpoint
    // closes, which has closed their connections already, or when the
    // room's task set drops it.
    task::TaskSet served(co_await asio::this_coro::executor);
    for (;;) {
        auto incoming = co_await endpoint->accept_incoming();
        if (!incoming) break;
        std::optional<task::Permit> permit = handshakes.try_acquire();
        // Refused before any handshake: a burst of attempts costs one packet each.
        if (!permit) {
            incoming->refuse();
            continue;
        }
        served.spawn(serve_connection(incoming.release_value(), std::move(*permit), context));
    }
}

}  // namespace tolvenar::serve
