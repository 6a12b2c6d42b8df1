/*
 * Prepares the TLS side of a connection in which endpoints are known by raw Ed25519 keys instead
 * of certificates. TlsIdentity::make turns a 32-byte seed into GnuTLS credentials and a priority
 * setting, and frees both on destruction. For the application protocol, the client puts its list
 * on the session, while the server parses the raw ClientHello, picks one name and installs just
 * that one. The peer's key can be read from the session once the peer has presented it.
 */
#include "quic/tls.h"

#include <gnutls/abstract.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace tolvenar::p2p::detail {

// Clears each category and adds back only what the policy lists, in its order, which GnuTLS takes
// as preference. Suites Aes128GcmSha256 and Chacha20Poly1305Sha256 give
// ":+AES-128-GCM:+CHACHA20-POLY1305". An empty list leaves its category with nothing enabled.
std::string priority_text(const TlsPolicy& policy) {
    std::string text = "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL";
    for (CipherSuite suite : policy.suites) {
        switch (suite) {
        case CipherSuite::Aes256GcmSha384: text += ":+AES-256-GCM"; break;
        case CipherSuite::Aes128GcmSha256: text += ":+AES-128-GCM"; break;
        case CipherSuite::Chacha20Poly1305Sha256: text += ":+CHACHA20-POLY1305"; break;
        }
    }
    text += ":-GROUP-ALL";
    for (KeyExchangeGroup group : policy.groups) {
        switch (group) {
        case KeyExchangeGroup::X25519: text += ":+GROUP-X25519"; break;
        case KeyExchangeGroup::Secp256r1: text += ":+GROUP-SECP256R1"; break;
        case KeyExchangeGroup::Secp384r1: text += ":+GROUP-SECP384R1"; break;
        }
    }
    // Fixed whatever the policy says: Ed25519 signatures and raw public keys only, matching the
    // key that make() loads. Compatibility mode is off because QUIC does not use it.
    text += ":-SIGN-ALL:+SIGN-EDDSA-ED25519:%DISABLE_TLS13_COMPAT_MODE:-CTYPE-ALL:+CTYPE-RAWPK";
    return text;
}

Result<std::unique_ptr<TlsIdentity>, Error> TlsIdentity::make(const SecretArray<32>& seed, const TlsPolicy& policy) {
    // A positive result means the library was already started, so only a negative one is a
    // failure.
    if (sodium_init() < 0) return fail(Error{"libsodium could not start"});
    std::unique_ptr<TlsIdentity> identity(new TlsIdentity());
    SecretArray<crypto_sign_SECRETKEYBYTES> expanded;
    // Only the public half is needed from this; GnuTLS gets the seed itself as the private value
    // below.
    crypto_sign_seed_keypair(identity->m_public.data(), expanded.data(), seed.data());

    gnutls_privkey_t priv = nullptr;
    gnutls_pubkey_t pub = nullptr;
    // Captures the handles by reference, so setting one to null after handing it over takes it out
    // of the cleanup.
    auto cleanup = [&] {
        if (pub) gnutls_pubkey_deinit(pub);
        if (priv) gnutls_privkey_deinit(priv);
    };
    gnutls_datum_t x{identity->m_public.data(), 32};
    gnutls_datum_t k{const_cast<std::uint8_t*>(seed.data()), 32};
    int rv = gnutls_privkey_init(&priv);
    // Each step runs only if those before it returned 0, so the first error code survives to the
    // message. An Ed25519 key has no y coordinate, hence the nullptr.
    if (rv == 0) rv = gnutls_privkey_import_ecc_raw(priv, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k);
    if (rv == 0) rv = gnutls_pubkey_init(&pub);
    if (rv == 0) rv = gnutls_pubkey_import_privkey(pub, priv, 0, 0);
    if (rv != 0) {
        cleanup();
        return fail(Error{std::string("could not load the endpoint key: ") + gnutls_strerror(rv)});
    }
    auto pcert = std::make_unique<gnutls_pcert_st>();
    rv = gnutls_pcert_import_rawpk(pcert.get(), pub, 0);
    if (rv != 0) {
        cleanup();
        return fail(Error{std::string("could not load the endpoint key: ") + gnutls_strerror(rv)});
    }
    // Without this, a later cleanup() would free the public key a second time after the pcert's
    // own release.
    pub = nullptr;  // the pcert owns it now
    rv = gnutls_certificate_allocate_credentials(&identity->m_credentials);
    if (rv == 0) {
        // The credentials take the pcert array's contents and the key.
        rv = gnutls_certificate_set_key(identity->m_credentials, nullptr, 0, pcert.get(), 1, priv);
    }
    if (rv != 0) {
        gnutls_pcert_deinit(pcert.get());
        cleanup();
        return fail(Error{std::string("could not load the endpoint key: ") + gnutls_strerror(rv)});
    }
    // GnuTLS copied the pcert's fields; their contents are freed with the
    // credentials, the struct itself goes with the unique_ptr.
    priv = nullptr;
    const std::string text = priority_text(policy);
    const char* err_pos = nullptr;
    rv = gnutls_priority_init2(&identity->m_priority, text.c_str(), &err_pos, 0);
    // Needs no cleanup: dropping the half-built identity runs its destructor, which frees the
    // credentials and the key in them.
    if (rv != 0) return fail(Error{std::string("bad TLS settings: ") + gnutls_strerror(rv)});
    return identity;
}

