// The directory's records as mutable items of the mainline DHT: the record's
// key is the item's key, its DNS message the value, its time stamp the
// sequence number and its own signature the item's signature (no salt), so
// that the directory holds no key and any directory can serve any record.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "directory/record_network.h"
#include "result/result.h"

namespace tolvenar::dht {

struct DhtSettings {
    // Where the DHT node listens (UDP), "HOST:PORT"; port 0 picks one.
    std::string listen = "0.0.0.0:6881";
    // The nodes it joins through, "HOST:PORT" each.
    std::vector<std::string> bootstrap;
    // Outstanding DHT lookups at once, in all and per client address: a
    // storm of GETs for missing keys must not become a storm in the DHT.
    std::size_t max_lookups = 64;
    std::size_t max_lookups_per_address = 8;
    // A lookup that libtorrent has not ended by then gives its place back.
    std::chrono::seconds lookup_limit{60};
    // A search that meets a node that does not answer runs on for that
    // node's 15 s, long after its GETs were answered. A GET of the same key
    // that comes once the search has run this long starts another, which
    // meets what reached the DHT since; more GETs join it.
    std::chrono::milliseconds search_again_after{2'000};
    // Puts under way at once; the others wait their turn, so that a burst
    // of PUTs does not become a burst of DHT packets that sockets drop.
    std::size_t max_puts = 8;
    // Records waiting for their put; past it a record stays in the cache
    // only, and is counted lost.
    std::size_t max_waiting_puts = 4096;
    // A put that fewer than `put_takers` nodes took (libtorrent writes to
    // up to 8) is tried again after 1 s, then 2 s, 4 s …, this many times
    // in all; one that libtorrent has not ended within `put_limit` counts
    // as taken by none.
    int put_takers = 3;
    int put_attempts = 5;
    std::chrono::seconds put_limit{60};
};

struct DhtCounts {
    std::uint64_t puts = 0;           // records handed to the DHT
    std::uint64_t puts_stored = 0;    // puts that nodes took
    std::uint64_t puts_retried = 0;   // puts tried again, too few nodes having taken them
    std::uint64_t puts_lost = 0;      // puts no node took in all their attempts, or with no room to wait
    std::uint64_t cache_only = 0;     // records too large for a DHT item
    std::uint64_t lookups = 0;        // DHT searches started
    std::uint64_t turned_away = 0;    // lookups refused by the caps
    std::uint64_t refused_items = 0;  // DHT answers that are no record
    std::size_t outstanding = 0;
    std::size_t peak_outstanding = 0;
};

// BEP 44's limit on an item's bencoded value.
inline constexpr std::size_t MAX_ITEM_VALUE_BYTES = 1000;
// The bencoded size of a DNS message as an item's value: "<length>:<bytes>".
std::size_t bencoded_value_size(std::size_t dns_bytes);

// True when every bootstrap node is a loopback address: a DHT of one
// machine, which needs the restrictions for local addresses lifted.
bool loopback_only(const std::vector<std::string>& nodes);

class DhtRecords final : public directory::RecordNetwork {
public:
    // Starts the node and its alert thread; fails when it cannot listen or
    // a setting does not read.
    static Result<std::unique_ptr<DhtRecords>, Error> start(DhtSettings settings);
    ~DhtRecords() override;
    DhtRecords(const DhtRecords&) = delete;
    DhtRecords& operator=(const DhtRecords&) = delete;

    void publish(const Key& key, std::span<const std::uint8_t> body) override;
    bool lookup(const Key& key, const asio::ip::address& from, Answer found) override;

    // The UDP port the node listens on.
    int port() const;
    // Waits (at most `guard`) until the node has joined the DHT.
    bool wait_joined(std::chrono::milliseconds guard);
    // Waits (at most `guard`) until the node knows another node, which is
    // enough for puts and lookups; joining can take 15 s more, waiting out
    // nodes that no longer answer.
    bool wait_reachable(std::chrono::milliseconds guard);
    // Waits (at most `guard`) until every record handed on has been taken
    // by nodes or given up; true when none is left.
    bool wait_puts_ended(std::chrono::milliseconds guard);
    DhtCounts counts() const;

    struct Impl;

private:
    explicit DhtRecords(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tolvenar::dht
