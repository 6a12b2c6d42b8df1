#include "transfer/registry.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

namespace tolvenar::transfer {
namespace {

struct Entry {
    TokenHalves token;
    OfferedFilePtr file;
};

// The lock is held only to copy a reference in or out, never while a file
// is read or sent.
struct Registry {
    std::mutex mutex;
    std::deque<Entry> entries;
};

Registry& transfer_registry() {
    static Registry registry;
    return registry;
}

}  // namespace

TokenHalves token_halves(const Token& token) {
    TokenHalves halves;
    std::memcpy(&halves.first, token.data(), 8);
    std::memcpy(&halves.last, token.data() + 8, 8);
    return halves;
}

void register_offered_file(const Token& token, std::vector<std::uint8_t> bytes) {
    auto file = std::make_shared<OfferedFile>();
    file->length = bytes.size();
    file->bytes = std::move(bytes);
    Registry& registry = transfer_registry();
    // Dropped references are released after the lock: the last one may free
    // a hundred megabytes.
    std::deque<Entry> pushed_out;
    {
        std::lock_guard lock(registry.mutex);
        registry.entries.push_back(Entry{token_halves(token), std::move(file)});
        std::uint64_t total = 0;
        for (const Entry& entry : registry.entries) total += entry.file->length;
        while (total > MAX_OFFERED_BYTES && !registry.entries.empty()) {
            total -= registry.entries.front().file->length;
            pushed_out.push_back(std::move(registry.entries.front()));
            registry.entries.pop_front();
        }
    }
}

std::optional<OfferedFilePtr> find_active_transfer(TokenHalves token) {
    Registry& registry = transfer_registry();
    std::lock_guard lock(registry.mutex);
    for (const Entry& entry : registry.entries)
        if (entry.token == token) return entry.file;
    return std::nullopt;
}

void clear_transfer_registry() {
    Registry& registry = transfer_registry();
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(registry.mutex);
        dropped.swap(registry.entries);
    }
}

}  // namespace tolvenar::transfer
