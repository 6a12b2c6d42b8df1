/*
 * Fetches pages and files with libcurl: URL parsing and policy, a client template with fixed TLS
 * settings, a transfer loop that follows redirects itself, and a download to disk. The template is
 * configured once and copied for each hop, so requests share settings but no handle. During a hop
 * libcurl calls back for header lines, body blocks and progress, and the callbacks leave their
 * findings in one Hop, from which the loop decides to return, fail or go on. A download plugs its
 * own callbacks into that loop to open, fill and hash a file.
 */
#include "util/http_client.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "crypto/sha256.h"
#include "text/text_rules.h"

namespace tolvenar::util {

const char* const TLS13_CIPHER_SUITES =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
// TLS 1.3 suites go to libcurl through an option of their own, hence two lists. Each entry here
// pairs an ECDHE key exchange with an AEAD cipher.
const char* const TLS12_CIPHER_SUITES =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
const char* const TLS_KEY_EXCHANGE_GROUPS = "X25519:P-256:P-384";
const char* const PAGE_USER_AGENT = "Tolvenar/0.6.8";

namespace {

// libcurl's global setup has to finish before its other calls; threads arriving together wait for
// the one that runs it.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl_url_get allocates the text, so it is copied and then released with curl_free. A part the
// URL lacks gives none.
std::optional<std::string> url_part(Curl_URL* handle, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

constexpr char BUILT_IN_ROOTS[] =
#include "built_in_roots.inc"
    ;

}  // namespace

Result<Url, std::string> Url::parse(std::string_view text) {
    global_init_once();
    CURLU* handle = curl_url();
    if (handle == nullptr) return fail(std::string("out of memory"));
    const std::string owned(text);
    // The flag lets schemes unknown to libcurl parse as well; turning them down is left to
    // url_allowed.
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

// An empty host counts as no host, which url_allowed refuses.
std::optional<std::string> Url::host() const {
    auto host = url_part(m_handle, CURLUPART_HOST);
    if (host && host->empty()) return std::nullopt;
    return host;
}

std::string Url::text() const { return url_part(m_handle, CURLUPART_URL).value_or(""); }

// The closing slash makes relative references resolve below the path: "x" against "/dl/" gives
// "/dl/x", against "/dl" it would give "/x". A null value clears the query and the fragment.
void Url::make_page_base() {
    curl_url_set(m_handle, CURLUPART_QUERY, nullptr, 0);
    curl_url_set(m_handle, CURLUPART_FRAGMENT, nullptr, 0);
    std::string path = url_part(m_handle, CURLUPART_PATH).value_or("/");
    if (path.empty() || path.back() != '/') {
        path += '/';
        curl_url_set(m_handle, CURLUPART_PATH, path.c_str(), 0);
    }
}

// Adds the slash only to a last segment without a dot; one with a dot is taken for a file name.
// "/dl" becomes "/dl/", while "/dl/index.html" and "/dl/" stay as they are.
void Url::make_folder_base() {
    curl_url_set(m_handle, CURLUPART_QUERY, nullptr, 0);
    curl_url_set(m_handle, CURLUPART_FRAGMENT, nullptr, 0);
    std::string path = url_part(m_handle, CURLUPART_PATH).value_or("/");
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    if (!last.empty() && last.find('.') == std::string_view::npos) {
        path += '/';
        curl_url_set(m_handle, CURLUPART_PATH, path.c_str(), 0);
    }
}

// Works on a duplicate, so this URL stays unchanged. Setting a URL on a handle that already has
// one makes libcurl resolve relative text against it. An absolute reference replaces it, so the
// result can name another host and scheme.
Result<Url, std::string> Url::resolve(std::string_view reference) const {
    CURLU* handle = curl_url_dup(m_handle);
    if (handle == nullptr) return fail(std::string("out of memory"));
    const std::string owned(reference);
    const CURLUcode code = curl_url_set(handle, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) {
        curl_url_cleanup(handle);
        return fail(std::string(curl_url_strerror(code)));
    }
    return Url(handle);
}

// Https may go to any host, plain http only to a loopback one, and a URL without a host nowhere.
bool url_allowed(const Url& url) {
    const std::string scheme = url.scheme();
    auto host = url.host();
    if (!host) return false;
    if (scheme == "https") return true;
    if (scheme != "http") return false;
    // The parser keeps the host's case; "LOCALHOST" is the same loopback name.
    for (char& c : *host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The whole host is compared, so "localhost.example" does not pass. libcurl keeps the brackets
    // of an IPv6 host, hence their place in the text.
    return *host == "localhost" || *host == "127.0.0.1" || *host == "[::1]";
}

bool url_text_allowed(std::string_view text) {
    auto url = Url::parse(text);
    return url && url_allowed(*url);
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

// Gives a request its own handle with the template's settings. None comes back when this client
// was moved from or libcurl cannot make the copy, so the caller has to check.
std::optional<HttpClient> HttpClient::fresh() const {
    // Copying reads the template's settings; one copy at a time.
    static std::mutex copying;
    std::lock_guard lock(copying);
    CURL* copy = m_handle ? curl_easy_duphandle(m_handle) : nullptr;
    if (copy == nullptr) return std::nullopt;
    return HttpClient(copy);
}

namespace {

Result<HttpClient, CoreError> page_client_with_roots(std::string_view roots) {
    global_init_once();
    CURL* handle = curl_easy_init();
    if (handle == nullptr) return fail(CoreError::detail("the HTTPS client could not be created"));
    // The client owns the handle before the first option is set, so each early return by TRY frees
    // it.
    HttpClient client(handle);
    const auto check = [](CURLcode code) -> Result<void, CoreError> {
        if (code != CURLE_OK) return fail(CoreError::detail(curl_easy_strerror(code)));
        return {};
    };
    TRY(check(curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2))));
    TRY(check(curl_easy_setopt(handle, CURLOPT_TLS13_CIPHERS, TLS13_CIPHER_SUITES)));
    TRY(check(curl_easy_setopt(handle, CURLOPT_SSL_CIPHER_LIST, TLS12_CIPHER_SUITES)));
    TRY(check(curl_easy_setopt(handle, CURLOPT_SSL_EC_CURVES, TLS_KEY_EXCHANGE_GROUPS)));
    // The built-in roots only: the system's store is not consulted.
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};
    // The blob is marked CURL_BLOB_COPY, so roots may view a string that dies with the caller, as
    // it does in the test build.
    TRY(check(curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob)));
    TRY(check(curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr)));
    TRY(check(curl_easy_setopt(handle, CURLOPT_USERAGENT, PAGE_USER_AGENT)));
    TRY(check(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, PAGE_CONNECT_SECONDS)));
    // Redirects are followed by hand, each target checked.
    TRY(check(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L)));
    // Plain http stays enabled for loopback hosts; the finer line is drawn by url_allowed. Other
    // protocols end here.
    TRY(check(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https,http")));
    // Worker threads must not receive the resolver's alarm signals.
    TRY(check(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L)));
    return client;
}

}  // namespace

