// Chat text as a peer could send it, through the link finder: the spans must
// cover the text in order, never cut a character of valid UTF-8, and every
// link must start with a prefix and give a URL of safe bytes only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <unicode/utf8.h>

#include "widgets/link_finder.h"

namespace {

bool on_boundary(std::string_view text, std::size_t at) {
    return at == 0 || at == text.size() || !U8_IS_TRAIL(static_cast<std::uint8_t>(text[at]));
}

bool valid_utf8(std::string_view text) {
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tolvenar::widgets::LinkSpan;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool valid = valid_utf8(text);
    std::size_t covered = 0;
    for (const LinkSpan& span : tolvenar::widgets::find_links(text)) {
        if (span.begin != covered || span.end <= span.begin || span.end > text.size()) std::abort();
        if (valid && (!on_boundary(text, span.begin) || !on_boundary(text, span.end))) std::abort();
        covered = span.end;
        if (span.kind != LinkSpan::Kind::Link) continue;
        const std::string url =
            tolvenar::widgets::link_to_browser_url(text.substr(span.begin, span.end - span.begin));
        if (url.size() < 8) std::abort();
        for (std::size_t i = 0; i < 4; ++i)
            if ((url[i] | 0x20) != "http"[i]) std::abort();
        for (const char c : url)
            if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) std::abort();
    }
    if (covered != text.size()) std::abort();
    return 0;
}
