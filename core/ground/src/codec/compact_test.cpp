/*
 * Pins the encoding to exact bytes and checks that bad input ends in the expected error, not in a
 * large allocation or an endless loop. The encoded helper also compares each result with its
 * sizing pass, and decoded goes back through decode_compact. Tests that need the reader's position
 * or raw status build a CompactReader themselves. Table rows are named with SCOPED_TRACE, so a
 * failure tells which one broke.
 */
#include "codec/compact.h"

#include <gtest/gtest.h>

#include <limits>

namespace tolvenar::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every encoding is also checked against its sizing pass: the buffer is
// grown once, to exactly the bytes written.
template <class T>
Bytes encoded(const T& value) {
    auto bytes = encode_compact(value);
    EXPECT_TRUE(bytes.has_value());
    // EXPECT_TRUE records a failure but goes on, so this return keeps the lines below from using a
    // missing value.
    if (!bytes.has_value()) return {};
    EXPECT_EQ(encoded_size(value), bytes->size());
    EXPECT_EQ(bytes->capacity(), bytes->size());
    return bytes.release_value();
}

template <class T>
CompactResult<T> decoded(const Bytes& bytes) {
    return decode_compact<T>(bytes);
}

TEST(Compact, IntegersEncodeInTheirShortestForm) {
    struct Row {
        const char* name;
        Bytes bytes;
        Bytes expected;
    };
    // Signed rows go through zigzag first: i16 min becomes 65535 and so has the same bytes as u16
    // max. A u8 skips the varint, which is why 200 stays one byte although it is above 127.
    const Row rows[] = {
        {"u16 0", encoded(std::uint16_t{0}), {0x00}},
        {"u16 127", encoded(std::uint16_t{127}), {0x7F}},
        {"u16 128", encoded(std::uint16_t{128}), {0x80, 0x01}},
        {"u16 max", encoded(std::uint16_t{65535}), {0xFF, 0xFF, 0x03}},
        {"u32 max", encoded(std::uint32_t{0xFFFFFFFF}), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"u64 2^63", encoded(std::uint64_t{1} << 63),
         {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
        {"i16 0", encoded(std::int16_t{0}), {0x00}},
        {"i16 -1", encoded(std::int16_t{-1}), {0x01}},
        {"i16 1", encoded(std::int16_t{1}), {0x02}},
        {"i16 -2", encoded(std::int16_t{-2}), {0x03}},
        {"i16 min", encoded(std::int16_t{-32768}), {0xFF, 0xFF, 0x03}},
        {"i16 max", encoded(std::int16_t{32767}), {0xFE, 0xFF, 0x03}},
        {"i32 min", encoded(std::numeric_limits<std::int32_t>::min()), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"i64 min", encoded(std::numeric_limits<std::int64_t>::min()),
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {"u8 is raw", encoded(std::uint8_t{200}), {0xC8}},
        {"bool", encoded(true), {0x01}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.bytes, row.expected);
    }
}

TEST(Compact, IntegersRoundTripAtTheirLimits) {
    // The minimum and -1 are the edge patterns: below the sign bit, one has only zeros and the
    // other only ones.
    for (std::int16_t v : {std::int16_t{-32768}, std::int16_t{-1}, std::int16_t{0}, std::int16_t{32767}})
        EXPECT_EQ(decoded<std::int16_t>(encoded(v)).value(), v);
    for (std::int64_t v : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-5}, std::numeric_limits<std::int64_t>::max()})
        EXPECT_EQ(decoded<std::int64_t>(encoded(v)).value(), v);
    for (std::int32_t v : {std::numeric_limits<std::int32_t>::min(), std::int32_t{77}, std::numeric_limits<std::int32_t>::max()})
        EXPECT_EQ(decoded<std::int32_t>(encoded(v)).value(), v);
    for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{300}, std::numeric_limits<std::uint64_t>::max()})
        EXPECT_EQ(decoded<std::uint64_t>(encoded(v)).value(), v);
}

