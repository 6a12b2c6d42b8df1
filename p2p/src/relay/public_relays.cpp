/*
 * Splits the comma-separated build setting into a process-wide list on first use, then hands out
 * copies of it or replaces it under one lock.
 */
#include "relay/public_relays.h"

#include <mutex>
#include <string_view>

#ifndef TOLVENAR_PUBLIC_RELAYS
#error "TOLVENAR_PUBLIC_RELAYS is set by the build"
#endif

namespace tolvenar::p2p::relay {

namespace {

std::vector<std::string> built_in() {
    std::vector<std::string> urls;
    std::string_view rest = TOLVENAR_PUBLIC_RELAYS;
    // Empty pieces are skipped, so "a,,b," gives "a" and "b".
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view url = rest.substr(0, comma);
        if (!url.empty()) urls.emplace_back(url);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return urls;
}

std::mutex list_mutex;

// Returns a reference to the shared list, so callers hold list_mutex while they use it.
std::vector<std::string>& current() {
    static std::vector<std::string> urls = built_in();
    return urls;
}

}  // namespace

std::vector<std::string> public_relays() {
    std::lock_guard lock(list_mutex);
    return current();
}

void set_public_relays(std::vector<std::string> urls) {
    std::lock_guard lock(list_mutex);
    current() = std::move(urls);
}

}  // namespace tolvenar::p2p::relay
