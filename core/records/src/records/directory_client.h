// The record directory over HTTP: PUT and GET of signed packets at the base
// address, "/" and the 52-character z-base-32 text of the record's key.
// The requests block (libcurl); run them on the blocking pool.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/ed25519.h"
#include "errors/core_error.h"
#include "records/publishing_endpoint.h"
#include "records/signed_packet.h"
#include "result/result.h"

namespace tolvenar::records {

// The built-in directory address (a build option).
extern const char* const DIRECTORY_BASE_URL;

// The directory this process uses: the built-in address unless test tooling
// pointed the process at a local directory.
std::string directory_base_url();
void set_directory_base_url(std::string base_url);

inline constexpr std::chrono::milliseconds DIRECTORY_REQUEST_LIMIT{15'000};

class DirectoryClient {
public:
    // An "https" address, or "http" on a loopback host; fails with the
    // parser's text or a refusal.
    static Result<DirectoryClient, std::string> make(std::string_view base_url);

    // The base address without a trailing "/".
    const std::string& base_url() const { return m_base; }
    std::string record_address(const crypto::Ed25519PublicKey& key) const;

private:
    explicit DirectoryClient(std::string base) : m_base(std::move(base)) {}
    std::string m_base;
};

// A client for the built-in address, or NetworkStart with the endpoint's
// closing text when the endpoint has closed.
Result<DirectoryClient, CoreError> directory_client(const PublishingEndpoint& endpoint);
// The same for a given base address (tests, local servers).
Result<DirectoryClient, CoreError> directory_client(const PublishingEndpoint& endpoint, std::string_view base_url);

// Fails with Protocol "no se pudo publicar el código: " and the HTTP layer's text.
Result<void, CoreError> put_code_record(const DirectoryClient& client, const p2p::records::SignedPacket& packet,
                                        std::chrono::milliseconds limit = DIRECTORY_REQUEST_LIMIT);

// The verified packet stored under the key; every failure is NoRoom.
Result<p2p::records::SignedPacket, CoreError> lookup_code_record(
    const DirectoryClient& client, const crypto::Ed25519PublicKey& key,
    std::chrono::milliseconds limit = DIRECTORY_REQUEST_LIMIT);

// Why a lookup found nothing: no such record (or none that reads, or no
// answer), or a directory that turned the request away for now (too many
// requests from this address, or busy), which may be asked again shortly.
enum class LookupMiss : std::uint8_t { Absent, Busy };
Result<p2p::records::SignedPacket, LookupMiss> fetch_record_packet(
    const DirectoryClient& client, const crypto::Ed25519PublicKey& key,
    std::chrono::milliseconds limit = DIRECTORY_REQUEST_LIMIT);

}  // namespace tolvenar::records
