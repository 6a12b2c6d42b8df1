// The frame's community upkeep, once per frame on the frame thread: the
// jobs' events applied, decrees pruned and folded, member actions carried
// out, the directory client kept, dissolved communities forgotten, stray
// pictures swept once, the channel rooms driven and the jobs that are due
// started. Nothing here waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "communities/channel_room/channel_driver.h"
#include "communities/community_tasks.h"
#include "communities/community_ui_state.h"
#include "identity/user_id.h"
#include "records/publishing_endpoint.h"
#include "settings_store/stored.h"
#include "task/runtime.h"
#include "wire/records.h"

namespace tolvenar::communities {

inline constexpr std::chrono::seconds CALL_REFRESH_S{60};
inline constexpr std::chrono::seconds PICTURE_RETRY_S{600};
inline constexpr std::uint64_t DISSOLVED_KEEP_MS = 1'209'600'000;  // 14 days
inline constexpr std::chrono::seconds CHARTER_REFRESH_S{600};
inline constexpr std::chrono::seconds CHARTER_MISSING_RETRY_S{30};
inline constexpr std::chrono::seconds LEAST_WAKE_UP{1};
inline constexpr std::chrono::seconds VOICE_LOOKUP_S{20};
inline constexpr std::chrono::seconds CHANNEL_ROOM_LOOKUP_S{120};
inline constexpr std::size_t CHANNEL_ROOM_LOOKUP_LIMIT = 12;

struct PumpContext {
    DriverContext driver;  // frame counter, repaint, the rooms' tasks, clocks
    task::TaskSet* jobs = nullptr;  // the background jobs run here
    std::shared_ptr<task::WallClock> wall;  // the jobs' copy
    // Where the link layer publishes; the directory client is made from it.
    const records::PublishingEndpoint* link = nullptr;
};

struct PumpOutcome {
    std::vector<CommunityNotice> notices;
    bool settings_changed = false;
};

PumpOutcome pump_community_events(CommunityUiState& state, settings_store::Stored& settings,
                                  const PumpContext& context, std::optional<ChannelRef> call_channel,
                                  std::shared_ptr<const identity::IdentityKey> identity, wire::Profile own_profile);

// The scheduling step of the pump: publications, charter refreshes, the
// wake-up for the next one, pictures, and the room lookups. Runs only
// while a directory client is kept.
void schedule_community_jobs(CommunityUiState& state, const std::vector<settings_store::SavedCommunity>& saved,
                             const PumpContext& context);

// Reads again the facts of the saved communities whose texts changed.
void refresh_saved_facts(CommunityUiState& state, const std::vector<settings_store::SavedCommunity>& saved,
                         const task::WallClock& wall);

// The jobs' shared inputs for one start.
JobContext job_context(const CommunityUiState& state, const PumpContext& context);

}  // namespace tolvenar::communities
