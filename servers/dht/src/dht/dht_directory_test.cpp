// Directories over a loopback DHT of the test's own, in this process: the
// real HTTP servers and DHT nodes, two directories on one DHT.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dht/dht_records.h"
#include "dht/loopback_dht_test_support.h"
#include "directory/directory_server.h"
#include "encoding/zbase32.h"
#include "records/signed_packet.h"

namespace tolvenar::dht {
namespace {

using directory::DirectoryServer;
using directory::DirectoryStore;
using directory::NetworkTiming;
using p2p::records::SignedPacket;
using p2p::records::TxtRecord;
using testing::LoopbackDht;

constexpr auto GUARD = std::chrono::seconds(30);

std::uint64_t now_us() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

std::array<std::uint8_t, 32> seed_of(std::uint8_t n) {
    std::array<std::uint8_t, 32> seed;
    seed.fill(n);
    return seed;
}

SignedPacket packet(std::uint8_t seed, const std::string& text, std::uint64_t stamp) {
    const auto raw = seed_of(seed);
    auto built = SignedPacket::build(SecretArray<32>(std::span<const std::uint8_t, 32>(raw)),
                                     std::vector<TxtRecord>{{"_tolvenar.x", 60, {text}}}, stamp);
    EXPECT_TRUE(built.has_value());
    return built.release_value();
}

// A packet whose DNS message is exactly `bytes` long.
SignedPacket packet_of_size(std::uint8_t seed, std::size_t bytes, std::uint64_t stamp) {
    std::vector<std::string> strings;
    const auto raw = seed_of(seed);
    for (std::size_t pad = 0;; ++pad) {
        std::vector<TxtRecord> records{{"_tolvenar.x", 60, {}}};
        std::size_t left = pad;
        while (left > 0) {
            const std::size_t n = std::min<std::size_t>(left, 200);
            records[0].strings.push_back(std::string(n, 'a'));
            left -= n;
        }
        auto built = SignedPacket::build(SecretArray<32>(std::span<const std::uint8_t, 32>(raw)), records, stamp);
        if (!built || built->dns_message().size() > bytes) {
            ADD_FAILURE() << "no packet of " << bytes << " bytes";
            return packet(seed, "x", stamp);
        }
        if (built->dns_message().size() == bytes) return built.release_value();
    }
}

std::string path_of(const SignedPacket& p) { return "/" + encoding::zbase32_encode(p.public_key()); }
std::string body_of(const SignedPacket& p) { return std::string(p.bytes().begin() + 32, p.bytes().end()); }

directory::ServerLimits open_limits() {
    directory::ServerLimits limits;
    limits.requests_per_second = 1e6;
    limits.request_burst = 1e6;
    limits.max_connections = 4096;
    limits.connections_per_address = 4096;
    return limits;
}

// One directory on the DHT; it stops its server before its node. Its node
// listens on a free port unless given one on 127.0.0.1; unless told other
// nodes to join through, it joins through the DHT's and waits until it has.
struct Directory {
    Directory(LoopbackDht& net, NetworkTiming timing = {}, DhtSettings settings = {}) : server(store, open_limits()) {
        if (settings.listen.rfind("127.0.0.1:", 0) != 0) settings.listen = "127.0.0.1:0";
        const bool through_net = settings.bootstrap.empty();
        if (through_net) settings.bootstrap = net.bootstrap_list();
        auto started = DhtRecords::start(settings);
        EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().text);
        if (!started) return;
        dht = started.release_value();
        if (through_net) {
            EXPECT_TRUE(dht->wait_joined(GUARD));
        }
        server.set_network(*dht, timing);
        auto bound = server.start("127.0.0.1", 0);
        EXPECT_TRUE(bound.has_value());
        port = bound ? bound.value() : 0;
    }
    ~Directory() {
        server.stop();
        dht.reset();
    }
    int status_of_put(const SignedPacket& p) {
        httplib::Client client("127.0.0.1", port);
        auto res = client.Put(path_of(p), body_of(p), "application/octet-stream");
        return res ? res->status : -1;
    }
    std::pair<int, std::string> get(const std::string& path) {
        httplib::Client client("127.0.0.1", port);
        auto res = client.Get(path);
        return res ? std::pair{res->status, res->body} : std::pair{-1, std::string()};
    }

