/*
 * Moves length-prefixed frames over a stream: a four-byte little-endian body length, then the
 * body. Writing takes an already encoded CompactWriter and sends prefix and body from one buffer;
 * reading returns the raw body for the caller to decode. Both directions apply the same size
 * limit, and stream or codec errors come back as protocol CoreErrors carrying a short text.
 */
#include "codec/frame.h"

#include <cstring>

namespace tolvenar::codec {

namespace {

constexpr const char* TOO_LARGE = "mensaje demasiado grande";

CoreError transport_failure(const io::StreamError& error) { return CoreError::protocol(stream_error_detail(error)); }

}  // namespace

std::string stream_error_detail(const io::StreamError& error) {
    using Kind = io::StreamError::Kind;
    switch (error.kind) {
    case Kind::StoppedByPeer: return "sending stopped by peer: error " + std::to_string(error.code);
    case Kind::ResetByPeer: return "stream reset by peer: error " + std::to_string(error.code);
    case Kind::ConnectionLost: return "connection lost";
    case Kind::ClosedStream: return "closed stream";
    case Kind::ZeroRttRejected: return "0-RTT rejected";
    case Kind::FinishedEarly: return "stream finished early (" + std::to_string(error.bytes_read) + " bytes read)";
    }
    // Reached only if kind holds a value outside the cases above.
    return "connection lost";
}

CoreError decode_failure(CompactError error) { return CoreError::protocol(std::string(compact_error_text(error))); }

asio::awaitable<Result<void, CoreError>> write_encoded_frame(io::SendStream& stream, CompactWriter encoded) {
    // Encoding errors surface here, before any byte reaches the stream.
    if (auto error = encoded.error()) co_return fail(CoreError::protocol(std::string(compact_error_text(*error))));
    const auto body = encoded.bytes();
    if (body.size() > MAX_MESSAGE_BYTES) co_return fail(CoreError::protocol(TOO_LARGE));

    // Prefix and body go out as one write, so frames never interleave.
    std::vector<std::uint8_t> frame(4 + body.size());
    const auto length = static_cast<std::uint32_t>(body.size());
    // Lowest byte first: a 300-byte body (0x012C) gets the prefix 2C 01 00 00.
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(length >> (8 * i));
    if (!body.empty()) std::memcpy(frame.data() + 4, body.data(), body.size());

    auto written = co_await stream.write_all(frame);
    // The frame is a second copy of the body, so it is wiped before the result is checked,
    // covering failed writes too.
    if (encoded.wipes()) secure_zero(frame.data(), frame.size());
    if (!written) co_return fail(transport_failure(written.error()));
    co_return Result<void, CoreError>{};
}

asio::awaitable<Result<std::vector<std::uint8_t>, CoreError>> read_frame_body(io::RecvStream& stream) {
    std::uint8_t prefix[4];
    auto got = co_await stream.read_exact(prefix);
    if (!got) co_return fail(transport_failure(got.error()));
    // Widened before shifting, since a top byte of 0x80 or more would overflow a signed int.
    const std::uint32_t length = std::uint32_t{prefix[0]} | std::uint32_t{prefix[1]} << 8 |
                                 std::uint32_t{prefix[2]} << 16 | std::uint32_t{prefix[3]} << 24;
    // Checked before allocating, so the prefix alone cannot demand a buffer of up to 4 GiB.
    if (length > MAX_MESSAGE_BYTES) co_return fail(CoreError::protocol(TOO_LARGE));

    std::vector<std::uint8_t> body(length);
    got = co_await stream.read_exact(body);
    if (!got) {
        // Part of a key may have arrived; which message it was is unknown.
        secure_zero(body.data(), body.size());
        co_return fail(transport_failure(got.error()));
    }
    co_return body;
}

}  // namespace tolvenar::codec
