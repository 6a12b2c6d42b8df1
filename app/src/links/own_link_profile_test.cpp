// The logic pass's copies of the own profile: a part goes into the link
// state when its source changed, and everything again into a new state.
#include "links/own_link_profile.h"

#include <gtest/gtest.h>

namespace tolvenar::links {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<pairing::LinkState> fresh_state() {
    return std::make_unique<pairing::LinkState>(pairing::LinkStateStart{"Ana", {}, {}, true, true},
                                                task::SteadyTime{});
}

// Marks the state's fields so that a write shows.
void scribble(pairing::LinkState& state) {
    state.locked([](pairing::LinkStateData& data) {
        data.own_handle = "marca";
        data.own_avatar.reset();
        data.own_animated_picture.reset();
        data.own_availability = wire::Availability::DoNotDisturb;
        data.friends.clear();
        data.friend_requests_open = true;
    });
}

TEST(OwnLinkProfile, WrittenWhenChangedAndAgainIntoANewState) {
    OwnLinkTexts texts;
    texts.card = wire::Card{"Hola", 2, std::nullopt};
    texts.handle = "ana";
    const std::optional<wire::Bytes> avatar = wire::Bytes(36'864, 7);
    const std::optional<wire::Bytes> no_banner;
    const wire::Bytes gif{'G', 'I', 'F', '8', '9', 'a'};
    const OwnLinkPictures pictures{avatar, no_banner, &gif};
    const std::vector<settings_store::Friend> friends{{pairing::PeerId{1}, "Bea", settings_store::FriendState::Sent}};

    auto state = fresh_state();
    WrittenLinkProfile written;
    write_link_friends(*state, friends, false, written);
    write_own_link_profile(*state, false, texts, pictures, written);
    state->locked([&](const pairing::LinkStateData& data) {
        EXPECT_EQ(data.own_card.bio, "Hola");
        EXPECT_EQ(data.own_handle, "ana");
        EXPECT_EQ(data.own_avatar, avatar);
        EXPECT_EQ(data.own_animated_picture, std::optional<wire::Bytes>(gif));
        EXPECT_TRUE(data.profile_fingerprint.has_value());
        EXPECT_FALSE(data.friend_requests_open);
        EXPECT_FALSE(data.share_room_with_friends);
        EXPECT_EQ(data.friends.at(pairing::PeerId{1}), pairing::FriendState::Sent);
    });

    // Nothing changed: only the every-frame flag is written.
    scribble(*state);
    write_link_friends(*state, friends, false, written);
    write_own_link_profile(*state, false, texts, pictures, written);
    state->locked([&](const pairing::LinkStateData& data) {
        EXPECT_EQ(data.own_handle, "marca");
        EXPECT_FALSE(data.own_avatar.has_value());
        EXPECT_TRUE(data.friends.empty());
        EXPECT_FALSE(data.friend_requests_open);
    });

    // One part changed: that part alone.
    texts.availability = wire::Availability::Away;
    write_own_link_profile(*state, false, texts, pictures, written);
    state->locked([&](const pairing::LinkStateData& data) {
        EXPECT_EQ(data.own_availability, wire::Availability::Away);
        EXPECT_EQ(data.own_handle, "marca");
        EXPECT_FALSE(data.own_animated_picture.has_value());
    });

    // A new handle's state gets everything.
    auto next = fresh_state();
    scribble(*next);
    write_link_friends(*next, friends, false, written);
    write_own_link_profile(*next, false, texts, pictures, written);
    next->locked([&](const pairing::LinkStateData& data) {
        EXPECT_EQ(data.own_handle, "ana");
        EXPECT_EQ(data.own_avatar, avatar);
        EXPECT_EQ(data.own_animated_picture, std::optional<wire::Bytes>(gif));
        EXPECT_EQ(data.own_availability, wire::Availability::Away);
        EXPECT_EQ(data.friends.size(), 1u);
    });
}

TEST(OwnLinkProfile, AvailableReadsAsAwayOnlyWhenIdleOutsideARoomAndNotPlaying) {
    using A = wire::Availability;
    struct Case {
        A chosen;
        std::chrono::nanoseconds idle;
        bool in_room, playing;
        A announced;
    };
    const Case cases[] = {
        {A::Available, 10min, false, false, A::Away},
        {A::Available, 10min - 1ms, false, false, A::Available},
        {A::Available, 1h, true, false, A::Available},
        {A::Available, 1h, false, true, A::Available},
        {A::DoNotDisturb, 1h, false, false, A::DoNotDisturb},
    };
    for (const Case& c : cases)
        EXPECT_EQ(announced_availability(c.chosen, c.idle, c.in_room, c.playing), c.announced)
            << static_cast<int>(c.chosen) << " idle " << c.idle.count() << " room " << c.in_room;
}

}  // namespace
}  // namespace tolvenar::links