TEST(Compact, VarintBoundsPerWidth) {
    enum class Width { U16, U32, U64 };
    struct Row {
        const char* name;
        Width width;
        Bytes input;
        std::optional<std::uint64_t> value;  // none: the error below
        CompactError error = CompactError::BadVarint;
    };
    // Rows sit on both sides of each bound. A u16 has two bits left for its third byte, so 3
    // passes and 4 does not. Zero padding is accepted, though the writer does not produce it.
    // Input that stops early is UnexpectedEnd, unlike a varint that runs too long; the eleven-byte
    // row already fails at its tenth byte, 0x80.
    const Row rows[] = {
        {"u16 third byte 3", Width::U16, {0xFF, 0xFF, 0x03}, 65535},
        {"u16 third byte 4", Width::U16, {0xFF, 0xFF, 0x04}, std::nullopt},
        {"u16 three continuations", Width::U16, {0x80, 0x80, 0x80}, std::nullopt},
        {"u16 padded zero", Width::U16, {0x80, 0x00}, 0},
        {"u16 ends inside", Width::U16, {0x80}, std::nullopt, CompactError::UnexpectedEnd},
        {"u16 empty", Width::U16, {}, std::nullopt, CompactError::UnexpectedEnd},
        {"u32 fifth byte 15", Width::U32, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0xFFFFFFFF},
        {"u32 fifth byte 16", Width::U32, {0xFF, 0xFF, 0xFF, 0xFF, 0x10}, std::nullopt},
        {"u32 padded", Width::U32, {0x81, 0x80, 0x80, 0x80, 0x00}, 1},
        {"u64 tenth byte 1", Width::U64, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
         std::uint64_t{1} << 63},
        {"u64 tenth byte 2", Width::U64, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02},
         std::nullopt},
        {"u64 eleven bytes", Width::U64,
         {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CompactReader r(row.input);
        // Widens the three result types to one, so a single set of checks serves every width.
        CompactResult<std::uint64_t> got = [&]() -> CompactResult<std::uint64_t> {
            switch (row.width) {
            case Width::U16: {
                auto v = r.read_u16();
                if (!v) return fail(v.error());
                return std::uint64_t{*v};
            }
            case Width::U32: {
                auto v = r.read_u32();
                if (!v) return fail(v.error());
                return std::uint64_t{*v};
            }
            case Width::U64: return r.read_u64();
            }
            return fail(CompactError::BadValue);
        }();
        if (row.value) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, *row.value);
        } else {
            ASSERT_TRUE(got.is_error());
            EXPECT_EQ(got.error(), row.error);
        }
    }
}

TEST(Compact, RefusedBytesGiveTheirErrorKind) {
    struct Row {
        const char* name;
        CompactResult<void> result;
        CompactError error;
    };
    // The target only chooses the type; what is read into it is dropped and the status kept. bytes
    // is the lambda's own copy and outlives the reader that points into it.
    auto read = [](auto target, Bytes bytes) {
        CompactReader r(bytes);
        return read_value(r, target);
    };
    // The text cut in a character declares two bytes and has them, 0x41 0xE2, so the length check
    // passes and the missing tail shows up as BadUtf8, not UnexpectedEnd. The short array has no
    // length prefix: three bytes simply run out before four. The lists fail at a third element
    // that is absent and at a second one, a bool, that is 5.
    const Row rows[] = {
        {"bool 2", read(bool{}, {0x02}), CompactError::BadBool},
        {"option 2", read(std::optional<std::uint8_t>{}, {0x02, 0x00}), CompactError::BadOption},
        {"text C3 28", read(std::string{}, {0x02, 0xC3, 0x28}), CompactError::BadUtf8},
        {"text surrogate", read(std::string{}, {0x03, 0xED, 0xA0, 0x80}), CompactError::BadUtf8},
        {"text overlong", read(std::string{}, {0x02, 0xC0, 0x80}), CompactError::BadUtf8},
        {"text above U+10FFFF", read(std::string{}, {0x04, 0xF4, 0x90, 0x80, 0x80}), CompactError::BadUtf8},
        {"text cut in a character", read(std::string{}, {0x02, 0x41, 0xE2}), CompactError::BadUtf8},
        {"text longer than input", read(std::string{}, {0x05, 0x41}), CompactError::UnexpectedEnd},
        {"array short", read(std::array<std::uint8_t, 4>{}, {1, 2, 3}), CompactError::UnexpectedEnd},
        {"secret short", read(SecretArray<32>{}, Bytes(31, 7)), CompactError::UnexpectedEnd},
        {"list element missing", read(std::vector<std::uint16_t>{}, {0x03, 0x01, 0x02}),
         CompactError::UnexpectedEnd},
        {"list element bad", read(std::vector<bool>{}, {0x02, 0x01, 0x05}), CompactError::BadBool},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.result.is_error());
        EXPECT_EQ(row.result.error(), row.error);
    }
}

TEST(Compact, ValidTextOfEveryLengthIsAccepted) {
    // One character of each UTF-8 length, from one byte to four.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
    EXPECT_EQ(decoded<std::string>(encoded(text)).value(), text);
    EXPECT_EQ(encoded(std::string("hi")), (Bytes{0x02, 'h', 'i'}));
}

