/*
 * Runs dialable_relay() over a table of URLs, comparing host, port and tls for those it accepts
 * and expecting an error for the rest.
 */
#include "relay/relay_url.h"

#include <gtest/gtest.h>

#include <optional>

namespace tolvenar::p2p::relay {
namespace {

TEST(RelayUrl, OnlyHttpsOrLoopbackHttpIsDialled) {
    struct Row {
        const char* url;
        std::optional<RelayTarget> target;
    };
    // Kept in a variable because the last row points into it. It has 8 + 256 + 8 = 272 characters,
    // past the limit of 256.
    const std::string too_long = "https://" + std::string(MAX_RELAY_URL, 'a') + ".example";
    const std::vector<Row> rows{
        {"https://relay.example", RelayTarget{"relay.example", 443, true}},
        {"HTTPS://Relay.Example:8443/path?x", RelayTarget{"relay.example", 8443, true}},
        {"http://127.0.0.1:3340", RelayTarget{"127.0.0.1", 3340, false}},
        {"http://[::1]:3340/", RelayTarget{"::1", 3340, false}},
        {"http://localhost", RelayTarget{"localhost", 80, false}},
        {"http://relay.example", std::nullopt},
        {"http://10.0.0.1:3340", std::nullopt},
        {"ftp://relay.example", std::nullopt},
        {"https://user:pw@relay.example", std::nullopt},
        {"https://relay.example:0", std::nullopt},
        {"https://relay.example:70000", std::nullopt},
        {"https://relay.example:", std::nullopt},
        {"https://rel ay.example", std::nullopt},
        {"https://", std::nullopt},
        {"relay.example", std::nullopt},
        {too_long.c_str(), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        auto parsed = dialable_relay(row.url);
        if (!row.target) {
            EXPECT_FALSE(parsed.has_value());
            // A refused row has no target to compare with, and reading one would be undefined.
            continue;
        }
        // ASSERT leaves the test on failure, so `*parsed` is not read from an error.
        ASSERT_TRUE(parsed.has_value()) << to_text(parsed.error());
        EXPECT_EQ(*parsed, *row.target);
    }
}

}  // namespace
}  // namespace tolvenar::p2p::relay