    DirectoryStore store;
    DirectoryServer server;
    std::unique_ptr<DhtRecords> dht;
    int port = 0;
};

// Each test has a DHT of its own: the nodes of an earlier test's
// directories, gone now, would slow its lookups down.
class DhtDirectories : public ::testing::Test {
protected:
    void SetUp() override {
        net = std::make_unique<LoopbackDht>(16);
        ASSERT_TRUE(net->wait_joined());
    }
    std::unique_ptr<LoopbackDht> net;
};

TEST_F(DhtDirectories, ARecordPutAtOneIsServedByTheOtherAndANewerOneWins) {
    NetworkTiming always_ask;
    always_ask.fresh_for = std::chrono::milliseconds(0);
    Directory a(*net, always_ask), b(*net, always_ask);
    const auto older = packet(11, "0:older", p2p::records::next_packet_timestamp(now_us()));
    const int before = net->items_put();
    ASSERT_EQ(a.status_of_put(older), 204);
    ASSERT_TRUE(net->wait_items(before + 1, GUARD));
    EXPECT_EQ(b.get(path_of(older)), std::pair(200, body_of(older)));

    // Put at B, the newer record replaces the older one at A as well.
    const auto newer = packet(11, "0:newer", p2p::records::next_packet_timestamp(now_us()));
    const int held = net->items_put();
    ASSERT_EQ(b.status_of_put(newer), 204);
    ASSERT_TRUE(net->wait_items(held + 1, GUARD));
    EXPECT_EQ(a.get(path_of(newer)), std::pair(200, body_of(newer)));
    // The older one offered again is stale everywhere.
    EXPECT_EQ(a.status_of_put(older), 409);
    EXPECT_EQ(b.get(path_of(older)), std::pair(200, body_of(newer)));
    EXPECT_EQ(a.dht->counts().refused_items, 0u);
}

TEST_F(DhtDirectories, ARecordOutlivesTheDirectoryItWasPutAt) {
    const auto record = packet(15, "0:kept", p2p::records::next_packet_timestamp(now_us()));
    {
        Directory a(*net);
        const int before = net->items_put();
        ASSERT_EQ(a.status_of_put(record), 204);
        ASSERT_TRUE(net->wait_items(before + 1, GUARD));
    }
    // Its node gone with its memory, a directory started since finds it.
    Directory again(*net);
    EXPECT_EQ(again.get(path_of(record)), std::pair(200, body_of(record)));
}

TEST_F(DhtDirectories, ItemsTheDhtHoldsButNoDirectoryWouldTakeAreFoundNowhere) {
    NetworkTiming always_ask;
    always_ask.fresh_for = std::chrono::milliseconds(0);
    Directory a(*net, always_ask), b(*net, always_ask);
    const std::uint64_t now = now_us();
    const auto seed = seed_of(21);
    std::array<char, 32> lt_seed;
    std::memcpy(lt_seed.data(), seed.data(), 32);
    const auto dns_string = [](const SignedPacket& p) {
        return libtorrent::entry(std::string(p.dns_message().begin(), p.dns_message().end()));
    };
    const auto good = packet(21, "0:good", now);
    const auto past_age = packet(22, "0:old", now - 1'000ull * 1'000'000);
    const auto year_ahead = packet(23, "0:ahead", now + 365ull * 86'400 * 1'000'000);
    std::vector<std::uint8_t> broken(good.dns_message().begin(), good.dns_message().end());
    broken[5] = 0xFF;  // more answers than the message holds
    struct Row {
        const char* name;
        std::uint8_t seed;
        libtorrent::entry value;
        std::int64_t seq;
        std::string path;
    };
    const std::string good_path = path_of(good);
    const Row rows[] = {
        {"past its age", 22, dns_string(past_age), static_cast<std::int64_t>(past_age.timestamp_us()), path_of(past_age)},
        {"stamped a year ahead", 23, dns_string(year_ahead), static_cast<std::int64_t>(year_ahead.timestamp_us()),
         path_of(year_ahead)},
        {"not a DNS message", 21, libtorrent::entry(std::string(broken.begin(), broken.end())),
         static_cast<std::int64_t>(now + 1), good_path},
        {"not a string", 21, libtorrent::entry(std::int64_t{7}), static_cast<std::int64_t>(now + 2), good_path},
    };
    ASSERT_EQ(a.status_of_put(good), 204);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::array<char, 32> s;
        s.fill(static_cast<char>(row.seed));
        // Put straight into the DHT by one of its nodes, signed by the key.
        EXPECT_GT(net->put_signed(3, s, row.value, row.seq), 0);
        // The newer sequence took the good record's place on the nodes that
        // took it: A still has the good one, B at most the good one from a
        // node that missed the put.
        const bool held = row.path == good_path;
        EXPECT_EQ(a.get(row.path), held ? std::pair(200, body_of(good)) : std::pair(404, std::string()));
        const auto at_b = b.get(row.path);
        if (held && at_b.first == 200) {
            EXPECT_EQ(at_b.second, body_of(good));
        } else {
            EXPECT_EQ(at_b, std::pair(404, std::string()));
        }
    }
    EXPECT_GT(a.dht->counts().refused_items + b.dht->counts().refused_items, 0u);
}

TEST_F(DhtDirectories, ForgedItemsFromDhtNodesAreRefused) {
    NetworkTiming always_ask;
    always_ask.fresh_for = std::chrono::milliseconds(0);
    Directory a(*net, always_ask), b(*net, always_ask);
    const auto record = packet(31, "0:real", p2p::records::next_packet_timestamp(now_us()));
    const int before = net->items_put();
    ASSERT_EQ(a.status_of_put(record), 204);
    ASSERT_TRUE(net->wait_items(before + 1, GUARD));
    // Half the nodes now answer with the value changed and a higher sequence.
    for (std::size_t i = 0; i < net->size(); i += 2) net->state(i).forge = true;
    for (Directory* d : {&a, &b}) EXPECT_EQ(d->get(path_of(record)), std::pair(200, body_of(record)));
    for (std::size_t i = 0; i < net->size(); ++i) net->state(i).forge = false;
}

TEST_F(DhtDirectories, ARecordTooLargeForAnItemIsServedFromTheCacheAndCounted) {
    Directory a(*net), b(*net);
    const std::uint64_t stamp = p2p::records::next_packet_timestamp(now_us());
    const auto largest = packet_of_size(41, 1000, stamp);
    const auto fits = packet_of_size(42, 996, stamp);
    EXPECT_EQ(bencoded_value_size(1000), 1005u);
    EXPECT_EQ(bencoded_value_size(996), 1000u);
    const int before = net->items_put();
    ASSERT_EQ(a.status_of_put(largest), 204);
    ASSERT_EQ(a.status_of_put(fits), 204);
    ASSERT_TRUE(net->wait_items(before + 1, GUARD));
    EXPECT_EQ(a.get(path_of(largest)), std::pair(200, body_of(largest)));
    EXPECT_EQ(a.dht->counts().cache_only, 1u);
    EXPECT_EQ(a.dht->counts().puts, 1u);
    EXPECT_EQ(b.get(path_of(fits)), std::pair(200, body_of(fits)));
    EXPECT_EQ(b.get(path_of(largest)).first, 404);
}

// A directory whose node knows no other yet (nothing listens where it
// joins through) takes a PUT. The record reaches the DHT once a node makes
// itself known: another directory's, joining through A, whose own view of
// the DHT is still empty then. That directory, whose lookups never ask its
// own node, finds the record too.
TEST_F(DhtDirectories, ARecordPutBeforeTheDirectoryKnowsAnyNodeReachesTheDhtOnceItDoes) {
    // A free port, closed again: a node there is refused at once.
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(0x7F000001u);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t size = sizeof at;
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&at), &size), 0);
    ::close(probe);
    const std::string nobody = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
    DhtSettings alone;
    alone.bootstrap = {nobody};
    Directory a(*net, {}, alone);
    const auto record = packet(51, "0:early", p2p::records::next_packet_timestamp(now_us()));
    ASSERT_EQ(a.status_of_put(record), 204);

    NetworkTiming always_ask;
    always_ask.fresh_for = std::chrono::milliseconds(0);
    DhtSettings joining;
    joining.bootstrap = net->bootstrap_list();
    joining.bootstrap.push_back("127.0.0.1:" + std::to_string(a.dht->port()));
    Directory b(*net, always_ask, joining);
    ASSERT_TRUE(a.dht->wait_puts_ended(GUARD));
    EXPECT_EQ(a.dht->counts().puts_stored, 1u);
    ASSERT_TRUE(b.dht->wait_joined(GUARD));
    EXPECT_EQ(b.get(path_of(record)), std::pair(200, body_of(record)));
}

