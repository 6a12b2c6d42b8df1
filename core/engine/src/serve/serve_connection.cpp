/*
 * Takes an incoming attempt through its handshake and sends the connection where its protocol
 * identifier says. Rooms get theirs through a channel; update and file exchanges run here under a
 * service permit and a time limit. Exchange errors are dropped, and the close is issued here
 * whether the exchange finished, failed or ran out of time.
 */
#include "serve/serve_connection.h"

#include <utility>

#include "protocol/facts.h"
#include "serve/file_server.h"
#include "serve/limits.h"
#include "task/task.h"
#include "transfer/download.h"

namespace tolvenar::serve {
namespace {

enum class Service { Room, Update, File };

// Byte for byte: every other identifier is a room protocol, whatever its length.
Service service_of(const std::string& alpn) {
    if (alpn == transfer::FILE_ALPN) return Service::File;
    if (alpn == UPDATE_ALPN) return Service::Update;
    return Service::Room;
}

void hand_to_room(p2p::Connection connection, net::RoomConnectionSender& rooms) {
    // Copies the connection handle, so the local one can still close the connection if the channel
    // refuses the item.
    net::IncomingRoomConnection item{connection, connection.alpn(), connection.remote_id()};
    // Does not wait: a full channel and one whose receiver is gone both fail at once and are
    // refused as busy.
    auto handed = rooms.try_send(std::move(item));
    if (!handed) connection.close(protocol::REFUSAL_CODE, protocol::BUSY_REASON);
}

}  // namespace

ReleaseSource slot_releases() {
    // The slot is read on each call, so a release stored later is offered without building a new
    // source.
    return [] { return clone_local_release(update::release_slot()); };
}

asio::awaitable<void> serve_accepted(p2p::Connection connection, ServeContext context) {
    const Service service = service_of(connection.alpn());
    // Decided before the permit is taken, so rooms stay reachable while transfers use up the
    // permits.
    if (service == Service::Room) {
        hand_to_room(std::move(connection), context.rooms);
        co_return;
    }
    // Held by the coroutine until it returns, and so through the whole exchange and its close.
    std::optional<task::Permit> permit = context.service_permits.try_acquire();
    if (!permit) {
        connection.close(protocol::REFUSAL_CODE, protocol::BUSY_REASON);
        co_return;
    }
    // What went wrong stays here: the peer only sees the close.
    if (service == Service::Update) {
        ReleaseSource releases = context.releases ? context.releases : slot_releases();
        (void)co_await task::with_timeout(UPDATE_EXCHANGE_LIMIT, serve_release(connection, std::move(releases)));
        connection.close(protocol::FIN_CODE, protocol::FIN_REASON);
    } else {
        (void)co_await task::with_timeout(FILE_EXCHANGE_LIMIT, serve_file(connection));
        connection.close(0, "");
    }
}

asio::awaitable<void> serve_connection(p2p::Incoming attempt, task::Permit handshake, ServeContext context) {
    auto handshaken = co_await task::with_timeout(HANDSHAKE_TIMEOUT, attempt.accept());
    // Given back before the result is looked at, so failed and late handshakes return it too and a
    // long transfer does not hold up new handshakes.
    handshake.release();
    // An empty outer result means the time ran out; the inner one, checked below, means the
    // handshake itself failed.
    if (!handshaken) co_return;
    auto connection = handshaken.release_value();
    if (!connection) co_return;
    co_await serve_accepted(connection.release_value(), std::move(context));
}

}  // namespace tolvenar::serve
