// Charters from outside (stored when newer, else a republish decided by
// the record's age and the own last publication), the catalogue's verified
// and blocked marks, and the walk over communities with a picture.
#include <gtest/gtest.h>

#include "communities/channel_room/driver_test_support.h"
#include "communities/charter_refresh.h"
#include "communities/store/community_state.h"
#include "crypto/blake3_modes.h"
#include "documents/test_signing.h"
#include "encoding/zbase32.h"

namespace tolvenar::communities {
namespace {

using community::SignedCharter;
using community::testing::Community;
using community::testing::sample_charter;
using std::chrono::seconds;

// The tests place their charters a few milliseconds before or after this revision, so the sign of
// the offset decides which charter is newer.
constexpr std::uint64_t CHARTER_TIME = 1'700'000'000'000;

// GoogleTest builds a new fixture for each test, but the rows of a table share one. Each loop
// therefore resets the saved list and the republish set itself.
class CharterRefresh : public ::testing::Test {
protected:
    Community c;
    task::ManualClock clock;
    CommunityUiState state;
    std::vector<settings_store::SavedCommunity> saved;

    // Sealing with the key of `c` makes the charter open for `c.id()`. The name is what the checks
    // later read back to tell which charter is stored.
    SignedCharter named(std::string name, std::uint64_t at) {
        community::Charter charter = sample_charter();
        charter.name = std::move(name);
        return c.seal(charter, at);
    }
    // An empty `fetched` stays empty on the way through, which is how a row says that no record
    // was found. An age is passed on only together with a charter.
    bool apply(std::optional<SignedCharter> fetched, std::uint64_t age = 0) {
        std::optional<FetchedCharter> with_age;
        if (fetched) with_age = FetchedCharter{std::move(*fetched), age};
        return apply_fetched_charter(state, saved, c.id(), std::move(with_age), clock.steady_now(), clock);
    }
    // Reads the name through the cached state, so a charter replaced in the saved text must also
    // be picked up by the memo.
    std::string stored_name() {
        return community_state_cached(saved.at(0), clock).value().charter.name;
    }
};

TEST_F(CharterRefresh, ANewerCharterIsStoredAnOlderOneMayBringARepublish) {
    const SignedCharter ours = named("Nuestra", CHARTER_TIME);
    // Two charters of one revision: the greater body hash is the newer.
    SignedCharter high = named("Alta", CHARTER_TIME + 5), low = named("Baja", CHARTER_TIME + 5);
    // Which of the two names hashes higher is not known beforehand, so the pair is put in order
    // here. "Alta" may end up in `low`, which is why the checks below compare with
    // `high.charter.name`.
    if (community::charter_order(low, high)) std::swap(high, low);
    // Clearing first makes an empty argument mean "never published". Otherwise the time is set
    // back from the steady clock: 599 gives a publication exactly 599 seconds old.
    const auto published_ago = [&](std::optional<std::int64_t> s) {
        state.published_at.clear();
        if (s) state.published_at[c.id()] = clock.steady_now() - seconds(*s);
    };
    // The ages come in pairs around each limit, and reaching the limit counts. A record 1800 s old
    // with a publication 1799 s old asks for nothing, while 1800 and 1800 ask for a republish.
    // Without a record the limit lies between 599 and 600.
    struct Row {
        const char* name;
        std::optional<SignedCharter> fetched;
        std::uint64_t age;
        std::optional<std::int64_t> published;
        bool stored;
        bool republish;
    } rows[] = {
        {"a newer revision", named("Nueva", CHARTER_TIME + 10), 0, std::nullopt, true, false},
        {"an older one, fresh record", named("Vieja", CHARTER_TIME - 10), 100, std::nullopt, false, true},
        {"ours again, fresh record", ours, 1799, std::nullopt, false, false},
        {"ours again, stale record, never published", ours, 1800, std::nullopt, false, true},
        {"ours again, stale record, published 1799 s ago", ours, 1800, 1799, false, false},
        {"ours again, stale record, published 1800 s ago", ours, 1800, 1800, false, true},
        {"no record, published 599 s ago", std::nullopt, 0, 599, false, false},
        {"no record, published 600 s ago", std::nullopt, 0, 600, false, true},
        {"no record, never published", std::nullopt, 0, std::nullopt, false, true},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A row that stores its charter would otherwise hand the newer one on to the rows after
        // it.
        saved = {driver_testing::saved_community(c, ours)};
        state.republish.clear();
        published_ago(row.published);
        // `row.fetched` is copied into the call, so its name can still be compared on the next
        // line.
        EXPECT_EQ(apply(row.fetched, row.age), row.stored);
        EXPECT_EQ(stored_name(), row.stored ? row.fetched->charter.name : "Nuestra");
        EXPECT_EQ(state.republish.contains(c.id()), row.republish);
    }

    // Equal revisions: the greater hash replaces ours, the smaller does not.
    saved = {driver_testing::saved_community(c, low)};
    state.republish.clear();
    EXPECT_TRUE(apply(high));
    EXPECT_EQ(stored_name(), high.charter.name);
    EXPECT_FALSE(apply(low, 10));
    EXPECT_EQ(stored_name(), high.charter.name);
    EXPECT_TRUE(state.republish.contains(c.id()));  // ours is newer than what the record holds
}

// Besides storing nothing, these cases must not ask for a republish either: without a readable
// charter of our own, or a saved community, there is nothing to publish.
TEST_F(CharterRefresh, NothingIsStoredForWhatIsNotOurs) {
    Community other;
    const SignedCharter ours = named("Nuestra", CHARTER_TIME);
    struct Row {
        const char* name;
        bool saved_here;
        bool ours_readable;
        std::optional<SignedCharter> fetched;
    } rows[] = {
        {"no charter of ours and no record", true, false, std::nullopt},
        {"a community no longer saved", false, true, named("Nueva", CHARTER_TIME + 10)},
        {"signed by another community's owner", true, true,
         other.seal(sample_charter(), CHARTER_TIME + 10)},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        saved.clear();
        if (row.saved_here) {
            saved.push_back(driver_testing::saved_community(c, ours));
            // Only the charter is removed. The keys stay, so the community is still found by its
            // id.
            if (!row.ours_readable) saved.back().charter.reset();
        }
        const auto before = saved;
        state.republish.clear();
        EXPECT_FALSE(apply(row.fetched));
        EXPECT_EQ(saved, before);
        EXPECT_TRUE(state.republish.empty());
    }
}

// The notice carries the name the user knew, not the one in the dissolving charter. A second,
// newer dissolved charter is stored as well but adds no notice, because the saved one is already
// dissolved.
TEST_F(CharterRefresh, ADissolvedCharterTellsOnceWithTheOldName) {
    saved = {driver_testing::saved_community(c, named("Los de siempre", CHARTER_TIME))};
    community::Charter gone = sample_charter();
    gone.name = "Otro nombre";
    gone.dissolved = true;
    EXPECT_TRUE(apply(c.seal(gone, CHARTER_TIME + 10)));
    ASSERT_EQ(state.notices.size(), 1u);
    EXPECT_EQ(state.notices[0].text, "Los de siempre no longer exists: its owner has dissolved it");
    EXPECT_FALSE(state.notices[0].success);
    EXPECT_TRUE(apply(c.seal(gone, CHARTER_TIME + 20)));
    EXPECT_EQ(state.notices.size(), 1u);
}

class Marks : public ::testing::Test {
protected:
    CommunityUiState state;
    settings_store::Stored settings;
    // Passed to the marks as the maker's key in its text form, so that catalogues signed by the
    // test key verify.
    const std::string key = encoding::zbase32_encode(documents::testing::test_maker_key());

