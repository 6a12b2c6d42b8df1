// FIXME: a stand-in for the invite module's EndpointAddr until it lands:
// the id and no transport addresses. Remove with the first merge that
// brings the real type.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "wire/compact.h"

namespace tolvenar::wire {

struct EndpointAddr {
    std::array<std::uint8_t, 32> id{};
    bool operator==(const EndpointAddr&) const = default;
};

inline void compact_write(CompactWriter& writer, const EndpointAddr& addr) {
    writer.write_raw(addr.id);
    writer.write_seq_len(0);
}

inline CompactResult<void> compact_read(CompactReader& reader, EndpointAddr& addr) {
    addr.id = TRY(reader.read_array32());
    const auto count = TRY(reader.read_seq_len());
    if (count != 0) return fail(CompactError::BadValue);
    return {};
}

inline void describe(std::string& out, const EndpointAddr& addr) {
    out += "EndpointAddr { id: [";
    for (std::size_t i = 0; i < addr.id.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(addr.id[i]);
    }
    out += "], addrs: [] }";
}

}  // namespace tolvenar::wire
