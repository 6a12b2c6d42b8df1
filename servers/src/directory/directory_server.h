// The directory's HTTP face: PUT and GET of signed records at /<key>.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <thread>

#include "directory/directory_store.h"
#include "result/result.h"

namespace httplib {
class Server;
}

namespace tolvenar::directory {

struct ServerLimits {
    double requests_per_second = 20;  // per client address
    double request_burst = 40;
    std::size_t tracked_addresses = 65'536;
};

// A PEM certificate chain and its PEM key for serving HTTPS.
struct TlsFiles {
    std::string cert_file;
    std::string key_file;
};

class DirectoryServer {
public:
    // Serves HTTPS with `tls`, plain HTTP (loopback tests) without.
    DirectoryServer(DirectoryStore& store, ServerLimits limits = {}, std::optional<TlsFiles> tls = {});
    ~DirectoryServer();
    DirectoryServer(const DirectoryServer&) = delete;
    DirectoryServer& operator=(const DirectoryServer&) = delete;

    // Binds (port 0 picks one) and serves on a thread of its own. Fails too
    // when the TLS certificate or key could not be read.
    Result<int, Error> start(const std::string& host, int port);
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Reads the 52-character z-base-32 key of a record address.
std::optional<DirectoryStore::Key> parse_record_key(std::string_view text);

}  // namespace tolvenar::directory