    // Gives the 64 hex digits of the id that `id` builds from the same fill, so catalogue lines
    // and expected sets can be matched by one small number.
    static std::string hex_id(std::uint8_t fill) {
        std::array<std::uint8_t, 32> id;
        id.fill(fill);
        return to_hex_lower(id);
    }
    static CommunityId id(std::uint8_t fill) {
        CommunityId out;
        out.fill(fill);
        return out;
    }
    void apply() { apply_verification_marks(state, settings, key); }
};

TEST_F(Marks, TheCatalogueMarksAndABadOneChangesNothing) {
    // The first lines end in a carriage return or in spaces on purpose: ids 1, 2 and 3 must be
    // read all the same.
    std::string text = "tolvenar-insignias/1\nverificada " + hex_id(1) + "\r\nbloqueada " + hex_id(2) +
                       "\nverificada " + hex_id(3) + "  \n";
    std::string upper = hex_id(0xAB);
    // The upper-case id is absent from the expected set below, so only lower-case hex counts. The
    // cast to unsigned char is needed because `toupper` is undefined for negative values.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    text += "verificada " + upper + "\n";
    // With id 2 above, this makes 202 blocked lines. Id 2 takes one place and fills 10 to 208 the
    // other 199, so 209 is the first one left out.
    for (int i = 0; i < 201; ++i) text += "bloqueada " + hex_id(static_cast<std::uint8_t>(10 + i)) + "\n";

    apply();  // no catalogue: nothing to do
    EXPECT_TRUE(state.verified_communities.empty());
    EXPECT_FALSE(state.catalogue_seen);

    settings.page_catalog = documents::testing::maker_signed(text);
    apply();
    EXPECT_EQ(state.verified_communities, (std::set<CommunityId>{id(1), id(3)}));
    EXPECT_EQ(state.blocked_communities.size(), 200u);  // the 201st line is ignored
    EXPECT_TRUE(state.blocked_communities.contains(id(2)));
    EXPECT_FALSE(state.blocked_communities.contains(id(10 + 199)));
    const auto verified = state.verified_communities;
    const auto blocked = state.blocked_communities;

    // The same catalogue again is not worked out again.
    state.verified_communities.clear();
    // The set was emptied by hand, so finding it still empty shows that the unchanged catalogue
    // was skipped. It is then restored for the comparisons below.
    apply();
    EXPECT_TRUE(state.verified_communities.empty());
    state.verified_communities = verified;

    // Each row fails for one reason: text changed under the old signature, a proper signature over
    // a different first line, the good text signed by a different key, and no catalogue at all.
    struct Row {
        const char* name;
        std::optional<wire::Signed> catalogue;
    } rows[] = {
        {"a bad signature", wire::Signed{text + "verificada " + hex_id(5) + "\n", settings.page_catalog->signature}},
        {"another label", documents::testing::maker_signed("tolvenar-otra/1\nbloqueada " + hex_id(6) + "\n")},
        {"another key", documents::testing::sign_with(crypto::Ed25519KeyPair::generate(), text)},
        {"no catalogue any more", std::nullopt},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        settings.page_catalog = row.catalogue;
        apply();
        EXPECT_EQ(state.verified_communities, verified);
        EXPECT_EQ(state.blocked_communities, blocked);
    }
    // A good one after them applies.
    settings.page_catalog = documents::testing::maker_signed("tolvenar-insignias/1\nbloqueada " + hex_id(7) + "\n");
    apply();
    // A new catalogue replaces both sets instead of adding to them: this one verifies nobody, so
    // ids 1 and 3 are gone.
    EXPECT_TRUE(state.verified_communities.empty());
    EXPECT_EQ(state.blocked_communities, (std::set<CommunityId>{id(7)}));
}

TEST(CommunityPictures, TheWalkYieldsOnlyCommunitiesWithAPicture) {
    task::ManualClock clock;
    Community plain, pictured, broken;
    community::Charter with_picture = sample_charter();
    with_picture.picture = community::CharterPicture{{}, 3};
    with_picture.picture->id.fill(9);
    std::vector<settings_store::SavedCommunity> saved = {
        driver_testing::saved_community(plain, plain.seal(sample_charter())),
        driver_testing::saved_community(broken, broken.seal(with_picture)),
        driver_testing::saved_community(pictured, pictured.seal(with_picture)),
    };
    // These keys are too short to parse, so the walk must pass over this community although its
    // charter names a picture.
    saved[1].keys = settings_store::SecretText("00");
    std::size_t cursor = 0;
    const auto found = next_community_with_picture(saved, cursor, clock);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->keys.id, pictured.id());
    EXPECT_EQ(found->picture, with_picture.picture->id);
    EXPECT_EQ(found->chunks, 3);
    // The cursor has passed all three entries, the two skipped ones included. The walk does not
    // start over by itself, so the next call finds nothing.
    EXPECT_EQ(cursor, 3u);
    EXPECT_FALSE(next_community_with_picture(saved, cursor, clock));
}

}  // namespace
}  // namespace tolvenar::communities
