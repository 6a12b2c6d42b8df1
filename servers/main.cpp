// tolvenar-servidor --relay HOST:PORT --directory HOST:PORT [--tls-cert FILE --tls-key FILE]
//                   [--connections-per-address N]
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <cstdio>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "directory/directory_server.h"
#include "relay/relay_server.h"

namespace {

struct HostPort {
    std::string host;
    int port;
};

std::optional<HostPort> parse_host_port(const char* text) {
    std::string s(text);
    const auto colon = s.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = s.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    try {
        const int port = std::stoi(s.substr(colon + 1));
        if (port < 0 || port > 65535) return std::nullopt;
        return HostPort{host, port};
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::size_t> parse_count(const char* text) {
    std::size_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [at, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || at != end || value == 0 || value > 100'000) return std::nullopt;
    return value;
}

int usage() {
    std::fprintf(stderr,
                 "usage: tolvenar-servidor --relay HOST:PORT --directory HOST:PORT [--tls-cert FILE --tls-key FILE]\n"
                 "                         [--connections-per-address N]\n"
                 "  With a certificate the relay speaks TLS and the directory HTTPS; without,\n"
                 "  plain TCP and HTTP, for tests on loopback. Each serves at most N connections\n"
                 "  (16 unless given) from one address.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<HostPort> relay_at, directory_at;
    std::optional<std::string> cert_file, key_file;
    std::optional<std::size_t> per_address;
    if (argc % 2 != 1) return usage();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--relay") == 0 && !relay_at) relay_at = parse_host_port(argv[i + 1]);
        else if (std::strcmp(argv[i], "--directory") == 0 && !directory_at) directory_at = parse_host_port(argv[i + 1]);
        else if (std::strcmp(argv[i], "--tls-cert") == 0 && !cert_file) cert_file = argv[i + 1];
        else if (std::strcmp(argv[i], "--tls-key") == 0 && !key_file) key_file = argv[i + 1];
        else if (std::strcmp(argv[i], "--connections-per-address") == 0 && !per_address) {
            per_address = parse_count(argv[i + 1]);
            if (!per_address) return usage();
        } else return usage();
    }
    if (!relay_at || !directory_at || cert_file.has_value() != key_file.has_value()) return usage();

    tolvenar::relay::RelayOptions relay_options;
    if (cert_file) {
        auto loaded = tolvenar::p2p::relay::load_server_credentials(*cert_file, *key_file);
        if (loaded.is_error()) {
            std::fprintf(stderr, "relay: %s\n", to_text(loaded.error()).c_str());
            return 1;
        }
        relay_options.tls = loaded.release_value();
    }

    asio::io_context io;
    asio::error_code ec;
    const auto relay_address = asio::ip::make_address(relay_at->host, ec);
    if (ec) return usage();
    tolvenar::relay::RelayLimits relay_limits;
    tolvenar::directory::ServerLimits directory_limits;
    if (per_address) {
        relay_limits.connections_per_address = *per_address;
        directory_limits.connections_per_address = *per_address;
    }
    std::optional<tolvenar::relay::RelayServer> relay;
    try {
        relay.emplace(io, asio::ip::tcp::endpoint(relay_address, static_cast<unsigned short>(relay_at->port)),
                      relay_limits, std::move(relay_options));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "relay: %s\n", e.what());
        return 1;
    }
    tolvenar::directory::DirectoryStore store;
    std::optional<tolvenar::directory::TlsFiles> directory_tls;
    if (cert_file) directory_tls = tolvenar::directory::TlsFiles{*cert_file, *key_file};
    tolvenar::directory::DirectoryServer directory(store, directory_limits, std::move(directory_tls));
    auto bound = directory.start(directory_at->host, directory_at->port);
    if (bound.is_error()) {
        std::fprintf(stderr, "directory: %s\n", bound.error().text.c_str());
        return 1;
    }
    std::printf("relay %s:%u directory %s:%d\n", relay_at->host.c_str(), relay->local_endpoint().port(),
                directory_at->host.c_str(), bound.value());
    std::fflush(stdout);

    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](auto, auto) {
        relay->stop();
        io.stop();
    });
    io.run();
    directory.stop();
    return 0;
}
