// The server side of "tolvenar/archivo/1": one offered file, named by its
// token, sent from the transfer registry's in-memory copy.
#pragma once

#include <asio/awaitable.hpp>

#include "quic/endpoint.h"
#include "serve/serve_error.h"
#include "task/sync.h"

namespace tolvenar::serve {

// Offered files sent at once in the whole process; further requests wait.
task::Semaphore& file_send_permits();

// One file exchange on an established connection; the caller bounds it
// and closes the connection with an empty reason afterwards.
asio::awaitable<ServeResult> serve_file(p2p::Connection connection);

}  // namespace tolvenar::serve
