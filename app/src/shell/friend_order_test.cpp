// Friends one click away first: by class, availability, then the name in
// full-Unicode lower case, keeping the stored order among equals.
#include "shell/friend_order.h"

#include <gtest/gtest.h>

namespace tolvenar::shell {
namespace {

using wire::Availability;

settings_store::UserId id_of(std::uint8_t n) {
    settings_store::UserId id{};
    id[0] = n;
    return id;
}

TEST(FriendOrder, ClassOfTheRoom) {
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
    for (const Case& c : cases) EXPECT_EQ(friend_order_class(c.room), c.order);
}

TEST(FriendOrder, SortsStablyByClassStatusAndLowerCaseName) {
    struct Entry {
        const char* name;
        settings_store::FriendState state;
        bool profile;
        std::optional<wire::FriendRoom> room;
        Availability status;
    };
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

TEST(FriendOrder, FewerThanTwoRowsAsTheyAre) {
    social::SocialState social;
    EXPECT_TRUE(sorted_friend_entries(social, {}).empty());
    social.friend_profiles[id_of(1)] = social::ReceivedProfile{};
    const auto rows = sorted_friend_entries(social, {{id_of(1), "Ana", settings_store::FriendState::Mutual}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, id_of(1));
}

}  // namespace
}  // namespace tolvenar::shell
