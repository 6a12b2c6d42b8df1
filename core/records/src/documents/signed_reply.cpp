/*
 * Unpacks a signed text and its signature from a JSON reply; the signature is only decoded here,
 * not verified.
 */
#include "documents/signed_reply.h"

#include <array>

#include "encoding/hex.h"
#include "util/strict_json.h"

namespace tolvenar::documents {

std::optional<wire::Signed> parse_signed_reply(std::string_view body) {
    std::optional<nlohmann::json> reply = util::parse_json_strict(body);
    if (!reply || !reply->is_object()) return std::nullopt;
    const auto text = reply->find("texto");
    const auto signature = reply->find("firma");
    if (text == reply->end() || !text->is_string() || signature == reply->end() || !signature->is_string())
        return std::nullopt;
    const auto& digits = signature->get_ref<const std::string&>();
    std::array<std::uint8_t, 64> bytes;
    // The 64-byte array needs exactly two digits per byte, hence 128, in either case.
    if (digits.size() != 128 || encoding::hex_decode_into(digits, bytes, encoding::HexCase::Either).is_error())
        return std::nullopt;
    // The text is passed on unaltered because the signature was made over it.
    return wire::Signed{text->get_ref<const std::string&>(), wire::Bytes(bytes.begin(), bytes.end())};
}

}  // namespace tolvenar::documents