Result<HttpClient, CoreError> make_page_client() {
    return page_client_with_roots(std::string_view(BUILT_IN_ROOTS, sizeof BUILT_IN_ROOTS - 1));
}

#ifdef TOLVENAR_TEST_ROOTS
Result<HttpClient, CoreError> make_page_client_with_root(std::string_view extra_root_pem) {
    std::string roots(BUILT_IN_ROOTS, sizeof BUILT_IN_ROOTS - 1);
    // Keeps the first line of the extra certificate apart from the end of the built-in text.
    roots += '\n';
    roots += extra_root_pem;
    return page_client_with_roots(roots);
}
#endif

namespace {

// State of one request in a redirect chain, shared by the callbacks and page_transfer. The flags
// record why a callback stopped the transfer, which libcurl's own result code does not tell. The
// deadline is that of the whole chain.
struct Hop {
    PageTransfer* transfer = nullptr;
    CURL* handle = nullptr;
    bool head_seen = false;
    bool final = false;  // the answer is not a redirect that is followed
    bool refused = false;
    std::chrono::steady_clock::time_point deadline;
    bool timed_out = false;
    bool location_seen = false;
};

// 300 and 304 are not among them and reach the caller as final answers.
bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// Receives one header line per call. The answer is judged at the empty line that ends the head,
// when its status and any Location are known. Returning less than the bytes given makes libcurl
// abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.size() >= 9) {
        std::string name(line.substr(0, 9));
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (name == "location:") hop->location_seen = true;
    }
    if (line != "\r\n" && line != "\n") return n;
    long status = 0;
    curl_easy_getinfo(hop->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) {  // an interim head
        // Another head follows an interim one such as 103, and a Location seen here must not count
        // for it.
        hop->location_seen = false;
        return n;
    }
    hop->head_seen = true;
    // A redirect status without a Location leads nowhere, so it goes on below as a final answer.
    if (is_redirect(status) && hop->location_seen) return n;  // judged after the hop
    hop->final = true;
    if (hop->transfer->on_head) {
        curl_off_t length = -1;
        curl_easy_getinfo(hop->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::optional<std::uint64_t> declared;
        if (length >= 0) declared = static_cast<std::uint64_t>(length);
        if (!hop->transfer->on_head(status, declared)) {
            hop->refused = true;
            return 0;
        }
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const std::size_t n = size * count;
    // A redirect's own body, or that of an answer refused by the policy
    // before its head was judged, is not the caller's.
    if (!hop->final) return n;
    if (hop->transfer->on_chunk && !hop->transfer->on_chunk(std::string_view(data, n))) {
        hop->refused = true;
        return 0;
    }
    return n;
}

// libcurl calls this repeatedly, also while no data arrives, and a nonzero result aborts the
// transfer. The stop check may be null or empty. It is asked first, so a stop wins over a deadline
// that expires at the same moment.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* hop = static_cast<Hop*>(user);
    if (hop->transfer->stop && *hop->transfer->stop && (*hop->transfer->stop)()) return 1;
    if (std::chrono::steady_clock::now() >= hop->deadline) {
        hop->timed_out = true;
        return 1;
    }
    return 0;
}

}  // namespace

