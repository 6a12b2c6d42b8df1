// Received video packets as a peer could send them, through the receive
// thread's handling: sizes, headers, stream keys, gaps, parameter sets and
// the library's decoding. The input is a run of packets, each behind its
// length as u16 little-endian.
#include <cstddef>
#include <cstdint>

#include "video/receiver.h"

namespace {

using namespace tolvenar;

struct NullSink final : video::VideoFrameSink {
    void deliver(video::StreamKey, video::VideoFrame frame) override {
        // Touch the picture, so that a wrong size shows under the sanitizer.
        volatile std::uint8_t last = frame.rgba.empty() ? 0 : frame.rgba.back();
        (void)last;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NullSink sink;
    auto [commands, requests] = task::make_channel<wire::GuestMessage>(1024);
    video::ReceiverOptions options;
    options.log = [](const std::string&) {};
    video::RoomVideoReceiver receiver(sink, commands, std::move(options));
    video::SteadyTime now{};
    std::size_t at = 0;
    while (at + 2 <= size) {
        std::size_t length = data[at] | static_cast<std::size_t>(data[at + 1]) << 8;
        at += 2;
        if (length > size - at) length = size - at;
        receiver.handle_packet(std::span<const std::uint8_t>(data + at, length), now);
        at += length;
        now += std::chrono::milliseconds(40);
        while (requests.try_recv()) {
        }
    }
    return 0;
}
