/*
 * Takes a friend's announced profile apart and updates the matching entries of SocialState.
 * Pictures, look, handle and activity are each compared with what is already recorded, so an
 * unchanged announcement does not restart an activity or check a look again. Nothing is fetched or
 * looked up here: such work is only noted in pictures_wanted and handle_checks_wanted. The profile
 * itself is stored last, once its parts have been read. The stored friend list is separate and
 * changes only through update_friend_name.
 */
#include "social/friend_profiles.h"

#include "decor/unlocks.h"
#include "documents/maker_key.h"
#include "documents/status_document.h"
#include "text/text_rules.h"

namespace tolvenar::social {
namespace {

// Whether the pictures were fetched for this very fingerprint.
bool fetched_for(const social::SocialState& social, const settings_store::UserId& id,
                 const std::optional<social::Fingerprint>& fingerprint) {
    // fetched_for is an optional inside an optional: empty outside means never fetched, empty
    // inside means fetched for a profile without a fingerprint. Only the second equals an absent
    // fingerprint.
    const auto found = social.friend_pictures.find(id);
    return found != social.friend_pictures.end() && found->second.fetched_for && *found->second.fetched_for == fingerprint;
}

// With a new fingerprint the old pictures stay in place and the friend is added to the wanted set,
// where a repeat adds nothing. Without one there is nothing to fetch, so the record is reset at
// once.
void apply_pictures(social::SocialState& social, const settings_store::UserId& id,
                    const std::optional<social::Fingerprint>& fingerprint) {
    if (fetched_for(social, id, fingerprint)) return;
    if (fingerprint) {
        social.pictures_wanted.insert(id);
        return;
    }
    social.friend_pictures[id] = social::FriendPictures{};
}

void apply_look(social::SocialState& social, const settings_store::UserId& id, const wire::FriendLook& look,
                std::uint64_t unix_seconds, std::string_view status_key) {
    // Compares with the look as announced, not with the visible one, which may have been reduced.
    // An unchanged pair returns before the time or the key is considered.
    const auto known = social.friend_decors.find(id);
    if (known != social.friend_decors.end() && known->second.announced == look.decor && known->second.document == look.status)
        return;
    // These stay empty when the key or document is missing or does not parse, or the document
    // names someone else; the look is then worked out with no rewards and no level.
    std::vector<std::string> rewards;
    std::optional<std::uint32_t> level;
    const std::optional<documents::MakerKey> key = documents::parse_maker_key(status_key);
    if (key && look.status) {
        auto status = documents::parse_status_document(*look.status, *key, unix_seconds);
        // A correctly signed document about another person must not lend its rewards to this
        // friend.
        if (status && status->id.bytes() == id) {
            rewards = documents::owned_reward_ids(*status, unix_seconds);
            level = status->level;
        }
    }
    // Normalised on a copy: if "  él  " were recorded as "él", the next identical announcement
    // would seem changed and be checked again.
    wire::Decor shown = look.decor;
    shown.pronouns = text::normalize_line_text(shown.pronouns);
    social.friend_decors[id] =
        social::FriendDecor{look.decor, look.status, decor::effective_decor(shown, rewards, level)};
}

// Holds one waiting handle per friend, so a newer one replaces the older. An empty handle
// withdraws both the verified entry and the waiting check.
void apply_handle(social::SocialState& social, const settings_store::UserId& id, const std::string& handle) {
    if (handle.empty()) {
        social.verified_handles.erase(id);
        social.handle_checks_wanted.erase(id);
        return;
    }
    const auto verified = social.verified_handles.find(id);
    if (verified != social.verified_handles.end() && verified->second == handle) return;
    social.handle_checks_wanted[id] = handle;
}

// The start time moves only when the text changes. Ending an activity erases its entry, so the
// same activity counts from zero when it comes back.
void apply_activity(social::SocialState& social, const settings_store::UserId& id,
                    const std::optional<std::string>& activity, social::Instant now) {
    if (!activity) {
        social.activity_since.erase(id);
        return;
    }
    const auto known = social.activity_since.find(id);
    if (known != social.activity_since.end() && known->second.activity == *activity) return;
    social.activity_since[id] = social::ActivitySince{*activity, now};
}

}  // namespace

bool update_friend_name(std::vector<settings_store::Friend>& friends, const settings_store::UserId& id,
                        std::string_view name) {
    // Cut before comparing: a name of 40 characters whose first 32 are already stored then counts
    // as unchanged.
    const std::string cut = text::cut_chars(name, 32);
    for (settings_store::Friend& entry : friends) {
        if (entry.id != id) continue;
        // An empty name never replaces a stored one. Either way the search ends at the first entry
        // with this id.
        if (cut.empty() || cut == entry.name) return false;
        entry.name = cut;
        return true;
    }
    return false;
}

void apply_friend_profile(social::SocialState& social, const settings_store::UserId& id, pairing::FriendProfile profile,
                          ProfileTimes times, std::string_view status_key) {
    apply_pictures(social, id, profile.card.pictures);
    social.friend_cards[id] = profile.card.card;
    apply_look(social, id, profile.decor, times.unix_seconds, status_key);
    apply_handle(social, id, profile.card.handle);
    apply_activity(social, id, profile.activity, times.now);
    // The move leaves `profile` unspecified, so it must come after the calls above that read from
    // it.
    social.friend_profiles[id] = social::ReceivedProfile{std::move(profile), times.now};
}

}  // namespace tolvenar::social
