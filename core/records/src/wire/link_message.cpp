/*
 * Moves link requests and answers between their C++ variants and wire bytes, either in memory or
 * as one frame on a stream. GiftRoom alone is written and read by hand here; the other
 * alternatives rely on their field macros. Each encoder writes first and then turns the writer's
 * error state into its Result.
 */
#include "wire/link_message.h"

#include "codec/frame.h"
#include "wire/describe.h"

namespace tolvenar::wire {
namespace link {

// The key set goes through a secret buffer so that no plain copy is left
// behind in a released vector.
void compact_write(codec::CompactWriter& writer, const GiftRoom& gift) {
    // The order is the wire layout, so compact_read must change with it. Name "A", room "R", keys
    // 1 and 2, private: 01 41, 01 52, 02 01 02, 01.
    writer.write_text(gift.name);
    writer.write_text(gift.room);
    writer.write_bytes(gift.keys.bytes());
    writer.write_bool(gift.is_private);
}

codec::CompactResult<void> compact_read(codec::CompactReader& reader, GiftRoom& gift) {
    TRY(codec::read_values(reader, gift.name, gift.room));
    auto keys = TRY(reader.read_bytes_view());
    gift.keys = SecureBytes(keys);
    return codec::read_value(reader, gift.is_private);
}

}  // namespace link

// There is no default case, so compilers can warn about an enumerator left out; a value outside
// the enum reaches "?".
void describe(DescribeOut& out, CallReply value) {
    switch (value) {
        case CallReply::Joining: out += "Joining"; return;
        case CallReply::CannotTalk: out += "CannotTalk"; return;
        case CallReply::GaveUp: out += "GaveUp"; return;
    }
    out += "?";
}

Result<void, codec::CompactError> encode_link_message(codec::CompactWriter& writer, const LinkMessage& message) {
    codec::write_sized(writer, message);
    if (auto error = writer.error()) return fail(*error);
    return {};
}

Result<LinkMessage, codec::CompactError> decode_link_message(std::span<const std::uint8_t> body) {
    return codec::decode_compact<LinkMessage>(body);
}

Result<void, codec::CompactError> encode_link_reply(codec::CompactWriter& writer, const LinkReply& reply) {
    codec::write_sized(writer, reply);
    if (auto error = writer.error()) return fail(*error);
    return {};
}

// Bytes left over after the answer are not an error: 05 99 99 decodes as Delivered.
Result<LinkReply, codec::CompactError> decode_link_reply(std::span<const std::uint8_t> body) {
    return codec::decode_compact<LinkReply>(body);
}

std::string fmt_link_message(const LinkMessage& message) { return describe_text(message); }
std::string fmt_link_reply(const LinkReply& reply) { return describe_text(reply); }

asio::awaitable<Result<void, CoreError>> write_link_message(io::SendStream& stream, const LinkMessage& message) {
    return codec::write_frame(stream, message);
}

// Yields a LinkReply, not a LinkMessage, since it reads the answer to write_link_message.
asio::awaitable<Result<LinkReply, CoreError>> read_link_message(io::RecvStream& stream) {
    return codec::read_frame<LinkReply>(stream);
}

}  // namespace tolvenar::wire
