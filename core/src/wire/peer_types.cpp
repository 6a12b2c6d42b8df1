#include "wire/peer_types.h"

#include "crypto/ed25519.h"
#include "encoding/zbase32.h"
#include "text/text_rules.h"

namespace tolvenar::wire {

std::string device_id_text(const DeviceId& id) { return encoding::zbase32_encode(id.key); }

std::optional<DeviceId> parse_device_id_text(std::string_view text) {
    std::string lowered(text::trim_white_space(text));
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    DeviceId id;
    if (!encoding::zbase32_decode_into(lowered, id.key)) return std::nullopt;
    if (!crypto::ed25519_point_decompresses(id.key)) return std::nullopt;
    return id;
}

void write_device_id_text(CompactWriter& writer, const DeviceId& id) { writer.write_text(device_id_text(id)); }

CompactResult<DeviceId> read_device_id(CompactReader& reader) {
    auto text = TRY(reader.read_text());
    auto id = parse_device_id_text(text);
    if (!id) return fail(CompactError::BadValue);
    return *id;
}

CompactResult<void> compact_read(CompactReader& reader, DeviceId& id) {
    id = TRY(read_device_id(reader));
    return {};
}

void describe(std::string& out, const DeviceId& id) {
    out += "DeviceId(";
    out += device_id_text(id);
    out += ')';
}

}  // namespace tolvenar::wire
