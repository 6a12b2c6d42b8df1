// tolvenar-servidor --relay HOST:PORT --directory HOST:PORT [--tls-cert FILE --tls-key FILE]
//                   [--connections-per-address N]
//                   [--dht NODE[,NODE...] [--dht-listen HOST:PORT] [--dht-fresh SECONDS] [--dht-wait MS]]
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dht/dht_records.h"
#include "directory/directory_server.h"
#include "relay/relay_server.h"

namespace {

// Reads the command line into optionals, then starts the relay, the DHT node if one is asked for,
// and the directory, in that order. The ports really bound go to stdout; then the main thread runs
// the io_context until SIGINT or SIGTERM. The way down is the reverse of the data's path: relay
// and directory stop taking requests first, then the DHT gets time to finish the puts it was
// handed. The exit status is 2 for a command line that does not read, 1 for a part that cannot
// start and 0 after a signal.
struct HostPort {
    std::string host;
    int port;
};

// Splits at the last colon, so that the colons of an IPv6 host stay in the host: "[::1]:6881"
// gives "::1" and 6881. The host is not checked here, and port 0 is allowed.
std::optional<HostPort> parse_host_port(const char* text) {
    std::string s(text);
    const auto colon = s.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = s.substr(0, colon);
    // The size check keeps front() and back() off an empty host. The brackets are dropped here;
    // main puts them back where it builds the DHT's listen address.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    try {
        const int port = std::stoi(s.substr(colon + 1));
        if (port < 0 || port > 65535) return std::nullopt;
        return HostPort{host, port};
    } catch (...) {
        // std::stoi throws both for text that is no number and for one too large for an int;
        // either way there is no result.
        return std::nullopt;
    }
}

// Returns the exit status, so that main can end with `return usage()`.
int usage() {
    std::fprintf(stderr,
                 "usage: tolvenar-servidor --relay HOST:PORT --directory HOST:PORT [--tls-cert FILE --tls-key FILE]\n"
                 "                         [--connections-per-address N]\n"
                 "                         [--dht NODE[,NODE...] [--dht-listen HOST:PORT] [--dht-fresh SECONDS]\n"
                 "                          [--dht-wait MILLISECONDS]]\n"
                 "  With a certificate the relay speaks TLS and the directory HTTPS; without,\n"
                 "  plain TCP and HTTP, for tests on loopback. Each serves at most N connections\n"
                 "  (16 unless given) from one address.\n"
                 "  With --dht the directory keeps its records in the DHT it joins through those\n"
                 "  nodes (listening on --dht-listen, by default the directory's host, port 6881),\n"
                 "  so that every directory on it serves them: a record is served from this\n"
                 "  directory's copy for --dht-fresh seconds (30), then asked of the DHT again,\n"
                 "  for at most --dht-wait milliseconds (2000).\n");
    return 2;
}

// Splits at commas and refuses the whole list if one node does not parse. The nodes are kept as
// written, brackets included, since DhtSettings takes them as text.
std::optional<std::vector<std::string>> parse_nodes(const std::string& text) {
    std::vector<std::string> nodes;
    std::size_t from = 0;
    // `<=` and not `<`: after a trailing comma `from` equals the size, and the empty node found
    // there makes the list fail. "a:1,b:2" gives "a:1", then from = 4 and "b:2", where no further
    // comma ends the loop.
    while (from <= text.size()) {
        const auto comma = text.find(',', from);
        const std::string node = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!parse_host_port(node.c_str())) return std::nullopt;
        nodes.push_back(node);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return nodes;
}

