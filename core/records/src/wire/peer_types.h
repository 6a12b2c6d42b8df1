// Values that name peers inside room messages: a device's ID, carried as its
// 52-character z-base-32 text, and the successors of a host.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/compact.h"
#include "codec/fields.h"
#include "identity/user_id.h"
#include "invite/endpoint_addr.h"

namespace tolvenar::wire {
class DescribeOut;
}  // namespace tolvenar::wire

namespace tolvenar::invite {
// "EndpointAddr { id: [..], addrs: [..] }", found by argument lookup.
void describe(wire::DescribeOut& out, const EndpointAddr& addr);
}  // namespace tolvenar::invite

namespace tolvenar::wire {

// A device's ID as a message field (a default-constructible holder of the
// identity's UserId). Readers accept only keys that decompress to a curve
// point, by the same rule as every other reader of IDs.
struct DeviceId {
    std::array<std::uint8_t, 32> key{};
    bool operator==(const DeviceId&) const = default;

    static DeviceId from(const identity::UserId& id) { return DeviceId{id.bytes()}; }
    // None when the bytes are not a valid key (only a default-made value).
    std::optional<identity::UserId> user_id() const { return identity::UserId::from_bytes(key); }
};

// The 52 lower-case characters of the ID text.
std::string device_id_text(const DeviceId& id);
// Trims white space, lower-cases, decodes; none unless it is a valid key.
std::optional<DeviceId> parse_device_id_text(std::string_view text);

// Its text, with the length before it (always 0x34).
void write_device_id_text(codec::CompactWriter& writer, const DeviceId& id);
codec::CompactResult<DeviceId> read_device_id(codec::CompactReader& reader);
inline void compact_write(codec::CompactWriter& writer, const DeviceId& id) { write_device_id_text(writer, id); }
codec::CompactResult<void> compact_read(codec::CompactReader& reader, DeviceId& id);
// "DeviceId(" the text ")".
void describe(DescribeOut& out, const DeviceId& id);

// One entry of a Succession list: a member slot and its endpoint's address.
struct Successor {
    std::uint16_t slot = 0;
    invite::EndpointAddr addr;
    TOLVENAR_WIRE_FIELDS(Successor, slot, addr)
};

}  // namespace tolvenar::wire
