// The HTTPS client with the program's own TLS settings and built-in roots,
// the URL policy of web requests, the one transfer every web request goes
// through (redirects by hand, bounded answers, a deadline) and the
// normalised address of the web service's pages.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // Drops the query and the fragment; a path whose last segment has no
    // "." gets a "/", so that a relative name lands in that folder.
    void make_folder_base();
    // A reference resolved against this URL (a bare name replaces the last
    // segment, an absolute URL stands for itself); the parser's text on failure.
    Result<Url, std::string> resolve(std::string_view reference) const;

private:
    explicit Url(Curl_URL* handle) : m_handle(handle) {}
    Curl_URL* m_handle = nullptr;
};

// "https" with a host, or "http" on exactly localhost, 127.0.0.1 or [::1].
bool url_allowed(const Url& url);
// The same for a text; one that does not parse is refused.
bool url_text_allowed(std::string_view text);

// One libcurl easy handle set up as the page client: the program's TLS
// versions, suites and groups, the built-in roots, its User-Agent, a 10 s
// connect time-out and no redirects of its own. Requests set their own URL
// and body on a copy (`fresh`), so one client serves any number of threads.
class HttpClient {
public:
    ~HttpClient();
    HttpClient(HttpClient&& other) noexcept;
    HttpClient& operator=(HttpClient&& other) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    CURL* handle() const { return m_handle; }
    // A new handle with the same settings; none when out of memory.
    std::optional<HttpClient> fresh() const;
    // Takes ownership of a handle.
    explicit HttpClient(CURL* handle) : m_handle(handle) {}

private:
    CURL* m_handle = nullptr;
};

// TLS 1.3 suites, then the TLS 1.2 ECDHE suites, in order of preference.
extern const char* const TLS13_CIPHER_SUITES;
extern const char* const TLS12_CIPHER_SUITES;
extern const char* const TLS_KEY_EXCHANGE_GROUPS;
// "Tolvenar/0.6.8".
extern const char* const PAGE_USER_AGENT;
inline constexpr long PAGE_CONNECT_SECONDS = 10;
// Redirects followed at most; the one after them fails the request.
inline constexpr int PAGE_MAX_REDIRECTS = 4;
inline constexpr std::string_view TOO_MANY_REDIRECTS = "demasiadas redirecciones";

// Failure is a Detail error with libcurl's text.
Result<HttpClient, CoreError> make_page_client();
// Test builds only (defined only there): the built-in roots and one more,
// for a loopback server.
Result<HttpClient, CoreError> make_page_client_with_root(std::string_view extra_root_pem);

// Asked at each wait of a transfer; true ends it (the caller's deadline).
using StopCheck = std::function<bool()>;

// What ended a transfer that gave no answer.
struct TransferFailure {
    enum class Kind : std::uint8_t {
        Client,            // libcurl's error, in `code`
        TooManyRedirects,  // "demasiadas redirecciones"
        Refused,           // the head or body callback said no (a limit)
        Stopped,           // the caller's stop flag, or the deadline
    };
    Kind kind = Kind::Client;
    int code = 0;  // CURLcode
    bool connected = false;
};

// One request as the web requests make it.
struct PageTransfer {
    std::string url;
    std::optional<std::string_view> json_body;  // a POST of "application/json"; else a GET
    // The head of the final answer (status, declared length); false refuses it.
    std::function<bool(long status, std::optional<std::uint64_t> length)> on_head;
    // Each chunk of the final answer's body; false refuses it.
    std::function<bool(std::string_view chunk)> on_chunk;
    // The caller's deadline; the transfer ends at its next wait once it says so.
    const StopCheck* stop = nullptr;
    // A bound of its own, whatever the caller's clock does.
    std::chrono::milliseconds limit{30'000};
    // Further request headers ("Name: value").
    std::vector<std::string> headers;
    // Written by the transfer: the address the final answer came from.
    std::string final_url;
};

// Sends it, following up to PAGE_MAX_REDIRECTS redirects whose targets pass
// the URL policy; a refused target leaves its 3xx as the answer. Returns the
// final status. Blocks: tasks run it on the blocking pool.
Result<long, TransferFailure> page_transfer(const HttpClient& client, PageTransfer& transfer);

// "la página de descargas respondió " with the status and its reason phrase.
CoreError page_status_error(long status);

// "demasiadas redirecciones", or libcurl's own text.
std::string transfer_failure_text(const TransferFailure& failure);
// The short text of a failed transfer: time-out, no connection, or any other.
CoreError page_error_text(const TransferFailure& failure);

// The web service's base address, checked and normalised, with its client.
// Immutable: shared by the logic pass and the request tasks.
class PageEndpoint {
public:
    PageEndpoint(std::string url, HttpClient client) : m_url(std::move(url)), m_client(std::move(client)) {}
    // Ends in "/", no query or fragment (a joined path may follow it).
    const std::string& url() const { return m_url; }
    const HttpClient& client() const { return m_client; }
    // The same client at another address (a path joined to this one).
    std::shared_ptr<const PageEndpoint> at(std::string url) const;

private:
    std::string m_url;
    HttpClient m_client;
};
using SharedPageEndpoint = std::shared_ptr<const PageEndpoint>;

// An unreadable or refused address is DirectoryUnavailable.
Result<SharedPageEndpoint, CoreError> normalize_page_url(std::string_view text);

// One announced file of the download page.
struct PageFile {
    std::string url;
    std::optional<std::uint64_t> size;
    std::optional<std::array<std::uint8_t, 32>> sha256;
};
struct PageDownload {
    std::array<std::uint8_t, 32> sha256{};
    std::uint64_t bytes = 0;
};
// 60 s and 1 s per 32 KiB of the announced size, or of the limit.
std::chrono::seconds download_deadline(std::optional<std::uint64_t> size, std::uint64_t limit);
// Streams the file to `path` (created or truncated) under `limit` bytes and
// the deadline, hashing each chunk, and flushes it to the disk. A partly
// written file stays for the caller to remove. Blocks: run it on the pool.
Result<PageDownload, CoreError> download_page_file(const PageFile& file, const std::filesystem::path& path,
                                                   std::uint64_t limit, const StopCheck* stop = nullptr);
CoreError save_download_error(std::string_view io_text);

}  // namespace tolvenar::util
