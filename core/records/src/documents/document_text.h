// The common frame of the maker's signed documents (size limits, the maker's
// signature, the format label on line 1) and the small readers their lines
// share. A document that fails the frame is simply absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/maker_key.h"
#include "wire/records.h"

namespace tolvenar::documents {

inline constexpr std::size_t MAX_DOCUMENT_BYTES = 32'768;
inline constexpr std::size_t DOCUMENT_SIGNATURE_BYTES = 64;
// The highest level a signed document may carry; a higher one is left out.
inline constexpr std::uint32_t MAX_LEVEL = 99'999;

inline constexpr std::string_view BADGE_LIST_LABEL = "tolvenar-insignias/1";
inline constexpr std::string_view STATUS_LABEL = "tolvenar-estado/1";
inline constexpr std::string_view SANCTIONS_LABEL = "tolvenar-sanciones/1";
inline constexpr std::string_view LEVEL_LABEL = "tolvenar-nivel/1";

// The lines after line 1 when the document passes the frame check under
// `label`, else none. The views point into document.text.
std::optional<std::vector<std::string_view>> checked_document_lines(const wire::Signed& document,
                                                                    const MakerKey& key, std::string_view label);

// Lines cut at each line feed; a carriage return directly before a line feed
// goes with it, one at the very end of the text stays.
std::vector<std::string_view> split_document_lines(std::string_view text);

// The part before the first `separator` and the part after it, or none when
// the line holds no separator.
std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view line, char separator);

// A decimal number: an optional leading '+', then one or more ASCII digits
// and nothing else, without overflow.
std::optional<std::uint64_t> read_decimal_u64(std::string_view text);
std::optional<std::uint32_t> read_decimal_u32(std::string_view text);

// Drops control, separator and direction characters, keeps at most `n`
// characters, then trims Unicode white space from both ends.
std::string cut_printable_text(std::string_view text, std::size_t n);

}  // namespace tolvenar::documents
