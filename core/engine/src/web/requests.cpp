/*
 * Carries out the web service's requests as single blocking transfers, each with a size bound and
 * a deadline. The public calls build an address, add the encoded query pair if there is one, and
 * go through bounded_request, which turns every transport failure into DirectoryUnavailable. Calls
 * that accept any status return it with the body repaired to valid UTF-8; page_get_form insists on
 * 2xx and returns the bytes untouched, which fetch_signed_reply relies on. The remaining helpers
 * produce the exact text that is signed or sent. Nothing is kept between calls.
 */
#include "web/requests.h"

#include "documents/signed_reply.h"
#include "encoding/hex.h"
#include "text/text_rules.h"

namespace tolvenar::web {

std::string compact_json(const nlohmann::json& value) {
    // An indent of -1 selects the one-line form, and `false` leaves "ñ" as its two bytes instead
    // of writing an escape. Without the replace handler, dump would throw on invalid UTF-8.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string statement_text(std::initializer_list<std::string_view> lines) {
    std::string text;
    // A flag, not a test for empty text: with an empty first line the text is still empty at the
    // second, and its line feed would be lost.
    bool first = true;
    for (const std::string_view line : lines) {
        if (!first) text += '\n';
        text += line;
        first = false;
    }
    return text;
}

// Signs exactly the bytes of the view, with no terminator or closing line feed added. Whoever
// verifies must rebuild the statement byte for byte.
std::string statement_signature_hex(const identity::IdentityKey& identity, std::string_view statement) {
    const auto signature =
        identity.sign(std::span(reinterpret_cast<const std::uint8_t*>(statement.data()), statement.size()));
    return encoding::hex_encode(signature);
}

std::string optional_data_list(bool usage, bool device, bool crashes) {
    std::string list;
    // The order of the calls below fixes the order of the list, and a comma is written only after
    // an earlier name: usage and crashes without device give "uso,fallos".
    const auto add = [&list](bool on, std::string_view name) {
        if (!on) return;
        if (!list.empty()) list += ',';
        list += name;
    };
    add(usage, "uso");
    add(device, "equipo");
    add(crashes, "fallos");
    return list;
}

namespace {

// Spelled out as ASCII ranges so that the locale has no say; bytes from 0x80 up are not kept.
bool kept_as_is(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

// The lead byte gives the number of continuation bytes and the first bits of the code point, and
// each continuation byte adds six more. For C3 B1, 0x03 shifted by six and joined with 0x31 gives
// 0xF1, "ñ". The range check then refuses C0 AF, which would decode to 0x2F, a value that fits in
// one byte.
bool valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of
        // the text is refused before it is read.
        if (i + extra >= bytes.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(bytes[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            code = (code << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((extra == 1 && code < 0x80) || (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) ||
            (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
        i += extra + 1;
    }
    return true;
}

// One bounded request; `judge` refuses a head before the body is read.
Result<PostAnswer, CoreError> bounded_request(const util::PageEndpoint& page, std::string url,
                                              std::optional<std::string_view> json, std::size_t limit, bool only_2xx,
                                              const util::StopCheck* stop) {
    const CoreError unavailable(CoreError::Kind::DirectoryUnavailable);
    std::string answer;
    util::PageTransfer transfer;
    transfer.url = std::move(url);
    // With no JSON the transfer is a GET. The body view and the `stop` pointer are borrowed, so
    // both must stay valid until page_transfer returns.
    transfer.json_body = json;
    transfer.stop = stop;
    transfer.limit = WEB_REQUEST_DEADLINE;
    // Returning false ends the transfer. With only_2xx set, a redirect counts as a refusal as
    // well; without it, every status goes on to the body.
    transfer.on_head = [only_2xx](long status, std::optional<std::uint64_t>) {
        return !only_2xx || (status >= 200 && status <= 299);
    };
    transfer.on_chunk = [&answer, limit](std::string_view chunk) {
        // Checked before appending, so `answer` does not grow past the limit. With a limit of 4096
        // and 4090 bytes held, a chunk of 6 is taken and one of 7 ends the transfer.
        if (answer.size() + chunk.size() > limit) return false;
        answer.append(chunk);
        return true;
    };
    auto status = util::page_transfer(page.client(), transfer);
    // The cause is dropped here: a refused head, an answer over the limit, a passed deadline and a
    // lost connection all look the same to the caller.
    if (!status) return fail(unavailable);
    return PostAnswer{static_cast<std::uint16_t>(*status), std::move(answer)};
}

std::string joined(const util::PageEndpoint& page, std::string_view path) {
    // The endpoint's address ends in "/" (or is a full address when the
    // path is empty) with no query or fragment: a relative path appends.
    return page.url() + std::string(path);
}

}  // namespace

std::string form_urlencoded(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Made unsigned first: where char is signed, a byte such as 0xC3 would be negative and its
        // shifted value would index outside HEX.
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

std::string with_query_pair(std::string url, std::string_view key, std::string_view value) {
    // Only the separator depends on the address. Key and value are encoded, so an "&" or "="
    // inside them cannot start another pair: "a&b" goes out as "a%26b".
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += form_urlencoded(key);
    url += '=';
    url += form_urlencoded(value);
    return url;
}

Result<PostAnswer, CoreError> post_json(const util::PageEndpoint& page, std::string_view path, std::string_view body,
                                        const util::StopCheck* stop) {
    return post_json_limited(page, path, body, POST_ANSWER_MAX_BYTES, stop);
}

Result<PostAnswer, CoreError> post_json_limited(const util::PageEndpoint& page, std::string_view path,
                                                std::string_view body, std::size_t limit,
                                                const util::StopCheck* stop) {
    auto answer = TRY(bounded_request(page, joined(page, path), body, limit, false, stop));
    // The limit was applied to the bytes received. The repaired body may be longer, since U+FFFD
    // takes three bytes where a single bad byte stood.
    answer.body = text::encode_chars(text::decode_chars(answer.body));
    return answer;
}

Result<PostAnswer, CoreError> get_answer(const util::PageEndpoint& page, std::string_view path,
                                         std::optional<std::pair<std::string_view, std::string_view>> query,
                                         std::size_t limit, const util::StopCheck* stop) {
    std::string url = joined(page, path);
    // The pair is added after the path, so a query already in the path is joined with "&".
    if (query) url = with_query_pair(std::move(url), query->first, query->second);
    auto answer = TRY(bounded_request(page, std::move(url), std::nullopt, limit, false, stop));
    answer.body = text::encode_chars(text::decode_chars(answer.body));
    return answer;
}

Result<std::string, CoreError> page_get_form(const util::PageEndpoint& page, std::string_view path,
                                             std::optional<std::pair<std::string_view, std::string_view>> query,
                                             std::size_t limit, const util::StopCheck* stop) {
    std::string url = joined(page, path);
    if (query) url = with_query_pair(std::move(url), query->first, query->second);
    // Passing true refuses any status outside 2xx at the head. The body is returned without the
    // repair the other calls make, so a caller can still tell whether it was valid.
    auto answer = TRY(bounded_request(page, std::move(url), std::nullopt, limit, true, stop));
    return std::move(answer.body);
}

Result<wire::Signed, CoreError> fetch_signed_reply(const util::PageEndpoint& page, std::string_view path,
                                                   std::optional<std::pair<std::string_view, std::string_view>> query,
                                                   const util::StopCheck* stop) {
    const CoreError unavailable(CoreError::Kind::DirectoryUnavailable);
    const std::string body = TRY(page_get_form(page, path, query, SIGNED_REPLY_MAX_BYTES, stop));
    // Invalid text is refused here, not repaired: replacement characters would alter the signed
    // text, and its signature would no longer match.
    if (!valid_utf8(body)) return fail(unavailable);
    auto reply = documents::parse_signed_reply(body);
    if (!reply) return fail(unavailable);
    return std::move(*reply);
}

}  // namespace tolvenar::web
