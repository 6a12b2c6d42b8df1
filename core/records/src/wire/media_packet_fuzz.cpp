// Fuzz target: a peer's datagram or video frame read as an audio and as a
// video packet. Reading never goes past the bytes; a packet the host would
// relay keeps its header and payload through the slot stamp, and building a
// packet from what was read gives the same bytes back.
#include <algorithm>
#include <cstdlib>

#include "wire/media_packet.h"

using namespace tolvenar::wire;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void audio(std::span<const std::uint8_t> packet) {
    const auto header = read_audio_header(packet);
    check(header.has_value() == (packet.size() >= AUDIO_HEADER_BYTES));
    const auto payload = audio_payload(packet);
    if (!header) {
        check(payload.empty() && !audio_packet_relayable(packet));
        return;
    }
    check(payload.size() == packet.size() - AUDIO_HEADER_BYTES);
    if (!audio_packet_relayable(packet)) return;
    const std::uint16_t slot = static_cast<std::uint16_t>(header->sequence ^ 0x5A5A);
    const PacketBytes stamped = stamp_packet_slot(packet, AUDIO_SLOT_OFFSET, slot);
    const auto again = read_audio_header(*stamped);
    check(again && again->slot == slot && again->kind == header->kind && again->sequence == header->sequence);
    check(same(audio_payload(*stamped), payload));
    const PacketBytes built = build_audio_packet(header->kind, header->sequence, payload);
    check(same(*built, *stamp_packet_slot(packet, AUDIO_SLOT_OFFSET, 0)));
}

void video(std::span<const std::uint8_t> packet) {
    const auto header = read_video_header(packet);
    check(header.has_value() == (packet.size() >= VIDEO_HEADER_BYTES));
    const auto payload = video_payload(packet);
    if (!header) {
        check(payload.empty() && !video_packet_relayable(packet));
        return;
    }
    check(payload.size() == packet.size() - VIDEO_HEADER_BYTES);
    if (!video_packet_relayable(packet)) return;
    const PacketBytes stamped = stamp_packet_slot(packet, VIDEO_SLOT_OFFSET, 7);
    const auto again = read_video_header(*stamped);
    check(again && again->slot == 7 && again->frame == header->frame && again->flags == header->flags);
    check(same(video_payload(*stamped), payload));
    // Only the two known flags survive a rebuild; a packet with others set
    // differs in that byte alone.
    const PacketBytes built = build_video_packet(header->frame, header->key_frame(), header->camera(), payload);
    const auto rebuilt = read_video_header(*built);
    check(rebuilt && rebuilt->frame == header->frame && rebuilt->key_frame() == header->key_frame() &&
          rebuilt->camera() == header->camera() && same(video_payload(*built), payload));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> packet(data, size);
    audio(packet);
    video(packet);
    return 0;
}
