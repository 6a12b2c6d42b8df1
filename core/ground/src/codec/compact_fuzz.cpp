// Fuzz entry point for the compact reader and the frame reader: any bytes
// must decode to a value or an error, never crash or allocate by a count,
// and what decodes must survive a second trip through the writer, whose
// sizing pass must agree with it.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <cstdlib>

#include "codec/compact.h"
#include "codec/frame.h"
#include "io/memory_pipe.h"

namespace {

using namespace tolvenar;
using namespace tolvenar::codec;

enum class Kind : std::uint8_t { A, B, C };
constexpr std::uint32_t compact_enum_count(Kind) { return 3; }

struct Inner {
    std::int16_t level = 0;
    std::optional<std::string> name;
    std::array<std::uint8_t, 4> address{};
    bool operator==(const Inner&) const = default;
    TOLVENAR_COMPACT_FIELDS(level, name, address)
};

struct Outer {
    std::uint16_t slot = 0;
    std::uint32_t frame = 0;
    std::uint64_t stamp = 0;
    bool flag = false;
    Kind kind = Kind::A;
    std::vector<std::uint8_t> bytes;
    std::vector<Inner> inners;
    std::set<std::uint16_t> tags;
    std::optional<std::vector<std::string>> texts;
    bool operator==(const Outer&) const = default;
    TOLVENAR_COMPACT_FIELDS(slot, frame, stamp, flag, kind, bytes, inners, tags, texts)
};

using Message = std::variant<std::monostate, Outer, Inner, std::vector<std::uint16_t>>;

void check_round_trip(std::span<const std::uint8_t> data) {
    auto first = decode_compact<Message>(data);
    if (!first) return;
    auto bytes = encode_compact(*first);
    if (!bytes || encoded_size(*first) != bytes->size()) std::abort();
    auto second = decode_compact<Message>(*bytes);
    if (!second || !(*second == *first)) std::abort();
}

asio::awaitable<void> read_frames(io::RecvStream& stream) {
    for (;;) {
        auto message = co_await read_frame<Message>(stream);
        if (!message) co_return;
    }
}

void check_frames(std::span<const std::uint8_t> data) {
    asio::io_context context;
    auto pipe = io::make_memory_pipe();
    asio::co_spawn(context, pipe.send->write_all(data), asio::detached);
    context.run();
    pipe.send.reset();  // the end of the stream after the data
    context.restart();
    asio::co_spawn(context, read_frames(*pipe.recv), asio::detached);
    context.run();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    check_round_trip(input);
    check_frames(input);
    return 0;
}
