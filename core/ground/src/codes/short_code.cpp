/*
 * Derives short codes from a key, checks a presented one against a room key, and normalises typed
 * text. Verification derives the code afresh and compares exactly, so typed text has to go through
 * parse_code_text first.
 */
#include "codes/short_code.h"

#include "contexts/contexts.h"
#include "crypto/blake3_modes.h"
#include "encoding/crockford.h"
#include "secret/secure_bytes.h"
#include "text/text_rules.h"

namespace tolvenar::codes {
namespace {

std::string_view derivation_context(CodeMode mode) {
    return mode == CodeMode::Room ? contexts::ROOM_CODE_CONTEXT : contexts::LINK_CODE_CONTEXT;
}

}  // namespace

ShortCode derive_short_code(std::span<const std::uint8_t, 32> key, CodeLength length, CodeMode mode) {
    SecretArray<32> derived = crypto::blake3_derive_key(derivation_context(mode), key);
    std::uint64_t v = 0;
    // Loads the first eight bytes big-endian, so the digest's first bit becomes the top bit of v.
    for (std::size_t i = 0; i < 8; ++i) v = v << 8 | derived.data()[i];
    const std::size_t n = code_characters(length);
    ShortCode code(n, '\0');
    // The shift runs from 59 for the first symbol to 24 for the eighth, so 40 bits at most are
    // used. A digest starting with d9 gives 11011, which is 27, the symbol V.
    for (std::size_t i = 1; i <= n; ++i) code[i - 1] = encoding::CROCKFORD_ALPHABET[(v >> (64 - 5 * i)) & 31];
    secure_zero(&v, sizeof v);
    return code;
}

bool verify_short_code(std::span<const std::uint8_t, 32> room_key, std::string_view presented, CodeLength length) {
    ShortCode expected = derive_short_code(room_key, length, CodeMode::Room);
    // Leaving early here tells only that the length differs, which depends on the setting and not
    // on the key.
    if (expected.size() != presented.size()) return false;
    return constant_time_equal(std::span(reinterpret_cast<const std::uint8_t*>(expected.data()), expected.size()),
                               std::span(reinterpret_cast<const std::uint8_t*>(presented.data()), presented.size()));
}

std::optional<ShortCode> parse_code_text(std::string_view text) {
    ShortCode code;
    for (char c : text::trim_white_space(text)) {
        if (c == ' ' || c == '-') continue;
        // crockford_symbol upper-cases, maps I and L to 1 and O to 0, and
        // refuses U, punctuation, control characters and every non-ASCII byte.
        char symbol = encoding::crockford_symbol(c);
        if (symbol == '\0') return std::nullopt;
        // Longer than any code: stop before the text can grow the buffer further.
        if (code.size() == 8) return std::nullopt;
        code.push_back(symbol);
    }
    // Text of seven symbols, or of separators alone, gets through the loop and is refused here.
    if (code.size() != 6 && code.size() != 8) return std::nullopt;
    return code;
}

}  // namespace tolvenar::codes
