#include "util/http_client.h"

#include <curl/curl.h>

#include <mutex>

#include "text/text_rules.h"

namespace tolvenar::util {

const char* const TLS13_CIPHER_SUITES =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
const char* const TLS12_CIPHER_SUITES =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
const char* const TLS_KEY_EXCHANGE_GROUPS = "X25519:P-256:P-384";

namespace {

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> url_part(Curl_URL* handle, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

}  // namespace

Result<Url, std::string> Url::parse(std::string_view text) {
    global_init_once();
    CURLU* handle = curl_url();
    if (handle == nullptr) return fail(std::string("out of memory"));
    const std::string owned(text);
    const CURLUcode code = curl_url_set(handle, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) {
        curl_url_cleanup(handle);
        return fail(std::string(curl_url_strerror(code)));
    }
    return Url(handle);
}

Url::~Url() {
    if (m_handle) curl_url_cleanup(m_handle);
}

Url::Url(Url&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }

Url& Url::operator=(Url&& other) noexcept {
    if (this != &other) {
        if (m_handle) curl_url_cleanup(m_handle);
        m_handle = other.m_handle;
        other.m_handle = nullptr;
    }
    return *this;
}

std::string Url::scheme() const { return url_part(m_handle, CURLUPART_SCHEME).value_or(""); }

std::optional<std::string> Url::host() const {
    auto host = url_part(m_handle, CURLUPART_HOST);
    if (host && host->empty()) return std::nullopt;
    return host;
}

std::string Url::text() const { return url_part(m_handle, CURLUPART_URL).value_or(""); }

void Url::make_page_base() {
    curl_url_set(m_handle, CURLUPART_QUERY, nullptr, 0);
    curl_url_set(m_handle, CURLUPART_FRAGMENT, nullptr, 0);
    std::string path = url_part(m_handle, CURLUPART_PATH).value_or("/");
    if (path.empty() || path.back() != '/') {
        path += '/';
        curl_url_set(m_handle, CURLUPART_PATH, path.c_str(), 0);
    }
}

bool url_allowed(const Url& url) {
    const std::string scheme = url.scheme();
    auto host = url.host();
    if (!host) return false;
    if (scheme == "https") return true;
    if (scheme != "http") return false;
    // The parser keeps the host's case; "LOCALHOST" is the same loopback name.
    for (char& c : *host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return *host == "localhost" || *host == "127.0.0.1" || *host == "[::1]";
}

HttpClient::~HttpClient() {
    if (m_handle) curl_easy_cleanup(m_handle);
}

HttpClient::HttpClient(HttpClient&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
    if (this != &other) {
        if (m_handle) curl_easy_cleanup(m_handle);
        m_handle = other.m_handle;
        other.m_handle = nullptr;
    }
    return *this;
}

Result<HttpClient, CoreError> new_http_client() {
    global_init_once();
    CURL* handle = curl_easy_init();
    if (handle == nullptr) return fail(CoreError::detail("the HTTPS client could not be created"));
    HttpClient client(handle);
    const auto check = [](CURLcode code) -> Result<void, CoreError> {
        if (code != CURLE_OK) return fail(CoreError::detail(curl_easy_strerror(code)));
        return {};
    };
    TRY(check(curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2))));
    TRY(check(curl_easy_setopt(handle, CURLOPT_TLS13_CIPHERS, TLS13_CIPHER_SUITES)));
    TRY(check(curl_easy_setopt(handle, CURLOPT_SSL_CIPHER_LIST, TLS12_CIPHER_SUITES)));
    TRY(check(curl_easy_setopt(handle, CURLOPT_SSL_EC_CURVES, TLS_KEY_EXCHANGE_GROUPS)));
    // Worker threads must not receive the resolver's alarm signals.
    TRY(check(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L)));
    return client;
}

Result<PageUrl, CoreError> normalize_page_url(std::string_view text) {
    auto parsed = Url::parse(text::trim_white_space(text));
    if (!parsed) return fail(CoreError(CoreError::Kind::DirectoryUnavailable));
    Url url = parsed.release_value();
    if (!url_allowed(url)) return fail(CoreError(CoreError::Kind::DirectoryUnavailable));
    url.make_page_base();
    auto client = TRY(new_http_client());
    return PageUrl{url.text(), std::move(client)};
}

}  // namespace tolvenar::util