// Either member may still be null, as make() can fail before setting it.
TlsIdentity::~TlsIdentity() {
    if (m_priority) gnutls_priority_deinit(m_priority);
    if (m_credentials) gnutls_certificate_free_credentials(m_credentials);
}

bool valid_alpn(std::string_view alpn) { return !alpn.empty() && alpn.size() <= MAX_ALPN_LENGTH; }

namespace {

constexpr unsigned ALPN_EXTENSION = 16;

// What the extension callback gathers. The seen flag catches a second ALPN extension, and
// malformed records a bad one apart from the parser's own return code.
struct AlpnScan {
    bool seen = false;
    bool malformed = false;
    std::vector<std::string> offered;
};

// The data is a two-byte total, then names with one length byte each. For 00 03 02 68 33 the size
// is 5 and the total 3, which is 5 - 2; the name "h3" follows its length, and the position moves
// from 2 to 5, the end.
int scan_extension(void* ctx, unsigned tls_id, const unsigned char* data, unsigned size) {
    auto& scan = *static_cast<AlpnScan*>(ctx);
    if (tls_id != ALPN_EXTENSION) return 0;
    if (scan.seen) {
        scan.malformed = true;  // a repeated extension
        return GNUTLS_E_UNEXPECTED_PACKET_LENGTH;
    }
    scan.seen = true;
    // The size is tested first, so the two length bytes are read only if they exist.
    if (size < 2 || static_cast<unsigned>((data[0] << 8) | data[1]) != size - 2) {
        scan.malformed = true;
        return GNUTLS_E_UNEXPECTED_PACKET_LENGTH;
    }
    for (unsigned at = 2; at < size;) {
        const unsigned length = data[at];
        // Refuses empty names and names that run past the end: at position 2 of 5 bytes, a length
        // of 9 would reach 12.
        if (length == 0 || at + 1 + length > size) {
            scan.malformed = true;
            return GNUTLS_E_UNEXPECTED_PACKET_LENGTH;
        }
        scan.offered.emplace_back(reinterpret_cast<const char*>(data + at + 1), length);
        at += 1 + length;
    }
    return 0;
}

}  // namespace

// Nullopt means the hello could not be parsed; an empty list means it carried no ALPN extension.
// Callers need the difference to choose the right error.
std::optional<std::vector<std::string>> offered_alpns(std::span<const std::uint8_t> client_hello) {
    AlpnScan scan;
    const gnutls_datum_t hello{const_cast<unsigned char*>(client_hello.data()),
                               static_cast<unsigned>(client_hello.size())};
    const int rv = gnutls_ext_raw_parse(&scan, scan_extension, &hello, GNUTLS_EXT_RAW_FLAG_TLS_CLIENT_HELLO);
    if (rv < 0 || scan.malformed) return std::nullopt;
    return std::move(scan.offered);
}