// Makes one request per round, on a fresh copy of the client, until an answer is final. The
// deadline is taken once, before the loop, so all redirects share the limit. A status such as 404
// is a normal result here unless on_head refuses it.
Result<long, TransferFailure> page_transfer(const HttpClient& client, PageTransfer& transfer) {
    const auto deadline = std::chrono::steady_clock::now() + transfer.limit;
    std::string url = transfer.url;
    bool post = transfer.json_body.has_value();
    for (int visited = 1;; ++visited) {
        std::optional<HttpClient> copy = client.fresh();
        if (!copy) return fail(TransferFailure{TransferFailure::Kind::Client, CURLE_OUT_OF_MEMORY, false});
        CURL* h = copy->handle();
        Hop hop{&transfer, h, false, false, false, deadline, false, false};
        struct curl_slist* headers = nullptr;
        for (const std::string& header : transfer.headers) headers = curl_slist_append(headers, header.c_str());
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        if (post) {
            headers = curl_slist_append(headers, "content-type: application/json");
            // Bodies above 1 KiB would otherwise wait for "100 Continue".
            headers = curl_slist_append(headers, "Expect:");
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            // libcurl keeps only the pointer, so json_body must not change until the request is
            // done. The size is given separately so that a zero byte does not end the body.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, transfer.json_body->data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.json_body->size()));
        } else {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }
        if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        transfer.final_url = url;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // At least 1, because libcurl takes 0 as no timeout at all, and late in a chain nothing
        // may be left.
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, left.count())));
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        const CURLcode code = curl_easy_perform(h);
        // Not earlier: libcurl uses the list during the request without copying it.
        curl_slist_free_all(headers);
        long connected_port = 0;
        curl_easy_getinfo(h, CURLINFO_PRIMARY_PORT, &connected_port);
        const bool connected = connected_port != 0 || hop.head_seen;
        // Comes before the other checks: an abort by on_header or on_body looks like an ordinary
        // write error, and only the flag shows that the caller turned the answer down.
        if (hop.refused) return fail(TransferFailure{TransferFailure::Kind::Refused, code, connected});
        // The callback's deadline and libcurl's own timeout end alike, as kind Client with the
        // timeout code. A stop carries the same code, so only the kind tells it apart.
        if (code == CURLE_ABORTED_BY_CALLBACK || hop.timed_out)
            return fail(TransferFailure{hop.timed_out ? TransferFailure::Kind::Client : TransferFailure::Kind::Stopped,
                                        CURLE_OPERATION_TIMEDOUT, connected});
        if (code != CURLE_OK) return fail(TransferFailure{TransferFailure::Kind::Client, code, connected});
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (hop.final) return status;
        char* location = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        // Copied because the text belongs to the handle, which is freed at the end of this round,
        // while the next round still needs the URL.
        const std::string target = location ? location : "";
        // With a maximum of N, N redirects are followed; a redirect in answer to request N + 1
        // fails.
        if (visited > PAGE_MAX_REDIRECTS) return fail(TransferFailure{TransferFailure::Kind::TooManyRedirects, 0, true});
        if (!url_text_allowed(target)) {
            // Not followed: the redirect itself is the answer.
            if (transfer.on_head && !transfer.on_head(status, std::nullopt))
                return fail(TransferFailure{TransferFailure::Kind::Refused, 0, true});
            return status;
        }
        // These go on as a GET without the body or its content type; 307 and 308 repeat the POST.
        if (status == 301 || status == 302 || status == 303) post = false;
        url = target;
    }
}

