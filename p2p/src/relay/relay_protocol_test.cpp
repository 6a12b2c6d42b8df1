/*
 * Tests the frame reader and the decoders on bytes built in memory. The reader tests pass a stream
 * through read_in_pieces() in reads of a chosen size and compare the frames that come out. The
 * decoder tests skip the reader and hand a FrameView straight to the decoders, so a failure there
 * points at decoding alone.
 */
#include "relay/relay_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace tolvenar::p2p::relay {
namespace {

std::vector<std::uint8_t> frame_bytes(std::uint8_t type, std::size_t payload_bytes, std::uint8_t fill = 0) {
    std::vector<std::uint8_t> out;
    append_frame(out, static_cast<FrameType>(type), std::vector<std::uint8_t>(payload_bytes, fill));
    return out;
}

// Feeds `stream` in reads of `read_size` bytes; the frames taken, as their bytes.
std::vector<std::vector<std::uint8_t>> read_in_pieces(const std::vector<std::uint8_t>& stream, std::size_t read_size,
                                                      FrameReader& reader) {
    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t fed = 0;
    for (;;) {
        // Drained before each read and copied out at once, because space() may move the bytes a
        // view points to.
        while (auto frame = reader.next()) {
            std::vector<std::uint8_t> bytes;
            append_frame(bytes, frame->type, frame->payload);
            frames.push_back(std::move(bytes));
        }
        // broken() has to end the loop as well: a broken reader gives up no bytes, so a long
        // stream would fill its buffer and n would stay 0.
        if (reader.broken() || fed == stream.size()) return frames;
        const auto space = reader.space();
        const std::size_t n = std::min({read_size, space.size(), stream.size() - fed});
        std::memcpy(space.data(), stream.data() + fed, n);
        reader.commit(n);
        fed += n;
    }
}

TEST(FrameReader, YieldsTheSameFramesHoweverTheStreamIsCut) {
    std::vector<std::vector<std::uint8_t>> sent;
    // Payload sizes wander through the allowed range, starting with an empty one: 0, 397, 794, and
    // at i = 6, 2382 mod 2049 = 333. The stream comes to 39312 bytes, more than twice the reader's
    // buffer, so its space has to be reused.
    for (std::size_t i = 0; i < 40; ++i) sent.push_back(frame_bytes(4, (i * 397) % (MAX_FRAME_PAYLOAD + 1), i));
    std::vector<std::uint8_t> stream;
    for (const auto& f : sent) stream.insert(stream.end(), f.begin(), f.end());
    // Reads of 1 and 2 bytes split headers. The last size is cut down to the space offered, so one
    // read brings several frames.
    for (const std::size_t read_size : {std::size_t(1), std::size_t(2), std::size_t(1000), stream.size()}) {
        SCOPED_TRACE(read_size);
        FrameReader reader;
        EXPECT_EQ(read_in_pieces(stream, read_size, reader), sent);
        EXPECT_FALSE(reader.broken());
    }
}

TEST(FrameReader, StopsForGoodAtAnOversizedFrame) {
    auto stream = frame_bytes(6, 8);
    const auto oversized = frame_bytes(4, MAX_FRAME_PAYLOAD + 1);
    // Only the header goes in, so the reader must refuse on the announced length of 2049. In reads
    // of 5, the third brings the total to 15 bytes: the 11-byte ping, this header and one byte of
    // the next frame.
    stream.insert(stream.end(), oversized.begin(), oversized.begin() + FRAME_HEADER_BYTES);
    const auto after = frame_bytes(6, 8);
    stream.insert(stream.end(), after.begin(), after.end());
    FrameReader reader;
    EXPECT_EQ(read_in_pieces(stream, 5, reader), std::vector<std::vector<std::uint8_t>>{frame_bytes(6, 8)});
    EXPECT_TRUE(reader.broken());
}

TEST(FrameDecoders, EachSideTakesOnlyItsFramesOfTheRightSize) {
    struct Row {
        const char* name;
        std::uint8_t type;
        std::vector<std::uint8_t> payload;
        bool from_relay;     // decode_relay_message takes it
        bool from_endpoint;  // decode_endpoint_message takes it
    };
    const auto bytes = [](std::size_t n, std::uint8_t first = 0) {
        std::vector<std::uint8_t> out(n, 7);
        if (n > 0) out[0] = first;
        return out;
    };
    // Sizes sit at the limits: a proof is exactly 32 + 64 = 96 bytes, and a send runs from 33 to
    // 1532.
    const Row rows[] = {
        {"challenge", 1, bytes(33, 1), true, false},
        {"challenge cut short", 1, bytes(32, 1), false, false},
        {"proof", 2, bytes(96), false, true},
        {"proof with a byte more", 2, bytes(97), false, false},
        {"welcome, IPv4", 3, bytes(7, 4), true, false},
        {"welcome, IPv6", 3, bytes(19, 6), true, false},
        {"welcome of the wrong family", 3, bytes(7, 6), false, false},
        {"send of one byte", 4, bytes(33), false, true},
        {"send of a full packet", 4, bytes(32 + MAX_PACKET_BYTES), false, true},
        {"send past a packet", 4, bytes(33 + MAX_PACKET_BYTES), false, false},
        {"send without a packet", 4, bytes(32), false, false},
        {"receive", 5, bytes(32 + 160), true, false},
        {"receive past a packet", 5, bytes(33 + MAX_PACKET_BYTES), false, false},
        {"ping", 6, bytes(8), true, true},
        {"pong", 7, bytes(8), true, true},
        {"pong of another size", 7, bytes(0), false, false},
        {"unknown type", 9, bytes(8), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FrameView view{static_cast<FrameType>(row.type), row.payload};
        EXPECT_EQ(decode_relay_message(view).has_value(), row.from_relay);
        EXPECT_EQ(decode_endpoint_message(view).has_value(), row.from_endpoint);
    }
}

TEST(FrameDecoders, FieldsComeFromTheirPlaces) {
    std::vector<std::uint8_t> payload(32 + 3);
    // Each byte equals its index, so a field read from the wrong offset shows a wrong value.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
    const auto received = decode_relay_message({FrameType::Receive, payload});
    ASSERT_TRUE(received.has_value());
    const auto& r = std::get<Receive>(*received);
    EXPECT_EQ(r.from[0], 0);
    EXPECT_EQ(r.from[31], 31);
    EXPECT_EQ(std::vector<std::uint8_t>(r.packet.begin(), r.packet.end()), (std::vector<std::uint8_t>{32, 33, 34}));

    // Family 6, sixteen address bytes, then the port, high byte first: 0x0d0c is 13 * 256 + 12 =
    // 3340, while swapped bytes would give 3085.
    const std::vector<std::uint8_t> welcome{6, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x0d, 0x0c};
    const auto greeted = decode_relay_message({FrameType::Welcome, welcome});
    ASSERT_TRUE(greeted.has_value());
    const auto& w = std::get<Welcome>(*greeted);
    EXPECT_EQ(w.address.size(), 16u);
    EXPECT_EQ(w.address[0], 0xfe);
    EXPECT_EQ(w.address[15], 1);
    EXPECT_EQ(w.port, 3340);
}

}  // namespace
}  // namespace tolvenar::p2p::relay
