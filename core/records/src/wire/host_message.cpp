/*
 * Turns host messages into bytes and back, as bare bodies or as frames on a stream, and formats
 * them for diagnostics. Succession and Chat have hand-written codecs because they end in fields
 * that a peer may leave out; their readers take the end of the body to mean the default value.
 */
#include "wire/host_message.h"

#include "codec/frame.h"
#include "wire/describe.h"

namespace tolvenar::wire {
namespace host {

void compact_write(codec::CompactWriter& writer, const Succession& succession) {
    codec::write_values(writer, succession.key, succession.order, succession.private_room);
    // Follows `private_room`, which is written even when false, so the reader can tell the two
    // flags apart by position: 00 01 is merging alone, 01 is private alone.
    if (succession.merging) codec::write_value(writer, succession.merging);
}

codec::CompactResult<void> compact_read(codec::CompactReader& reader, Succession& succession) {
    TRY(codec::read_values(reader, succession.key, succession.order));
    // Both are cleared first, as either early return below must leave a reused object without old
    // flags.
    succession.private_room = false;
    succession.merging = false;
    if (reader.remaining() == 0) return {};
    TRY(codec::read_value(reader, succession.private_room));
    if (reader.remaining() == 0) return {};
    return codec::read_value(reader, succession.merging);
}

void compact_write(codec::CompactWriter& writer, const Chat& chat) {
    codec::write_values(writer, chat.from, chat.text);
    // Zero means no number and adds nothing to the body.
    if (chat.line != 0) writer.write_u32(chat.line);
}

codec::CompactResult<void> compact_read(codec::CompactReader& reader, Chat& chat) {
    TRY(codec::read_values(reader, chat.from, chat.text));
    chat.line = 0;
    if (reader.remaining() == 0) return {};
    return codec::read_value(reader, chat.line);
}

}  // namespace host

Result<void, codec::CompactError> encode_host_message(codec::CompactWriter& writer, const HostMessage& message) {
    codec::write_sized(writer, message);
    // The writer keeps its error, so one check after the whole message is enough.
    if (auto error = writer.error()) return fail(*error);
    return {};
}

Result<HostMessage, codec::CompactError> decode_host_message(std::span<const std::uint8_t> body) {
    return codec::decode_compact<HostMessage>(body);
}

std::string fmt_host_message(const HostMessage& message) { return describe_text(message); }
std::string fmt_host_message(const HostMessage& message, std::size_t max_bytes) {
    return describe_text(message, max_bytes);
}

asio::awaitable<Result<void, CoreError>> write_host_message(io::SendStream& stream, const HostMessage& message) {
    return codec::write_frame(stream, message);
}

asio::awaitable<Result<HostMessage, CoreError>> read_host_message(io::RecvStream& stream) {
    return codec::read_frame<HostMessage>(stream);
}

}  // namespace tolvenar::wire
