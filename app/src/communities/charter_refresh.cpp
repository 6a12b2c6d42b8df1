/*
 * Brings what was fetched from outside into the saved communities and the UI state, after checking
 * its signature. A fetched charter either replaces the saved one or, when the own copy should be
 * published again, puts the community's id into `state.republish`. The signed catalogue yields the
 * verified and blocked sets, and its text and signature are remembered so that an unchanged one
 * costs only a comparison. A cursor walk over the saved communities hands out, one per call, those
 * whose charter has a picture.
 */
#include "communities/charter_refresh.h"

#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "documents/badges.h"
#include "i18n/i18n.h"

namespace tolvenar::communities {

namespace {

using std::chrono::floor;
using std::chrono::seconds;

// Derives the invite id from each entry's keys until one matches. The pointer leads into the
// vector and holds only as long as that is not resized.
settings_store::SavedCommunity* saved_with_invite_id(std::vector<settings_store::SavedCommunity>& saved,
                                                     const community::CommunityId& id) {
    for (auto& community : saved)
        if (community_invite_id(community.keys.view()) == id) return &community;
    return nullptr;
}

// A community with no recorded publication counts as older than any limit. Age is cut to whole
// seconds: 59.9 s is 59 and does not reach a limit of 60.
bool older_than(const CommunityUiState& state, const community::CommunityId& id, task::SteadyTime now,
                seconds limit) {
    const auto published = state.published_at.find(id);
    return published == state.published_at.end() || floor<seconds>(now - published->second) >= limit;
}

// No value means the check failed, which the caller must keep apart from an empty set, a valid
// catalogue without such marks.
std::optional<std::set<CommunityId>> marks_of(const wire::Signed& catalogue, const documents::MakerKey& key,
                                              std::string_view prefix) {
    auto ids = documents::verify_badge_document(catalogue, key, prefix);
    if (!ids) return std::nullopt;
    return std::set<CommunityId>(ids->begin(), ids->end());
}

// The signature is part of what was applied: the same text signed again
// is another catalogue. Compared in place, as every frame asks.
bool same_catalogue(std::string_view seen, const wire::Signed& catalogue) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    const std::string_view text = catalogue.text;
    // The layout is the text, a newline and two hex digits per signature byte, as
    // apply_verification_marks writes it. Checking the size first keeps the indexes below in
    // range: 100 characters and 64 bytes need 100 + 1 + 128 = 229.
    if (seen.size() != text.size() + 1 + 2 * catalogue.signature.size() || !seen.starts_with(text) ||
        seen[text.size()] != '\n')
        return false;
    std::size_t at = text.size() + 1;
    for (const std::uint8_t byte : catalogue.signature) {
        // High half first: byte 0xA7 must read "a7".
        if (seen[at] != DIGITS[byte >> 4] || seen[at + 1] != DIGITS[byte & 0xF]) return false;
        at += 2;
    }
    return true;
}

}  // namespace

// True only when the saved charter was replaced; a request to republish alone gives false.
bool apply_fetched_charter(CommunityUiState& state, std::vector<settings_store::SavedCommunity>& saved,
                           const community::CommunityId& id, std::optional<FetchedCharter> fetched,
                           task::SteadyTime now, const task::WallClock& clock) {
    settings_store::SavedCommunity* community = saved_with_invite_id(saved, id);
    if (!community) return false;
    // Taken before the saved charter is overwritten, since the notice at the end compares old with
    // new.
    const std::optional<community::SignedCharter> ours = community_state_cached(*community, clock);
    if (!fetched) {
        if (ours && older_than(state, id, now, UNSEEN_PUBLICATION_AGE)) state.republish.insert(id);
        return false;
    }
    const std::vector<std::uint8_t> encoded = community::encode_signed_charter(fetched->charter);
    // Whoever handed it over, only the owner's signature for this community counts.
    if (!community::open_signed_charter(id, encoded)) return false;
    const community::SignedCharter& f = fetched->charter;
    // Without an own charter, any that the owner signed is taken.
    if (ours && !community::charter_order(f, *ours)) {
        const bool ours_newer = community::charter_order(*ours, f);
        // A fresh record is republished only if ours is newer. A stale one is also renewed when it
        // merely equals ours, provided our last publication is old enough.
        const bool republish = fetched->age_seconds >= static_cast<std::uint64_t>(STALE_RECORD_AGE.count())
                                   ? ours_newer || older_than(state, id, now, STALE_RECORD_AGE)
                                   : ours_newer;
        if (republish) state.republish.insert(id);
        return false;
    }
    community->charter = to_hex_lower(encoded);
    // Only the change to dissolved gives a notice, under the name known until now.
    if (f.charter.dissolved && !(ours && ours->charter.dissolved)) {
        const std::string& name = ours ? ours->charter.name : f.charter.name;
        state.notices.push_back(
            {tr_format("{name} no longer exists: its owner has dissolved it", {{"name", name}}), false});
    }
    return true;
}

void apply_verification_marks(CommunityUiState& state, const settings_store::Stored& settings,
                              std::string_view maker_key_text) {
    if (!settings.page_catalog) return;
    const wire::Signed& catalogue = *settings.page_catalog;
    if (state.catalogue_seen && same_catalogue(*state.catalogue_seen, catalogue)) return;
    std::string seen = catalogue.text;
    seen += '\n';
    seen += to_hex_lower(catalogue.signature);
    // Noted before the checks, so a catalogue that fails them is not verified again on every call.
    state.catalogue_seen = std::move(seen);
    const auto key = documents::parse_maker_key(maker_key_text);
    if (!key) return;
    auto verified = marks_of(catalogue, *key, VERIFIED_PREFIX);
    auto blocked = marks_of(catalogue, *key, BLOCKED_PREFIX);
    // A catalogue that fails its check says nothing: a bad one must not
    // lift every block.
    if (!verified || !blocked) return;
    // Both sets change together, after both checks have passed.
    state.verified_communities = std::move(*verified);
    state.blocked_communities = std::move(*blocked);
}

std::optional<CommunityPicture> next_community_with_picture(const std::vector<settings_store::SavedCommunity>& saved,
                                                            std::size_t& cursor, const task::WallClock& clock) {
    // The cursor moves on before an entry is examined, so skipped ones are not tried again. With a
    // picture only at index 1 of 3, the first call returns it and leaves the cursor at 2; the next
    // finds nothing and ends at 3.
    while (cursor < saved.size()) {
        const settings_store::SavedCommunity& community = saved[cursor++];
        auto keys = parse_community_keys_hex(community.keys.view());
        if (!keys) continue;
        const auto derived = community_state_cached(community, clock);
        if (!derived || !derived->charter.picture) continue;
        return CommunityPicture{std::move(*keys), derived->charter.picture->id, derived->charter.picture->chunks};
    }
    return std::nullopt;
}

}  // namespace tolvenar::communities
