// The HTTPS client with the program's own TLS settings, the URL policy of
// web requests and the normalised address of the web service's pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "errors/core_error.h"
#include "result/result.h"

typedef void CURL;
struct Curl_URL;

namespace tolvenar::util {

// A parsed absolute URL (libcurl's parser).
class Url {
public:
    // Fails with the parser's own text.
    static Result<Url, std::string> parse(std::string_view text);
    ~Url();
    Url(Url&& other) noexcept;
    Url& operator=(Url&& other) noexcept;
    Url(const Url&) = delete;
    Url& operator=(const Url&) = delete;

    // Lower case, as the parser gives it.
    std::string scheme() const;
    // The host as written (IPv6 in brackets); none when the URL has none.
    std::optional<std::string> host() const;
    std::string text() const;

    // Drops the query and the fragment; makes the path end in "/".
    void make_page_base();

private:
    explicit Url(Curl_URL* handle) : m_handle(handle) {}
    Curl_URL* m_handle = nullptr;
};

// "https" with a host, or "http" on exactly localhost, 127.0.0.1 or [::1].
bool url_allowed(const Url& url);

// One libcurl easy handle set up with the program's TLS versions, cipher
// suites and key-exchange groups. Requests set their own URL and body.
class HttpClient {
public:
    ~HttpClient();
    HttpClient(HttpClient&& other) noexcept;
    HttpClient& operator=(HttpClient&& other) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    CURL* handle() const { return m_handle; }

private:
    friend Result<HttpClient, CoreError> new_http_client();
    explicit HttpClient(CURL* handle) : m_handle(handle) {}
    CURL* m_handle = nullptr;
};

// TLS 1.3 suites, then the TLS 1.2 ECDHE suites, in order of preference.
extern const char* const TLS13_CIPHER_SUITES;
extern const char* const TLS12_CIPHER_SUITES;
extern const char* const TLS_KEY_EXCHANGE_GROUPS;

// Failure is a Detail error with libcurl's text.
Result<HttpClient, CoreError> new_http_client();

struct PageUrl {
    std::string url;  // ends in "/", no query or fragment
    HttpClient client;
};

// The web service's page address, checked and normalised, with a new client.
// An unreadable or refused address is DirectoryUnavailable.
Result<PageUrl, CoreError> normalize_page_url(std::string_view text);

}  // namespace tolvenar::util
