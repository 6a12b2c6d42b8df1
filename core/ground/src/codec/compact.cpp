/*
 * Encodes values into the compact byte form and reads them back. The writer owns its buffer and
 * can zero each block it lets go of, while signed integers are folded into the unsigned varint
 * path. The reads come down to read_u8 or read_raw, which check the bytes left before they move
 * m_position. Errors pass up through each caller without a rewind, so bytes consumed before a
 * failure stay consumed.
 */
#include "codec/compact.h"

#include <algorithm>
#include <cstring>

namespace tolvenar::codec {

std::string_view compact_error_text(CompactError error) {
    switch (error) {
    case CompactError::UnexpectedEnd: return "Hit the end of buffer, expected more data";
    case CompactError::BadVarint: return "Found a varint that did not terminate within its width";
    case CompactError::BadBool: return "Found a bool that wasn't 0 or 1";
    case CompactError::BadUtf8: return "Tried to parse invalid utf-8";
    case CompactError::BadOption: return "Found an Option discriminant that wasn't 0 or 1";
    case CompactError::BadValue: return "The data could not be decoded as the expected value";
    case CompactError::TextFormFailed: return "A value could not be written in its text form";
    }
    return "The data could not be decoded as the expected value";
}

// Takes the sequence length from the lead byte, then narrows the second byte's range where the
// lead alone would let a bad code point through. Bytes 0x80 to 0xC1 and those above 0xF4 can't
// start a sequence. Empty input is valid.
bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const std::uint8_t b = bytes[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        std::uint8_t low = 0x80, high = 0xBF;  // bounds of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0) low = 0xA0;   // overlong
            if (b == 0xED) high = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) low = 0x90;   // overlong
            if (b == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            return false;
        }
        // Must come before the next bytes are looked at: a sequence cut off by the end is refused
        // without reading past the span.
        if (n - i < length) return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

// CompactWriter

CompactWriter::~CompactWriter() {
    if (m_wipe) secure_zero(m_bytes.data(), m_bytes.size());
}

CompactWriter::CompactWriter(CompactWriter&& other) noexcept
    : m_bytes(std::move(other.m_bytes)),
      m_error(other.m_error),
      m_wipe(other.m_wipe),
      m_counting(other.m_counting),
      m_counted(other.m_counted) {
    // Gives the source size 0, so its destructor has nothing to zero; the buffer has changed
    // owner.
    other.m_bytes.clear();
}

void CompactWriter::grow_to(std::size_t capacity) {
    if (capacity <= m_bytes.capacity()) return;
    if (!m_wipe) {
        m_bytes.reserve(capacity);
        return;
    }
    // The vector would free its old block unzeroed; move by hand instead.
    std::vector<std::uint8_t> bigger;
    bigger.reserve(capacity);
    bigger.assign(m_bytes.begin(), m_bytes.end());
    // Must run before the swap. Afterwards m_bytes is the new block, and the old one is freed when
    // bigger goes out of scope.
    secure_zero(m_bytes.data(), m_bytes.size());
    m_bytes.swap(bigger);
}

void CompactWriter::write_i16(std::int16_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    // Zigzag moves the sign to the lowest bit, so small negatives stay short: 0, -1, 1, -2 become
    // 0, 1, 2, 3. The shift is done in int, so the outer cast has to drop bit 16; for -2 it turns
    // 0x10003 into 3.
    write_varint_u64(static_cast<std::uint16_t>((v << 1) ^ static_cast<std::uint16_t>(value >> 15)));
}

void CompactWriter::write_i32(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    write_varint_u64((v << 1) ^ static_cast<std::uint32_t>(value >> 31));
}

void CompactWriter::write_i64(std::int64_t value) {
    const auto v = static_cast<std::uint64_t>(value);
    write_varint_u64((v << 1) ^ static_cast<std::uint64_t>(value >> 63));
}

std::vector<std::uint8_t> CompactWriter::take() {
    // A wiping writer hands out no plain vector. Its bytes stay in place for take_secure.
    if (m_wipe) return {};
    return std::exchange(m_bytes, {});
}

SecureBytes CompactWriter::take_secure() {
    SecureBytes out{std::span<const std::uint8_t>(m_bytes)};
    // Needs the old size, so it comes before clear.
    secure_zero(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
    return out;
}

// CompactReader

CompactResult<std::uint8_t> CompactReader::read_u8() {
    if (remaining() < 1) return fail(CompactError::UnexpectedEnd);
    return m_input[m_position++];
}

CompactResult<bool> CompactReader::read_bool() {
    auto byte = read_u8();
    if (!byte) return fail(byte.error());
    if (*byte > 1) return fail(CompactError::BadBool);
    return *byte == 1;
}

// Collects seven bits per byte, lowest group first: 0xAC 0x02 gives 44 + (2 << 7) = 300. Padded
// forms such as 0x80 0x00 are accepted.
CompactResult<std::uint64_t> CompactReader::read_varint(unsigned max_bytes, std::uint8_t last_byte_bound) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < max_bytes; ++i) {
        auto byte = read_u8();
        if (!byte) return fail(byte.error());
        // The last byte may hold only the bits its width has left: 16 - 14 = 2 for a u16 (0x03),
        // 32 - 28 = 4 for a u32 (0x0F) and 64 - 63 = 1 for a u64 (0x01).
        if (i == max_bytes - 1 && *byte > last_byte_bound) return fail(CompactError::BadVarint);
        value |= static_cast<std::uint64_t>(*byte & 0x7F) << (7 * i);
        if ((*byte & 0x80) == 0) return value;
    }
    return fail(CompactError::BadVarint);  // unreachable: the last byte's bound is below 0x80
}

