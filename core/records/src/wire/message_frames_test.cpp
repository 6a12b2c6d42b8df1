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

// Success gets a text of its own, so an unexpected success shows up as a readable mismatch and
// error() is not called on a value.
template <class R>
std::string error_text(const R& result) {
    return result.is_error() ? to_text(result.error()) : "(success)";
}

TEST(MessageFrames, TheLargestChatImageIsWrittenAndOneByteMoreIsNot) {
    auto pipe = io::make_memory_pipe();
    // Tag, slot and a 3-byte length: 5 bytes before the picture.
    const host::ChatImage largest{1, Bytes(codec::MAX_MESSAGE_BYTES - 5, 0xAB)};
    ASSERT_TRUE(run(write_host_message(*pipe.send, largest)).has_value());
    // The 4 are the frame's length prefix, which does not count towards the message limit.
    EXPECT_EQ(pipe.send->bytes_written(), 4 + codec::MAX_MESSAGE_BYTES);
    auto read = run(read_host_message(*pipe.recv));
    ASSERT_TRUE(read.has_value()) << error_text(read);
    EXPECT_TRUE(*read == HostMessage(largest));

    // With the same 5 bytes in front, this body is MAX_MESSAGE_BYTES - 4 + 5, one over the limit.
    const host::ChatImage too_large{1, Bytes(codec::MAX_MESSAGE_BYTES - 4, 0xAB)};
    EXPECT_EQ(error_text(run(write_host_message(*pipe.send, too_large))), "protocol error: mensaje demasiado grande");
    // The count has not moved since the first write: the refusal comes before the length prefix is
    // sent, so the stream still ends on a whole frame.
    EXPECT_EQ(pipe.send->bytes_written(), 4 + codec::MAX_MESSAGE_BYTES);

    // The picture alone fills the limit, so the tag and length in front of it push the message
    // over.
    const guest::ChatImage guest_too_large{Bytes(codec::MAX_MESSAGE_BYTES, 1)};
    EXPECT_EQ(error_text(run(write_guest_message(*pipe.send, guest_too_large))),
              "protocol error: mensaje demasiado grande");
}

TEST(MessageFrames, ReadFailuresAreProtocolErrors) {
    {
        auto pipe = io::make_memory_pipe();
        // The prefix announces 3 bytes and all 3 arrive, so the frame is whole and the failure
        // lies in its body, where the 2 stands in the place of an Option's 0 or 1.
        ASSERT_TRUE(run(pipe.send->write_all(testing::hex("03 00 00 00 26 05 02"))).has_value());
        (void)run(pipe.send->finish());
        EXPECT_EQ(error_text(run(read_host_message(*pipe.recv))),
                  "protocol error: Found an Option discriminant that wasn't 0 or 1");
    }
    {
        auto pipe = io::make_memory_pipe();
        // The single announced byte is there and the pipe stays open, so the error comes from
        // decoding and not from an early end. Only its kind is checked.
        ASSERT_TRUE(run(pipe.send->write_all(testing::hex("01 00 00 00 23"))).has_value());
        auto read = run(read_guest_message(*pipe.recv));
        ASSERT_TRUE(read.is_error());
        EXPECT_EQ(read.error().kind(), CoreError::Kind::Protocol);
    }
    {
        auto pipe = io::make_memory_pipe();
        // The stream ends inside the 4-byte length prefix, and the error counts the 2 bytes that
        // did arrive.
        ASSERT_TRUE(run(pipe.send->write_all(testing::hex("01 00"))).has_value());
        (void)run(pipe.send->finish());
        EXPECT_EQ(error_text(run(read_link_message(*pipe.recv))),
                  "protocol error: stream finished early (2 bytes read)");
    }
    {
        auto pipe = io::make_memory_pipe();
        // A length of zero frames correctly; it is the decoder that fails, for want of a tag.
        ASSERT_TRUE(run(pipe.send->write_all(testing::hex("00 00 00 00"))).has_value());
        EXPECT_EQ(error_text(run(read_link_message(*pipe.recv))),
                  "protocol error: Hit the end of buffer, expected more data");
    }
}

// One pipe serves each direction. Each helper is paired with the generic codec function on the
// other end, so both must agree on the frame format. read_link_message decodes the answer, which
// is why the request is read through codec::read_frame with its type named.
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

// The wire names of the alternatives whose frames go through a wiping writer.
template <class Message>
std::vector<std::string> wiped_alternatives() {
    std::vector<std::string> names;
    // The index pack builds one default message per alternative, so a newly added one is covered
    // without touching this helper. The comma fold runs left to right, which puts the names in
    // variant order, and both arms of the conditional are void so that their types match.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((codec::frame_writer(Message(std::in_place_index<I>)).wipes()
              ? (void)names.emplace_back(std::variant_alternative_t<I, Message>::wire_name)
              : void()),
         ...);
    }(std::make_index_sequence<std::variant_size_v<Message>>{});
    return names;
}

