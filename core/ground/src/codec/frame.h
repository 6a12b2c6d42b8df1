// One message per frame on a stream: the body length as u32 little-endian,
// then the body in the compact encoding. Both directions refuse bodies above
// MAX_MESSAGE_BYTES before anything is written or allocated.
#pragma once

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/compact.h"
#include "errors/core_error.h"
#include "io/byte_stream.h"

namespace tolvenar::codec {

inline constexpr std::size_t MAX_MESSAGE_BYTES = 602'112;

// The detail text of a transport failure ("connection lost", ...).
std::string stream_error_detail(const io::StreamError& error);

// Frames and writes an encoded message. Fails with Protocol when the
// encoding failed, the body is too large or the transport refuses.
asio::awaitable<Result<void, CoreError>> write_encoded_frame(io::SendStream& stream, CompactWriter encoded);
// Reads one frame's body; the length is checked before the body is
// allocated. What arrived of a body cut short is zeroed before it goes.
asio::awaitable<Result<std::vector<std::uint8_t>, CoreError>> read_frame_body(io::RecvStream& stream);

// The Protocol error of a body that did not decode.
CoreError decode_failure(CompactError error);

// The writer a frame of `message` is encoded in: one that zeroes every
// buffer it lets go of when the message carries key material.
template <class T>
CompactWriter frame_writer(const T& message) {
    return CompactWriter(holds_secret(message) ? CompactWriter::Wipe::Yes : CompactWriter::Wipe::No);
}

// Decodes a frame's body (Decode: CompactResult<T>(CompactReader&); bytes
// after the message are ignored). When the message carries key material,
// or when T could carry some and the body did not decode, the body is
// zeroed in place, so the caller lets go of no copy of a key.
template <class T, class Decode>
Result<T, CoreError> decode_frame_body(std::span<std::uint8_t> body, Decode decode) {
    CompactReader r(body);
    CompactResult<T> message = decode(r);
    if constexpr (can_hold_secret<T>) {
        if (!message || holds_secret(*message)) secure_zero(body.data(), body.size());
    }
    if (!message) return fail(decode_failure(message.error()));
    return Result<T, CoreError>(message.release_value());
}

// The message is encoded before this returns, so it need not outlive the
// returned operation; the stream must.
template <class T, class Encode>
asio::awaitable<Result<void, CoreError>> write_frame(io::SendStream& stream, const T& message, Encode encode) {
    CompactWriter w = frame_writer(message);
    encode(w, message);
    return write_encoded_frame(stream, std::move(w));
}

template <class T>
asio::awaitable<Result<void, CoreError>> write_frame(io::SendStream& stream, const T& message) {
    CompactWriter w = frame_writer(message);
    write_sized(w, message);
    return write_encoded_frame(stream, std::move(w));
}

template <class T, class Decode>
asio::awaitable<Result<T, CoreError>> read_frame(io::RecvStream& stream, Decode decode) {
    auto body = co_await read_frame_body(stream);
    if (!body) co_return fail(body.release_error());
    co_return decode_frame_body<T>(std::span<std::uint8_t>(*body), decode);
}

template <class T>
asio::awaitable<Result<T, CoreError>> read_frame(io::RecvStream& stream) {
    return read_frame<T>(stream, [](CompactReader& r) { return read_as<T>(r); });
}

}  // namespace tolvenar::codec
