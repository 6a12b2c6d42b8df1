// The message sets over real frames: the size limit on both sides, transport
// endings and decoding failures as Protocol errors.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "codec/frame.h"
#include "io/memory_pipe.h"
#include "wire/guest_message.h"
#include "wire/host_message.h"
#include "wire/link_message.h"
#include "wire/test_support.h"

namespace tolvenar::wire {
namespace {

using testing::run;

template <class R>
std::string error_text(const R& result) {
    return result.is_error() ? to_text(result.error()) : "(success)";
}

TEST(MessageFrames, TheLargestChatImageIsWrittenAndOneByteMoreIsNot) {
    auto pipe = io::make_memory_pipe();
    // Tag, slot and a 3-byte length: 5 bytes before the picture.
    const host::ChatImage largest{1, Bytes(codec::MAX_MESSAGE_BYTES - 5, 0xAB)};
    ASSERT_TRUE(run(write_host_message(*pipe.send, largest)).has_value());
    EXPECT_EQ(pipe.send->bytes_written(), 4 + codec::MAX_MESSAGE_BYTES);
    auto read = run(read_host_message(*pipe.recv));
    ASSERT_TRUE(read.has_value()) << error_text(read);
    EXPECT_TRUE(*read == HostMessage(largest));

    const host::ChatImage too_large{1, Bytes(codec::MAX_MESSAGE_BYTES - 4, 0xAB)};
    EXPECT_EQ(error_text(run(write_host_message(*pipe.send, too_large))), "protocol error: mensaje demasiado grande");
    EXPECT_EQ(pipe.send->bytes_written(), 4 + codec::MAX_MESSAGE_BYTES);

    const guest::ChatImage guest_too_large{Bytes(codec::MAX_MESSAGE_BYTES, 1)};
    EXPECT_EQ(error_text(run(write_guest_message(*pipe.send, guest_too_large))),
              "protocol error: mensaje demasiado grande");
}

TEST(MessageFrames, ReadFailuresAreProtocolErrors) {
    {
        auto pipe = io::make_memory_pipe();
        ASSERT_TRUE(run(pipe.send->write_all(testing::hex("03 00 00 00 26 05 02"))).has_value());
        (void)run(pipe.send->finish());
        EXPECT_EQ(error_text(run(read_host_message(*pipe.recv))),
                  "protocol error: Found an Option discriminant that wasn't 0 or 1");
    }
    {
        auto pipe = io::make_memory_pipe();
        ASSERT_TRUE(run(pipe.send->write_all(testing::hex("01 00 00 00 23"))).has_value());
        auto read = run(read_guest_message(*pipe.recv));
        ASSERT_TRUE(read.is_error());
        EXPECT_EQ(read.error().kind(), CoreError::Kind::Protocol);
    }
    {
        auto pipe = io::make_memory_pipe();
        ASSERT_TRUE(run(pipe.send->write_all(testing::hex("01 00"))).has_value());
        (void)run(pipe.send->finish());
        EXPECT_EQ(error_text(run(read_link_message(*pipe.recv))),
                  "protocol error: stream finished early (2 bytes read)");
    }
    {
        auto pipe = io::make_memory_pipe();
        ASSERT_TRUE(run(pipe.send->write_all(testing::hex("00 00 00 00"))).has_value());
        EXPECT_EQ(error_text(run(read_link_message(*pipe.recv))),
                  "protocol error: Hit the end of buffer, expected more data");
    }
}

TEST(MessageFrames, ALinkExchange) {
    auto request = io::make_memory_pipe();
    auto answer = io::make_memory_pipe();
    ASSERT_TRUE(run(write_link_message(*request.send, link::Knock{"Ana"})).has_value());
    auto got = run(codec::read_frame<LinkMessage>(*request.recv));
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(*got == LinkMessage(link::Knock{"Ana"}));
    ASSERT_TRUE(run(codec::write_frame(*answer.send, LinkReply(link::Delivered{}))).has_value());
    auto reply = run(read_link_message(*answer.recv));
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(std::holds_alternative<link::Delivered>(*reply));
}

}  // namespace
}  // namespace tolvenar::wire
