/*
 * Converts device IDs between their key bytes and their text, and writes IDs and endpoint
 * addresses into descriptions. Writing to the wire and describing share one encoder, so both show
 * the same text. Reading takes a text from the message and passes it through the identity decoder,
 * so a malformed ID fails there.
 */
#include "wire/peer_types.h"

#include "encoding/zbase32.h"
#include "identity/id_text.h"
#include "wire/describe.h"

namespace tolvenar::wire {

std::string device_id_text(const DeviceId& id) { return encoding::zbase32_encode(id.key); }

std::optional<DeviceId> parse_device_id_text(std::string_view text) {
    auto id = identity::decode_device_id(text);
    if (!id) return std::nullopt;
    return DeviceId::from(*id);
}

void write_device_id_text(codec::CompactWriter& writer, const DeviceId& id) { writer.write_text(device_id_text(id)); }

// A failure to read the text is passed on as it is; a text that was read but is no valid ID
// becomes BadValue.
codec::CompactResult<DeviceId> read_device_id(codec::CompactReader& reader) {
    auto text = TRY(reader.read_text());
    auto id = parse_device_id_text(text);
    if (!id) return fail(codec::CompactError::BadValue);
    return *id;
}

codec::CompactResult<void> compact_read(codec::CompactReader& reader, DeviceId& id) {
    // TRY returns before the assignment, so a failed read leaves `id` unchanged.
    id = TRY(read_device_id(reader));
    return {};
}

void describe(DescribeOut& out, const DeviceId& id) {
    out += "DeviceId(";
    out += device_id_text(id);
    out += ')';
}

}  // namespace tolvenar::wire

namespace tolvenar::invite {

void describe(wire::DescribeOut& out, const EndpointAddr& addr) {
    out += "EndpointAddr { id: ";
    wire::describe(out, addr.id);
    out += ", addrs: [";
    bool first = true;
    for (const auto& transport : addr.addrs) {
        // Stops formatting further addresses once the output is full, however long the list is.
        if (out.full()) break;
        if (!first) out += ", ";
        first = false;
        if (const auto* relay = std::get_if<RelayUrl>(&transport)) {
            out += "Relay(";
            wire::describe(out, relay->url);
            out += ')';
        } else if (const auto* ip = std::get_if<IpAddr>(&transport)) {
            out += ip->family == IpAddr::Family::V4 ? "Ip(V4, " : "Ip(V6, ";
            // The array has room for an IPv6 address; an IPv4 one uses its first 4 bytes only.
            wire::detail::describe_byte_list(out, ip->address.data(), ip->family == IpAddr::Family::V4 ? 4 : 16);
            out += ", ";
            out += std::to_string(ip->port);
            out += ')';
        } else if (const auto* custom = std::get_if<CustomAddr>(&transport)) {
            out += "Custom(";
            out += std::to_string(custom->kind);
            out += ", ";
            wire::describe(out, custom->data);
            out += ')';
        }
    }
    out += "] }";
}

}  // namespace tolvenar::invite
