/*
 * Finds the end of a request head in a byte buffer and turns the head into the few fields the
 * server acts on. `scan_head` comes first and gives the offset just past the blank line; the
 * caller cuts off those last four bytes and passes the rest to `parse_head`. Refusals come back as
 * a status in `error`, with the other fields left at their defaults.
 */
#include "directory/http_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tolvenar::directory {

namespace {

RequestHead refused(int status) {
    RequestHead head;
    head.error = status;
    return head;
}

// The lambda takes `unsigned char` because `std::tolower` is undefined for negative values, which
// bytes above 127 can be as plain `char`.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool is_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

// Compares whole list elements without regard to case: "Keep-Alive, Close" holds "close", but
// "closed" does not. `option` must be given in lower case, since only the list is lowered.
bool has_option(std::string_view list, std::string_view option) {
    const std::string text = lower(list);
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        if (trim(rest.substr(0, comma)) == option) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

HeadScan scan_head(std::string_view buffer) {
    // The limit includes the blank line, so a head of exactly 8192 bytes is the longest accepted.
    // Later bytes are not searched, even when the buffer already holds a body.
    const auto found = buffer.substr(0, MAX_HEAD_BYTES).find("\r\n\r\n");
    if (found != std::string_view::npos) return {HeadScan::State::Whole, found + 4};
    if (buffer.size() >= MAX_HEAD_BYTES) return {HeadScan::State::TooLong, 0};
    return {HeadScan::State::Partial, 0};
}

RequestHead parse_head(std::string_view text) {
    RequestHead head;
    const auto line_end = text.find("\r\n");
    const std::string_view line = text.substr(0, line_end);
    const auto sp1 = line.find(' ');
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return refused(400);
    const std::string_view method = line.substr(0, sp1);
    // The target ends at the second space. In "GET /a b HTTP/1.1" the version becomes "b HTTP/1.1"
    // and the request gets 400.
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (!is_token(method) || target.empty() || target.front() != '/' ||
        target.find_first_of(" \t") != std::string_view::npos || (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return refused(400);
    head.method = method;
    head.target = target;
    head.keep_alive = version == "HTTP/1.1";

    bool length_seen = false;
    std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : text.substr(line_end + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        const auto colon = field.find(':');
        // The name must be a token right up to the colon, so "Host : x" and continuation lines
        // that start with a space are refused.
        if (colon == std::string_view::npos || !is_token(field.substr(0, colon))) return refused(400);
        const std::string name = lower(field.substr(0, colon));
        const std::string_view value = trim(field.substr(colon + 1));
        if (name == "content-length") {
            std::size_t length = 0;
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
            if (value.empty() || ptr != value.data() + value.size()) {
                return refused(ec == std::errc::result_out_of_range ? 413 : 400);
            }
            // Repeated lengths must agree, or it would be unclear where the body ends and the next
            // request starts. The flag is needed because a length of 0 looks the same as none.
            if (length_seen && length != head.content_length) return refused(400);
            length_seen = true;
            head.content_length = length;
        } else if (name == "transfer-encoding") {
            return refused(400);  // bodies come with their length only
        } else if (name == "connection") {
            // When one field lists both options, "close" wins.
            if (has_option(value, "close")) head.keep_alive = false;
            else if (has_option(value, "keep-alive")) head.keep_alive = true;
        } else if (name == "expect") {
            head.expect_continue = has_option(value, "100-continue");
        }
    }
    // Checked after the loop, so a malformed field anywhere in the head gives 400 even if the
    // length is too large.
    if (head.content_length > MAX_BODY_BYTES) return refused(413);
    return head;
}

}  // namespace tolvenar::directory