// 404 reads "respondió 404 Not Found"; a code outside the table, such as 418, gets the placeholder
// instead of a reason.
CoreError page_status_error(long status) {
    const char* reason = nullptr;
    switch (status) {
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 408: reason = "Request Timeout"; break;
    case 410: reason = "Gone"; break;
    case 429: reason = "Too Many Requests"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    default: break;
    }
    char code[8];
    std::snprintf(code, sizeof code, "%03ld", status);
    return CoreError::detail("la página de descargas respondió " + std::string(code) + " " +
                             (reason ? reason : "<unknown status code>"));
}

std::string transfer_failure_text(const TransferFailure& failure) {
    // This kind carries code 0, which curl_easy_strerror would describe as no error.
    if (failure.kind == TransferFailure::Kind::TooManyRedirects) return std::string(TOO_MANY_REDIRECTS);
    return curl_easy_strerror(static_cast<CURLcode>(failure.code));
}

CoreError page_error_text(const TransferFailure& failure) {
    if (failure.kind == TransferFailure::Kind::TooManyRedirects)
        return CoreError::detail("la página de descargas no respondió bien");
    if (failure.code == CURLE_OPERATION_TIMEDOUT) return CoreError::detail("la página de descargas no respondió a tiempo");
    if (failure.code == CURLE_COULDNT_CONNECT || failure.code == CURLE_COULDNT_RESOLVE_HOST ||
        failure.code == CURLE_COULDNT_RESOLVE_PROXY)
        return CoreError::detail("no se pudo conectar con la página de descargas");
    return CoreError::detail("la página de descargas no respondió bien");
}

// Null when the client cannot be copied, so the result has to be checked before use.
std::shared_ptr<const PageEndpoint> PageEndpoint::at(std::string url) const {
    std::optional<HttpClient> copy = m_client.fresh();
    if (!copy) return nullptr;
    return std::make_shared<const PageEndpoint>(std::move(url), std::move(*copy));
}

// A URL ending in "/dl?x=1" is stored ending in "/dl/". Text that does not parse and a URL the
// policy refuses give the same error kind; a client that cannot be created passes on its own
// error.
Result<SharedPageEndpoint, CoreError> normalize_page_url(std::string_view text) {
    auto parsed = Url::parse(text::trim_white_space(text));
    if (!parsed) return fail(CoreError(CoreError::Kind::DirectoryUnavailable));
    Url url = parsed.release_value();
    if (!url_allowed(url)) return fail(CoreError(CoreError::Kind::DirectoryUnavailable));
    url.make_page_base();
    auto client = TRY(make_page_client());
    return std::make_shared<const PageEndpoint>(url.text(), std::move(client));
}

