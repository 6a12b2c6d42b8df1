// The directory's HTTP face under requests that are cut short, malformed or
// lying about their size: each ends in an error or a closed connection, and
// the server goes on answering well-formed requests.
#include <gtest/gtest.h>
#include <httplib.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <string>

#include "directory/directory_server.h"

namespace tolvenar::directory {
namespace {

// Sends `bytes` on a fresh connection, optionally half-closes it, and returns
// whatever the server answered before it closed (empty for a bare close).
std::string exchange(int port, const std::string& bytes, bool half_close) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    if (ec) return "connect failed: " + ec.message();
    asio::write(socket, asio::buffer(bytes), ec);
    if (half_close) socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    std::string answer;
    char chunk[4096];
    for (;;) {
        const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
        answer.append(chunk, n);
        if (ec || answer.size() > 1'000'000) break;
    }
    return answer;
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST(DirectoryServerInput, BrokenRequestsEndInAnErrorAndTheServerGoesOn) {
    DirectoryStore store;
    ServerLimits limits;
    limits.request_burst = 1000;
    DirectoryServer server(store, limits);
    auto port = server.start("127.0.0.1", 0);
    ASSERT_TRUE(port.has_value());
    const std::string key(52, 'y');  // a well-formed key that holds nothing

    struct Row {
        const char* name;
        std::string bytes;
        bool half_close;
        std::string status;  // the answer's status line; empty: a 4xx or a bare close
    };
    const std::vector<Row> rows{
        {"cut inside the request line", "GET /" + key.substr(0, 10), true, ""},
        {"cut inside the headers", "GET /" + key + " HTTP/1.1\r\nHost: x\r\nX-", true, ""},
        {"garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(300, '\xee'), true,
         ""},
        {"body shorter than its length",
         "PUT /" + key + " HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\n\r\n" + std::string(20, 'a'), true, ""},
        {"declared body over the bound",
         "PUT /" + key + " HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n", true,
         ""},
        {"body of the wrong form",
         "PUT /" + key + " HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nConnection: close\r\n\r\n0123456789", false,
         "HTTP/1.1 400 Bad Request"},
        {"header over the bound", "GET /" + key + " HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(70'000, 'h') + "\r\n\r\n",
         true, ""},
        {"path with a second segment", "GET /" + key + "/../x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false,
         "HTTP/1.1 404 Not Found"},
    };
    httplib::Client client("127.0.0.1", port.value());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string answer = exchange(port.value(), row.bytes, row.half_close);
        if (row.status.empty()) {
            EXPECT_TRUE(answer.empty() || status_line(answer).starts_with("HTTP/1.1 4")) << status_line(answer);
        } else {
            EXPECT_EQ(status_line(answer), row.status);
        }
        auto after = client.Get("/" + key);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->status, 404);
    }
    server.stop();
}

}  // namespace
}  // namespace tolvenar::directory
