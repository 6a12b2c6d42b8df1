// The text forms of an ID: the 52-character z-base-32 ID text, its short
// display form, and reading IDs and phone-linking codes that users paste or
// that peers send.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "codes/short_code.h"
#include "errors/core_error.h"
#include "identity/user_id.h"
#include "result/result.h"

namespace tolvenar::identity {

inline constexpr std::size_t ID_TEXT_LENGTH = 52;

// The 52 lower-case z-base-32 characters of the key; the last is "y" or "o".
std::array<char, ID_TEXT_LENGTH> id_text_chars(const UserId& id);

// Hands the 52 characters to the sink in one piece; the sink is anything
// callable with a std::string_view that returns a Result, and its failure is
// passed back.
template <class Sink>
auto write_id_text(const UserId& id, Sink&& sink) -> decltype(sink(std::string_view{})) {
    const auto chars = id_text_chars(id);
    return sink(std::string_view(chars.data(), chars.size()));
}
// Appends to a string; this sink cannot fail.
void write_id_text(const UserId& id, std::string& sink);
std::string id_text(const UserId& id);

// The first eight characters upper-cased, as two groups of four joined by
// "-" ("YBND-RFG8"). For display only; never read back.
std::string short_id_text(const UserId& id);

// A pasted ID text, or a friend link "tolvenar://amigo/<ID text>" (or a web
// link that stands for one). Nothing when the text is neither.
std::optional<UserId> parse_id_or_link(std::string_view text);

// A pasted phone-linking code of 8 characters, or a link
// "tolvenar://vincular/<code>". The normalised code, or nothing.
std::optional<codes::ShortCode> parse_link_code(std::string_view text);

// An ID text received from a peer; its only failure is the Note
// "that Tolvenar ID is not valid".
Result<UserId, CoreError> decode_device_id(std::string_view text);

}  // namespace tolvenar::identity
