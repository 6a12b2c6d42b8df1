// TLS 1.3 for the endpoint: an Ed25519 raw public key (RFC 7250) as each
// side's credential, and the check of the peer's key after the handshake.
#pragma once

#include <gnutls/gnutls.h>

#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "quic/types.h"
#include "result/result.h"
#include "secret/secure_bytes.h"

namespace tolvenar::p2p::detail {

struct TlsPolicy {
    std::vector<CipherSuite> suites{CipherSuite::Aes256GcmSha384, CipherSuite::Aes128GcmSha256,
                                    CipherSuite::Chacha20Poly1305Sha256};
    std::vector<KeyExchangeGroup> groups{KeyExchangeGroup::X25519, KeyExchangeGroup::Secp256r1,
                                         KeyExchangeGroup::Secp384r1};
};

// The GnuTLS priority text for a policy.
std::string priority_text(const TlsPolicy& policy);

// One endpoint's key as GnuTLS credentials, shared by its sessions.
class TlsIdentity {
public:
    static Result<std::unique_ptr<TlsIdentity>, Error> make(const SecretArray<32>& seed, const TlsPolicy& policy);
    ~TlsIdentity();
    TlsIdentity(const TlsIdentity&) = delete;
    TlsIdentity& operator=(const TlsIdentity&) = delete;

    const EndpointId& public_key() const { return m_public; }
    gnutls_certificate_credentials_t credentials() const { return m_credentials; }
    gnutls_priority_t priority() const { return m_priority; }

private:
    TlsIdentity() = default;
    EndpointId m_public{};
    gnutls_certificate_credentials_t m_credentials = nullptr;
    gnutls_priority_t m_priority = nullptr;
};

// GnuTLS keeps at most 8 protocol identifiers of at most 31 bytes per
// session and its ALPN extension cannot be replaced, so the endpoint chooses
// by itself: the server reads the whole offer from the ClientHello and hands
// GnuTLS only its choice; a client offers at most ALPNS_PER_HELLO at a time.
inline constexpr std::size_t ALPNS_PER_HELLO = 8;
inline constexpr std::size_t MAX_ALPN_LENGTH = 31;

bool valid_alpn(std::string_view alpn);

// The identifiers a ClientHello offers (its body, as a handshake hook sees
// it); an empty list when it carries none; no value when it is malformed.
std::optional<std::vector<std::string>> offered_alpns(std::span<const std::uint8_t> client_hello);

// The identifier to agree on, if the two lists share one.
std::optional<std::string> choose_alpn(const std::vector<std::string>& ours, const std::vector<std::string>& offered,
                                       AlpnPrecedence precedence);

// Installs the server's choice on a session: called from its ClientHello
// hook; returns a GnuTLS error (no_application_protocol) when nothing fits.
int install_server_alpn(gnutls_session_t session, std::span<const std::uint8_t> client_hello,
                        const std::vector<std::string>& ours, AlpnPrecedence precedence);

// Sets a client's offer, at most ALPNS_PER_HELLO identifiers.
bool set_client_alpns(gnutls_session_t session, const std::vector<std::string>& offer);

// The peer's Ed25519 key from a session's certificate, if it sent one.
std::optional<EndpointId> peer_key(gnutls_session_t session);

}  // namespace tolvenar::p2p::detail
