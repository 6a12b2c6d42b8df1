// Fuzz target: any body either fails to decode or decodes to a message that
// encodes, at the size its sizing pass gives, and decodes back to itself.
#include <cstdlib>

#include "wire/guest_message.h"

using namespace tolvenar::wire;
namespace codec = tolvenar::codec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto message = decode_guest_message(std::span<const std::uint8_t>(data, size));
    if (!message) return 0;
    (void)fmt_guest_message(*message);
    tolvenar::codec::CompactWriter writer;
    if (!encode_guest_message(writer, *message)) std::abort();
    if (codec::encoded_size(*message) != writer.size()) std::abort();
    auto again = decode_guest_message(writer.bytes());
    if (!again || !(*again == *message)) std::abort();
    return 0;
}
