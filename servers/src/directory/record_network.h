// Where a directory keeps its records beyond its own store, so that other
// directories serve them too. The store stays in front as the cache.
#pragma once

#include <asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "directory/directory_store.h"

namespace tolvenar::directory {

class RecordNetwork {
public:
    using Key = DirectoryStore::Key;
    // The transfer form of the newest record found, unchecked: the
    // directory checks it as it checks a PUT before anything uses it.
    using Found = std::optional<std::vector<std::uint8_t>>;

    virtual ~RecordNetwork() = default;

    // Hands on a record the store has just accepted. Never blocks.
    virtual void publish(const Key& key, std::span<const std::uint8_t> body) = 0;
    // Looks `key` up for a client at `from`. `found` runs on any thread with
    // each newer record as the search meets it (`last` false), and once more
    // when the search ends (`last` true, with the newest, if any). False when
    // the lookup caps turn it away, and `found` is then never called.
    using Answer = std::function<void(Found found, bool last)>;
    virtual bool lookup(const Key& key, const asio::ip::address& from, Answer found) = 0;
};

struct NetworkTiming {
    // A record stored or confirmed this recently is served without asking.
    std::chrono::milliseconds fresh_for{30'000};
    // How long a GET waits for the network before it answers with what it has.
    std::chrono::milliseconds wait{2'000};
};

}  // namespace tolvenar::directory
