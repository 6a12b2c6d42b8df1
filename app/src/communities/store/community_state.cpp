/*
 * Derives a community's effective charter from its stored texts and remembers the result under a
 * keyed digest of those texts. community_state_cached() looks in the process-wide memo first,
 * derives with the mutex released on a miss, then takes the mutex again to store the result.
 * derive_community_state() itself touches no shared state and depends only on the texts and the
 * given time. Deriving ahead goes through the same cached path, so worker and frame threads fill
 * and read one memo.
 */
#include "communities/store/community_state.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "communities/store/stored_keys.h"
#include "community/siphash.h"
#include "result/result.h"

namespace tolvenar::communities {

namespace {

using community::SignedCharter;
using community::SignedDecree;

// One per process, so that a state derived once, on any thread, serves
// every thread. Entries are told apart by their input digest alone. Full,
// it lets go of the state used longest ago: a stale one (its texts since
// changed) is never asked for again.
struct Memo {
    // An empty state is a result too: it records that these texts gave none. `used` is the value
    // of `uses` at the last find or add, so the smallest marks the entry to drop first.
    struct Entry {
        std::optional<SignedCharter> state;
        std::uint64_t used = 0;
    };
    std::mutex mutex;
    // Set once at construction and not changed after, which lets callers compute digests before
    // they take the mutex.
    community::SipKey key = community::random_sip_key();
    std::unordered_map<std::uint64_t, Entry> entries;
    std::uint64_t uses = 0;
    std::size_t room = COMMUNITY_MEMO_FLOOR;

    // The outer optional tells whether the digest is held, the inner one is the derived result.
    // Call it with the mutex held, since a hit also changes `used`.
    std::optional<std::optional<SignedCharter>> find(std::uint64_t digest) {
        const auto found = entries.find(digest);
        if (found == entries.end()) return std::nullopt;
        found->second.used = ++uses;
        return found->second.state;
    }
    void add(std::uint64_t digest, std::optional<SignedCharter> state) {
        // A loop, because `room` may have shrunk since the last add: with 192 entries held and
        // room 64, 129 go, leaving 63 and a place for the new one.
        while (!entries.empty() && entries.size() >= room) {
            auto oldest = entries.begin();
            for (auto it = entries.begin(); it != entries.end(); ++it)
                if (it->second.used < oldest->second.used) oldest = it;
            entries.erase(oldest);
        }
        entries.emplace(digest, Entry{std::move(state), ++uses});
    }
};

Memo& process_memo() {
    // Never destroyed: a worker may still derive while the program ends.
    static Memo& memo = *new Memo;
    return memo;
}

// A call from within a derivation on the same thread is a fault.
thread_local bool t_memo_in_use = false;

// The flag is per thread, so threads may derive side by side while a nested call on one thread
// stops the program.
class MemoUse {
public:
    MemoUse() {
        if (t_memo_in_use) fatal("the community state memo is already in use");
        t_memo_in_use = true;
    }
    ~MemoUse() { t_memo_in_use = false; }
    MemoUse(const MemoUse&) = delete;
    MemoUse& operator=(const MemoUse&) = delete;
};

}  // namespace

std::uint64_t saved_texts_digest(const community::SipKey& key, const settings_store::SavedCommunity& community) {
    // The 10 covers two separators and the 8 count bytes, and each decree adds its own separator.
    // Keys of 128, a charter of 300 and two decrees of 200 make 128 + 10 + 300 + 402 = 840. Keep
    // this in step with what is appended below, or the buffer may reallocate.
    std::size_t size = community.keys.view().size() + 10 + (community.charter ? community.charter->size() : 0);
    for (const std::string& decree : community.decrees) size += decree.size() + 1;
    std::vector<std::uint8_t> input;
    // Reserved once, so that no copy of the secret is left in a freed buffer.
    input.reserve(size);
    const auto append = [&](std::string_view text) { input.insert(input.end(), text.begin(), text.end()); };
    append(community.keys.view());
    // No valid UTF-8 text contains 0xFF, so decrees "ab", "c" and "a", "bc" give different input.
    input.push_back(0xFF);
    append(community.charter ? std::string_view(*community.charter) : std::string_view());
    input.push_back(0xFF);
    const std::uint64_t count = community.decrees.size();
    for (int i = 0; i < 8; ++i) input.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
    for (const std::string& decree : community.decrees) {
        append(decree);
        input.push_back(0xFF);
    }
    const std::uint64_t digest = community::siphash13(key, input);
    // The keys text holds the community secret.
    secure_zero(input.data(), input.size());
    return digest;
}

std::vector<SignedDecree> decode_saved_decrees(const std::vector<std::string>& texts) {
    std::vector<SignedDecree> decrees;
    for (const std::string& text : texts) {
        const auto bytes = decode_hex(text);
        if (!bytes) continue;
        codec::CompactReader reader(*bytes);
        auto decree = community::decode_signed_decree(reader);
        if (decree) decrees.push_back(decree.release_value());
    }
    return decrees;
}

std::optional<SignedCharter> derive_community_state(const settings_store::SavedCommunity& community,
                                                    std::uint64_t now_ms) {
    if (!community.charter) return std::nullopt;
    const auto id = community_invite_id(community.keys.view());
    if (!id) return std::nullopt;
    const auto bytes = decode_hex(*community.charter);
    if (!bytes) return std::nullopt;
    auto opened = community::open_signed_charter(*id, *bytes);
    if (!opened) return std::nullopt;
    SignedCharter signed_charter = opened.release_value();
    // Decrees change this copy; signed_charter.charter stays as the owner signed it, for the
    // revision and rights checks, until the end.
    community::Charter working = signed_charter.charter;

    struct Ordered {
        SignedDecree decree;
        community::DecreeNumber number;
    };
    std::vector<Ordered> ordered;
    for (SignedDecree& decree : decode_saved_decrees(community.decrees)) {
        // With the charter at revision 5, a decree based on 4 is dropped while those based on 5 or
        // 10 stay.
        if (decree.base_revision < signed_charter.charter.revision) continue;
        const auto number = community::decree_number(decree);
        ordered.push_back({std::move(decree), number});
    }
    // Base revision, then time, then number decide, so the order in which the texts were stored
    // does not affect the result unless all three are equal.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Ordered& a, const Ordered& b) {
        if (a.decree.base_revision != b.decree.base_revision) return a.decree.base_revision < b.decree.base_revision;
        if (a.decree.time != b.decree.time) return a.decree.time < b.decree.time;
        return a.number < b.number;
    });
    for (const Ordered& entry : ordered) {
        const SignedDecree& decree = entry.decree;
        if (!community::verify_decree(decree, *id, now_ms)) continue;
        // Rights come from the owner's charter: no decree grants them.
        const std::uint32_t bit = roles::decree_permission(community::decree_kind(decree.action));
        // Checked against the signed charter and not `working`, so an earlier decree cannot change
        // what a later author may do.
        if ((community::charter_permissions_of(signed_charter.charter, *id, decree.author) & bit) == 0) continue;
        // Each action is tried on a copy: if it fails or leaves an invalid charter, such as one
        // without channels, `working` is untouched and the next decree builds on it.
        community::Charter candidate = working;
        if (!community::apply_decree_action(decree.action, candidate, *id)) continue;
        if (community::validate_charter(candidate)) continue;
        working = std::move(candidate);
    }
    // Only the charter inside is replaced; the body and signature remain the stored ones and do
    // not cover the decrees.
    signed_charter.charter = std::move(working);
    return signed_charter;
}

