/*
 * Pins the layout of audio and video packets, the slot stamp and the relay rules. Packets are
 * built with slot 0, stamped into a second buffer and read back from that copy. Whole packets are
 * compared with literal bytes, so a builder and a reader that shared the same wrong byte order
 * would still fail.
 */
#include "wire/media_packet.h"

#include <gtest/gtest.h>

namespace tolvenar::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MediaPacket, AudioIsBuiltWithSlotZeroAndStampedAsACopy) {
    const Bytes payload = {0xAA, 0xBB};
    PacketBytes packet = build_audio_packet(AUDIO_KIND_VOICE, 258, payload);
    // The sequence 258 is 0x0102, so it lies as 02 01 after the kind and the two slot bytes.
    EXPECT_EQ(*packet, (Bytes{0x00, 0x00, 0x00, 0x02, 0x01, 0xAA, 0xBB}));
    // The buffer must be sized once, 5 + 2 = 7 bytes; growing it while building could leave spare
    // capacity.
    EXPECT_EQ(packet->capacity(), packet->size());

    PacketBytes stamped = stamp_packet_slot(*packet, AUDIO_SLOT_OFFSET, 5);
    EXPECT_EQ(*stamped, (Bytes{0x00, 0x05, 0x00, 0x02, 0x01, 0xAA, 0xBB}));
    // The packet may be shared by other holders, so the stamp must not reach it.
    EXPECT_EQ((*packet)[1], 0x00);
    EXPECT_EQ(read_audio_header(*stamped), (AudioHeader{AUDIO_KIND_VOICE, 5, 258}));
    EXPECT_EQ(Bytes(audio_payload(*stamped).begin(), audio_payload(*stamped).end()), payload);
}

TEST(MediaPacket, VideoHeaderCarriesFrameAndFlags) {
    const Bytes payload = {0xCC};
    PacketBytes packet = build_video_packet(1, true, true, payload);
    // Both flags are set: 1 | 2 gives 0x03.
    EXPECT_EQ(*packet, (Bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0xCC}));

    // Every byte of the frame number differs, as do the two of the slot, so a swapped byte shows
    // in the comparison below.
    PacketBytes stamped = stamp_packet_slot(*build_video_packet(0x01020304, false, true, payload), VIDEO_SLOT_OFFSET,
                                            0x0102);
    auto header = read_video_header(*stamped);
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, (VideoHeader{0x0102, 0x01020304, VIDEO_FLAG_CAMERA}));
    EXPECT_FALSE(header->key_frame());
    EXPECT_TRUE(header->camera());
    EXPECT_EQ(video_payload(*stamped).size(), 1u);
}

TEST(MediaPacket, RelayRulesBySizeAndKind) {
    struct Row {
        const char* name;
        bool relayed;
        bool expected;
    };
    const Bytes none;
    // Sizes count the header: 1395 + 5 is the last audio size relayed, and 4'194'304 - 7 the last
    // video payload.
    const Row rows[] = {
        {"empty Opus payload", audio_packet_relayable(*build_audio_packet(AUDIO_KIND_VOICE, 0, none)), false},
        {"one byte of Opus", audio_packet_relayable(*build_audio_packet(AUDIO_KIND_MUSIC, 0, Bytes(1))), true},
        {"1400-byte datagram", audio_packet_relayable(*build_audio_packet(AUDIO_KIND_SCREEN_SOUND, 0, Bytes(1395))), true},
        {"1401-byte datagram", audio_packet_relayable(*build_audio_packet(AUDIO_KIND_VOICE, 0, Bytes(1396))), false},
        {"unknown kind", audio_packet_relayable(*build_audio_packet(3, 0, Bytes(10))), false},
        {"video without payload", video_packet_relayable(*build_video_packet(0, false, false, none)), false},
        {"video of 4 MiB", video_packet_relayable(*build_video_packet(0, true, false, Bytes(4'194'304 - 7))), true},
        {"video above 4 MiB", video_packet_relayable(*build_video_packet(0, true, false, Bytes(4'194'304 - 6))), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.relayed, row.expected);
    }
}

TEST(MediaPacket, ShortPacketsHaveNoHeader) {
    EXPECT_FALSE(read_audio_header(Bytes{0, 0, 0, 0}));
    EXPECT_FALSE(read_video_header(Bytes{0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(audio_payload(Bytes{0, 0, 0, 0, 0}).empty());
    // A slot at offset 1 needs three bytes, so one byte has no room for it.
    EXPECT_EQ(*stamp_packet_slot(Bytes{7}, AUDIO_SLOT_OFFSET, 9), Bytes{7});
}

}  // namespace
}  // namespace tolvenar::wire
