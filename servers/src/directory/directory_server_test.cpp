/*
 * Runs a started directory server over loopback HTTP and checks the status it gives to a fixed
 * sequence of requests. The table is one scenario, not a set of independent cases: rows share the
 * store, the record key and the client's request allowance, so each answer can depend on the rows
 * before it.
 */
#include "directory/directory_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "encoding/zbase32.h"
#include "records/signed_packet.h"

namespace tolvenar::directory {
namespace {

using p2p::records::SignedPacket;
using p2p::records::TxtRecord;
using p2p::records::next_packet_timestamp;

TEST(DirectoryServer, PutAndGetOverHttp) {
    DirectoryStore store;
    ServerLimits limits;
    // At 0.001 requests a second, one request comes back only after 1000 seconds, so refill plays
    // no part while the rows run. The final 429 depends on this burst and on the rows before it;
    // adding or removing a row means working the number out again.
    limits.request_burst = 6;
    limits.requests_per_second = 0.001;
    DirectoryServer server(store, limits);
    // Port 0 lets the system pick a free port, so the client must use the returned one.
    auto port = server.start("127.0.0.1", 0);
    ASSERT_TRUE(port.has_value());

    std::array<std::uint8_t, 32> raw;
    raw.fill(7);
    auto packet = SignedPacket::build(SecretArray<32>(std::span<const std::uint8_t, 32>(raw)),
                                      std::vector<TxtRecord>{{"_tolvenar.x", 60, {"0:a"}}},
                                      next_packet_timestamp(static_cast<std::uint64_t>(
                                          std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count())));
    ASSERT_TRUE(packet.has_value());
    const std::string path = "/" + encoding::zbase32_encode(packet->public_key());
    // The packet begins with the 32-byte public key. The key travels in the path, so the body
    // starts after it.
    const std::string body(packet->bytes().begin() + 32, packet->bytes().end());
    // Signed with its own stamp: this process's stamps stay on the clock.
    const auto year_ahead = SignedPacket::build(SecretArray<32>(std::span<const std::uint8_t, 32>(raw)),
                                                std::vector<TxtRecord>{{"_tolvenar.x", 60, {"0:b"}}},
                                                packet->timestamp_us() + 365ull * 86'400 * 1'000'000);
    ASSERT_TRUE(year_ahead.has_value());
    const std::string future_body(year_ahead->bytes().begin() + 32, year_ahead->bytes().end());

    httplib::Client client("127.0.0.1", port.value());
    struct Row {
        const char* name;
        std::function<httplib::Result()> request;
        int status;
    };
    const Row rows[] = {
        {"missing", [&] { return client.Get(path); }, 404},
        {"stored", [&] { return client.Put(path, body, "application/octet-stream"); }, 204},
        {"fetched", [&] { return client.Get(path); }, 200},
        {"bad key", [&] { return client.Get("/not-a-key"); }, 400},
        {"too large", [&] { return client.Put(path, std::string(5000, 'x'), "application/octet-stream"); }, 413},
        {"stamped a year ahead", [&] { return client.Put(path, future_body, "application/octet-stream"); }, 409},
        {"replay", [&] { return client.Put(path, body, "application/octet-stream"); }, 409},
        {"rate limited", [&] { return client.Get(path); }, 429},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto res = row.request();
        // A transport failure gives an empty result, which must not be dereferenced below.
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, row.status);
        if (std::string(row.name) == "fetched") {
            EXPECT_EQ(res->body, body);
        }
    }
    server.stop();
}

}  // namespace
}  // namespace tolvenar::directory
