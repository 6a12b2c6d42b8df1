// tolvenar-servidor --relay HOST:PORT --directory HOST:PORT
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <cstdio>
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

int usage() {
    std::fprintf(stderr, "usage: tolvenar-servidor --relay HOST:PORT --directory HOST:PORT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<HostPort> relay_at, directory_at;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--relay") == 0) relay_at = parse_host_port(argv[i + 1]);
        else if (std::strcmp(argv[i], "--directory") == 0) directory_at = parse_host_port(argv[i + 1]);
        else return usage();
    }
    if (!relay_at || !directory_at || argc != 5) return usage();

    asio::io_context io;
    asio::error_code ec;
    const auto relay_address = asio::ip::make_address(relay_at->host, ec);
    if (ec) return usage();
    std::optional<tolvenar::relay::RelayServer> relay;
    try {
        relay.emplace(io, asio::ip::tcp::endpoint(relay_address, static_cast<unsigned short>(relay_at->port)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "relay: %s\n", e.what());
        return 1;
    }
    tolvenar::directory::DirectoryStore store;
    tolvenar::directory::DirectoryServer directory(store);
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
