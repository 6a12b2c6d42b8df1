/*
 * Checks how an announced profile changes the stored friend list and the social state. Times are
 * passed in and documents are signed with a test key, so expiry is tested without waiting. The
 * state tests apply a profile several times to one SocialState, and between calls they edit the
 * state by hand to stand for a finished fetch or handle check. The order of the steps therefore
 * matters: later expectations build on what earlier calls left behind.
 */
#include "social/friend_profiles.h"

#include <gtest/gtest.h>

#include "documents/document_text.h"
#include "documents/test_signing.h"
#include "encoding/zbase32.h"
#include "identity/id_text.h"

namespace tolvenar::social {
namespace {

using namespace std::chrono_literals;

// A fixed moment in Unix seconds; document times are given relative to it, so the results do not
// depend on the real clock.
const std::uint64_t NOW = 1'800'000'000;

settings_store::UserId profile_key_id(const identity::IdentityKey& key) { return key.user_id().bytes(); }

// The public half of the key that maker_signed uses, in the text form apply_friend_profile
// expects; with another key the documents below would grant nothing.
std::string key_text() { return encoding::zbase32_encode(documents::testing::test_maker_key()); }

// A status document for `subject` that grants the reward "marco:pionero" until `expires`.
wire::Signed status_for(const identity::IdentityKey& subject, std::uint64_t expires) {
    // The time on the hora line lies 60 seconds before NOW, so the document is already in force,
    // and `expires` alone decides whether it still counts. Fields within a line are separated by
    // tabs.
    std::string text(documents::STATUS_LABEL);
    text += "\nid " + identity::id_text(subject.user_id()) + "\nhora " + std::to_string(NOW - 60) + "\ncaduca " +
            std::to_string(expires) + "\ninsignia a\toro\tcorona\tA\npremio a\tmarco:pionero";
    // Signing comes last because the signature covers the finished text.
    return documents::testing::maker_signed(text);
}

// Frame 200 is visible only when a document grants it, while effect 3 shows without one, so a test
// can tell a withheld frame from a look dropped as a whole. The spaces around the pronouns are
// there to be trimmed.
pairing::FriendProfile wearing_reward_frame(std::optional<wire::Signed> document) {
    pairing::FriendProfile profile;
    profile.name = "Bo";
    profile.decor.decor.frame = 200;
    profile.decor.decor.effect = 3;
    profile.decor.decor.pronouns = "  él  ";
    profile.decor.status = std::move(document);
    return profile;
}

TEST(UpdateFriendName, CutsAndReportsChanges) {
    const settings_store::UserId bo{1}, other{2};
    // Two entries share one id, to show that the update stops at the first.
    std::vector<settings_store::Friend> friends{{bo, "Bo", settings_store::FriendState::Mutual},
                                                {bo, "Twice", settings_store::FriendState::Sent}};
    struct Row {
        const char* name;
        settings_store::UserId id;
        std::string announced;
        bool changed;
        std::string stored;
    };
    // The rows run in order on the same list: the first stores 32 letters, and the others expect
    // to find them still there. In the second row 40 letters are cut to the same 32, so no change
    // is reported.
    const Row rows[] = {
        {"cut to 32 characters", bo, std::string(40, 'n') + "ñ", true, std::string(32, 'n')},
        {"the same again", bo, std::string(40, 'n'), false, std::string(32, 'n')},
        {"empty keeps the name", bo, "", false, std::string(32, 'n')},
        {"not a friend", other, "Otro", false, std::string(32, 'n')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(update_friend_name(friends, row.id, row.announced), row.changed);
        EXPECT_EQ(friends[0].name, row.stored);
        EXPECT_EQ(friends[1].name, "Twice");  // only the first entry of an id
    }
}

TEST(ApplyFriendProfile, ThePicturesFollowTheFingerprint) {
    social::SocialState social;
    const settings_store::UserId bo{1};
    const social::Instant t0{std::chrono::hours(5)};
    pairing::FriendProfile profile;
    profile.name = "Bo";

    // No fingerprint: the pictures go at once and nothing is fetched.
    social.friend_pictures[bo].card_colors = 7;
    // The 7 set above marks the old record; finding the default colours afterwards proves the
    // whole record was replaced.
    apply_friend_profile(social, bo, profile, {t0, NOW}, key_text());
    EXPECT_TRUE(social.pictures_wanted.empty());
    EXPECT_EQ(social.friend_pictures.at(bo).card_colors, avatar::DEFAULT_CARD_COLORS);
    // The cleared record does not claim to have been fetched for anything, which is why the next
    // identical call clears it again.
    EXPECT_FALSE(social.friend_pictures.at(bo).fetched_for.has_value());
    // Again: the empty record never matches, so it is cleared again, still with no fetch.
    apply_friend_profile(social, bo, profile, {t0, NOW}, key_text());
    EXPECT_TRUE(social.pictures_wanted.empty());

    // A fingerprint asks for the pictures; once fetched for it, nothing more.
    profile.card.pictures = social::Fingerprint{1, 2, 3, 4, 5, 6, 7, 8};
    // The recorded pictures were never fetched for this fingerprint, so the friend joins the
    // wanted set.
    apply_friend_profile(social, bo, profile, {t0, NOW}, key_text());
    EXPECT_TRUE(social.pictures_wanted.contains(bo));
    // Stands for a completed fetch: the request is taken out, the record names the fingerprint it
    // was fetched for, and 9 marks its content.
    social.pictures_wanted.clear();
    social.friend_pictures[bo].fetched_for = profile.card.pictures;
    social.friend_pictures[bo].card_colors = 9;
    apply_friend_profile(social, bo, profile, {t0, NOW}, key_text());
    EXPECT_TRUE(social.pictures_wanted.empty());
    EXPECT_EQ(social.friend_pictures.at(bo).card_colors, 9u);
    // Fetched for "no fingerprint": an announcement without one matches.
    social.friend_pictures[bo].fetched_for = std::optional<social::Fingerprint>();
    profile.card.pictures.reset();
    apply_friend_profile(social, bo, profile, {t0, NOW}, key_text());
    // The 9 survives where the 7 above did not: here the outer optional is set and its empty inner
    // value equals the missing fingerprint.
    EXPECT_EQ(social.friend_pictures.at(bo).card_colors, 9u);
}

TEST(ApplyFriendProfile, HandlesActivitiesAndStrangers) {
    social::SocialState social;
    const settings_store::UserId bo{1};
    const social::Instant t0{std::chrono::hours(5)};
    pairing::FriendProfile profile;
    profile.name = "Bo";
    profile.activity = "Ajedrez";
    profile.card.handle = "bo.b";
    profile.card.card.bio = "hola";

    // First contact: nothing is recorded yet, so the handle is queued for a check and the activity
    // starts at t0.
    apply_friend_profile(social, bo, profile, {t0, NOW}, key_text());
    EXPECT_EQ(social.handle_checks_wanted.at(bo), "bo.b");
    EXPECT_EQ(social.activity_since.at(bo).since, t0);
    EXPECT_EQ(social.friend_cards.at(bo).bio, "hola");
    EXPECT_EQ(social.friend_profiles.at(bo).profile, profile);  // stored though Bo is in no friend list

    // A verified handle is not looked up again; the same activity keeps its start.
    social.handle_checks_wanted.clear();
    // Stands for a lookup that confirmed the handle.
    social.verified_handles[bo] = "bo.b";
    apply_friend_profile(social, bo, profile, {t0 + 60s, NOW}, key_text());
    EXPECT_TRUE(social.handle_checks_wanted.empty());
    EXPECT_EQ(social.activity_since.at(bo).since, t0);
    // The time of receipt moves with each announcement, even while the activity keeps its start.
    EXPECT_EQ(social.friend_profiles.at(bo).received_at, t0 + 60s);

    // Another activity starts anew; none removes it; an empty handle removes both entries.
    profile.activity = "Damas";
    apply_friend_profile(social, bo, profile, {t0 + 120s, NOW}, key_text());
    EXPECT_EQ(social.activity_since.at(bo).since, t0 + 120s);
    profile.activity.reset();
    profile.card.handle.clear();
    // Put back by hand, since the verified handle was not queued again; without it the erasing of
    // the waiting check would go untested.
    social.handle_checks_wanted[bo] = "bo.b";
    apply_friend_profile(social, bo, profile, {t0 + 180s, NOW}, key_text());
    EXPECT_FALSE(social.activity_since.contains(bo));
    EXPECT_FALSE(social.verified_handles.contains(bo));
    EXPECT_FALSE(social.handle_checks_wanted.contains(bo));
    profile.activity = "Damas";
    apply_friend_profile(social, bo, profile, {t0 + 240s, NOW}, key_text());
    // "Damas" first began at t0 + 120s, but the announcement without an activity erased that, so
    // it now counts from t0 + 240s.
    EXPECT_EQ(social.activity_since.at(bo).since, t0 + 240s);
}

TEST(ApplyFriendProfile, TheLookShowsOnlyWhatTheFriendsDocumentGrants) {
    const auto bo = identity::IdentityKey::generate();
    const auto other = identity::IdentityKey::generate();
    struct Row {
        const char* name;
        std::optional<wire::Signed> document;
        std::string key;
        std::uint8_t frame;
    };
    // The announced look is the same in each row; only the document and the key vary. The expired
    // document ends exactly at NOW, which fixes the boundary: at its expiry second a document no
    // longer counts.
    const Row rows[] = {
        {"its own document", status_for(bo, NOW + 60), key_text(), 200},
        {"a document about someone else", status_for(other, NOW + 60), key_text(), 0},
        {"no document", std::nullopt, key_text(), 0},
        {"an expired document", status_for(bo, NOW), key_text(), 0},
        {"an unreadable key", status_for(bo, NOW + 60), "not a key", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new state for each row, so no record left by an earlier one can count as the same look
        // and skip the check.
        social::SocialState social;
        // The Instant may stay at its default, because the checks here depend only on the Unix
        // seconds.
        apply_friend_profile(social, profile_key_id(bo), wearing_reward_frame(row.document), {{}, NOW}, row.key);
        const social::FriendDecor& decor = social.friend_decors.at(profile_key_id(bo));
        EXPECT_EQ(decor.visible.frame, row.frame);
        EXPECT_EQ(decor.visible.effect, 3);
        EXPECT_EQ(decor.visible.pronouns, "él");
        // The announced look keeps frame 200 even when it is not shown; the next announcement is
        // compared with it.
        EXPECT_EQ(decor.announced.frame, 200);
        EXPECT_EQ(decor.document, row.document);
    }

    // The same look and document again are not checked again: a document
    // that has since expired keeps showing until the friend announces a change.
    social::SocialState social;
    apply_friend_profile(social, profile_key_id(bo), wearing_reward_frame(status_for(bo, NOW + 60)), {{}, NOW}, key_text());
    // An hour later the document, valid for 60 seconds, has run out. The document is built anew
    // here, so the test also relies on signing the same text twice giving equal results.
    apply_friend_profile(social, profile_key_id(bo), wearing_reward_frame(status_for(bo, NOW + 60)), {{}, NOW + 3600}, key_text());
    EXPECT_EQ(social.friend_decors.at(profile_key_id(bo)).visible.frame, 200);
    pairing::FriendProfile changed = wearing_reward_frame(status_for(bo, NOW + 60));
    // Going from effect 3 to 4 is enough to make the look differ. The document is then read again
    // at NOW + 3600, past its end at NOW + 60, and the frame goes.
    changed.decor.decor.effect = 4;
    apply_friend_profile(social, profile_key_id(bo), changed, {{}, NOW + 3600}, key_text());
    EXPECT_EQ(social.friend_decors.at(profile_key_id(bo)).visible.frame, 0);
}

}  // namespace
}  // namespace tolvenar::social
