// TLS 1.3 for the endpoint: an Ed25519 raw public key (RFC 7250) as each
// side's credential, and the check of the peer's key after the handshake.
#pragma once

#include <gnutls/gnutls.h>

#include <optional>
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

// The peer's Ed25519 key from a session's certificate, if it sent one.
std::optional<EndpointId> peer_key(gnutls_session_t session);

}  // namespace tolvenar::p2p::detail