// The lists are compared whole: the test fails both when a listed message stops using a wiping
// writer and when another message starts to.
TEST(MessageFrames, OnlyTheMessagesThatCarryKeysAreWrittenThroughWipingBuffers) {
    EXPECT_EQ(wiped_alternatives<HostMessage>(), (std::vector<std::string>{"Succession"}));
    EXPECT_EQ(wiped_alternatives<LinkMessage>(), (std::vector<std::string>{"GiftRoom"}));
    EXPECT_TRUE(wiped_alternatives<GuestMessage>().empty());
    EXPECT_TRUE(wiped_alternatives<LinkReply>().empty());
}

ResumeKey sample_resume_key() {
    ResumeKey key;
    // The bytes run from 0xA0 to 0xBF without repeating, so a shifted or shortened key cannot
    // compare equal.
    for (std::size_t i = 0; i < 32; ++i) key.key().mutable_bytes()[i] = static_cast<std::uint8_t>(0xA0 + i);
    return key;
}

host::Succession sample_succession() {
    return host::Succession{sample_resume_key(), {Successor{4, testing::sample_endpoint_addr(4)}}};
}

link::GiftRoom sample_gift() { return link::GiftRoom{"Ana", "Sala", SecureBytes(Bytes(64, 0xC3)), true}; }

// Both messages are written before either is read, so the second read succeeds only if the first
// took exactly its own frame from the pipe.
TEST(MessageFrames, MessagesWithKeysCrossFramesWhole) {
    auto pipe = io::make_memory_pipe();
    ASSERT_TRUE(run(write_host_message(*pipe.send, sample_succession())).has_value());
    ASSERT_TRUE(run(write_link_message(*pipe.send, sample_gift())).has_value());
    auto succession = run(read_host_message(*pipe.recv));
    ASSERT_TRUE(succession.has_value()) << error_text(succession);
    EXPECT_TRUE(*succession == HostMessage(sample_succession()));
    auto gift = run(codec::read_frame<LinkMessage>(*pipe.recv));
    ASSERT_TRUE(gift.has_value()) << error_text(gift);
    EXPECT_TRUE(*gift == LinkMessage(sample_gift()));
}

// The reader's body buffer is zeroed in place once a message with a key has
// been decoded from it, and only then.
TEST(MessageFrames, BodiesThatCarriedAKeyAreZeroedOnceDecoded) {
    // Encodes the body alone, without a length prefix, because decode_frame_body starts after the
    // prefix.
    const auto host_body = [](const HostMessage& message) {
        codec::CompactWriter writer;
        EXPECT_TRUE(encode_host_message(writer, message).has_value());
        return writer.take();
    };
    const auto link_body = [](const LinkMessage& message) {
        codec::CompactWriter writer;
        EXPECT_TRUE(encode_link_message(writer, message).has_value());
        return writer.take();
    };
    // The span is mutable because decoding may zero the caller's bytes. The lambda captures
    // nothing, which lets it convert to the function pointer in Row.
    const auto read_host = [](std::span<std::uint8_t> body) {
        return codec::decode_frame_body<HostMessage>(body, [](codec::CompactReader& r) {
            return codec::read_as<HostMessage>(r);
        }).has_value();
    };
    const auto read_link = [](std::span<std::uint8_t> body) {
        return codec::decode_frame_body<LinkMessage>(body, [](codec::CompactReader& r) {
            return codec::read_as<LinkMessage>(r);
        }).has_value();
    };
    Bytes cut_succession = host_body(sample_succession());
    // Into the order: the private flag after it may be left out.
    cut_succession.resize(cut_succession.size() - 2);
    struct Row {
        const char* name;
        Bytes body;
        bool (*read)(std::span<std::uint8_t>);
        bool decodes;
        bool zeroed;
    };
    // Bodies that fail to decode are expected to be zeroed too: without a decoded message, nothing
    // tells whether a key was among the bytes. Only a successful decode of a message without a key
    // leaves the body as it was.
    const Row rows[] = {
        {"succession", host_body(sample_succession()), read_host, true, true},
        {"succession cut short", cut_succession, read_host, false, true},
        {"a host body that does not decode", testing::hex("26 05 02"), read_host, false, true},
        {"gifted room", link_body(sample_gift()), read_link, true, true},
        {"welcome", host_body(host::Welcome{1, 0, {PeerInfo{1, {"Ana", Bytes(64, 7)}, {}, std::nullopt}}}),
         read_host, true, false},
        {"chat", host_body(host::Chat{2, "hola"}), read_host, true, false},
        {"knock", link_body(link::Knock{"Ana"}), read_link, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Decoding works on a copy, so row.body keeps the original bytes and size for the
        // comparison afterwards.
        Bytes body = row.body;
        EXPECT_EQ(row.read(body), row.decodes);
        if (row.zeroed) EXPECT_EQ(body, Bytes(row.body.size(), 0));
        else EXPECT_EQ(body, row.body);
    }
}

}  // namespace
}  // namespace tolvenar::wire
