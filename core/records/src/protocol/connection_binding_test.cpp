/*
 * Checks the ALPN lookup at its edges and the binding export with stand-alone lambdas in place of
 * a TLS session.
 */
#include "protocol/connection_binding.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvenar::protocol {
namespace {

TEST(ConnectionBinding, ProtocolVersionsComeOnlyFromExactIdentifiers) {
    struct Row {
        const char* alpn;
        std::uint8_t version;
    };
    // Versions 1, 9, 10 and 14 cover both one-digit and two-digit endings. The zeros cover 15,
    // just past the newest, a leading zero, other case, a trailing space and empty input.
    const Row rows[] = {
        {"tolvenar/3.1", 1},  {"tolvenar/3.9", 9},       {"tolvenar/3.10", 10}, {"tolvenar/3.14", 14},
        {"tolvenar/3", 0},    {"tolvenar/update/1", 0},  {"tolvenar/3.15", 0},  {"tolvenar/3.99", 0},
        {"tolvenar/3.01", 0}, {"TOLVENAR/3.2", 0},       {"tolvenar/3.2 ", 0},  {"", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.alpn);
        EXPECT_EQ(protocol_version_from_alpn(std::string_view(row.alpn)), row.version);
    }
}

TEST(ConnectionBinding, TheExportIsTheBindingOrItsRefusal) {
    std::string label_seen;
    auto exporter = [&](std::string_view label, std::span<std::uint8_t> out) {
        label_seen = label;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i);
        // The fake succeeds only for a 32-byte buffer, so the test also pins the size requested.
        return out.size() == 32;
    };
    auto binding = export_auth_binding(exporter);
    ASSERT_TRUE(binding.has_value());
    EXPECT_EQ(label_seen, "EXPORTER-tolvenar-room");
    // Byte i was filled with i, so 31 in the last place shows that the exporter's output reached
    // the end of the binding.
    EXPECT_EQ(binding->bytes()[31], 31);

    // A refusal must surface as a protocol error, not as a binding of unfilled bytes.
    auto refused = export_auth_binding([](std::string_view, std::span<std::uint8_t>) { return false; });
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(to_text(refused.error()), "protocol error: no se pudo atar la autenticación a la conexión");
}

}  // namespace
}  // namespace tolvenar::protocol
