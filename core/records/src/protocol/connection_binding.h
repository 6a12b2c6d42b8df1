// Two facts of a room connection: the protocol version its agreed protocol
// identifier stands for, and the 32-byte value that ties an authentication
// code to this one TLS connection.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>

#include "contexts/contexts.h"
#include "errors/core_error.h"
#include "protocol/facts.h"
#include "result/result.h"
#include "secret/secure_bytes.h"

namespace tolvenar::protocol {

// "tolvenar/3.1" .. "tolvenar/3.14" give 1 .. 14; anything else gives 0.
std::uint8_t protocol_version_from_alpn(std::span<const std::uint8_t> alpn);
inline std::uint8_t protocol_version_from_alpn(std::string_view alpn) {
    return protocol_version_from_alpn({reinterpret_cast<const std::uint8_t*>(alpn.data()), alpn.size()});
}

inline constexpr std::string_view AUTH_BINDING_REFUSED = "no se pudo atar la autenticación a la conexión";

// The connection's keying-material export (RFC 5705): fills `out` under
// `label` with an empty context; false when the TLS session refuses.
template <class Exporter>
concept KeyingMaterialExporter = requires(Exporter& exporter, std::string_view label, std::span<std::uint8_t> out) {
    { exporter(label, out) } -> std::convertible_to<bool>;
};

// The binding value of a connection, exported under the fixed label.
template <KeyingMaterialExporter Exporter>
Result<SecretArray<32>, CoreError> export_auth_binding(Exporter&& exporter) {
    SecretArray<32> binding;
    if (!exporter(contexts::EXPORTER_LABEL, std::span<std::uint8_t>(binding.mutable_bytes())))
        return fail(CoreError::protocol(std::string(AUTH_BINDING_REFUSED)));
    return binding;
}

}  // namespace tolvenar::protocol
