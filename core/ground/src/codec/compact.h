// The compact byte encoding of every stream message and of the records that
// travel or are published: no field names, no tags, LEB128 varints. A codec
// for a record is a list of its fields (TOLVENAR_COMPACT_FIELDS); values of
// the standard kinds, options, lists, sets, enumerations and std::variant
// messages are handled by write_value/read_value below.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "result/result.h"
#include "secret/secure_bytes.h"

namespace tolvenar::codec {

enum class CompactError : std::uint8_t {
    UnexpectedEnd,   // "Hit the end of buffer, expected more data"
    BadVarint,       // a varint longer than its width allows, or its last byte above its bound
    BadBool,         // "Found a bool that wasn't 0 or 1"
    BadUtf8,         // "Tried to parse invalid utf-8"
    BadOption,       // "Found an Option discriminant that wasn't 0 or 1"
    BadValue,        // a variant index outside its enumeration, or a field's own check failed
    TextFormFailed,  // encoding only: a value carried as text had no text form
};

std::string_view compact_error_text(CompactError error);

template <class T>
using CompactResult = Result<T, CompactError>;

// Advance reservation for a decoded container: a count larger than the
// bytes left reserves nothing, otherwise at most 1 MiB worth of elements.
inline constexpr std::size_t MAX_ADVANCE_RESERVE_BYTES = 1'048'576;

// True for well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

// Appends values to a buffer it owns. Appending never fails; a value that
// cannot be encoded (TextFormFailed) marks the writer, and the first such
// error is what error() reports once encoding is done.
class CompactWriter {
public:
    // Wipe::Yes zeroes every buffer the writer lets go of, for encodings
    // that hold keys.
    enum class Wipe : bool { No, Yes };

    CompactWriter() = default;
    explicit CompactWriter(Wipe wipe) : m_wipe(wipe == Wipe::Yes) {}
    // A writer that keeps no bytes and only counts them (encoded_size).
    static CompactWriter counting() { return CompactWriter(Counting{}); }
    ~CompactWriter();
    CompactWriter(const CompactWriter&) = delete;
    CompactWriter& operator=(const CompactWriter&) = delete;
    CompactWriter(CompactWriter&& other) noexcept;
    CompactWriter& operator=(CompactWriter&&) = delete;

    void write_u8(std::uint8_t value);
    void write_bool(bool value) { write_u8(value ? 1 : 0); }
    void write_varint_u64(std::uint64_t value);
    void write_u16(std::uint16_t value) { write_varint_u64(value); }
    void write_u32(std::uint32_t value) { write_varint_u64(value); }
    void write_u64(std::uint64_t value) { write_varint_u64(value); }
    void write_i16(std::int16_t value);
    void write_i32(std::int32_t value);
    void write_i64(std::int64_t value);
    // Lengths and counts.
    void write_seq_len(std::size_t length) { write_varint_u64(length); }
    // A byte string or text: length, then the bytes.
    void write_bytes(std::span<const std::uint8_t> bytes);
    void write_text(std::string_view text);
    // Fixed arrays: the bytes raw, no length.
    void write_raw(std::span<const std::uint8_t> bytes);
    void write_array16(std::span<const std::uint8_t, 16> bytes) { write_raw(bytes); }
    void write_array32(std::span<const std::uint8_t, 32> bytes) { write_raw(bytes); }
    void write_option_tag(bool present) { write_u8(present ? 1 : 0); }
    void write_variant_index(std::uint32_t index) { write_varint_u64(index); }

    void fail(CompactError error) {
        if (!m_error) m_error = error;
    }
    std::optional<CompactError> error() const { return m_error; }

    void reserve(std::size_t capacity) {
        if (!m_counting) grow_to(capacity);
    }
    bool wipes() const { return m_wipe; }
    std::size_t size() const { return m_counting ? m_counted : m_bytes.size(); }
    std::size_t capacity() const { return m_bytes.capacity(); }
    std::span<const std::uint8_t> bytes() const { return m_bytes; }
    // The finished buffer (empty when the writer wipes: use take_secure).
    std::vector<std::uint8_t> take();
    // The finished buffer as a secret; the writer's own copy is zeroed.
    SecureBytes take_secure();

private:
    struct Counting {};
    explicit CompactWriter(Counting) : m_counting(true) {}

    void grow_to(std::size_t capacity);
    void ensure(std::size_t extra);

    std::vector<std::uint8_t> m_bytes;
    std::optional<CompactError> m_error;
    bool m_wipe = false;
    bool m_counting = false;
    std::size_t m_counted = 0;
};

// Reads values from a byte slice, advancing past each one.
class CompactReader {
public:
    explicit CompactReader(std::span<const std::uint8_t> input) : m_input(input) {}

