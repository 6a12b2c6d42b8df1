// Fuzz target: any body either fails to decode or decodes to a message that
// encodes, at the size its sizing pass gives, and decodes back to itself.
#include <cstdlib>

#include "wire/host_message.h"

using namespace tolvenar::wire;
namespace codec = tolvenar::codec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto message = decode_host_message(std::span<const std::uint8_t>(data, size));
    if (!message) return 0;
    // A bounded text is the start of the whole one.
    const std::string text = fmt_host_message(*message);
    if (fmt_host_message(*message, 161) != text.substr(0, 161)) std::abort();
    codec::CompactWriter writer;
    if (!encode_host_message(writer, *message)) std::abort();
    if (codec::encoded_size(*message) != writer.size()) std::abort();
    auto again = decode_host_message(writer.bytes());
    if (!again || !(*again == *message)) std::abort();
    return 0;
}
