// Why a relay address, a relay connection or its TLS layer failed: one kind
// per cause a caller may tell apart, with the detail for logs.
#pragma once

#include <cstdint>
#include <string>

namespace tolvenar::p2p::relay {

struct RelayError {
    enum class Kind : std::uint8_t {
        BadAddress,         // "bad relay address: {detail}", a URL that is not dialled
        CryptoUnavailable,  // "the crypto library did not start"
        Unreachable,        // "relay unreachable: {detail}", host and the system's reason
        TlsSetUp,           // "could not set up TLS"
        TlsCredentials,     // "TLS certificate or key: {detail}", the files and GnuTLS's reason
        TlsHandshake,       // "TLS handshake failed: {detail}", GnuTLS's reason or the lost connection
        NotARelay,          // "unexpected greeting", the other side speaks something else
        ConnectionLost,     // "connection lost", the relay went away during the greeting
        ProofRefused,       // "the relay refused this endpoint"
        NoAnswer,           // "no answer in time", the greeting did not finish within its bound
        TurnedAway,         // "the relay turned this connection away", closed before its first word
    };
    Kind kind = Kind::ConnectionLost;
    std::string detail;

    bool operator==(const RelayError&) const = default;
};

// The readable text of an error, for logs and error details.
std::string to_text(const RelayError& error);

}  // namespace tolvenar::p2p::relay
