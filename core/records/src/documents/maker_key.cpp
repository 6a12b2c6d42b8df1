/*
 * Supplies the public key that signed documents are checked against, decoding the build's key text
 * with the same parser that is offered for other texts.
 */
#include "documents/maker_key.h"

#include "identity/id_text.h"
#include "result/result.h"

#ifndef TOLVENAR_MAKER_KEY
#error "TOLVENAR_MAKER_KEY must come from the build"
#endif

namespace tolvenar::documents {

std::string_view maker_key_text() { return TOLVENAR_MAKER_KEY; }

std::optional<MakerKey> parse_maker_key(std::string_view text) {
    auto id = identity::decode_device_id(text);
    if (id.is_error()) return std::nullopt;
    return id->bytes();
}

const MakerKey& maker_key() {
    // Parsed on the first call only; later callers get a reference to the same object.
    static const MakerKey key = [] {
        std::optional<MakerKey> parsed = parse_maker_key(maker_key_text());
        if (!parsed) fatal("the built-in maker key is not a valid ID text");
        return *parsed;
    }();
    return key;
}

}  // namespace tolvenar::documents