// The list that has precedence is walked in order, and its first name also found in the other
// wins. With ours "a", "b" and offered "b", "a", server precedence picks "a", otherwise "b". Names
// that fail valid_alpn are passed over, even if both sides have them.
std::optional<std::string> choose_alpn(const std::vector<std::string>& ours, const std::vector<std::string>& offered,
                                       AlpnPrecedence precedence) {
    const auto& first = precedence == AlpnPrecedence::Server ? ours : offered;
    const auto& second = precedence == AlpnPrecedence::Server ? offered : ours;
    for (const auto& candidate : first) {
        if (!valid_alpn(candidate)) continue;
        if (std::find(second.begin(), second.end(), candidate) != second.end()) return candidate;
    }
    return std::nullopt;
}

// Returns 0 or a negative GnuTLS code, keeping a broken hello apart from one with no protocol in
// common. It must run before GnuTLS handles the ALPN extension of this hello.
int install_server_alpn(gnutls_session_t session, std::span<const std::uint8_t> client_hello,
                        const std::vector<std::string>& ours, AlpnPrecedence precedence) {
    const auto offered = offered_alpns(client_hello);
    if (!offered) return GNUTLS_E_UNEXPECTED_PACKET_LENGTH;
    const auto chosen = choose_alpn(ours, *offered, precedence);
    if (!chosen) return GNUTLS_E_NO_APPLICATION_PROTOCOL;
    // With only the choice set, GnuTLS finds it in the offer and answers it.
    const gnutls_datum_t datum{reinterpret_cast<unsigned char*>(const_cast<char*>(chosen->data())),
                               static_cast<unsigned>(chosen->size())};
    const int rv = gnutls_alpn_set_protocols(session, &datum, 1, GNUTLS_ALPN_MANDATORY);
    return rv < 0 ? rv : 0;
}

// Checks the whole offer before touching the session, so a refused one leaves it unchanged. The
// datums only point into the strings of offer, which must stay put during the call.
bool set_client_alpns(gnutls_session_t session, const std::vector<std::string>& offer) {
    if (offer.empty() || offer.size() > ALPNS_PER_HELLO) return false;
    std::vector<gnutls_datum_t> datums;
    for (const auto& alpn : offer) {
        if (!valid_alpn(alpn)) return false;
        datums.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                          static_cast<unsigned>(alpn.size())});
    }
    // Mandatory: GnuTLS then refuses an answer that is not one of the offer.
    return gnutls_alpn_set_protocols(session, datums.data(), static_cast<unsigned>(datums.size()),
                                     GNUTLS_ALPN_MANDATORY) == 0;
}

// Gives a value only for a raw Ed25519 key of 32 bytes; a missing key, another type or a failed
// import all yield nullopt.
std::optional<EndpointId> peer_key(gnutls_session_t session) {
    if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_RAWPK) return std::nullopt;
    unsigned count = 0;
    const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
    if (!certs || count == 0) return std::nullopt;
    gnutls_pubkey_t pub = nullptr;
    if (gnutls_pubkey_init(&pub) != 0) return std::nullopt;
    std::optional<EndpointId> result;
    if (gnutls_pubkey_import(pub, &certs[0], GNUTLS_X509_FMT_DER) == 0 &&
        gnutls_pubkey_get_pk_algorithm(pub, nullptr) == GNUTLS_PK_EDDSA_ED25519) {
        gnutls_ecc_curve_t curve{};
        gnutls_datum_t x{}, y{};
        // The flag asks for the coordinate without an added leading zero, which would break the
        // exact size check below.
        if (gnutls_pubkey_export_ecc_raw2(pub, &curve, &x, &y, GNUTLS_EXPORT_FLAG_NO_LZ) == 0) {
            if (curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32) {
                EndpointId key;
                std::memcpy(key.data(), x.data, 32);
                result = key;
            }
            // The export allocates both buffers, so they are freed even when the curve or size did
            // not match.
            gnutls_free(x.data);
            gnutls_free(y.data);
        }
    }
    gnutls_pubkey_deinit(pub);
    return result;
}

}  // namespace tolvenar::p2p::detail