// The clock is no part of the digest, so a held result stands as time moves on. A decree refused
// for lying too far ahead is judged again only once the texts change or the entry has been
// dropped.
std::optional<SignedCharter> community_state_cached(const settings_store::SavedCommunity& community,
                                                    const task::WallClock& clock) {
    if (!community.charter) return std::nullopt;
    MemoUse use;
    Memo& memo = process_memo();
    const std::uint64_t digest = saved_texts_digest(memo.key, community);
    {
        std::lock_guard lock(memo.mutex);
        if (auto found = memo.find(digest)) return std::move(*found);
    }
    // Derived without the lock: another thread asking meanwhile waits for no one.
    auto result = derive_community_state(community, community::unix_time_ms(clock));
    std::lock_guard lock(memo.mutex);
    // Another thread may have stored the same digest during the derivation. The first result wins,
    // so both callers give the same state even if their clocks differed.
    if (auto found = memo.find(digest)) return std::move(*found);
    memo.add(digest, result);
    return result;
}

bool community_state_held(const settings_store::SavedCommunity& community) {
    if (!community.charter) return false;
    Memo& memo = process_memo();
    const std::uint64_t digest = saved_texts_digest(memo.key, community);
    std::lock_guard lock(memo.mutex);
    // Looks without touching `used`, so asking does not keep an entry from being dropped.
    return memo.entries.contains(digest);
}

void size_community_memo(std::size_t saved) {
    Memo& memo = process_memo();
    std::lock_guard lock(memo.mutex);
    // With a floor of 64 and 2 per saved community, 96 saved give 192 and 10 saved give 64. A
    // smaller room drops nothing until the next add.
    memo.room = std::max(COMMUNITY_MEMO_FLOOR, COMMUNITY_MEMO_PER_SAVED * saved);
}

void derive_community_states_ahead(const std::vector<settings_store::SavedCommunity>& communities,
                                   const task::WallClock& clock) {
    // Points into the caller's vector, which must stay unchanged until the loop below is done.
    std::vector<const settings_store::SavedCommunity*> missing;
    for (const auto& community : communities)
        if (community.charter && !community_state_held(community)) missing.push_back(&community);
    if (missing.empty()) return;
    // Sized for the whole saved set before deriving, so that the new states do not push each other
    // out.
    size_community_memo(communities.size());
    for (const auto* community : missing) (void)community_state_cached(*community, clock);
}

}  // namespace tolvenar::communities
