#include "wire/host_message.h"

#include "wire/describe.h"
#include "wire/frame.h"

namespace tolvenar::wire {

Result<void, CompactError> encode_host_message(CompactWriter& writer, const HostMessage& message) {
    write_value(writer, message);
    if (auto error = writer.error()) return fail(*error);
    return {};
}

Result<HostMessage, CompactError> decode_host_message(std::span<const std::uint8_t> body) {
    return decode_compact<HostMessage>(body);
}

std::string fmt_host_message(const HostMessage& message) { return describe_text(message); }

asio::awaitable<Result<void, CoreError>> write_host_message(io::SendStream& stream, const HostMessage& message) {
    return write_frame(stream, message);
}

asio::awaitable<Result<HostMessage, CoreError>> read_host_message(io::RecvStream& stream) {
    return read_frame<HostMessage>(stream);
}

}  // namespace tolvenar::wire
