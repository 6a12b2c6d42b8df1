/*
 * Builds the endpoint a room runs on and converts addresses between the p2p library's form and the
 * invite's. make_endpoint puts the identifiers, TLS lists, incoming gate and key on a builder, has
 * relay_options add the relay mode and transport limits, and then binds it. A refused setting or
 * failed bind comes back as a network start error, not as an exception thrown here. The address
 * functions are independent of that path and keep no state.
 */
#include "net/endpoint.h"

#include <asio/this_coro.hpp>

#include <algorithm>
#include <vector>

#include "relay/public_relays.h"

namespace tolvenar::net {

namespace {

CoreError start_failure(std::string detail) { return CoreError::network_start(std::move(detail)); }

// The keep-alive interval is computed from the idle time-out, so a changed time-out moves both.
p2p::TransportSettings room_transport(std::chrono::milliseconds idle_timeout) {
    p2p::TransportSettings t;
    t.max_idle_timeout = idle_timeout;
    t.keep_alive_interval = keep_alive_for(idle_timeout);
    t.max_concurrent_bidi_streams = 1;
    t.max_concurrent_uni_streams = 1;
    t.datagram_receive_buffer = 524'288;
    t.send_window = 1'048'576;
    t.datagram_send_buffer = 262'144;
    return t;
}

// Compares with fixed characters, unlike std::isspace, which depends on the locale and must not be
// given a negative char.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Trims only the ends, so a setting of nothing but spaces means the public relays. The address is
// not checked here; a malformed one fails later, in relay_options.
RelayChoice relay_choice_from_setting(std::string_view relay_url) {
    while (!relay_url.empty() && is_space(relay_url.front())) relay_url.remove_prefix(1);
    while (!relay_url.empty() && is_space(relay_url.back())) relay_url.remove_suffix(1);
    if (relay_url.empty()) return PublicRelays{};
    return CustomRelay{std::string(relay_url)};
}

// Takes the builder by value and returns it configured. On failure it is not handed back, so a
// caller has to start again with a new one.
Result<p2p::EndpointBuilder, CoreError> relay_options(p2p::EndpointBuilder builder, const RelaySettings& settings) {
    if (settings.idle_timeout <= std::chrono::milliseconds(0))
        return fail(start_failure("the idle time-out must be positive"));
    const auto transport = room_transport(settings.idle_timeout);
    p2p::RelayMode mode;
    if (std::holds_alternative<PublicRelays>(settings.relay)) {
        mode.kind = p2p::RelayModeKind::Default;
    } else if (const auto* custom = std::get_if<CustomRelay>(&settings.relay)) {
        auto parsed = invite::parse_relay_url(custom->url);
        if (!parsed) return fail(start_failure("invalid relay address: " + parsed.error()));
        mode.kind = p2p::RelayModeKind::Custom;
        mode.url = parsed->url;
    } else {
        mode.kind = p2p::RelayModeKind::Disabled;
    }
    // Both facts are worked out before mode is moved into the builder, as it must not be read
    // after that.
    const bool relays_disabled = mode.kind == p2p::RelayModeKind::Disabled;
    // The default mode counts as having a relay only while the list of public relays is not empty.
    const bool no_public_relay = mode.kind == p2p::RelayModeKind::Default && p2p::relay::public_relays().empty();
    builder.set_relay_mode(std::move(mode));
    builder.set_transport(transport);
    if (settings.hide_ip) {
        // Hiding the IP removes the direct transports, so without a relay the endpoint would have
        // no path left. Failing here reports that instead of binding an endpoint nobody can reach.
        if (relays_disabled || no_public_relay) return fail(start_failure("hiding your IP requires a relay"));
        builder.clear_ip_transports();
    }
    return builder;
}

// Names the suites and groups outright, so they do not depend on the library's defaults.
void set_tls_lists(p2p::EndpointBuilder& builder) {
    builder.set_cipher_suites({p2p::CipherSuite::Aes256GcmSha384, p2p::CipherSuite::Aes128GcmSha256,
                               p2p::CipherSuite::Chacha20Poly1305Sha256});
    builder.set_key_exchange_groups(
        {p2p::KeyExchangeGroup::X25519, p2p::KeyExchangeGroup::Secp256r1, p2p::KeyExchangeGroup::Secp384r1});
}

// The arguments are taken by value because the coroutine keeps using them after it suspends, when
// a caller's own objects could be gone.
asio::awaitable<Result<NetEndpoint, CoreError>> make_endpoint(std::optional<SecretArray<32>> secret_key,
                                                              RelaySettings settings) {
    p2p::EndpointBuilder builder;
    builder.set_alpns(std::vector<std::string>(ROOM_ALPNS.begin(), ROOM_ALPNS.end()));
    builder.set_alpn_precedence(p2p::AlpnPrecedence::Server);
    set_tls_lists(builder);
    // Attempts that arrive before the accept loop runs wait for it, so that
    // its admission limits apply to them too.
    builder.gate_incoming();
    if (secret_key) builder.set_secret_key(std::move(*secret_key));
    // Moving out of an optional leaves it engaged. The reset destroys the leftover now; otherwise
    // it would stay in the coroutine's frame through the bind.
    secret_key.reset();

    auto configured = relay_options(std::move(builder), settings);
    if (!configured) co_return fail(configured.release_error());

    auto executor = co_await asio::this_coro::executor;
    // Binds on the executor that runs this coroutine.
    auto bound = co_await configured->bind(executor);
    if (!bound) co_return fail(start_failure(bound.error().text));
    co_return bound.release_value();
}

invite::EndpointAddr from_p2p_addr(const p2p::EndpointAddr& addr) {
    invite::EndpointAddr out;
    out.id = addr.id;
    for (const auto& url : addr.relay_urls) out.addrs.insert(invite::RelayUrl{url});
    for (const auto& udp : addr.direct_addresses) {
        const auto ip = udp.address();
        if (ip.is_v4()) {
            out.addrs.insert(invite::IpAddr::v4(ip.to_v4().to_bytes(), udp.port()));
        } else {
            // Only the 16 address bytes and the port are carried over; an IPv6 scope id is
            // dropped.
            const auto v6 = ip.to_v6();
            // An IPv4 address wrapped in IPv6, ::ffff:a.b.c.d, is stored as plain a.b.c.d with the
            // same port, so one address does not appear in two forms.
            if (v6.is_v4_mapped())
                out.addrs.insert(invite::IpAddr::v4(asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_bytes(),
                                                    udp.port()));
            else
                out.addrs.insert(invite::IpAddr::v6(v6.to_bytes(), udp.port()));
        }
    }
    return out;
}

// The endpoint must not be null, as it is dereferenced unchecked.
invite::EndpointAddr hosted_room_address(const NetEndpoint& endpoint) { return from_p2p_addr(endpoint->addr()); }

// The way back from from_p2p_addr. A transport that is neither a relay nor an IP address is
// skipped.
p2p::EndpointAddr to_p2p_addr(const invite::EndpointAddr& addr) {
    p2p::EndpointAddr out;
    out.id = addr.id;
    for (const auto& transport : addr.addrs) {
        if (const auto* relay = std::get_if<invite::RelayUrl>(&transport)) {
            out.relay_urls.push_back(relay->url);
        } else if (const auto* ip = std::get_if<invite::IpAddr>(&transport)) {
            if (ip->family == invite::IpAddr::Family::V4) {
                asio::ip::address_v4::bytes_type b{};
                // IPv4 uses just the first four bytes of the array that holds a whole IPv6 address
                // in the other case.
                std::copy_n(ip->address.begin(), 4, b.begin());
                out.direct_addresses.emplace_back(asio::ip::address_v4(b), ip->port);
            } else {
                out.direct_addresses.emplace_back(asio::ip::address_v6(ip->address), ip->port);
            }
        }
    }
    return out;
}

}  // namespace tolvenar::net
