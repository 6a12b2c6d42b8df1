#include "web/requests.h"

#include "encoding/hex.h"

namespace tolvenar::web {

std::string compact_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string statement_text(std::initializer_list<std::string_view> lines) {
    std::string text;
    bool first = true;
    for (const std::string_view line : lines) {
        if (!first) text += '\n';
        text += line;
        first = false;
    }
    return text;
}

std::string statement_signature_hex(const identity::IdentityKey& identity, std::string_view statement) {
    const auto signature =
        identity.sign(std::span(reinterpret_cast<const std::uint8_t*>(statement.data()), statement.size()));
    return encoding::hex_encode(signature);
}

std::string optional_data_list(bool usage, bool device, bool crashes) {
    std::string list;
    const auto add = [&list](bool on, std::string_view name) {
        if (!on) return;
        if (!list.empty()) list += ',';
        list += name;
    };
    add(usage, "uso");
    add(device, "equipo");
    add(crashes, "fallos");
    return list;
}

}  // namespace tolvenar::web