TEST(Compact, DeclaredLengthsBeyondTheInputReserveNothing) {
    // 5,000,000 declared in a 100-byte body.
    Bytes body = {0xC0, 0x96, 0xB1, 0x02};
    // The first four bytes give 64 + 22 * 128 + 49 * 16,384 + 2 * 2,097,152 = 5,000,000. Each 0x01
    // after them is a complete u16, so the list has 96 good elements to read before the input
    // ends.
    body.resize(100, 0x01);

    CompactReader bytes_reader(body);
    auto bytes = bytes_reader.read_byte_vec();
    ASSERT_TRUE(bytes.is_error());
    EXPECT_EQ(bytes.error(), CompactError::UnexpectedEnd);

    // The limit of 200 checked below leaves room for the vector's own growth past 96 elements, yet
    // is far from the declared count.
    std::vector<std::uint16_t> list;
    CompactReader list_reader(body);
    auto read = read_value(list_reader, list);
    ASSERT_TRUE(read.is_error());
    EXPECT_EQ(read.error(), CompactError::UnexpectedEnd);
    // Only what the 96 bytes held was ever stored.
    EXPECT_LT(list.capacity(), 200u);
}

TEST(Compact, AdvanceReservationIsCappedAtOneMebibyte) {
    const Bytes input(2'000'000, 0);
    const CompactReader r(input);
    struct Row {
        const char* name;
        std::uint64_t count;
        std::size_t element_size;
        std::size_t reserved;
    };
    // The cap is 1,048,576 over the element size: 524,288 for 2 bytes, 16,384 for 64. Ten elements
    // are below it and are reserved whole. At 4,000,000 bytes the division gives 0, which is
    // raised to 1.
    const Row rows[] = {
        {"beyond the input", 2'000'001, 1, 0},
        {"small list", 10, 2, 10},
        {"u16 list", 1'000'000, 2, 524'288},
        {"64-byte records", 1'000'000, 64, 16'384},
        {"byte string", 1'999'999, 1, 1'048'576},
        {"huge element", 5, 4'000'000, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(r.advance_reserve(row.count, row.element_size), row.reserved);
    }
}

TEST(Compact, ZeroByteElementsCannotLoopForever) {
    // Nine quintillion empty alternatives in a body of ten bytes.
    const Bytes body = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00};
    std::vector<std::monostate> list;
    CompactReader r(body);
    auto read = read_value(r, list);
    ASSERT_TRUE(read.is_error());
    EXPECT_EQ(read.error(), CompactError::UnexpectedEnd);
}

enum class Colour : std::uint8_t { Red, Green, Blue };
// Must grow with the enumerators: a count of 3 makes 0 to 2 the valid indexes, and a test below
// expects 3 to be refused.
constexpr std::uint32_t compact_enum_count(Colour) { return 3; }

struct Point {
    std::int16_t x = 0;
    std::int16_t y = 0;
    bool operator==(const Point&) const = default;
    auto operator<=>(const Point&) const = default;
    TOLVENAR_COMPACT_FIELDS(x, y)
};

// Adds no bytes of its own, so a message holding it is just the variant index. As the first
// alternative it is also what Message{} holds.
struct Empty {
    bool operator==(const Empty&) const = default;
    TOLVENAR_COMPACT_FIELDS()
};

struct Shape {
    std::string name;
    std::optional<Colour> colour;
    std::vector<Point> points;
    std::set<std::uint16_t> tags;
    std::array<std::uint8_t, 4> address{};
    std::vector<std::uint8_t> picture;
    bool operator==(const Shape&) const = default;
    TOLVENAR_COMPACT_FIELDS(name, colour, points, tags, address, picture)
};

using Message = std::variant<Empty, Point, Shape>;

TEST(Compact, RecordsAndMessagesAreTheirFieldsInOrder) {
    // The points become zigzag 2, 1 and 3, 4. The tags are given as 9, 3, 300, but std::set
    // iterates in ascending order, so 3 is written first; 300 takes two bytes, 0xAC 0x02.
    const Shape shape{"tri", Colour::Blue, {{1, -1}, {-2, 2}}, {9, 3, 300}, {10, 0, 0, 1}, {0xAA}};
    const Bytes expected = {
        0x02,                    // variant index of Shape
        0x03, 't', 'r', 'i',     // name
        0x01, 0x02,              // colour: present, Blue
        0x02, 0x02, 0x01, 0x03, 0x04,  // two points, zigzag
        0x03, 0x03, 0x09, 0xAC, 0x02,  // the set in ascending order
        10, 0, 0, 1,             // fixed array, raw
        0x01, 0xAA,              // byte string
    };
    const Message message = shape;
    EXPECT_EQ(encoded(message), expected);
    // Decodes the handwritten bytes, not the writer's output, so the reader is checked on its own.
    auto back = decoded<Message>(expected);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, message);

    EXPECT_EQ(encoded(Message{Empty{}}), Bytes{0x00});
    EXPECT_EQ(decoded<Message>({0x00}).value(), Message{Empty{}});
}

TEST(Compact, IndexesPastTheLastVariantAreBadValues) {
    struct Row {
        const char* name;
        CompactResult<void> result;
    };
    auto read = [](auto target, Bytes bytes) {
        CompactReader r(bytes);
        return read_value(r, target);
    };
    // Indexes start at 0, so 3 is the first one past three alternatives. The last row's fifth
    // byte, 0x1F, is above the u32 bound of 0x0F, so it fails as a varint before any comparison
    // with a count.
    const Row rows[] = {
        {"variant 3 of 3", read(Message{}, {0x03})},
        {"enum 3 of 3", read(Colour{}, {0x03})},
        {"index above u32", read(Message{}, {0xFF, 0xFF, 0xFF, 0xFF, 0x1F})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.result.is_error());
        // The loop holds a reference into rows, so comparing addresses picks out the third row.
        EXPECT_EQ(row.result.error(), &row == &rows[2] ? CompactError::BadVarint : CompactError::BadValue);
    }
}

TEST(Compact, BytesAfterAMessageAreIgnored) {
    Bytes bytes = encoded(Message{Point{5, 6}});
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF});
    CompactReader r(bytes);
    auto message = read_as<Message>(r);
    ASSERT_TRUE(message.has_value());
    // The inner parentheses protect the comma: the macro would otherwise split the braces into two
    // arguments.
    EXPECT_EQ(*message, Message{(Point{5, 6})});
    EXPECT_EQ(r.remaining(), 3u);
}

