/*
 * Keeps one signed record per key in memory and decides whether a new one may replace it. A put is
 * checked for size, signature and clock distance before the mutex is taken; the locked part then
 * compares it with the stored record and the record limit. Reads and puts both trigger the expiry
 * sweep, and reads also report how long ago the record was confirmed.
 */
#include "directory/directory_store.h"

#include "records/signed_packet.h"

namespace tolvenar::directory {

namespace {

std::uint64_t system_now_us() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

// An empty `now_us` selects the system clock; a test passes its own function to move time by hand.
DirectoryStore::DirectoryStore(StoreLimits limits, std::function<std::uint64_t()> now_us)
    : m_limits(limits), m_now_us(now_us ? std::move(now_us) : system_now_us) {}

PutOutcome DirectoryStore::put(const Key& key, std::span<const std::uint8_t> body) {
    if (body.size() < 72 || body.size() > 72 + p2p::records::MAX_DNS_MESSAGE_BYTES) return PutOutcome::BadBody;
    // The parser wants the whole packet, so the key goes back in front of the body. This also ties
    // the signature to the key being written: a body signed for another key fails here.
    std::vector<std::uint8_t> packet(key.begin(), key.end());
    packet.insert(packet.end(), body.begin(), body.end());
    auto parsed = p2p::records::SignedPacket::parse(packet);
    if (parsed.is_error()) return PutOutcome::BadBody;

    const std::uint64_t now = m_now_us();
    const std::uint64_t stamp = parsed->timestamp_us();
    const std::uint64_t keep_us = static_cast<std::uint64_t>(m_limits.keep_for.count()) * 1'000'000;
    const std::uint64_t ahead_us = static_cast<std::uint64_t>(m_limits.max_ahead.count()) * 1'000'000;
    // The values are unsigned, so each subtraction is guarded by a comparison. Without it, a stamp
    // one second ahead would wrap to a huge age and count as too old.
    if (stamp < now && now - stamp > keep_us) return PutOutcome::TooOld;
    if (stamp > now && stamp - now > ahead_us) return PutOutcome::TooNew;

    std::lock_guard lock(m_mutex);
    expire_locked(now);
    auto it = m_records.find(key);
    if (it != m_records.end()) {
        if (stamp <= it->second.timestamp_us) return PutOutcome::Stale;
        it->second = {stamp, {body.begin(), body.end()}, now};
        return PutOutcome::Stored;
    }
    // Only a new key needs room, so updates of held keys succeed even when the store is full.
    if (m_records.size() >= m_limits.max_records) return PutOutcome::Full;
    m_records.emplace(key, Entry{stamp, {body.begin(), body.end()}, now});
    return PutOutcome::Stored;
}

std::optional<std::vector<std::uint8_t>> DirectoryStore::get(const Key& key) {
    auto cached = get_cached(key);
    if (!cached) return std::nullopt;
    return std::move(cached->body);
}

std::optional<DirectoryStore::Cached> DirectoryStore::get_cached(const Key& key) {
    std::lock_guard lock(m_mutex);
    const std::uint64_t now = m_now_us();
    expire_locked(now);
    auto it = m_records.find(key);
    if (it == m_records.end()) return std::nullopt;
    const std::uint64_t keep_us = static_cast<std::uint64_t>(m_limits.keep_for.count()) * 1'000'000;
    // The sweep may have been skipped within the last second, so the record's own age is checked
    // again.
    if (it->second.timestamp_us < now && now - it->second.timestamp_us > keep_us) {
        m_records.erase(it);
        return std::nullopt;
    }
    const std::uint64_t confirmed = it->second.confirmed_us;
    // If the clock was set back since the confirmation, the age is reported as 0 instead of
    // wrapping.
    return Cached{it->second.body, now > confirmed ? now - confirmed : 0};
}

void DirectoryStore::confirm(const Key& key) {
    std::lock_guard lock(m_mutex);
    auto it = m_records.find(key);
    if (it != m_records.end()) it->second.confirmed_us = m_now_us();
}

std::size_t DirectoryStore::size() {
    std::lock_guard lock(m_mutex);
    return m_records.size();
}

// A sweep at most once a second keeps the cost of expiry off every request.
void DirectoryStore::expire_locked(std::uint64_t now) {
    if (now < m_next_sweep) return;
    m_next_sweep = now + 1'000'000;
    const std::uint64_t keep_us = static_cast<std::uint64_t>(m_limits.keep_for.count()) * 1'000'000;
    std::erase_if(m_records, [&](const auto& entry) {
        return entry.second.timestamp_us < now && now - entry.second.timestamp_us > keep_us;
    });
}

}  // namespace tolvenar::directory
