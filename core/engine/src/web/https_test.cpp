// The page client over HTTPS against a loopback server whose certificate a
// test CA made here with openssl signs: trusted only when a test build adds
// that CA to the built-in roots, refused by the built-in roots alone.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "netlab/child.h"
#include "util/http_client.h"
#include "web/requests.h"

namespace tolvenar::web {
namespace {

namespace fs = std::filesystem;

// Runs a command to its end and is true only for exit status 0. `output` receives what the command
// printed, standard error included, or the reason it could not be started, so a failed assertion
// can show it.
bool run(const std::vector<std::string>& argv, std::string& output) {
    auto child = netlab::Child::spawn(argv, netlab::SpawnOptions{.merge_stderr = true});
    if (!child) {
        output = child.error().text;
        return false;
    }
    // Reads before waiting: a child that fills its output pipe blocks until somebody reads, and
    // would not exit. The read and the wait each have their own 60 seconds.
    output = child->read_all(std::chrono::seconds(60));
    const auto status = child->wait(std::chrono::seconds(60));
    return status && *status == 0;
}

// A file that cannot be opened gives an empty text, not an error.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds a fresh CA, a server certificate signed by it and a running server for each test. The
// tests use `ca_pem` and `port`; the other members are kept for TearDown.
class Https : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID keeps test processes that run at the same time out of each other's
        // folder.
        folder = fs::temp_directory_path() / ("https-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const auto at = [this](const char* name) { return (folder / name).string(); };
        // Names both hosts the test connects to, as a client matches an IP address against an IP
        // entry and not a DNS one. The temporary stream closes at the end of the statement, so the
        // file is complete before openssl reads it.
        std::ofstream(folder / "ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
        // The order matters: the self-signed CA comes first, then the server's key and request,
        // and last the certificate that the CA's key signs from that request.
        const std::vector<std::vector<std::string>> steps = {
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "2", "-subj", "/CN=Tolvenar test CA",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
            {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             at("server.key"), "-out", at("server.csr"), "-subj", "/CN=localhost"},
            {"openssl", "x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
             "-CAcreateserial", "-out", at("server.pem"), "-days", "2", "-extfile", at("ext.cnf")},
        };
        for (const auto& step : steps) {
            std::string output;
            // A fatal failure here leaves SetUp and skips the test body, but TearDown still runs,
            // which is why it checks `server` and `thread` before using them.
            ASSERT_TRUE(run(step, output)) << output;
        }
        ca_pem = read_text(folder / "ca.pem");
        server = std::make_unique<httplib::SSLServer>(at("server.pem").c_str(), at("server.key").c_str());
        ASSERT_TRUE(server->is_valid());
        server->Get("/api/estado", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("sobre https", "text/plain");
        });
        // Binding before the thread starts means the port is already known and stored when the
        // test builds its address.
        port = server->bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks until the server is stopped, so it needs a thread of its own.
        // SetUp then waits for the server to be running, so that no request comes too early.
        thread = std::thread([this] { server->listen_after_bind(); });
        while (!server->is_running()) std::this_thread::yield();
    }
    void TearDown() override {
        // Stop comes before join, because the thread ends only when listening does.
        if (server) server->stop();
        if (thread.joinable()) thread.join();
        fs::remove_all(folder);
    }

    fs::path folder;
    std::string ca_pem;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
};

TEST_F(Https, OnlyATestRootAddedToTheBuiltInOnesIsTrusted) {
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        const std::string url = "https://" + std::string(host) + ":" + std::to_string(port) + "/";
        // The extra root belongs to this one client, so the second half of the loop can reach the
        // same server without it.
        auto with_test_root = util::make_page_client_with_root(ca_pem);
        ASSERT_TRUE(with_test_root);
        const util::PageEndpoint trusted(url, std::move(*with_test_root));
        auto body = page_get_form(trusted, "api/estado", std::nullopt, 64);
        ASSERT_TRUE(body) << body.error().detail_text();
        EXPECT_EQ(*body, "sobre https");

        // The same address through the program's own client.
        auto built_in = util::normalize_page_url(url);
        ASSERT_TRUE(built_in);
        auto refused = page_get_form(**built_in, "api/estado", std::nullopt, 64);
        ASSERT_FALSE(refused);
        // The first half has just read this path from the same server, so what makes the
        // difference here is the missing root. It shows up as the ordinary transport error.
        EXPECT_EQ(refused.error().kind(), CoreError::Kind::DirectoryUnavailable);
    }
}

}  // namespace
}  // namespace tolvenar::web
