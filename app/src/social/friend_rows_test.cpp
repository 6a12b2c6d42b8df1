// The online friends' rows and their order, and the friends screen's order
// by relationship.
#include "social/friend_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace tolvenar::social {
namespace {

using settings_store::FriendState;
using wire::Availability;

// Only the first byte differs, so ids order by n and a test can read the number back from id[0].
UserId row_id(std::uint8_t n) {
    UserId id{};
    id[0] = n;
    return id;
}

// The profile's own name differs from the stored names used below, so a row that took the
// announced name would be noticed.
pairing::FriendProfile friend_row_profile(std::optional<wire::FriendRoom> room, Availability status) {
    pairing::FriendProfile profile;
    profile.name = "announced";
    profile.room = std::move(room);
    profile.availability = status;
    return profile;
}

TEST(FriendRows, PresenceClassOfTheRoom) {
    struct Case {
        std::optional<wire::FriendRoom> room;
        int order;
    };
    const Case cases[] = {
        {wire::friend_room::Open{"tolvenar://sala/x"}, 0},
        {wire::friend_room::Private{}, 1},
        {wire::friend_room::Closed{}, 2},
        {wire::friend_room::Open{""}, 2},  // no invite to join with
        {std::nullopt, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(presence_class(c.room), c.order);
}

// Only Mutual friends with a profile give a row, in stored order, with the
// stored name and a copy of the profile.
TEST(FriendRows, RowsOnlyForMutualFriendsWithAProfile) {
    // Friends 1, 3 and 4 do have profiles, so only their state keeps them out; friend 5 is mutual
    // but has no profile. Bea is stored before Ana, which shows that the walk does not sort.
    const std::vector<settings_store::Friend> friends{
        {row_id(1), "Sent", FriendState::Sent},        {row_id(2), "Bea", FriendState::Mutual},
        {row_id(3), "Received", FriendState::Received}, {row_id(4), "Ignored", FriendState::Ignored},
        {row_id(5), "Silent", FriendState::Mutual},    {row_id(6), "Ana", FriendState::Mutual},
    };
    std::map<UserId, ReceivedProfile> profiles;
    for (std::uint8_t n : {1, 2, 3, 4, 6})
        profiles[row_id(n)] = ReceivedProfile{friend_row_profile(wire::friend_room::Open{"tolvenar://sala/b"},
                                                           Availability::Away), {}};
    // The cursor refers to `friends` without copying it, so the vector must outlive the loop.
    FriendRowCursor cursor{friends};
    std::vector<FriendRow> rows;
    while (auto row = next_friend_row(cursor, profiles)) rows.push_back(std::move(*row));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Bea");
    EXPECT_EQ(rows[0].id, row_id(2));
    EXPECT_EQ(rows[1].name, "Ana");
    EXPECT_EQ(rows[1].profile, profiles[row_id(6)].profile);
    // The row keeps nothing of the map.
    profiles.clear();
    // Read after the map was emptied: the invite is still there because the row holds its own
    // copy.
    EXPECT_EQ(std::get<wire::friend_room::Open>(*rows[1].profile.room).invite, "tolvenar://sala/b");
    // The cursor already stands at the end of the list, so another call finds nothing.
    EXPECT_FALSE(next_friend_row(cursor, profiles));
}

TEST(FriendRows, OrderByPresenceThenStatusThenLowerCaseName) {
    const std::optional<wire::FriendRoom> none;
    const wire::FriendRoom closed = wire::friend_room::Closed{};
    struct Case {
        const char* why;
        const char* a_name;
        std::optional<wire::FriendRoom> a_room;
        Availability a_status;
        const char* b_name;
        std::optional<wire::FriendRoom> b_room;
        Availability b_status;
        bool a_first, b_first;
    };
    // Two false flags mean the rows are equal: neither sorts before the other. The last case
    // follows from the bytes: "ünal" starts with C3 in UTF-8 and 'z' is 7A, so "zeta" comes first,
    // although a dictionary would put it last.
    const Case cases[] = {
        {"a room comes before status and name", "zoe", closed, Availability::DoNotDisturb, "adam", none,
         Availability::Available, true, false},
        {"status before name", "bob", none, Availability::Available, "Alice", none, Availability::Away, true, false},
        {"status as a number", "x", none, Availability::Away, "a", none, Availability::DoNotDisturb, true, false},
        {"case does not count", "Zoe", none, Availability::Available, "adam", none, Availability::Available, false,
         true},
        {"equal names are equal", "alice", none, Availability::Available, "Alice", none, Availability::Available,
         false, false},
        {"accents lower-case too", "Élodie", none, Availability::Available, "élodie", none, Availability::Available,
         false, false},
        {"a prefix first", "ann", none, Availability::Available, "anna", none, Availability::Available, true, false},
        // A final capital sigma becomes the final small sigma (CF 82), which
        // sorts before the small sigma (CF 83) byte by byte.
        {"final sigma", "ΑΣ", none, Availability::Available, "ασ", none, Availability::Available, true, false},
        {"bytes, not collation", "zeta", none, Availability::Available, "Ünal", none, Availability::Available, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The row that is often expected first has the larger id, 9 against 1. If the id were used
        // to break ties, b would come before a and the equal cases would fail.
        const FriendRow a{c.a_name, row_id(9), friend_row_profile(c.a_room, c.a_status)};
        const FriendRow b{c.b_name, row_id(1), friend_row_profile(c.b_room, c.b_status)};
        EXPECT_EQ(friend_row_order(a, b), c.a_first);
        // Asked in both directions, because a comparison that answered true both ways would break
        // a sort.
        EXPECT_EQ(friend_row_order(b, a), c.b_first);
    }
}

TEST(FriendRows, InsertionSortIsStable) {
    const char* names[] = {"ασ", "Ana", "bea", "ΑΣ", "ana", "Ana", "ÁNA", "ann"};
    std::vector<FriendRow> rows;
    std::uint8_t n = 0;
    // Ids count up from 1 in the order of insertion, so the sorted ids tell where each row came
    // from.
    for (const char* name : names) rows.push_back({name, row_id(++n), friend_row_profile(std::nullopt, Availability::Away)});
    // Added last, with the availability that sorts after Away, yet it must come first: a private
    // room has class 1 and the others, in no room, class 3.
    rows.push_back({"last", row_id(++n), friend_row_profile(wire::friend_room::Private{}, Availability::DoNotDisturb)});
    insert_sorted_friend_row(rows);
    std::vector<std::uint8_t> order;
    for (const FriendRow& row : rows) order.push_back(row.id[0]);
    // Private first; the three "ana"s keep their stored order; "ας" before "ασ".
    EXPECT_EQ(order, (std::vector<std::uint8_t>{9, 2, 5, 6, 8, 3, 7, 4, 1}));
}

TEST(FriendRows, FriendsScreenOrderByRelationship) {
    const std::vector<settings_store::Friend> friends{
        {row_id(1), "A", FriendState::Sent},     {row_id(2), "B", FriendState::Mutual},
        {row_id(3), "C", FriendState::Received}, {row_id(4), "D", FriendState::Mutual},
        {row_id(5), "E", FriendState::Received}, {row_id(6), "F", FriendState::Ignored},
    };
    std::map<UserId, ReceivedProfile> profiles;
    profiles[row_id(4)] = {};
    profiles[row_id(1)] = {};  // a profile does not make a sent request online
    // Positions are sorted, not the friends, so the stored list stays as it is.
    std::vector<std::size_t> positions(friends.size());
    std::iota(positions.begin(), positions.end(), 0);
    std::stable_sort(positions.begin(), positions.end(),
                     [&](std::size_t i, std::size_t j) { return friend_list_less(friends, profiles, i, j); });
    std::string names;
    for (std::size_t i : positions) names += friends[i].name;
    // The classes of A to F are 3, 2, 0, 1, 0 and 3. C and E share class 0 and keep their order,
    // then come D and B, and A stays before F.
    EXPECT_EQ(names, "CEDBAF");
    // Without any profile every mutual friend is offline.
    profiles.clear();
    // D and B are now both of class 2, so neither is less; D still comes before A, which has class
    // 3.
    EXPECT_FALSE(friend_list_less(friends, profiles, 3, 1));
    EXPECT_TRUE(friend_list_less(friends, profiles, 3, 0));
}

TEST(FriendRows, DecorOfAFriendOrTheEmptyOne) {
    SocialState social;
    wire::Decor announced;
    announced.frame = 200;
    wire::Decor visible;
    visible.plate = 3;
    visible.pronouns = "ella";
    // The announced and visible looks differ on purpose: returning the announced one, with frame
    // 200, would fail the check.
    social.friend_decors[row_id(1)] = FriendDecor{announced, std::nullopt, visible};
    EXPECT_EQ(friend_decor(social, row_id(1)), visible);
    EXPECT_EQ(friend_decor(social, row_id(2)), wire::Decor{});
}

}  // namespace
}  // namespace tolvenar::social
