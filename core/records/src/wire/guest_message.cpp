#include "wire/guest_message.h"

#include "codec/frame.h"
#include "wire/describe.h"

namespace tolvenar::wire {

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
