// The directory's record store: the newest signed packet per key, checked
// on the way in, forgotten once it is too old to be used.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tolvenar::directory {

struct StoreLimits {
    std::size_t max_records = 100'000;
    // Records are kept this long after their own time stamp (900 s of
    // freshness for readers, plus slack for clocks that disagree).
    std::chrono::seconds keep_for{960};
    // Records stamped further ahead of this server's clock are refused:
    // anyone who can sign for a key could otherwise lock it with one
    // packet stamped years ahead, since only newer stamps replace a record.
    std::chrono::seconds max_ahead{300};
};

enum class PutOutcome {
    Stored,
    BadBody,   // malformed packet or bad signature
    Stale,     // not newer than the stored record
    TooOld,    // already past the keeping time
    TooNew,    // stamped more than max_ahead after the server's clock
    Full,      // the store holds its maximum of records
};

class DirectoryStore {
public:
    using Key = std::array<std::uint8_t, 32>;
    // `now_us`: wall time in microseconds since 1970, injectable for tests.
    explicit DirectoryStore(StoreLimits limits = {}, std::function<std::uint64_t()> now_us = {});

    // `body` is the transfer form: signature, time stamp, DNS message.
    PutOutcome put(const Key& key, std::span<const std::uint8_t> body);
    std::optional<std::vector<std::uint8_t>> get(const Key& key);
    std::size_t size();

    // A record and how long ago this store last learnt that it was the
    // newest one anywhere (stored, or confirmed by a lookup elsewhere).
    struct Cached {
        std::vector<std::uint8_t> body;
        std::uint64_t confirmed_us_ago;
    };
    std::optional<Cached> get_cached(const Key& key);
    // Marks the record held for `key`, if any, as confirmed now.
    void confirm(const Key& key);

private:
    void expire_locked(std::uint64_t now);

    StoreLimits m_limits;
    std::function<std::uint64_t()> m_now_us;
    std::mutex m_mutex;
    struct Entry {
        std::uint64_t timestamp_us;
        std::vector<std::uint8_t> body;
        std::uint64_t confirmed_us;
    };
    std::map<Key, Entry> m_records;
    std::uint64_t m_next_sweep = 0;
};

}  // namespace tolvenar::directory
