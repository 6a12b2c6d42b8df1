/*
 * Turns link messages and replies into the compact byte form and back, and renders both as text.
 * The walk over a whole message is left to generic value functions, while GiftRoom has its own
 * reader and writer here because of its keys. Encoding appends to a writer the caller owns;
 * decoding takes a complete body.
 */
#include "wire/link_message.h"

#include "wire/describe.h"

namespace tolvenar::wire {
namespace link {

// The key set goes through a secret buffer so that no plain copy is left
// behind in a released vector.
void compact_write(CompactWriter& writer, const GiftRoom& gift) {
    // This field order is the format itself: compact_read takes the fields in the same order, so
    // the two must change together.
    writer.write_text(gift.name);
    writer.write_text(gift.room);
    writer.write_bytes(gift.keys.bytes());
    writer.write_bool(gift.is_private);
}

CompactResult<void> compact_read(CompactReader& reader, GiftRoom& gift) {
    TRY(read_values(reader, gift.name, gift.room));
    auto keys = TRY(reader.read_bytes_view());
    gift.keys = SecureBytes(keys);
    return read_value(reader, gift.is_private);
}

}  // namespace link

void describe(std::string& out, CallReply value) {
    switch (value) {
        case CallReply::Joining: out += "Joining"; return;
        case CallReply::CannotTalk: out += "CannotTalk"; return;
        case CallReply::GaveUp: out += "GaveUp"; return;
    }
    // Reached when the value matches none of the cases above, so even then some text is added.
    out += "?";
}

Result<void, CompactError> encode_link_message(CompactWriter& writer, const LinkMessage& message) {
    write_value(writer, message);
    // The writer remembers a failure, so one check after the whole value covers the writes before
    // it.
    if (auto error = writer.error()) return fail(*error);
    return {};
}

Result<LinkMessage, CompactError> decode_link_message(std::span<const std::uint8_t> body) {
    return decode_compact<LinkMessage>(body);
}

Result<void, CompactError> encode_link_reply(CompactWriter& writer, const LinkReply& reply) {
    write_value(writer, reply);
    if (auto error = writer.error()) return fail(*error);
    return {};
}

Result<LinkReply, CompactError> decode_link_reply(std::span<const std::uint8_t> body) {
    return decode_compact<LinkReply>(body);
}

std::string fmt_link_message(const LinkMessage& message) { return describe_text(message); }
std::string fmt_link_reply(const LinkReply& reply) { return describe_text(reply); }

}  // namespace tolvenar::wire