// Reads a whole decimal number from 0 to `most`, both included.
std::optional<long> parse_count(const char* text, long most) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // `end == text` catches text without digits, `*end != 0` anything after them, as in "12x". A
    // number too large for a long comes back from strtol as the largest long, which is above the
    // limits used here.
    if (end == text || *end != 0 || value < 0 || value > most) return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<HostPort> relay_at, directory_at;
    std::optional<std::string> cert_file, key_file;
    std::optional<std::vector<std::string>> dht_nodes;
    std::optional<HostPort> dht_listen;
    std::optional<long> dht_fresh_s, dht_wait_ms, per_address;
    // Each option takes one value, so with the program's name argc is odd; an even count means
    // that a value is missing.
    if (argc % 2 != 1) return usage();
    for (int i = 1; i + 1 < argc; i += 2) {
        // The `!relay_at` in the condition, like its counterparts below, sends an option given
        // twice on to the final usage(). A relay or directory address that does not parse leaves
        // its optional empty, which the check after the loop catches.
        if (std::strcmp(argv[i], "--relay") == 0 && !relay_at) relay_at = parse_host_port(argv[i + 1]);
        else if (std::strcmp(argv[i], "--directory") == 0 && !directory_at) directory_at = parse_host_port(argv[i + 1]);
        else if (std::strcmp(argv[i], "--tls-cert") == 0 && !cert_file) cert_file = argv[i + 1];
        else if (std::strcmp(argv[i], "--tls-key") == 0 && !key_file) key_file = argv[i + 1];
        else if (std::strcmp(argv[i], "--connections-per-address") == 0 && !per_address) {
            per_address = parse_count(argv[i + 1], 100'000);
            // parse_count lets 0 through, so it is refused here; --dht-fresh and --dht-wait do
            // accept 0.
            if (!per_address || *per_address == 0) return usage();
        } else if (std::strcmp(argv[i], "--dht") == 0 && !dht_nodes) {
            dht_nodes = parse_nodes(argv[i + 1]);
            // Checked at once, because after the loop an empty optional would look like an option
            // that was not given.
            if (!dht_nodes) return usage();
        } else if (std::strcmp(argv[i], "--dht-listen") == 0 && !dht_listen) {
            dht_listen = parse_host_port(argv[i + 1]);
            if (!dht_listen) return usage();
        } else if (std::strcmp(argv[i], "--dht-fresh") == 0 && !dht_fresh_s) {
            dht_fresh_s = parse_count(argv[i + 1], 86'400);
            if (!dht_fresh_s) return usage();
        } else if (std::strcmp(argv[i], "--dht-wait") == 0 && !dht_wait_ms) {
            dht_wait_ms = parse_count(argv[i + 1], 60'000);
            if (!dht_wait_ms) return usage();
        } else return usage();
    }
    // Certificate and key come together or not at all; one alone is refused rather than falling
    // back to plain TCP.
    if (!relay_at || !directory_at || cert_file.has_value() != key_file.has_value()) return usage();
    // The other DHT options mean nothing without nodes to join through, so they are refused
    // instead of being silently ignored.
    if (!dht_nodes && (dht_listen || dht_fresh_s || dht_wait_ms)) return usage();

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
    // make_address reads literal addresses only and resolves no names: "localhost:80" passes
    // parse_host_port but ends here.
    const auto relay_address = asio::ip::make_address(relay_at->host, ec);
    if (ec) return usage();
    tolvenar::relay::RelayLimits relay_limits;
    tolvenar::directory::ServerLimits directory_limits;
    if (per_address) {
        relay_limits.connections_per_address = static_cast<std::size_t>(*per_address);
        directory_limits.connections_per_address = static_cast<std::size_t>(*per_address);
    }
    // An optional, so that the relay can be built inside the try, where a failure to bind is
    // reported, and still live until main ends.
    std::optional<tolvenar::relay::RelayServer> relay;
    try {
        relay.emplace(io, asio::ip::tcp::endpoint(relay_address, static_cast<unsigned short>(relay_at->port)),
                      relay_limits, std::move(relay_options));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "relay: %s\n", e.what());
        return 1;
    }
    // Declared before the directory built on it, so that it is destroyed after it.
    tolvenar::directory::DirectoryStore store;
    std::optional<tolvenar::directory::TlsFiles> directory_tls;
    // The directory is given the file names, whereas the relay got the credentials already loaded.
    if (cert_file) directory_tls = tolvenar::directory::TlsFiles{*cert_file, *key_file};
    tolvenar::directory::DirectoryServer directory(store, directory_limits, std::move(directory_tls));
    // Declared after the directory, so that it ends first: no lookup
    // answers into a directory that is gone.
    std::unique_ptr<tolvenar::dht::DhtRecords> dht;
    if (dht_nodes) {
        tolvenar::dht::DhtSettings settings;
        settings.bootstrap = *dht_nodes;
        const std::string listen_host = dht_listen ? dht_listen->host : directory_at->host;
        const int listen_port = dht_listen ? dht_listen->port : 6881;
        settings.listen = (listen_host.find(':') != std::string::npos ? "[" + listen_host + "]" : listen_host) + ":" +
                          std::to_string(listen_port);
        auto started = tolvenar::dht::DhtRecords::start(std::move(settings));
        if (started.is_error()) {
            std::fprintf(stderr, "dht: %s\n", started.error().text.c_str());
            return 1;
        }
        dht = started.release_value();
        // Serving needs only a node that answers: joining goes on meanwhile,
        // waiting out the nodes that no longer answer (15 s each), as after
        // a restart on new ports, whose old node the others still list.
        if (!dht->wait_reachable(std::chrono::seconds(5))) std::fprintf(stderr, "dht: no node answers yet\n");
        // Starts from the defaults of NetworkTiming and replaces only what the command line gave.
        tolvenar::directory::NetworkTiming timing;
        if (dht_fresh_s) timing.fresh_for = std::chrono::seconds(*dht_fresh_s);
        if (dht_wait_ms) timing.wait = std::chrono::milliseconds(*dht_wait_ms);
        // Comes before directory.start, so that the directory has its network from the first
        // request on.
        directory.set_network(*dht, timing);
        // Prints the port the node really has, which differs from listen_port when that is 0.
        std::printf("dht %s:%d\n", listen_host.c_str(), dht->port());
    }
    auto bound = directory.start(directory_at->host, directory_at->port);
    if (bound.is_error()) {
        std::fprintf(stderr, "directory: %s\n", bound.error().text.c_str());
        return 1;
    }
    std::printf("relay %s:%u directory %s:%d\n", relay_at->host.c_str(), relay->local_endpoint().port(),
                directory_at->host.c_str(), bound.value());
    // A pipe is buffered in full, and io.run() below blocks: without the flush a program reading
    // these lines would wait for them in vain.
    std::fflush(stdout);

    asio::signal_set signals(io, SIGINT, SIGTERM);
    // asio runs this as an ordinary handler inside io.run(), not in the signal's own context, so
    // it may stop the relay directly. io.stop() then makes run() return even if work is left.
    signals.async_wait([&](auto, auto) {
        relay->stop();
        io.stop();
    });
    io.run();
    // Stopped before the wait below, so that no new PUT adds to the records being waited for.
    directory.stop();
    if (dht) {
        // A record accepted just before the stop still goes into the DHT,
        // within a bound: a put meeting nodes that no longer answer takes 15 s.
        if (!dht->wait_puts_ended(std::chrono::seconds(20))) std::fprintf(stderr, "dht: stopped with puts under way\n");
        // Read after the wait, so that puts which ended during it are in the totals.
        const auto counts = dht->counts();
        std::fprintf(stderr,
                     "dht: %llu records put (%llu taken, %llu tried again, %llu lost), %llu kept here only "
                     "(too large for the DHT), %llu lookups, %llu turned away, %llu answers refused\n",
                     static_cast<unsigned long long>(counts.puts), static_cast<unsigned long long>(counts.puts_stored),
                     static_cast<unsigned long long>(counts.puts_retried),
                     static_cast<unsigned long long>(counts.puts_lost),
                     static_cast<unsigned long long>(counts.cache_only),
                     static_cast<unsigned long long>(counts.lookups),
                     static_cast<unsigned long long>(counts.turned_away),
                     static_cast<unsigned long long>(counts.refused_items));
    }
    return 0;
}
