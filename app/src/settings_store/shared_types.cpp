/*
 * Converts IDs between plain bytes and text, with only the decoding direction checking its input.
 */
#include "settings_store/shared_types.h"

#include "encoding/zbase32.h"
#include "identity/id_text.h"

namespace tolvenar::settings_store {
std::string write_id_text(const UserId& id) { return encoding::zbase32_encode(id); }

std::optional<UserId> decode_id_text(std::string_view text) {
    auto id = identity::decode_device_id(text);
    // The reason for a refusal is dropped; callers see only an empty result.
    if (id.is_error()) return std::nullopt;
    return id.value().bytes();
}

}  // namespace tolvenar::settings_store
