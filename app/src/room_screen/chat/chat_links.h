// Web links in chat text: cutting a text into plain pieces and links, the
// URL a link opens in the browser, and drawing a text with its links
// clickable.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::room_screen::chat {

struct LinkSpan {
    enum class Kind : unsigned char { Plain, Link };
    Kind kind = Kind::Plain;
    std::size_t begin = 0;  // a byte range of the text, cut on character boundaries
    std::size_t end = 0;
    bool operator==(const LinkSpan&) const = default;
};

// The spans cover the text exactly, in order. Recognises "https://",
// "http://" and "www." only; never fails, whatever the bytes.
std::vector<LinkSpan> find_links(std::string_view text);
// "https://" before a "www." link, then every byte outside the URL-safe set
// percent-encoded in upper-case hexadecimal; an existing "%" is kept.
std::string link_to_browser_url(std::string_view link);

// The chat's text: 14 px with 20 px lines, wrapped at the available width,
// links underlined and clickable. Answers the browser URL of a link clicked
// this frame.
std::optional<std::string> text_with_links_ui(std::string_view text);

}  // namespace tolvenar::room_screen::chat
