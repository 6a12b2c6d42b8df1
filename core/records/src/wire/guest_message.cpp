#include "wire/guest_message.h"

#include "wire/describe.h"
#include "codec/frame.h"

namespace tolvenar::wire {

Result<void, codec::CompactError> encode_guest_message(codec::CompactWriter& writer, const GuestMessage& message) {
    codec::write_value(writer, message);
    if (auto error = writer.error()) return fail(*error);
    return {};
}

Result<GuestMessage, codec::CompactError> decode_guest_message(std::span<const std::uint8_t> body) {
    return codec::decode_compact<GuestMessage>(body);
}

std::string fmt_guest_message(const GuestMessage& message) { return describe_text(message); }

std::uint32_t relay_min_version(const GuestMessage& message) {
    // Members of older versions fail to decode what they do not know and
    // are then treated as gone, so the host holds these messages back.
    using namespace guest;
    return std::visit(
        [](const auto& m) -> std::uint32_t {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, TalkingAvatar> || std::is_same_v<M, Music> ||
                          std::is_same_v<M, GrantControl> || std::is_same_v<M, ReleaseControl>)
                return 6;
            else if constexpr (std::is_same_v<M, Badge>) return 7;
            else if constexpr (std::is_same_v<M, TalkingGif>) return 8;
            else if constexpr (std::is_same_v<M, Backdrop>) return 9;
            else if constexpr (std::is_same_v<M, guest::Seal> || std::is_same_v<M, guest::Proof>) return 10;
            else if constexpr (std::is_same_v<M, Member> || std::is_same_v<M, Community>) return 11;
            else if constexpr (std::is_same_v<M, guest::Decor> || std::is_same_v<M, BannerGif>) return 12;
            else if constexpr (std::is_same_v<M, Typing>) return 13;
            else if constexpr (std::is_same_v<M, Juntos>) return 14;
            else return 0;
        },
        message);
}

asio::awaitable<Result<void, CoreError>> write_guest_message(io::SendStream& stream, const GuestMessage& message) {
    return codec::write_frame(stream, message);
}

asio::awaitable<Result<GuestMessage, CoreError>> read_guest_message(io::RecvStream& stream) {
    return codec::read_frame<GuestMessage>(stream);
}

}  // namespace tolvenar::wire
