/*
 * Turns guest messages into bytes and back, either as a bare body or as a frame on a stream. Both
 * paths work on the whole GuestMessage variant. Chat has a writer and reader of its own, since its
 * number may be absent.
 */
#include "wire/guest_message.h"

#include "codec/frame.h"
#include "wire/describe.h"

namespace tolvenar::wire {
namespace guest {

void compact_write(codec::CompactWriter& writer, const Chat& chat) {
    codec::write_values(writer, chat.text);
    // Zero stands for no number: "hi" with 0 ends at the text, with 300 it gains AC 02.
    if (chat.line != 0) writer.write_u32(chat.line);
}

codec::CompactResult<void> compact_read(codec::CompactReader& reader, Chat& chat) {
    TRY(codec::read_values(reader, chat.text));
    // Cleared before the early return, so a reused Chat keeps no old number.
    chat.line = 0;
    if (reader.remaining() == 0) return {};
    return codec::read_value(reader, chat.line);
}

}  // namespace guest

Result<void, codec::CompactError> encode_guest_message(codec::CompactWriter& writer, const GuestMessage& message) {
    codec::write_sized(writer, message);
    if (auto error = writer.error()) return fail(*error);
    return {};
}

Result<GuestMessage, codec::CompactError> decode_guest_message(std::span<const std::uint8_t> body) {
    return codec::decode_compact<GuestMessage>(body);
}

std::string fmt_guest_message(const GuestMessage& message) { return describe_text(message); }

asio::awaitable<Result<void, CoreError>> write_guest_message(io::SendStream& stream, const GuestMessage& message) {
    return codec::write_frame(stream, message);
}

asio::awaitable<Result<GuestMessage, CoreError>> read_guest_message(io::RecvStream& stream) {
    return codec::read_frame<GuestMessage>(stream);
}

}  // namespace tolvenar::wire
