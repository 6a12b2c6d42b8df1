// Friends one click away first: by class, availability, then the name in
// full-Unicode lower case, keeping the stored order among equals.
#include "shell/friend_order.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvenar::shell {
namespace {

using wire::Availability;

// Checks sorted_friend_entries against hand-built input: one test spells out the order of a short
// mixed list, one compares sixty rows with the rows' own insertion sort, and one covers zero and
// one row. A stored friend and the received profile meet through the user id, so the tests give
// both the same id_of value. That id is a small number in the first byte and zeros after it, and
// the tests number friends in list order, so ascending ids are also the stored order.
settings_store::UserId id_of(std::uint8_t n) {
    settings_store::UserId id{};
    id[0] = n;
    return id;
}

TEST(FriendOrder, SortsStablyByClassStatusAndLowerCaseName) {
    struct Entry {
        const char* name;
        settings_store::FriendState state;
        bool profile;
        std::optional<wire::FriendRoom> room;
        Availability status;
    };
    // The rows are entered out of order so that each rule has to act. Carla is Away yet comes
    // first, because an open room outranks availability; Zoe precedes bea because Available
    // outranks Away whatever the names. The last four entries must give no row: three are not
    // mutual and Silent has no profile, so thirteen entries leave nine names.
    const Entry entries[] = {
        {"Zoe", settings_store::FriendState::Mutual, true, std::nullopt, Availability::Available},
        {"bea", settings_store::FriendState::Mutual, true, std::nullopt, Availability::Away},
        {"Ana", settings_store::FriendState::Mutual, true, wire::friend_room::Private{}, Availability::DoNotDisturb},
        {"ana", settings_store::FriendState::Mutual, true, wire::friend_room::Private{}, Availability::DoNotDisturb},
        {"Carla", settings_store::FriendState::Mutual, true, wire::friend_room::Open{"tolvenar://sala/c"},
         Availability::Away},
        {"Ümit", settings_store::FriendState::Mutual, true, std::nullopt, Availability::Available},
        {"ÉLODIE", settings_store::FriendState::Mutual, true, std::nullopt, Availability::Available},
        {"Eli", settings_store::FriendState::Mutual, true, std::nullopt, Availability::Available},
        {"El", settings_store::FriendState::Mutual, true, std::nullopt, Availability::Available},
        {"Sent", settings_store::FriendState::Sent, true, std::nullopt, Availability::Available},
        {"Received", settings_store::FriendState::Received, true, std::nullopt, Availability::Available},
        {"Ignored", settings_store::FriendState::Ignored, true, std::nullopt, Availability::Available},
        {"Silent", settings_store::FriendState::Mutual, false, std::nullopt, Availability::Available},
    };
    social::SocialState social;
    std::vector<settings_store::Friend> friends;
    std::uint8_t n = 0;
    for (const Entry& e : entries) {
        const auto id = id_of(++n);
        friends.push_back({id, e.name, e.state});
        // The friend is already in the stored list here, so Silent is a mutual friend without a
        // profile rather than an absent one.
        if (!e.profile) continue;
        pairing::FriendProfile profile;
        profile.name = e.name;
        profile.room = e.room;
        profile.availability = e.status;
        social.friend_profiles[id] = social::ReceivedProfile{profile, {}};
    }
    std::vector<std::string> names;
    for (const FriendRow& row : sorted_friend_entries(social, friends)) names.push_back(row.name);
    // "é" and "ü" sort after every ASCII letter byte by byte; "El" is a
    // prefix of "Eli"; "Ana" and "ana" keep their stored order.
    EXPECT_EQ(names, (std::vector<std::string>{"Carla", "Ana", "ana", "El", "Eli", "Zoe", "ÉLODIE", "Ümit", "bea"}));
}

// Longer lists take the merge sort: the same stable order as the rows'
// own insertion sort.
TEST(FriendOrder, LongListsSortAsTheShortOnesDo) {
    const char* names[] = {"ana", "Ana", "ΑΣ", "ασ", "bea", "Zoe", "zoe", "ÉLODIE", "élodie", "El"};
    const std::optional<wire::FriendRoom> rooms[] = {std::nullopt, wire::friend_room::Private{},
                                                     wire::friend_room::Open{"tolvenar://sala/x"}};
    social::SocialState social;
    std::vector<settings_store::Friend> friends;
    for (std::uint8_t n = 1; n <= 60; ++n) {
        // The name, room and availability repeat every 10, 3 and 2 numbers, so n and n + 30 agree
        // in all three. Friends 1 and 31, for example, tie completely, and a stable sort must keep
        // 1 before 31.
        friends.push_back({id_of(n), names[n % 10], settings_store::FriendState::Mutual});
        pairing::FriendProfile profile;
        profile.room = rooms[n % 3];
        profile.availability = static_cast<Availability>(n % 2);
        social.friend_profiles[id_of(n)] = social::ReceivedProfile{profile, {}};
    }
    const std::vector<FriendRow> rows = sorted_friend_entries(social, friends);
    // Without this check an empty result would pass, since the comparing loop would run zero
    // times.
    ASSERT_EQ(rows.size(), 60u);
    std::vector<FriendRow> expected;
    for (const FriendRow& row : rows) expected.push_back(row);
    // Sorting by id brings back the stored order first. Otherwise the insertion sort would receive
    // rows already in the tested order and keep their ties as they came, hiding a sort that is not
    // stable.
    std::sort(expected.begin(), expected.end(), [](const FriendRow& a, const FriendRow& b) { return a.id < b.id; });
    social::insert_sorted_friend_row(expected);
    // Ids are compared because tied rows carry equal names, and a swap between them would not show
    // there.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].id, expected[i].id) << i;
}

TEST(FriendOrder, FewerThanTwoRowsAsTheyAre) {
    social::SocialState social;
    EXPECT_TRUE(sorted_friend_entries(social, {}).empty());
    // A default profile is enough here: its presence under the id is what gives the friend a row.
    social.friend_profiles[id_of(1)] = social::ReceivedProfile{};
    const auto rows = sorted_friend_entries(social, {{id_of(1), "Ana", settings_store::FriendState::Mutual}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, id_of(1));
}

}  // namespace
}  // namespace tolvenar::shell