TEST(Compact, SetsReadInAnyOrderAndDropDuplicates) {
    // The leading 4 counts the elements on the wire, with the repeated 5 included, not those the
    // set ends up with.
    auto set = decoded<std::set<std::uint16_t>>({0x04, 0x05, 0x01, 0x05, 0x03});
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(*set, (std::set<std::uint16_t>{1, 3, 5}));
}

// A value carried in a text form that may not exist.
struct Carried {
    int code = 0;
};
// A negative code writes nothing and only marks the writer. Nothing is returned to the caller, so
// that mark is what lets encode_compact report the failure.
void compact_write(CompactWriter& w, const Carried& value) {
    if (value.code < 0) {
        w.fail(CompactError::TextFormFailed);
        return;
    }
    w.write_text(std::to_string(value.code));
}
CompactResult<void> compact_read(CompactReader& r, Carried& out) {
    auto text = r.read_text();
    if (!text) return fail(text.error());
    // Keeps std::stoi from throwing: there is at least one character, all are digits, and six of
    // them reach at most 999999, which fits an int.
    if (text->empty() || text->size() > 6 || text->find_first_not_of("0123456789") != std::string::npos)
        return fail(CompactError::BadValue);
    out.code = std::stoi(*text);
    return {};
}

TEST(Compact, CustomCodecsAndEncodingFailures) {
    EXPECT_EQ(encoded(Carried{42}), (Bytes{0x02, '4', '2'}));
    EXPECT_EQ(decoded<Carried>({0x02, '4', '2'}).value().code, 42);
    EXPECT_EQ(decoded<Carried>({0x02, '4', 'x'}).error(), CompactError::BadValue);

    // The bad element sits between two good ones, so its error has to last until the whole list is
    // done.
    const std::vector<Carried> list = {{1}, {-1}, {2}};
    auto failed = encode_compact(list);
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error(), CompactError::TextFormFailed);
}

TEST(Compact, ErrorTextsAreFixed) {
    EXPECT_EQ(compact_error_text(CompactError::UnexpectedEnd), "Hit the end of buffer, expected more data");
    EXPECT_EQ(compact_error_text(CompactError::BadBool), "Found a bool that wasn't 0 or 1");
    EXPECT_EQ(compact_error_text(CompactError::BadUtf8), "Tried to parse invalid utf-8");
    EXPECT_EQ(compact_error_text(CompactError::BadOption), "Found an Option discriminant that wasn't 0 or 1");
    for (auto kind : {CompactError::BadVarint, CompactError::BadValue, CompactError::TextFormFailed})
        EXPECT_FALSE(compact_error_text(kind).empty());
}

TEST(Compact, WipingWriterKeepsOnlyOneCopy) {
    CompactWriter w(CompactWriter::Wipe::Yes);
    // Enough bytes to grow the buffer repeatedly, from 64 by doubling to 1,024, so the wiping
    // branch of grow_to runs with content to carry over.
    for (int i = 0; i < 1000; ++i) w.write_u8(static_cast<std::uint8_t>(i));
    SecureBytes out = w.take_secure();
    EXPECT_EQ(out.size(), 1000u);
    // The last byte written, 999 mod 256 = 231, shows that the content survived those moves.
    EXPECT_EQ(out.bytes()[999], static_cast<std::uint8_t>(999));
    EXPECT_EQ(w.size(), 0u);
}

}  // namespace
}  // namespace tolvenar::codec
