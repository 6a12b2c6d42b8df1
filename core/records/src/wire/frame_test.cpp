/*
 * Tests the framing of messages over an in-memory pipe: a 4-byte little-endian length, then the
 * encoded body. Frames are written through write_frame where the writer is under test, and as raw
 * bytes where the reader must meet input the writer would not produce. Most checks compare the
 * full error text, so a reworded message fails here too. Limits, early ends, transport errors,
 * malformed bodies and custom codecs each have their own test.
 */
#include "codec/frame.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <optional>

#include "io/memory_pipe.h"
#include "wire/test_support.h"

namespace tolvenar::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Encodes as a compact length followed by the bytes, so its body size can be set freely; {1, 2, 3}
// takes 1 + 3 = 4 bytes.
struct Blob {
    std::vector<std::uint8_t> data;
    TOLVENAR_COMPACT_FIELDS(data)
};

// A one-byte body, 0 or 1; other values are a decoding error.
struct Flag {
    bool on = false;
    TOLVENAR_COMPACT_FIELDS(on)
};

using testing::run;

// A blob whose encoded body is exactly `body_bytes` long (a 3-byte length).
Blob blob_of_body(std::size_t body_bytes) { return Blob{Bytes(body_bytes - 3, 0x5A)}; }

// Success also gives a text, so a call that should have failed shows up as a readable mismatch.
// The template below does the same for results that carry a value.
std::string error_text(const Result<void, CoreError>& result) {
    return result.is_error() ? to_text(result.error()) : "(success)";
}
template <class T>
std::string error_text(const Result<T, CoreError>& result) {
    return result.is_error() ? to_text(result.error()) : "(success)";
}

// Bypasses write_frame, so prefixes and bodies can be wrong or incomplete. A failed assertion here
// leaves only this helper, and the calling test goes on.
void write_raw(io::MemorySendStream& stream, Bytes bytes) {
    auto written = run(stream.write_all(bytes));
    ASSERT_TRUE(written.has_value());
}

TEST(Frame, FramesFollowEachOtherAndTheEndBetweenThemIsReported) {
    auto pipe = io::make_memory_pipe();
    ASSERT_TRUE(run(codec::write_frame(*pipe.send, Blob{{1, 2, 3}})).has_value());
    ASSERT_TRUE(run(codec::write_frame(*pipe.send, Blob{})).has_value());
    // Each frame has a 4-byte prefix. The first body is a length byte and three data bytes, the
    // second a lone length byte for the empty list.
    EXPECT_EQ(pipe.send->bytes_written(), (4u + 4u) + (4u + 1u));
    ASSERT_TRUE(run(pipe.send->finish()).has_value());

    auto first = run(codec::read_frame<Blob>(*pipe.recv));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->data, (Bytes{1, 2, 3}));
    auto second = run(codec::read_frame<Blob>(*pipe.recv));
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->data.empty());
    // An end exactly between two frames is still an error for the reader, told apart by its count
    // of 0 bytes.
    EXPECT_EQ(error_text(run(codec::read_frame<Blob>(*pipe.recv))), "protocol error: stream finished early (0 bytes read)");
}

TEST(Frame, TheLargestBodyPassesAndOneMoreByteIsRefusedByTheWriter) {
    auto pipe = io::make_memory_pipe();
    // The limit applies to the encoded body, not to the data in it: 602,112 bytes are a 3-byte
    // length and 602,109 of data. The prefix comes on top.
    ASSERT_TRUE(run(codec::write_frame(*pipe.send, blob_of_body(codec::MAX_MESSAGE_BYTES))).has_value());
    EXPECT_EQ(pipe.send->bytes_written(), 4 + codec::MAX_MESSAGE_BYTES);
    auto read = run(codec::read_frame<Blob>(*pipe.recv));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->data.size(), codec::MAX_MESSAGE_BYTES - 3);

    auto refused = run(codec::write_frame(*pipe.send, blob_of_body(codec::MAX_MESSAGE_BYTES + 1)));
    EXPECT_EQ(error_text(refused), "protocol error: mensaje demasiado grande");
    // The count hasn't moved since the first frame, so the refused message didn't even leave a
    // prefix behind.
    EXPECT_EQ(pipe.send->bytes_written(), 4 + codec::MAX_MESSAGE_BYTES);
}

