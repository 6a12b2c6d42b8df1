// The directory's HTTP face: PUT and GET of signed records at /<key>.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "directory/directory_store.h"
#include "directory/record_network.h"
#include "result/result.h"

namespace tolvenar::directory {

struct ServerLimits {
    double requests_per_second = 20;  // per client address
    double request_burst = 40;
    std::size_t tracked_addresses = 65'536;
    std::size_t max_connections = 1024;
    std::size_t connections_per_address = 16;
    // A connection gets this long to finish its TLS handshake, to deliver
    // each whole request (and to stay silent between requests), and to take
    // each answer.
    std::chrono::milliseconds idle_timeout{5000};
};

// PEM files of the certificate chain (the server's own first) and its key.
struct TlsFiles {
    std::string cert_file;
    std::string key_file;
};

class DirectoryServer {
public:
    // With TLS files it serves HTTPS only; without, plain HTTP.
    DirectoryServer(DirectoryStore& store, ServerLimits limits = {}, std::optional<TlsFiles> tls = {});
    ~DirectoryServer();
    DirectoryServer(const DirectoryServer&) = delete;
    DirectoryServer& operator=(const DirectoryServer&) = delete;

    // For tests, which have no other way to see what was asked: called on
    // the server's thread with the method and path of each request it
    // routes. Set it before start().
    using RequestObserver = std::function<void(std::string_view method, std::string_view path)>;
    void set_request_observer(RequestObserver observer);

    // Keeps records in `network` as well, the store being its cache; a GET
    // that the cache cannot answer asks the network. Set it before start();
    // the network must outlive stop().
    void set_network(RecordNetwork& network, NetworkTiming timing = {});

    // Binds (port 0 picks one) and serves HTTP/1.1 on a thread of its own.
    // Fails when the TLS files cannot be read.
    Result<int, Error> start(const std::string& host, int port);
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Reads the 52-character z-base-32 key of a record address.
std::optional<DirectoryStore::Key> parse_record_key(std::string_view text);

}  // namespace tolvenar::directory
