// Web links in chat text, as a peer may send it: cutting a text into plain
// pieces and links, and the URL a link opens in the browser. Pure text work,
// so that it can be fuzzed alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::widgets {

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

// Takes the spans of scan_links one by one.
class SpanSink {
public:
    virtual void span(const LinkSpan& span) = 0;

protected:
    ~SpanSink() = default;
};
// The spans of find_links handed to `sink` in order; allocates nothing, so
// the frame can run it on every row.
void scan_links(std::string_view text, SpanSink& sink);
template <class Emit>
void scan_links(std::string_view text, Emit&& emit) {
    struct Forward final : SpanSink {
        explicit Forward(Emit& to) : to(to) {}
        void span(const LinkSpan& span) override { to(span); }
        Emit& to;
    } forward(emit);
    scan_links(text, static_cast<SpanSink&>(forward));
}

// Where the character at `at` ends; an invalid sequence counts as one byte.
std::size_t next_character(std::string_view text, std::size_t at);

}  // namespace tolvenar::widgets
