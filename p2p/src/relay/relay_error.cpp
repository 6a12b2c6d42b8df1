/*
 * Turns a relay error into one line of text: a fixed phrase for its kind, followed by the detail
 * when there is one.
 */
#include "relay/relay_error.h"

namespace tolvenar::p2p::relay {

namespace {

const char* kind_text(RelayError::Kind kind) {
    using Kind = RelayError::Kind;
    // There is no default case, so compilers can warn when a new kind lacks its phrase. The return
    // after the switch covers values outside the enum.
    switch (kind) {
        case Kind::BadAddress: return "bad relay address";
        case Kind::CryptoUnavailable: return "the crypto library did not start";
        case Kind::Unreachable: return "relay unreachable";
        case Kind::TlsSetUp: return "could not set up TLS";
        case Kind::TlsCredentials: return "TLS certificate or key";
        case Kind::TlsHandshake: return "TLS handshake failed";
        case Kind::NotARelay: return "unexpected greeting";
        case Kind::ConnectionLost: return "connection lost";
        case Kind::ProofRefused: return "the relay refused this endpoint";
        case Kind::NoAnswer: return "no answer in time";
        case Kind::TurnedAway: return "the relay turned this connection away";
    }
    return "relay error";
}

}  // namespace

std::string to_text(const RelayError& error) {
    std::string text = kind_text(error.kind);
    // Unreachable with detail "host: refused" reads "relay unreachable: host: refused"; without a
    // detail the colon is left out too.
    if (!error.detail.empty()) {
        text += ": ";
        text += error.detail;
    }
    return text;
}

}  // namespace tolvenar::p2p::relay
