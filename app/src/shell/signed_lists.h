// The maker-signed lists in use: the badge catalogue, this device's status
// document and the sanctions list. At start they are rebuilt from the copies
// the settings keep, each checked again against the authority key; fresh
// ones are fetched on the slots' schedules and arrive on the result channel.
#pragma once

#include "documents/badges.h"
#include "documents/maker_key.h"
#include "documents/status_document.h"
#include "settings_store/shared_types.h"
#include "settings_store/stored.h"
#include "task/channel.h"
#include "task/clock.h"
#include "task/runtime.h"
#include "util/page_links.h"
#include "web/signed_lists.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvenar::shell {

// Status every 20 s while the user is present, else every 600 s; the
// catalogue and the sanctions every 120 s, else 1,800 s; at least 300 s
// after a failed attempt.
inline constexpr std::chrono::seconds STATUS_PERIOD_PRESENT{20};
inline constexpr std::chrono::seconds STATUS_PERIOD_AWAY{600};
inline constexpr std::chrono::seconds LISTS_PERIOD_PRESENT{120};
inline constexpr std::chrono::seconds LISTS_PERIOD_AWAY{1800};
inline constexpr std::chrono::seconds SIGNED_LISTS_RETRY{300};

struct SignedListSlot {
    std::optional<task::SteadyTime> requested_at;
    unsigned pending = 0;  // results still expected
    bool failed = false;   // the last attempt failed
};

struct SignedListsState {
    task::Sender<web::SignedListResult> sender;
    task::Receiver<web::SignedListResult> results;
    util::PageEndpointCache endpoints;
    SignedListSlot status_slot;  // kind 0
    SignedListSlot lists_slot;   // kinds 1 and 2
    std::vector<documents::Badge> badges;
    std::optional<documents::StatusDocument> own_status;
    documents::SanctionList sanctions;
    std::optional<documents::MakerKey> authority_key;
};

// `authority_key_text` is the built-in key's text; `now` whole Unix seconds.
// An invalid copy leaves its part empty; a status document of another
// device is dropped even when its signature holds.
SignedListsState load_signed_lists(const settings_store::Stored& settings, const settings_store::IdentityKey& identity,
                                   std::string_view authority_key_text, std::uint64_t now);

// In a room; else shown (not hidden in the tray) with the window focused.
// An unknown focus is not focused.
bool user_present(bool in_room, bool hidden_in_tray, std::optional<bool> focused);

// Starts the fetches of one slot (the status slot: kind 0; the lists slot:
// kinds 1 and 2). Without a usable page address the attempt fails at once.
void refresh_signed_lists(SignedListsState& state, task::Runtime& runtime, const identity::UserId& device,
                          bool status_slot);

// Forgets the status slot's last attempt, so that it is fetched now.
void force_status_refresh(SignedListsState& state);

// Starts what is due; returns when to wake for the next status fetch while
// the user is present and nothing is pending.
std::optional<std::chrono::steady_clock::duration> schedule_signed_lists(SignedListsState& state,
                                                                        task::Runtime& runtime,
                                                                        const identity::UserId& device, bool present);

// What one result changed.
struct SignedListsTaken {
    std::vector<documents::Badge> new_badges;
    bool stored = false;     // a document went into the settings
    bool taken = false;      // a result was received
};

// Takes in every result waiting: the slots' counts and failures, the checked
// documents (an older status, another device's, or a bad signature is
// dropped) and their copies in `settings`.
SignedListsTaken take_signed_list_results(SignedListsState& state, settings_store::Stored& settings,
                                          const identity::UserId& device, std::uint64_t now);

}  // namespace tolvenar::shell
