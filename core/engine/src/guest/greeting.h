// Reaching a host and being let in: connect offering the room protocol's
// identifiers, prove knowledge of the room key (or of the resume key) bound
// to this one connection, greet, and wait for the host's first answer.
#pragma once

#include <asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/core_error.h"
#include "invite/endpoint_addr.h"
#include "net/endpoint.h"
#include "quic/endpoint.h"
#include "result/result.h"
#include "secret/secure_bytes.h"
#include "wire/guest_message.h"
#include "wire/host_message.h"

namespace tolvenar::guest {

// Newest first, each once. A guest never offers the newest version the
// endpoint accepts, so two current peers settle on the one before it.
inline constexpr std::array<std::string_view, 14> GUEST_ALPNS{
    "tolvenar/3.13", "tolvenar/3.12", "tolvenar/3.11", "tolvenar/3.10", "tolvenar/3.9", "tolvenar/3.8",
    "tolvenar/3.7",  "tolvenar/3.6",  "tolvenar/3.5",  "tolvenar/3.4",  "tolvenar/3.3", "tolvenar/3.2",
    "tolvenar/3.1",  "tolvenar/3",
};

std::vector<std::string> guest_alpns();

inline constexpr std::chrono::seconds ANSWER_LIMIT{10};
inline constexpr std::string_view UNEXPECTED_ANSWER = "respuesta inesperada: ";
// A hostile host's first message can fill a whole frame; its diagnostic is
// cut to this many bytes.
inline constexpr std::size_t UNEXPECTED_DETAIL_LIMIT = 160;

// The Protocol error of a first answer that is neither Welcome nor Rejected.
CoreError unexpected_answer(const wire::HostMessage& message);

// Whether the host turned the attempt away for lack of room: before the
// handshake, or with the refusal code and "ocupado" after it.
bool closed_for_busy(const p2p::ConnectionError& error);

// The greeting to send, given the authentication code.
using GreetingMaker = std::function<wire::GuestMessage(const wire::Array<32>& auth)>;

struct GreetedConnection {
    p2p::Connection connection;
    p2p::BiStream stream;
    std::string alpn;
    std::uint8_t minor = 0;
    wire::host::Welcome welcome;
};

// Connects, greets and reads the first answer (at most ANSWER_LIMIT).
// Fails with Busy when the host had no room for the attempt at any step,
// else with Connect, NoAnswer, Refused, Protocol or the step's own error;
// the connection is closed on every failure.
asio::awaitable<Result<GreetedConnection, CoreError>> connect_and_greet(net::NetEndpoint endpoint,
                                                                        invite::EndpointAddr host,
                                                                        std::vector<std::string> alpns,
                                                                        SecretArray<32> auth_key,
                                                                        GreetingMaker make_greeting);

}  // namespace tolvenar::guest
