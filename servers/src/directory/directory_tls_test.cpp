// The directory over HTTPS, with a CA and certificate made by the test.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include "directory/directory_server.h"
#include "encoding/zbase32.h"
#include "records/signed_packet.h"
#include "relay/test_certificates.h"

namespace tolvenar::directory {
namespace {

using p2p::records::SignedPacket;
using p2p::records::TxtRecord;
using p2p::records::next_packet_timestamp;
using relay::testing::TestCertificates;

// A failed build aborts because gtest's fatal assertions work only in functions that return void.
// The fixed seed gives the same key on each call, while the stamp follows the real clock, which
// the server's store uses too.
SignedPacket sample_packet() {
    std::array<std::uint8_t, 32> raw;
    raw.fill(9);
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    auto packet = SignedPacket::build(SecretArray<32>(std::span<const std::uint8_t, 32>(raw)),
                                      std::vector<TxtRecord>{{"_tolvenar.x", 60, {"0:a"}}},
                                      next_packet_timestamp(static_cast<std::uint64_t>(now.count())));
    if (!packet) std::abort();
    return packet.release_value();
}

TEST(DirectoryTls, RecordsArePutAndFetchedOverVerifiedHttps) {
    TestCertificates certs;
    // The certificate is made for "localhost", so the verifying client below has to connect by
    // that name, although the server was given the address 127.0.0.1.
    const auto files = certs.server("localhost");
    DirectoryStore store;
    DirectoryServer server(store, {}, TlsFiles{files.cert, files.key});
    auto port = server.start("127.0.0.1", 0);
    ASSERT_TRUE(port.has_value()) << port.error().text;

    const auto packet = sample_packet();
    const std::string path = "/" + encoding::zbase32_encode(packet.public_key());
    const std::string body(packet.bytes().begin() + 32, packet.bytes().end());
    httplib::SSLClient client("localhost", port.value());
    // The test's CA is not among the system's trusted ones. Without this file, verification would
    // refuse the server's certificate and the PUT would get no response.
    client.set_ca_cert_path(certs.ca_file());
    client.enable_server_certificate_verification(true);
    auto stored = client.Put(path, body, "application/octet-stream");
    ASSERT_TRUE(stored) << httplib::to_string(stored.error());
    EXPECT_EQ(stored->status, 204);
    auto fetched = client.Get(path);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->body, body);

    // Plain HTTP to the HTTPS port gets nothing back.
    httplib::Client plain("127.0.0.1", port.value());
    // Bounds the wait in case the server keeps the connection open without answering.
    plain.set_read_timeout(5, 0);
    EXPECT_FALSE(plain.Get(path));
    server.stop();
}

TEST(DirectoryTls, UnreadableCertificateIsAnError) {
    TestCertificates certs;
    const auto files = certs.server("localhost");
    DirectoryStore store;
    // The certificate path is valid and only the key path names a missing file. Construction is
    // expected to go through; the error shows up as the result of `start`.
    DirectoryServer server(store, {}, TlsFiles{files.cert, files.cert + ".missing"});
    EXPECT_TRUE(server.start("127.0.0.1", 0).is_error());
}

TEST(DirectoryTls, AClientStallingInTheHandshakeIsClosedAtTheIdleLimit) {
    TestCertificates certs;
    const auto files = certs.server("localhost");
    DirectoryStore store;
    ServerLimits limits;
    // Short enough to keep the test quick, and far below the 10 seconds that the poll below
    // allows.
    limits.idle_timeout = std::chrono::milliseconds(200);
    DirectoryServer server(store, limits, TlsFiles{files.cert, files.key});
    auto port = server.start("127.0.0.1", 0);
    ASSERT_TRUE(port.has_value()) << port.error().text;

    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port.value())}, ec);
    ASSERT_FALSE(ec) << ec.message();
    // The header of a handshake record that promises more than ever comes.
    const std::uint8_t partial_hello[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01};
    // These few bytes leave the handshake unfinished and nothing more is sent, so only the
    // server's idle limit can end the connection.
    asio::write(socket, asio::buffer(partial_hello), ec);
    ASSERT_FALSE(ec) << ec.message();

    // The server closes without a word; the generous guard only catches a
    // server that never does.
    pollfd p{socket.native_handle(), POLLIN, 0};
    // `poll` returns 1 once there is data or a close to read, and 0 if the 10 seconds run out.
    ASSERT_EQ(::poll(&p, 1, 10'000), 1) << "the stalled handshake was never closed";
    char chunk[64];
    const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
    EXPECT_EQ(n, 0u);
    // Both endings count as closed: TCP may report a reset instead of an orderly end, for instance
    // when the closing side still had unread bytes.
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
    server.stop();
}

}  // namespace
}  // namespace tolvenar::directory
