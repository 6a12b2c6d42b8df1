/*
 * Writes and reads a peer's address record in compact form: the raw 32-byte id, a count, then that
 * many tagged transport addresses. The reader checks the id before it looks at the addresses and
 * stops at the first error. Addresses may arrive unsorted or repeated, but they pass through the
 * set, so writing them again gives the sorted form without repeats. One cache of valid ids,
 * guarded by a mutex, serves the reads of the whole process.
 */
#include "invite/endpoint_addr.h"

#include <array>
#include <mutex>

#include "crypto/ed25519.h"
#include "util/http_client.h"

namespace tolvenar::invite {

namespace {

using codec::CompactError;

// These numbers are the wire tags and follow the order of alternatives in TransportAddr, so the
// set's own order puts lower tags first.
enum class Tag : std::uint32_t { Relay = 0, Ip = 1, Custom = 2 };

// Ids already found to decompress. Every Succession and Welcome repeats the
// room's endpoint ids, and each check costs microseconds. Only ids that
// passed are kept, so a hit is exact; one slot per leading byte, replaced
// on a miss.
class ValidIds {
public:
    bool check(const std::array<std::uint8_t, 32>& id) {
        Slot& slot = m_slots[id[0]];
        {
            std::lock_guard lock(m_mutex);
            if (slot.held && slot.id == id) return true;
        }
        // The curve check runs without the lock so that other threads need not wait for it. Two
        // threads may then check the same id and store it twice, which changes nothing.
        if (!crypto::ed25519_point_decompresses(id)) return false;
        std::lock_guard lock(m_mutex);
        slot = Slot{true, id};
        return true;
    }

private:
    struct Slot {
        bool held = false;
        std::array<std::uint8_t, 32> id{};
    };
    std::mutex m_mutex;
    std::array<Slot, 256> m_slots{};
};

bool id_decompresses(const std::array<std::uint8_t, 32>& id) {
    static ValidIds known;
    return known.check(id);
}

void write_transport(codec::CompactWriter& w, const TransportAddr& addr) {
    if (const auto* relay = std::get_if<RelayUrl>(&addr)) {
        w.write_variant_index(static_cast<std::uint32_t>(Tag::Relay));
        w.write_text(relay->url);
    } else if (const auto* ip = std::get_if<IpAddr>(&addr)) {
        w.write_variant_index(static_cast<std::uint32_t>(Tag::Ip));
        w.write_variant_index(static_cast<std::uint32_t>(ip->family));
        const std::size_t length = ip->family == IpAddr::Family::V4 ? 4 : 16;
        w.write_raw(std::span(ip->address).first(length));
        w.write_u16(ip->port);
    } else {
        const auto& custom = std::get<CustomAddr>(addr);
        w.write_variant_index(static_cast<std::uint32_t>(Tag::Custom));
        w.write_u64(custom.kind);
        w.write_bytes(custom.data);
    }
}

codec::CompactResult<TransportAddr> read_transport(codec::CompactReader& r) {
    auto tag = r.read_variant_index(3);
    if (!tag) return fail(tag.error());
    switch (static_cast<Tag>(*tag)) {
    case Tag::Relay: {
        auto text = r.read_text();
        if (!text) return fail(text.error());
        auto relay = parse_relay_url(*text);
        if (!relay) return fail(codec::CompactError::BadValue);
        return TransportAddr(relay.release_value());
    }
    case Tag::Ip: {
        auto family = r.read_variant_index(2);
        if (!family) return fail(family.error());
        // The address array starts zeroed, so the 12 bytes that IPv4 leaves unused are zero on
        // both sides of a comparison.
        IpAddr ip;
        ip.family = static_cast<IpAddr::Family>(*family);
        auto bytes = r.read_raw(ip.family == IpAddr::Family::V4 ? 4 : 16);
        if (!bytes) return fail(bytes.error());
        std::copy(bytes->begin(), bytes->end(), ip.address.begin());
        auto port = r.read_u16();
        if (!port) return fail(port.error());
        ip.port = *port;
        return TransportAddr(ip);
    }
    case Tag::Custom: {
        CustomAddr custom;
        auto kind = r.read_u64();
        if (!kind) return fail(kind.error());
        custom.kind = *kind;
        auto data = r.read_byte_vec();
        if (!data) return fail(data.error());
        custom.data = data.release_value();
        return TransportAddr(std::move(custom));
    }
    }
    // Each case above returns, so this is reached only by a tag outside the three.
    return fail(codec::CompactError::BadValue);
}

}  // namespace

IpAddr IpAddr::v4(std::array<std::uint8_t, 4> octets, std::uint16_t port) {
    IpAddr ip;
    ip.family = Family::V4;
    std::copy(octets.begin(), octets.end(), ip.address.begin());
    ip.port = port;
    return ip;
}

IpAddr IpAddr::v6(std::array<std::uint8_t, 16> bytes, std::uint16_t port) {
    IpAddr ip;
    ip.family = Family::V6;
    ip.address = bytes;
    ip.port = port;
    return ip;
}

Result<RelayUrl, std::string> parse_relay_url(std::string_view text) {
    // The parser reads a C string, so an embedded NUL would hide the rest.
    if (text.find('\0') != std::string_view::npos) return fail(std::string("Malformed input to a URL function"));
    auto url = util::Url::parse(text);
    if (!url) return fail(url.release_error());
    // The text is kept as received, not as the parser would write it, so it goes back on the wire
    // byte for byte.
    return RelayUrl{std::string(text)};
}

void write_endpoint_addr(codec::CompactWriter& w, const EndpointAddr& addr) {
    w.write_raw(addr.id);
    w.write_seq_len(addr.addrs.size());
    for (const auto& transport : addr.addrs) write_transport(w, transport);
}

codec::CompactResult<EndpointAddr> read_endpoint_addr(codec::CompactReader& r) {
    EndpointAddr addr;
    auto id = r.read_array32();
    if (!id) return fail(id.error());
    if (!id_decompresses(*id)) return fail(codec::CompactError::BadValue);
    addr.id = *id;
    auto count = r.read_seq_len();
    if (!count) return fail(count.error());
    // Nothing is reserved here from the count, which comes from the input; the set grows by
    // addresses actually read.
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto transport = read_transport(r);
        if (!transport) return fail(transport.error());
        addr.addrs.insert(transport.release_value());  // an equal address is dropped
    }
    return addr;
}

// out is assigned only after a full read, so a failure leaves it as it was.
codec::CompactResult<void> compact_read(codec::CompactReader& r, EndpointAddr& out) {
    auto addr = read_endpoint_addr(r);
    if (!addr) return fail(addr.error());
    out = addr.release_value();
    return {};
}

}  // namespace tolvenar::invite
