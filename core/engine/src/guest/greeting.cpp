/*
 * Takes one attempt at a host from dialling to its first answer, and turns each way it can go
 * wrong into a CoreError. connect_and_greet() dials, opens a stream, computes an authentication
 * code from the connection's own keying material, sends the greeting and waits for Welcome. Past
 * the dial, failures go through one local helper that closes the connection and reports Busy if
 * the host had closed it for lack of room. Any first answer other than Welcome or Rejected is
 * described, cut short, in a Protocol error.
 */
#include "guest/greeting.h"

#include "protocol/connection_binding.h"
#include "protocol/facts.h"
#include "protocol/room_auth.h"
#include "task/timer.h"

namespace tolvenar::guest {

namespace {


// The longest prefix of at most `limit` bytes that does not split a character.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
    // Past this return the text is longer than the limit, so text[limit] below is a valid byte.
    if (text.size() <= limit) return text;
    // text[cut] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut
    // would fall inside a character, so it moves back. With 157 ASCII bytes, then two-byte
    // characters, and a limit of 160, byte 160 is a continuation and byte 159 a lead, so 159 bytes
    // stay.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

}  // namespace

std::vector<std::string> guest_alpns() { return {GUEST_ALPNS.begin(), GUEST_ALPNS.end()}; }

bool closed_for_busy(const p2p::ConnectionError& error) {
    using Kind = p2p::ConnectionError::Kind;
    // A refusal before the handshake carries no application code or reason to compare.
    if (error.kind == Kind::Refused) return true;
    // Both must match: the refusal code with another reason does not count as busy.
    return error.kind == Kind::ApplicationClosed && error.code == protocol::REFUSAL_CODE &&
           error.reason == protocol::BUSY_REASON;
}

CoreError unexpected_answer(const wire::HostMessage& message) {
    // One byte past the limit tells whether there was more; a full frame's
    // text would run to megabytes.
    const std::string text = wire::fmt_host_message(message, UNEXPECTED_DETAIL_LIMIT + 1);
    std::string detail(UNEXPECTED_ANSWER);
    detail += utf8_prefix(text, UNEXPECTED_DETAIL_LIMIT);
    // The dots come on top of the limit: a 160-byte text stays whole, a 161-byte one gets them.
    if (text.size() > UNEXPECTED_DETAIL_LIMIT) detail += "...";
    return CoreError::protocol(std::move(detail));
}

// After inlining, g++ 12 matches asio's coroutine-frame operator new against
// the global delete and warns; asio allocates and frees its frames itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Result<GreetedConnection, CoreError>> connect_and_greet(net::NetEndpoint endpoint,
                                                                        invite::EndpointAddr host,
                                                                        std::vector<std::string> alpns,
                                                                        SecretArray<32> auth_key,
                                                                        GreetingMaker make_greeting) {
    // front() on an empty list would be undefined, so this comes before it.
    if (alpns.empty()) co_return fail(CoreError(CoreError::Kind::Connect));
    std::string first = alpns.front();
    alpns.erase(alpns.begin());
    auto dialled = co_await endpoint->connect(net::to_p2p_addr(host), std::move(first), std::move(alpns));
    // Busy is the one kind that greet_until_answered() tries again, so a refused dial must not be
    // reported as Connect.
    if (!dialled)
        co_return fail(CoreError(closed_for_busy(dialled.error()) ? CoreError::Kind::Busy : CoreError::Kind::Connect));
    p2p::Connection connection = dialled.release_value();
    // A busy host closes the connection at whatever step the guest is: the
    // stream's own error then only says that it was lost.
    auto failed = [&connection](CoreError error) {
        // Read before the close below, so that the guest's own close cannot be taken for the
        // host's reason.
        const std::optional<p2p::ConnectionError> why = connection.close_reason();
        connection.close(protocol::FIN_CODE, protocol::FIN_REASON);
        if (why && closed_for_busy(*why)) return fail(CoreError(CoreError::Kind::Busy));
        return fail(std::move(error));
    };

    const std::string alpn = connection.alpn();
    const std::uint8_t minor = protocol::protocol_version_from_alpn(alpn);

    auto opened = co_await connection.open_bi();
    if (!opened) co_return failed(CoreError(CoreError::Kind::Connect));
    p2p::BiStream stream = opened.release_value();

    // The callback only reports whether the export worked; if it did not, the attempt ends before
    // any greeting is written.
    auto binding = protocol::export_auth_binding([&connection](std::string_view label, std::span<std::uint8_t> out) {
        return connection.export_keying_material(label, out).has_value();
    });
    if (!binding) co_return failed(binding.release_error());
    // The greeting maker receives this code, not the key.
    const wire::Array<32> auth = protocol::room_auth_mac(auth_key.bytes(), binding->bytes());

    const wire::GuestMessage greeting = make_greeting(auth);
    auto written = co_await wire::write_guest_message(stream.send, greeting);
    if (!written) co_return failed(written.release_error());

    auto read = wire::read_host_message(stream.recv);
    // The limit covers only the wait for the answer, not the dial or the write. An empty outer
    // result means time ran out; an inner error means the read itself failed.
    auto answer = co_await task::with_timeout(ANSWER_LIMIT, std::move(read));
    if (!answer) co_return failed(CoreError(CoreError::Kind::NoAnswer));
    if (!*answer) co_return failed(answer->release_error());
    wire::HostMessage message = answer->release_value();
    // Success is the one way out that leaves the connection open; it moves to the caller together
    // with the stream.
    if (auto* welcome = std::get_if<wire::host::Welcome>(&message))
        co_return GreetedConnection{std::move(connection), std::move(stream), alpn, minor, std::move(*welcome)};
    if (const auto* rejected = std::get_if<wire::host::Rejected>(&message))
        co_return failed(CoreError::refused(rejected->refusal));
    co_return failed(unexpected_answer(message));
}
#pragma GCC diagnostic pop

}  // namespace tolvenar::guest
