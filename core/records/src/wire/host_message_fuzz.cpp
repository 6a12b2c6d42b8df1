// Fuzz target: any body either fails to decode or decodes to a message that
// encodes and decodes back to itself.
#include <cstdlib>

#include "wire/host_message.h"

using namespace tolvenar::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto message = decode_host_message(std::span<const std::uint8_t>(data, size));
    if (!message) return 0;
    (void)fmt_host_message(*message);
    tolvenar::codec::CompactWriter writer;
    if (!encode_host_message(writer, *message)) std::abort();
    auto again = decode_host_message(writer.bytes());
    if (!again || !(*again == *message)) std::abort();
    return 0;
}
