/*
 * Holds the badge catalogue, the device's status and the sanctions in one state, and accepts a
 * document once it parses under the authority key. schedule_signed_lists starts a fetch for each
 * slot that is due; the spawned tasks send their results into the state's channel, and
 * take_signed_list_results drains it, updating both the state and the settings. The two sides meet
 * in each slot's `pending` count: a slot with results outstanding is not scheduled again, so the
 * results have to be taken for its fetches to go on.
 */
#include "shell/signed_lists.h"

#include <algorithm>

#include "secret/secure_bytes.h"

namespace tolvenar::shell {

namespace {

bool same_device(const documents::StatusDocument& status, const identity::UserId& device) {
    return constant_time_equal(status.id.bytes(), device.bytes());
}

bool same_signed(const std::optional<settings_store::Signed>& held, const wire::Signed& fetched) {
    return held && held->text == fetched.text && held->signature == fetched.signature;
}

std::chrono::steady_clock::duration slot_period(const SignedListSlot& slot, std::chrono::seconds present,
                                                std::chrono::seconds away, bool user_present) {
    std::chrono::seconds period = user_present ? present : away;
    // A failure can lengthen the wait but not shorten it: a present user's status goes from 20 s
    // to 300 s, while the lists' 1,800 s when away stays.
    if (slot.failed) period = std::max(period, SIGNED_LISTS_RETRY);
    return period;
}

bool slot_due(const SignedListSlot& slot, std::chrono::steady_clock::duration period, task::SteadyTime now) {
    if (slot.pending != 0) return false;
    return !slot.requested_at || now - *slot.requested_at >= period;
}

}  // namespace

SignedListsState load_signed_lists(const settings_store::Stored& settings, const settings_store::IdentityKey& identity,
                                   std::string_view authority_key_text, std::uint64_t now) {
    SignedListsState state;
    auto [sender, receiver] = task::make_unbounded_channel<web::SignedListResult>();
    state.sender = std::move(sender);
    state.results = std::move(receiver);
    const auto key = documents::parse_maker_key(authority_key_text);
    if (!key) return state;
    if (settings.page_status) {
        auto status = documents::parse_status_document(*settings.page_status, *key, now);
        if (status && same_device(*status, identity.user_id())) state.own_status = std::move(status);
    }
    if (settings.page_catalog) {
        if (auto badges = documents::parse_badge_catalogue(*settings.page_catalog, *key))
            state.badges = std::move(*badges);
    }
    if (settings.page_sanctions) {
        if (auto sanctions = documents::parse_sanction_list(*settings.page_sanctions, *key, now))
            state.sanctions = std::move(*sanctions);
    }
    state.authority_key = key;
    return state;
}

bool user_present(bool in_room, bool hidden_in_tray, std::optional<bool> focused) {
    if (in_room) return true;
    if (hidden_in_tray) return false;
    return focused.value_or(false);
}

void refresh_signed_lists(SignedListsState& state, task::Runtime& runtime, const identity::UserId& device,
                          bool status_slot) {
    SignedListSlot& slot = status_slot ? state.status_slot : state.lists_slot;
    util::SharedPageEndpoint endpoint = util::page_base_url_cached(state.endpoints);
    // Recorded before the address is checked, so an attempt that fails at once also starts the
    // retry wait; otherwise the slot would be due on each call.
    slot.requested_at = runtime.clocks().steady->steady_now();
    if (!endpoint) {
        slot.failed = true;
        return;
    }
    slot.failed = false;
    if (status_slot) {
        slot.pending = 1;
        runtime.spawn(web::signed_lists_task(state.sender, endpoint, device, web::SignedListKind::Status));
    } else {
        // Has to equal the number of tasks spawned below, as each result taken lowers it by one.
        slot.pending = 2;
        runtime.spawn(web::signed_lists_task(state.sender, endpoint, device, web::SignedListKind::Catalogue));
        runtime.spawn(web::signed_lists_task(state.sender, endpoint, device, web::SignedListKind::Sanctions));
    }
}

void force_status_refresh(SignedListsState& state) {
    state.status_slot.requested_at.reset();
    state.status_slot.failed = false;
}

std::optional<std::chrono::steady_clock::duration> schedule_signed_lists(SignedListsState& state,
                                                                        task::Runtime& runtime,
                                                                        const identity::UserId& device, bool present) {
    const auto now = runtime.clocks().steady->steady_now();
    const auto status_period = slot_period(state.status_slot, STATUS_PERIOD_PRESENT, STATUS_PERIOD_AWAY, present);
    if (slot_due(state.status_slot, status_period, now)) refresh_signed_lists(state, runtime, device, true);
    const auto lists_period = slot_period(state.lists_slot, LISTS_PERIOD_PRESENT, LISTS_PERIOD_AWAY, present);
    if (slot_due(state.lists_slot, lists_period, now)) refresh_signed_lists(state, runtime, device, false);
    if (!present || state.status_slot.pending != 0) return std::nullopt;
    const std::chrono::steady_clock::duration one_second = std::chrono::seconds(1);
    if (!state.status_slot.requested_at) return one_second;
    const auto left = status_period - (now - *state.status_slot.requested_at);
    // With a 20 s period, 15 s are left 5 s after the request. When 0.4 s are left the answer is
    // raised to 1 s, which keeps the caller from waking in quick succession.
    return left < one_second ? one_second : left;
}

SignedListsTaken take_signed_list_results(SignedListsState& state, settings_store::Stored& settings,
                                          const identity::UserId& device, std::uint64_t now) {
    SignedListsTaken taken;
    for (;;) {
        auto received = state.results.try_recv();
        if (!received) break;
        web::SignedListResult result = received.release_value();
        taken.taken = true;
        SignedListSlot& slot = result.from_status_slot ? state.status_slot : state.lists_slot;
        // At 0 an unsigned decrement would wrap to a huge count, and slot_due would refuse the
        // slot from then on.
        if (slot.pending > 0) --slot.pending;
        if (result.outcome == web::SIGNED_LIST_FAILED || !result.document) {
            slot.failed = true;
            continue;
        }
        if (!state.authority_key) continue;
        const wire::Signed& document = *result.document;
        switch (static_cast<web::SignedListKind>(result.outcome)) {
        case web::SignedListKind::Status: {
            auto status = documents::parse_status_document(document, *state.authority_key, now);
            if (!status || !same_device(*status, device)) break;
            // An older status could bring back badges since withdrawn; one issued at the same
            // moment passes, so fetching the same document again is accepted.
            if (state.own_status && status->issued_at < state.own_status->issued_at) break;
            // Badges are new only against a status already held: {a} followed by {a, b} reports b,
            // while a first status reports none.
            if (state.own_status) {
                for (const documents::Badge& badge : status->badges) {
                    if (!documents::find_badge_by_name(state.own_status->badges, badge.name))
                        taken.new_badges.push_back(badge);
                }
            }
            // A badge the catalogue does not know asks for the catalogue now.
            for (const documents::Badge& badge : status->badges) {
                if (!documents::find_badge_by_name(state.badges, badge.name)) {
                    // Makes the lists slot due at the next schedule_signed_lists call, even during
                    // the 300 s wait after a failure.
                    state.lists_slot.requested_at.reset();
                    break;
                }
            }
            if (!same_signed(settings.page_status, document)) {
                // The signed text is kept as it came, since load_signed_lists has to check its
                // signature again at the next start.
                settings.page_status = document;
                taken.stored = true;
            }
            if (settings.badge_worn && !documents::find_badge_by_name(status->badges, *settings.badge_worn)) {
                settings.badge_worn.reset();
                taken.stored = true;
            }
            // Moved last, because the steps above still read the new status and compare it with
            // the held one.
            state.own_status = std::move(status);
            break;
        }
        case web::SignedListKind::Catalogue: {
            auto badges = documents::parse_badge_catalogue(document, *state.authority_key);
            // A rejected catalogue leaves the held one and its stored copy in use, and does not
            // itself mark the slot as failed.
            if (!badges) break;
            state.badges = std::move(*badges);
            if (!same_signed(settings.page_catalog, document)) {
                settings.page_catalog = document;
                taken.stored = true;
            }
            break;
        }
        case web::SignedListKind::Sanctions: {
            // This list is checked against `now` as well, unlike the catalogue; when it is
            // refused, the sanctions already held stay.
            auto sanctions = documents::parse_sanction_list(document, *state.authority_key, now);
            if (!sanctions) break;
            state.sanctions = std::move(*sanctions);
            if (!same_signed(settings.page_sanctions, document)) {
                settings.page_sanctions = document;
                taken.stored = true;
            }
            break;
        }
        }
    }
    return taken;
}

}  // namespace tolvenar::shell