// One minute plus a second for each full 32,768 bytes: 1 MiB gets 60 + 32 = 92 seconds. An unknown
// size is given the time of the largest one allowed.
std::chrono::seconds download_deadline(std::optional<std::uint64_t> size, std::uint64_t limit) {
    const std::uint64_t n = size.value_or(limit);
    return std::chrono::seconds(60 + static_cast<std::int64_t>(n / 32768));
}

CoreError save_download_error(std::string_view io_text) {
    return CoreError::detail("no se pudo guardar la descarga: " + std::string(io_text));
}

// Writes a 2xx answer to path and hashes it on the way, holding it to the limit three times: by
// listed size, by declared length and by bytes received. The file is complete only when a
// PageDownload comes back. The digest is returned, not compared here.
Result<PageDownload, CoreError> download_page_file(const PageFile& file, const std::filesystem::path& path,
                                                   std::uint64_t limit, const StopCheck* stop) {
    const CoreError too_large = CoreError::detail("la descarga de la página es demasiado grande");
    if (file.size && *file.size > limit) return fail(too_large);
    HttpClient client = TRY(make_page_client());
    struct Sink {
        int fd = -1;
        ~Sink() {
            if (fd >= 0) ::close(fd);
        }
    } sink;
    crypto::Sha256 hash;
    std::uint64_t total = 0;
    std::optional<CoreError> failure;
    PageTransfer transfer;
    transfer.url = file.url;
    transfer.stop = stop;
    transfer.limit = download_deadline(file.size, limit);
    transfer.on_head = [&](long status, std::optional<std::uint64_t> length) {
        if (status < 200 || status > 299) {
            failure = page_status_error(status);
            return false;
        }
        if (length && *length > limit) {
            failure = too_large;
            return false;
        }
        // Opened only once the status and length have passed, so an error page does not truncate a
        // file already at path.
        sink.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (sink.fd < 0) {
            failure = save_download_error(std::strerror(errno));
            return false;
        }
        return true;
    };
    transfer.on_chunk = [&](std::string_view chunk) {
        total += chunk.size();
        // Counted before writing, so a chunk that crosses the limit is not written. This also
        // covers an answer that declared no length.
        if (total > limit) {
            failure = too_large;
            return false;
        }
        hash.update(chunk);
        std::size_t done = 0;
        while (done < chunk.size()) {
            const ssize_t wrote = ::write(sink.fd, chunk.data() + done, chunk.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                failure = save_download_error(wrote < 0 ? std::strerror(errno) : "nothing was written");
                return false;
            }
            done += static_cast<std::size_t>(wrote);
        }
        return true;
    };
    auto status = page_transfer(client, transfer);
    // The callbacks' own reason goes first, since page_transfer knows only that the answer was
    // refused.
    if (failure) return fail(std::move(*failure));
    if (!status) {
        // Running out of time on an open connection means a slow download. Without a connection a
        // timeout falls through to page_error_text, which reports no answer in time.
        if (status.error().code == CURLE_OPERATION_TIMEDOUT && status.error().kind != TransferFailure::Kind::Refused &&
            status.error().connected)
            return fail(CoreError::detail("la descarga de la página va demasiado lenta"));
        if (status.error().kind == TransferFailure::Kind::Stopped)
            return fail(CoreError::detail("la descarga de la página va demasiado lenta"));
        return fail(page_error_text(status.error()));
    }
    if (sink.fd < 0) {
        // An empty answer with no head callback cannot happen; a refused
        // redirect reaches on_head, so this is a bodiless non-2xx.
        return fail(CoreError::detail("la página de descargas no respondió bien"));
    }
    // Some write errors surface only when the data is forced to disk, so success waits for this.
    if (::fsync(sink.fd) != 0) return fail(save_download_error(std::strerror(errno)));
    PageDownload done;
    done.sha256 = hash.finalize();
    done.bytes = total;
    return done;
}

}  // namespace tolvenar::util
