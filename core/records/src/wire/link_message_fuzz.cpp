// Fuzz target: any body either fails to decode or decodes to a message that
// encodes, at the size its sizing pass gives, and decodes back to itself.
#include <cstdlib>

#include "wire/link_message.h"

using namespace tolvenar::wire;
namespace codec = tolvenar::codec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto message = decode_link_message(std::span<const std::uint8_t>(data, size));
    if (!message) return 0;
    (void)fmt_link_message(*message);
    tolvenar::codec::CompactWriter writer;
    if (!encode_link_message(writer, *message)) std::abort();
    if (codec::encoded_size(*message) != writer.size()) std::abort();
    auto again = decode_link_message(writer.bytes());
    if (!again || !(*again == *message)) std::abort();
    // The same bytes as an answer.
    auto reply = decode_link_reply(std::span<const std::uint8_t>(data, size));
    if (reply) {
        (void)fmt_link_reply(*reply);
        tolvenar::codec::CompactWriter reply_writer;
        if (!encode_link_reply(reply_writer, *reply)) std::abort();
        if (codec::encoded_size(*reply) != reply_writer.size()) std::abort();
        auto reply_again = decode_link_reply(reply_writer.bytes());
        if (!reply_again || !(*reply_again == *reply)) std::abort();
    }
    return 0;
}
