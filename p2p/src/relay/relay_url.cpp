/*
 * Splits a relay URL into scheme, host and port, and returns a target to dial or a BadAddress
 * error with the reason. It works from left to right on views into the caller's text, dropping any
 * path, query or fragment. The loopback rule for plain http comes last, because it needs the
 * finished host in lower case.
 */
#include "relay/relay_url.h"

#include <asio/ip/address.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tolvenar::p2p::relay {

namespace {

// The cast matters: isalnum is undefined for a negative char.
bool host_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

// Looks at the text alone and resolves no name, so the only name that passes is localhost, in
// lower case.
bool loopback_host(const std::string& host) {
    if (host == "localhost") return true;
    std::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    return !ec && address.is_loopback();
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

Failure<RelayError> bad(const char* why) { return fail(RelayError{RelayError::Kind::BadAddress, why}); }

}  // namespace

Result<RelayTarget, RelayError> dialable_relay(std::string_view url) {
    if (url.size() > MAX_RELAY_URL) return bad("too long");
    RelayTarget target;
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return bad("no scheme");
    const std::string scheme = lower(url.substr(0, scheme_end));
    if (scheme == "https") {
        target.tls = true;
        target.port = 443;
    } else if (scheme == "http") {
        target.tls = false;
        target.port = 80;
    } else {
        return bad("scheme not allowed");
    }
    std::string_view rest = url.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.find('@') != std::string_view::npos) return bad("credentials in it");
    std::string_view host_part = rest;
    std::string_view port_part;
    bool has_port = false;
    // An IPv6 address has colons of its own, so brackets are handled before looking for a port:
    // [::1]:3340 gives ::1 and 3340.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return bad("bad host");
        host_part = rest.substr(1, close - 1);
        const auto after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return bad("bad host");
            port_part = after.substr(1);
            has_port = true;
        }
        std::error_code ec;
        (void)asio::ip::make_address_v6(std::string(host_part), ec);
        if (ec) return bad("bad host");
    } else {
        const auto colon = rest.rfind(':');
        if (colon != std::string_view::npos) {
            host_part = rest.substr(0, colon);
            port_part = rest.substr(colon + 1);
            has_port = true;
        }
        // all_of is true for an empty range, so emptiness is tested apart. A bare ::1 splits at
        // its last colon and fails on the one left in the host.
        if (host_part.empty() || !std::all_of(host_part.begin(), host_part.end(), host_char)) {
            return bad("bad host");
        }
    }
    if (host_part.empty()) return bad("bad host");
    // has_port tells `host:` from `host`: the first fails here on its empty port, the second keeps
    // the scheme's default.
    if (has_port) {
        unsigned port = 0;
        const auto [end, ec] = std::from_chars(port_part.data(), port_part.data() + port_part.size(), port);
        // The end check refuses trailing text such as 80x; 70000 parses, then fails on range.
        if (ec != std::errc() || end != port_part.data() + port_part.size() || port == 0 || port > 65535) {
            return bad("bad port");
        }
        target.port = static_cast<std::uint16_t>(port);
    }
    target.host = lower(host_part);
    if (!target.tls && !loopback_host(target.host)) {
        return bad("plain http is allowed for loopback relays only");
    }
    return target;
}

}  // namespace tolvenar::p2p::relay