CompactResult<std::uint16_t> CompactReader::read_u16() {
    auto v = read_varint(3, 0x03);
    if (!v) return fail(v.error());
    return static_cast<std::uint16_t>(*v);
}

CompactResult<std::uint32_t> CompactReader::read_u32() {
    auto v = read_varint(5, 0x0F);
    if (!v) return fail(v.error());
    return static_cast<std::uint32_t>(*v);
}

CompactResult<std::uint64_t> CompactReader::read_varint_u64() { return read_varint(10, 0x01); }

CompactResult<std::int16_t> CompactReader::read_i16() {
    auto v = read_u16();
    if (!v) return fail(v.error());
    // Undoes the zigzag. The low bit selects a mask of 0 or -1, so 3 becomes 1 ^ -1 = -2.
    return static_cast<std::int16_t>((*v >> 1) ^ -static_cast<std::int32_t>(*v & 1));
}

CompactResult<std::int32_t> CompactReader::read_i32() {
    auto v = read_u32();
    if (!v) return fail(v.error());
    return static_cast<std::int32_t>((*v >> 1) ^ (~(*v & 1) + 1));
}

CompactResult<std::int64_t> CompactReader::read_i64() {
    auto v = read_u64();
    if (!v) return fail(v.error());
    return static_cast<std::int64_t>((*v >> 1) ^ (~(*v & 1) + 1));
}

CompactResult<std::span<const std::uint8_t>> CompactReader::read_raw(std::size_t count) {
    // Compares with what is left instead of adding count to the position, where a huge count could
    // wrap.
    if (count > remaining()) return fail(CompactError::UnexpectedEnd);
    auto out = m_input.subspan(m_position, count);
    m_position += count;
    return out;
}

CompactResult<std::span<const std::uint8_t>> CompactReader::read_bytes_view() {
    auto length = read_seq_len();
    if (!length) return fail(length.error());
    // A length beyond the input is refused before anything is reserved.
    if (*length > remaining()) return fail(CompactError::UnexpectedEnd);
    // After the check above the length fits a size_t, so the cast loses nothing.
    return read_raw(static_cast<std::size_t>(*length));
}

CompactResult<std::vector<std::uint8_t>> CompactReader::read_byte_vec() {
    auto view = read_bytes_view();
    if (!view) return fail(view.error());
    return std::vector<std::uint8_t>(view->begin(), view->end());
}

CompactResult<std::string> CompactReader::read_text() {
    auto view = read_bytes_view();
    if (!view) return fail(view.error());
    if (!is_valid_utf8(*view)) return fail(CompactError::BadUtf8);
    return std::string(reinterpret_cast<const char*>(view->data()), view->size());
}

CompactResult<bool> CompactReader::read_option_tag() {
    auto byte = read_u8();
    if (!byte) return fail(byte.error());
    if (*byte > 1) return fail(CompactError::BadOption);
    return *byte == 1;
}

CompactResult<std::uint32_t> CompactReader::read_variant_index(std::uint32_t count) {
    auto index = read_u32();
    if (!index) return fail(index.error());
    if (*index >= count) return fail(CompactError::BadValue);
    return *index;
}

std::size_t CompactReader::advance_reserve(std::uint64_t count, std::size_t element_size) const {
    if (count > remaining()) return 0;
    // The inner max avoids a division by zero; the outer one still allows one element when a
    // single element exceeds the limit.
    const std::size_t cap = std::max<std::size_t>(1, MAX_ADVANCE_RESERVE_BYTES / std::max<std::size_t>(1, element_size));
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, cap));
}

}  // namespace tolvenar::codec
