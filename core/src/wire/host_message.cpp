/*
 * Binds the generic compact codec and text description to HostMessage.
 */
#include "wire/host_message.h"

#include "wire/describe.h"

namespace tolvenar::wire {

Result<void, CompactError> encode_host_message(CompactWriter& writer, const HostMessage& message) {
    write_value(writer, message);
    // The writer keeps a failure from write_value, so it is checked once, after the whole message.
    if (auto error = writer.error()) return fail(*error);
    return {};
}

Result<HostMessage, CompactError> decode_host_message(std::span<const std::uint8_t> body) {
    return decode_compact<HostMessage>(body);
}

std::string fmt_host_message(const HostMessage& message) { return describe_text(message); }

}  // namespace tolvenar::wire