// A lookup that met a node that does not answer runs on for that node's
// 15 s after its GET has been answered. A GET that comes later, after the
// record has reached the DHT, finds it: it does not wait for the search
// that missed it.
TEST_F(DhtDirectories, AGetAfterTheRecordArrivesIsNotHeldToAnEarlierSearch) {
    // A node that never answers, among those B joins through: B's searches
    // ask it while B knows few nodes of its own.
    const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(0x7F000001u);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t size = sizeof at;
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&at), &size), 0);
    Directory a(*net);
    NetworkTiming always_ask;
    always_ask.fresh_for = std::chrono::milliseconds(0);
    DhtSettings with_silent;
    with_silent.bootstrap = net->bootstrap_list();
    with_silent.bootstrap.push_back("127.0.0.1:" + std::to_string(ntohs(at.sin_port)));
    Directory b(*net, always_ask, with_silent);
    ASSERT_TRUE(b.dht->wait_reachable(GUARD));

    const auto record = packet(61, "0:late", p2p::records::next_packet_timestamp(now_us()));
    EXPECT_EQ(b.get(path_of(record)).first, 404);
    ASSERT_EQ(a.status_of_put(record), 204);
    ASSERT_TRUE(a.dht->wait_puts_ended(GUARD));
    EXPECT_EQ(b.get(path_of(record)), std::pair(200, body_of(record)));
    ::close(silent);
}

