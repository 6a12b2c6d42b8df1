/*
 * Blocking HTTP access to the record directory. A DirectoryClient holds a checked base address;
 * publishing PUTs a packet without its key, and a lookup GETs the body and puts the key back in
 * front before parsing. Both go through perform(), which turns transport trouble into a text and
 * leaves the HTTP status for its callers to judge. The process-wide base address sits behind a
 * mutex and is read when a client is made without an address of its own.
 */
#include "records/directory_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "encoding/zbase32.h"
#include "util/http_client.h"

#ifndef TOLVENAR_DIRECTORY_URL
#error "TOLVENAR_DIRECTORY_URL is set by the build"
#endif

namespace tolvenar::records {

const char* const DIRECTORY_BASE_URL = TOLVENAR_DIRECTORY_URL;

namespace {
std::mutex base_url_mutex;
// Hands out a reference, so callers hold base_url_mutex for as long as they use it. The getter
// returns a copy for that reason.
std::string& base_url_cell() {
    static std::string base = DIRECTORY_BASE_URL;
    return base;
}
}  // namespace

std::string directory_base_url() {
    std::lock_guard lock(base_url_mutex);
    return base_url_cell();
}

// Reaches only clients made afterwards: a DirectoryClient keeps its own copy of the address.
void set_directory_base_url(std::string base_url) {
    std::lock_guard lock(base_url_mutex);
    base_url_cell() = std::move(base_url);
}

namespace {

// The longest reply body accepted: the packet header without the 32 key bytes, which travel in the
// address, plus the largest DNS message.
constexpr std::size_t MAX_RECORD_BODY =
    p2p::records::SIGNED_PACKET_HEADER_BYTES - 32 + p2p::records::MAX_DNS_MESSAGE_BYTES;
constexpr std::string_view PUBLISH_FAILED = "no se pudo publicar el código: ";

struct Body {
    std::vector<std::uint8_t> bytes;
    bool too_large = false;
};

// libcurl may deliver one body in several calls. The size is checked before the append, so the
// buffer stays within MAX_RECORD_BODY; returning less than was offered makes libcurl fail the
// transfer, and the flag tells perform() the reason.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t n = size * count;
    if (body->bytes.size() + n > MAX_RECORD_BODY) {
        body->too_large = true;
        return 0;  // aborts the transfer
    }
    body->bytes.insert(body->bytes.end(), data, data + n);
    return n;
}

struct Reply {
    long status = 0;
    Body body;
};

// One request on a fresh handle, so that concurrent requests never share one.
Result<Reply, std::string> perform(const std::string& url, const std::vector<std::uint8_t>* upload,
                                   std::chrono::milliseconds limit) {
    auto client = util::make_page_client();
    if (!client) return fail(std::string(client.error().detail_text()));
    CURL* h = client->handle();
    Reply reply;
    struct curl_slist* headers = nullptr;
    const auto cleanup = [&] { curl_slist_free_all(headers); };
    // libcurl takes a CURLOPT_TIMEOUT_MS of 0 as no time limit, so a limit of 0 or less becomes 1
    // ms.
    const long limit_ms = std::max<long>(1, static_cast<long>(limit.count()));
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limit_ms);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    // The transfer writes straight into reply, which therefore has to stay in place until
    // curl_easy_perform returns.
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
    if (upload != nullptr) {
        headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
        // Bodies above 1 KiB would otherwise wait for "100 Continue".
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        // CURLOPT_POSTFIELDS alone would send a POST; this changes the method word and keeps the
        // body.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
        // libcurl keeps this pointer and does not copy the bytes, so the upload must outlive the
        // transfer, as must the header list.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, upload->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(upload->size()));
    }
    const CURLcode code = curl_easy_perform(h);
    cleanup();
    // Tested before the curl code, because an oversized body also ends in a write error whose
    // general text would hide the cause.
    if (reply.body.too_large) return fail(std::string("response body too large"));
    if (code != CURLE_OK) return fail(std::string(curl_easy_strerror(code)));
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

bool success(long status) { return status >= 200 && status <= 299; }

}  // namespace

Result<DirectoryClient, std::string> DirectoryClient::make(std::string_view base_url) {
    auto url = util::Url::parse(base_url);
    if (!url) return fail(url.release_error());
    if (!util::url_allowed(*url)) return fail(std::string("the directory address must be https, or http on loopback"));
    // Trailing slashes are dropped so that record_address can add exactly one.
    std::string text = url->text();
    while (!text.empty() && text.back() == '/') text.pop_back();
    return DirectoryClient(std::move(text));
}

// The 32 key bytes are 256 bits; at 5 bits a character they need 52 characters.
std::string DirectoryClient::record_address(const crypto::Ed25519PublicKey& key) const {
    return m_base + "/" + encoding::zbase32_encode(key);
}

// The address is checked before the endpoint: an unusable address goes to fatal(), while a closed
// endpoint is an ordinary error for the caller.
Result<DirectoryClient, CoreError> directory_client(const PublishingEndpoint& endpoint, std::string_view base_url) {
    auto client = DirectoryClient::make(base_url);
    if (!client) fatal("dirección del directorio válida");
    if (auto closed = endpoint.closed_text()) return fail(CoreError::network_start(*closed));
    return client.release_value();
}

Result<DirectoryClient, CoreError> directory_client(const PublishingEndpoint& endpoint) {
    return directory_client(endpoint, directory_base_url());
}

Result<void, CoreError> put_code_record(const DirectoryClient& client, const p2p::records::SignedPacket& packet,
                                        std::chrono::milliseconds limit) {
    // The transfer form leaves out the key: the address carries it.
    const std::vector<std::uint8_t> body(packet.bytes().begin() + 32, packet.bytes().end());
    auto reply = perform(client.record_address(packet.public_key()), &body, limit);
    if (!reply) return fail(CoreError::protocol(std::string(PUBLISH_FAILED) + reply.error()));
    if (!success(reply->status))
        return fail(CoreError::protocol(std::string(PUBLISH_FAILED) + "HTTP status " + std::to_string(reply->status)));
    return {};
}

Result<p2p::records::SignedPacket, LookupMiss> fetch_record_packet(
    const DirectoryClient& client, const crypto::Ed25519PublicKey& key,
    std::chrono::milliseconds limit) {
    auto reply = perform(client.record_address(key), nullptr, limit);
    if (!reply) return fail(LookupMiss::Absent);
    // These two statuses are temporary refusals, so the caller learns that asking again may help.
    // Other statuses outside 200 to 299, such as 404 or 500, count as Absent.
    if (reply->status == 429 || reply->status == 503) return fail(LookupMiss::Busy);
    if (!success(reply->status)) return fail(LookupMiss::Absent);
    // Parsing needs the full form, and using the requested key here ties the packet to the key
    // that was asked for.
    std::vector<std::uint8_t> bytes(key.begin(), key.end());
    bytes.insert(bytes.end(), reply->body.bytes.begin(), reply->body.bytes.end());
    auto packet = p2p::records::SignedPacket::parse(bytes);
    if (!packet) return fail(LookupMiss::Absent);
    return packet.release_value();
}

// Folds Absent and Busy into NoRoom; a caller that wants to retry on Busy uses
// fetch_record_packet.
Result<p2p::records::SignedPacket, CoreError> lookup_code_record(
    const DirectoryClient& client, const crypto::Ed25519PublicKey& key,
    std::chrono::milliseconds limit) {
    auto packet = fetch_record_packet(client, key, limit);
    if (!packet) return fail(CoreError(CoreError::Kind::NoRoom));
    return packet.release_value();
}

}  // namespace tolvenar::records
