/*
 * Converts device IDs between key bytes and z-base-32 text. The compact form carries that same
 * text, so writing, reading and describing an ID all rest on one text form.
 */
#include "wire/peer_types.h"

#include "encoding/zbase32.h"
#include "identity/id_text.h"

namespace tolvenar::wire {

std::string device_id_text(const DeviceId& id) { return encoding::zbase32_encode(id.key); }

std::optional<DeviceId> parse_device_id_text(std::string_view text) {
    auto id = identity::decode_device_id(text);
    if (!id) return std::nullopt;
    return DeviceId::from(*id);
}

void write_device_id_text(CompactWriter& writer, const DeviceId& id) { writer.write_text(device_id_text(id)); }

CompactResult<DeviceId> read_device_id(CompactReader& reader) {
    auto text = TRY(reader.read_text());
    auto id = parse_device_id_text(text);
    // Text that was read but does not parse as an ID is BadValue; a failed read has already left
    // through TRY with its own error.
    if (!id) return fail(CompactError::BadValue);
    return *id;
}

CompactResult<void> compact_read(CompactReader& reader, DeviceId& id) {
    // TRY leaves before the assignment, so on failure id keeps its old value.
    id = TRY(read_device_id(reader));
    return {};
}

void describe(std::string& out, const DeviceId& id) {
    out += "DeviceId(";
    out += device_id_text(id);
    out += ')';
}

}  // namespace tolvenar::wire