    CompactResult<std::uint8_t> read_u8();
    CompactResult<bool> read_bool();
    CompactResult<std::uint16_t> read_u16();
    CompactResult<std::uint32_t> read_u32();
    CompactResult<std::uint64_t> read_u64() { return read_varint_u64(); }
    CompactResult<std::uint64_t> read_varint_u64();
    CompactResult<std::int16_t> read_i16();
    CompactResult<std::int32_t> read_i32();
    CompactResult<std::int64_t> read_i64();
    CompactResult<std::uint64_t> read_seq_len() { return read_varint_u64(); }
    CompactResult<std::vector<std::uint8_t>> read_byte_vec();
    CompactResult<std::string> read_text();
    // A byte string or text without copying; it points into the input.
    CompactResult<std::span<const std::uint8_t>> read_bytes_view();
    // n raw bytes (a fixed array), checked against the bytes left.
    CompactResult<std::span<const std::uint8_t>> read_raw(std::size_t count);
    CompactResult<std::array<std::uint8_t, 16>> read_array16() { return read_array<16>(); }
    CompactResult<std::array<std::uint8_t, 32>> read_array32() { return read_array<32>(); }
    CompactResult<bool> read_option_tag();
    // A variant index, BadValue unless below `count`.
    CompactResult<std::uint32_t> read_variant_index(std::uint32_t count);

    template <std::size_t N>
    CompactResult<std::array<std::uint8_t, N>> read_array() {
        auto raw = read_raw(N);
        if (!raw) return fail(raw.error());
        std::array<std::uint8_t, N> out;
        for (std::size_t i = 0; i < N; ++i) out[i] = (*raw)[i];
        return out;
    }

    // How many elements of in-memory size `element_size` to reserve for a
    // declared count.
    std::size_t advance_reserve(std::uint64_t count, std::size_t element_size) const;

    std::size_t remaining() const { return m_input.size() - m_position; }
    std::size_t position() const { return m_position; }
    // The unread bytes (what follows a complete message or invite).
    std::span<const std::uint8_t> rest() const { return m_input.subspan(m_position); }

private:
    CompactResult<std::uint64_t> read_varint(unsigned max_bytes, std::uint8_t last_byte_bound);

    std::span<const std::uint8_t> m_input;
    std::size_t m_position = 0;
};

// The writer's appends are inline: a message's sizing pass and its
// encoding are mostly these calls, and small messages are most messages.

// How many bytes the varint of `value` takes.
inline constexpr std::size_t varint_length(std::uint64_t value) {
    std::size_t length = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++length;
    }
    return length;
}

inline void CompactWriter::ensure(std::size_t extra) {
    const std::size_t needed = m_bytes.size() + extra;
    if (needed > m_bytes.capacity()) grow_to(std::max({needed, m_bytes.capacity() * 2, std::size_t{64}}));
}

inline void CompactWriter::write_u8(std::uint8_t value) {
    if (m_counting) {
        ++m_counted;
        return;
    }
    ensure(1);
    m_bytes.push_back(value);
}

inline void CompactWriter::write_varint_u64(std::uint64_t value) {
    // Tags, slots and short lengths: most varints are one byte.
    if (value < 0x80) {
        write_u8(static_cast<std::uint8_t>(value));
        return;
    }
    // Exactly its length: a writer sized in advance must not grow for the
    // slack of a varint near its end.
    const std::size_t length = varint_length(value);
    if (m_counting) {
        m_counted += length;
        return;
    }
    ensure(length);
    while (value >= 0x80) {
        m_bytes.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    m_bytes.push_back(static_cast<std::uint8_t>(value));
}

inline void CompactWriter::write_raw(std::span<const std::uint8_t> bytes) {
    if (m_counting) {
        m_counted += bytes.size();
        return;
    }
    ensure(bytes.size());
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
}

inline void CompactWriter::write_bytes(std::span<const std::uint8_t> bytes) {
    write_seq_len(bytes.size());
    write_raw(bytes);
}

inline void CompactWriter::write_text(std::string_view text) {
    write_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace tolvenar::codec

// Declares a record's fields, in wire order, inside its struct:
//     struct Chat { std::string text; std::optional<std::uint32_t> reply;
//                   TOLVENAR_COMPACT_FIELDS(text, reply) };
#define TOLVENAR_COMPACT_FIELDS(...)                                   \
    auto compact_fields() { return std::tie(__VA_ARGS__); }            \
    auto compact_fields() const { return std::tie(__VA_ARGS__); }

#include "codec/compact_values.h"