TEST(Frame, TheReaderRefusesAnOversizedPrefixWithoutReadingOn) {
    struct Row {
        const char* name;
        Bytes prefix;
    };
    // Prefixes are little-endian: 01 30 09 00 is 0x00093001.
    const Row rows[] = {
        {"one above the limit", {0x01, 0x30, 0x09, 0x00}},  // 602,113
        {"largest u32", {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto pipe = io::make_memory_pipe();
        write_raw(*pipe.send, row.prefix);
        write_raw(*pipe.send, {0xEE, 0xEE});
        // The stream stays open: a reader that went on to the body would wait.
        EXPECT_EQ(error_text(run(codec::read_frame<Blob>(*pipe.recv))), "protocol error: mensaje demasiado grande");
        // Both bytes after the prefix are still waiting, so the reader took exactly four.
        EXPECT_EQ(pipe.recv->buffered(), 2u);
    }
}

TEST(Frame, StreamsEndingInsideAFrameTellHowMuchArrived) {
    struct Row {
        const char* name;
        Bytes sent;
        const char* text;
    };
    // The count covers only the part being read. In the last row seven bytes arrive in all, but
    // the prefix was complete, so the text says 3 of the announced 10 body bytes.
    const Row rows[] = {
        {"nothing", {}, "protocol error: stream finished early (0 bytes read)"},
        {"two bytes of the prefix", {0x05, 0x00}, "protocol error: stream finished early (2 bytes read)"},
        {"three bytes of the body", {0x0A, 0x00, 0x00, 0x00, 1, 2, 3},
         "protocol error: stream finished early (3 bytes read)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto pipe = io::make_memory_pipe();
        write_raw(*pipe.send, row.sent);
        ASSERT_TRUE(run(pipe.send->finish()).has_value());
        EXPECT_EQ(error_text(run(codec::read_frame<Blob>(*pipe.recv))), row.text);
    }
}

TEST(Frame, TransportFailuresGiveTheirTexts) {
    using Kind = io::StreamError::Kind;
    // A null text means that direction isn't tried for the row; only a lost connection is checked
    // from both ends.
    struct Row {
        const char* name;
        void (*impair)(io::MemoryPipe&);
        const char* write_text;
        const char* read_text;
    };
    const Row rows[] = {
        {"stopped", [](io::MemoryPipe& p) { p.recv->stop(7); }, "protocol error: sending stopped by peer: error 7",
         nullptr},
        {"reset", [](io::MemoryPipe& p) { p.send->reset(9); }, nullptr, "protocol error: stream reset by peer: error 9"},
        {"lost", [](io::MemoryPipe& p) { p.send->lose_connection(); }, "protocol error: connection lost",
         "protocol error: connection lost"},
        {"closed", [](io::MemoryPipe& p) { p.send->fail_writes({Kind::ClosedStream}); },
         "protocol error: closed stream", nullptr},
        {"0-RTT", [](io::MemoryPipe& p) { p.send->fail_writes({Kind::ZeroRttRejected}); },
         "protocol error: 0-RTT rejected", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto pipe = io::make_memory_pipe();
        // The pipe is impaired before any frame is sent, so the error comes from the first
        // operation that touches it.
        row.impair(pipe);
        if (row.write_text) {
            EXPECT_EQ(error_text(run(codec::write_frame(*pipe.send, Flag{true}))), row.write_text);
        }
        if (row.read_text) {
            EXPECT_EQ(error_text(run(codec::read_frame<Flag>(*pipe.recv))), row.read_text);
        }
    }
}

// Finishing ends the sending side for good, and a later frame is refused with the same text as a
// closed stream.
TEST(Frame, WritingAfterTheFinishIsAClosedStream) {
    auto pipe = io::make_memory_pipe();
    ASSERT_TRUE(run(pipe.send->finish()).has_value());
    EXPECT_EQ(error_text(run(codec::write_frame(*pipe.send, Flag{true}))), "protocol error: closed stream");
}

TEST(Frame, BodiesAreDecodedAsTheMessageAndTheirRestIgnored) {
    struct Row {
        const char* name;
        Bytes frame;
        const char* text;  // null: decodes to a set flag
    };
    // The prefix decides how many bytes belong to the body. With 3 announced, the flag is decoded
    // from 0x01 and the two 0xFF bytes are ignored. With 0 announced, decoding still runs and
    // finds no byte for the flag.
    const Row rows[] = {
        {"extra bytes", {0x03, 0, 0, 0, 0x01, 0xFF, 0xFF}, nullptr},
        {"bad bool", {0x01, 0, 0, 0, 0x02}, "protocol error: Found a bool that wasn't 0 or 1"},
        {"empty body", {0x00, 0, 0, 0}, "protocol error: Hit the end of buffer, expected more data"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto pipe = io::make_memory_pipe();
        write_raw(*pipe.send, row.frame);
        auto read = run(codec::read_frame<Flag>(*pipe.recv));
        if (row.text) {
            EXPECT_EQ(error_text(read), row.text);
        } else {
            ASSERT_TRUE(read.has_value());
            EXPECT_TRUE(read->on);
        }
    }
}

// Carried as text, with no text form for negative values.
struct Numbered {
    int number = 0;
};
// Numbered has no field list, so this function supplies its encoding. A negative number marks the
// writer as failed and writes no text.
void compact_write(codec::CompactWriter& w, const Numbered& value) {
    if (value.number < 0) return w.fail(codec::CompactError::TextFormFailed);
    w.write_text(std::to_string(value.number));
}

TEST(Frame, MessagesThatCannotBeEncodedAreNotWritten) {
    auto pipe = io::make_memory_pipe();
    auto refused = run(codec::write_frame(*pipe.send, Numbered{-1}));
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::Protocol);
    EXPECT_EQ(refused.error().detail_text(), codec::compact_error_text(codec::CompactError::TextFormFailed));
    // Not even the prefix went out, so an encoding error has to be noticed before the first byte
    // is sent; otherwise the peer would be left with part of a frame.
    EXPECT_EQ(pipe.send->bytes_written(), 0u);
}

// A plain int has no codec of its own here, so the lambdas passed in must be the ones that do the
// work. The value 300 makes the trip as a u32 and is cast back.
TEST(Frame, ExplicitCodecsAreUsedAsGiven) {
    auto pipe = io::make_memory_pipe();
    auto encode = [](codec::CompactWriter& w, const int& value) { w.write_u32(static_cast<std::uint32_t>(value)); };
    ASSERT_TRUE(run(codec::write_frame(*pipe.send, 300, encode)).has_value());
    auto decode = [](codec::CompactReader& r) -> codec::CompactResult<int> {
        auto v = r.read_u32();
        if (!v) return fail(v.error());
        return static_cast<int>(*v);
    };
    auto read = run(codec::read_frame<int>(*pipe.recv, decode));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, 300);
}

}  // namespace
}  // namespace tolvenar::wire
