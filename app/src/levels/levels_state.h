// The program's share of levels: the claims of met challenges, when to ask
// the web service, what its results change and the gains the user is told
// of. Everything runs on the main thread; the exchange itself is a task.
#pragma once

#include "documents/levels.h"
#include "documents/maker_key.h"
#include "identity/user_id.h"
#include "levels/levels_exchange.h"
#include "secret/secure_bytes.h"
#include "settings_store/stored.h"
#include "task/channel.h"
#include "task/clock.h"
#include "task/runtime.h"
#include "util/page_links.h"
#include "wire/records.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvenar::levels {

inline constexpr std::chrono::seconds LEVELS_PERIOD{900};
inline constexpr std::chrono::seconds LEVELS_RETRY{60};
// Claims made close together wait this long to go in one request.
inline constexpr std::chrono::seconds LEVELS_CLAIM_HOLD{3};
inline constexpr std::chrono::seconds LEVELS_TURN_OFF_GAP{60};
inline constexpr std::chrono::seconds LEVEL_CHALLENGES_GAP{2};
inline constexpr std::string_view COMMUNITY_DAY_KEY = "comunidad-dia";

// The certificate last accepted, with the key it names (wiped with it).
struct HeldLevelCertificate {
    wire::Signed certificate;
    identity::IdentityKey key;
    std::uint32_t level = 0;
    std::uint64_t expires_at = 0;  // Unix seconds: proven only before it
};

// The proofs last built, one per room key: the call and each channel room
// keep their own, so that one room's proof does not push out another's and
// an unchanged frame neither hashes nor signs. Past ROOMS rooms the one
// stored longest ago goes.
template <class Entry>
class PerRoomProofs {
public:
    static constexpr std::size_t ROOMS = 16;

    Entry* find(std::span<const std::uint8_t, 32> room_key) {
        const SecretArray<32> key(room_key);
        for (Entry& entry : m_entries)
            if (entry.room_key == key) return &entry;
        return nullptr;
    }
    // Replaces the room's entry.
    Entry& put(Entry entry) {
        std::erase_if(m_entries, [&](const Entry& held) { return held.room_key == entry.room_key; });
        if (m_entries.size() >= ROOMS) m_entries.erase(m_entries.begin());
        ++m_built;
        return m_entries.emplace_back(std::move(entry));
    }
    void clear() { m_entries.clear(); }
    std::size_t size() const { return m_entries.size(); }
    // Proofs built (hashed and signed) so far.
    std::uint64_t built() const { return m_built; }

private:
    std::vector<Entry> m_entries;  // oldest first
    std::uint64_t m_built = 0;
};

// The level proof for one room and slot.
struct LevelProofCache {
    SecretArray<32> room_key;
    std::uint16_t slot = 0;
    wire::Bytes certificate_signature;
    wire::BadgeProof proof;
};

// A gain waiting for its toast: a level reached, or XP with the
// challenges that earned it.
struct LevelNotice {
    bool level_up = false;
    std::uint64_t amount = 0;  // the level, or the XP gained
    std::vector<documents::Challenge> reasons;
};

struct LevelUp {
    std::uint32_t level = 0;
    task::SteadyTime at{};
};

struct LevelsState {
    task::Sender<LevelsOutcome> sender;
    task::Receiver<LevelsOutcome> results;
    std::optional<documents::MakerKey> authority_key;
    util::PageEndpointCache endpoints;
    std::optional<std::uint64_t> community_day;
    std::uint64_t community_day_done = 0;
    std::optional<task::SteadyTime> first_claim_at;
    std::optional<task::SteadyTime> challenges_checked_at;
    std::optional<task::SteadyTime> synced_at;
    bool sync_in_flight = false;
    bool retry_soon = false;
    bool levels_off_seen = false;
    std::optional<HeldLevelCertificate> level_certificate;
    PerRoomProofs<LevelProofCache> proof_cache;
    std::vector<LevelNotice> notices;
    std::optional<LevelUp> level_up;
};

// Empty but for the channel and the key that signs certificates.
LevelsState make_levels_state(std::optional<documents::MakerKey> authority_key, bool levels_off);

// Adds the challenge's key to the claims unless levels are off or it is
// already claimed or done; the first pending claim starts the hold. True
// when it added it.
bool claim_level_goal(LevelsState& state, settings_store::Stored& settings, documents::ChallengeKind kind,
                      task::SteadyTime now);

// A community message on day `day`: counted once a day.
bool note_community_day(LevelsState& state, settings_store::Stored& settings, std::uint64_t day,
                        task::SteadyTime now);

// Starts one exchange (turn_off: ask the service to forget). Without a
// usable address the attempt fails at once.
void start_levels_sync(LevelsState& state, task::Runtime& runtime,
                       const std::shared_ptr<const identity::IdentityKey>& identity,
                       const settings_store::Stored& settings, bool turn_off, std::uint64_t unix_now);

// What the results changed.
struct LevelsTaken {
    bool taken = false;
    bool settings_changed = false;
};
// Takes every result. `saved_levels_off`: the saved copy's choice.
LevelsTaken take_levels_results(LevelsState& state, settings_store::Stored& settings, bool saved_levels_off,
                                task::SteadyTime now, std::uint64_t unix_now);

// Starts what is due on the schedule; returns when a held claim wants its
// frame. `saved_levels_off` decides, and its switch back on asks at once.
std::optional<std::chrono::steady_clock::duration> schedule_levels_sync(
    LevelsState& state, task::Runtime& runtime, const std::shared_ptr<const identity::IdentityKey>& identity,
    const settings_store::Stored& settings, bool saved_levels_off, std::uint64_t unix_now);

// Drops the certificate (its key is wiped) and the proof made with it.
void drop_level_certificate(LevelsState& state);

// The toast of one notice, translated.
std::string level_notice_text(const LevelNotice& notice);

}  // namespace tolvenar::levels
