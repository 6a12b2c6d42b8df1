#include "web/directory.h"

#include <curl/curl.h>

#include "text/text_rules.h"

namespace tolvenar::web {
namespace {

// A bound on each wait, so that a silent directory does not hold a worker.
constexpr long LOOKUP_CONNECT_SECONDS = 10;
constexpr long LOOKUP_TOTAL_SECONDS = 30;

std::size_t collect_lookup_answer(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const std::size_t n = size * count;
    if (body->size() + n > LOOKUP_ANSWER_MAX_BYTES) return 0;  // aborts the transfer
    body->append(data, n);
    return n;
}

bool kept_as_is(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

}  // namespace

std::string form_urlencoded(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (kept_as_is(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

Result<LookupAnswer, CoreError> handle_lookup_request(util::PageUrl& directory, std::string_view key,
                                                      std::string_view value) {
    const CoreError unavailable(CoreError::Kind::DirectoryUnavailable);
    CURL* h = directory.client.handle();
    if (h == nullptr) return fail(unavailable);
    std::string url = directory.url;
    // A fragment would swallow the pair; the directory address has none.
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += form_urlencoded(key);
    url += '=';
    url += form_urlencoded(value);
    std::string answer;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, LOOKUP_CONNECT_SECONDS);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, LOOKUP_TOTAL_SECONDS);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_lookup_answer);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) return fail(unavailable);
    return LookupAnswer{static_cast<std::uint16_t>(status), text::encode_chars(text::decode_chars(answer))};
}

}  // namespace tolvenar::web