// Sends each request at once, each on its own connection from one of
// `sources` (127.0.0.x), and returns the statuses.
std::vector<int> statuses_all_at_once(int port, const std::vector<std::string>& requests, int sources) {
    std::vector<int> fds;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7F000002u + static_cast<std::uint32_t>(i % static_cast<std::size_t>(sources)));
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(0x7F000001u);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ADD_FAILURE() << "connect " << i;
        if (::send(fd, requests[i].data(), requests[i].size(), 0) != static_cast<ssize_t>(requests[i].size()))
            ADD_FAILURE() << "send " << i;
        fds.push_back(fd);
    }
    std::vector<int> statuses;
    for (const int fd : fds) {
        std::string reply;
        char chunk[512];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 30'000) > 0) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            reply.append(chunk, static_cast<std::size_t>(got));
        }
        ::close(fd);
        statuses.push_back(reply.size() > 12 ? std::stoi(reply.substr(9, 3)) : -1);
    }
    return statuses;
}

std::vector<int> get_all_at_once(int port, const std::vector<std::string>& paths, int sources) {
    std::vector<std::string> requests;
    for (const auto& path : paths)
        requests.push_back("GET " + path + " HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n");
    return statuses_all_at_once(port, requests, sources);
}

// Every record of a burst of PUTs at A, sent at once, reaches the DHT, the
// puts beyond those under way waiting their turn: B, asking the DHT, finds
// them all.
TEST_F(DhtDirectories, ABurstOfPutsAtOneIsAllFoundThroughTheOther) {
    NetworkTiming always_ask;
    always_ask.fresh_for = std::chrono::milliseconds(0);
    Directory a(*net), b(*net, always_ask);
    std::vector<SignedPacket> records;
    std::vector<std::string> requests;
    for (std::uint8_t seed = 100; seed < 150; ++seed) {
        records.push_back(packet(seed, "0:burst", p2p::records::next_packet_timestamp(now_us())));
        const std::string body = body_of(records.back());
        requests.push_back("PUT " + path_of(records.back()) + " HTTP/1.1\r\nHost: d\r\nConnection: close\r\n" +
                           "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n" + body);
    }
    const auto statuses = statuses_all_at_once(a.port, requests, 10);
    ASSERT_EQ(std::count(statuses.begin(), statuses.end(), 204), static_cast<long>(records.size()));
    ASSERT_TRUE(a.dht->wait_puts_ended(GUARD));
    const auto counts = a.dht->counts();
    EXPECT_EQ(counts.puts, records.size());
    EXPECT_EQ(counts.puts_stored, records.size());
    for (const auto& record : records) {
        SCOPED_TRACE(path_of(record));
        EXPECT_EQ(b.get(path_of(record)), std::pair(200, body_of(record)));
    }
}

TEST_F(DhtDirectories, AThousandLookupsOfMissingKeysAtOnceStayWithinTheCaps) {
    struct Row {
        const char* name;
        int sources;
        std::size_t cap;
    };
    const Row rows[] = {{"from one address", 1, 4}, {"from ten addresses", 10, 16}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DhtSettings settings;
        settings.max_lookups = 16;
        settings.max_lookups_per_address = 4;
        Directory a(*net, {}, settings);
        std::vector<std::string> paths;
        for (int i = 0; i < 1000; ++i) {
            std::array<std::uint8_t, 32> key{};
            key[0] = static_cast<std::uint8_t>(row.sources);
            key[1] = static_cast<std::uint8_t>(i >> 8);
            key[2] = static_cast<std::uint8_t>(i);
            paths.push_back("/" + encoding::zbase32_encode(key));
        }
        const auto statuses = get_all_at_once(a.port, paths, row.sources);
        const auto counts = a.dht->counts();
        EXPECT_LE(counts.peak_outstanding, row.cap);
        EXPECT_GT(counts.turned_away, 0u);
        EXPECT_EQ(counts.lookups + counts.turned_away, 1000u);
        // The ones looked up find nothing; the others are asked to come back.
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 404), static_cast<long>(counts.lookups));
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 503), static_cast<long>(counts.turned_away));
    }
}

}  // namespace
}  // namespace tolvenar::dht
