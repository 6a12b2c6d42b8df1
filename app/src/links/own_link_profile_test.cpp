// The logic pass's copies of the own profile: a part goes into the link
// state when its source changed, and everything again into a new state.
#include "links/own_link_profile.h"

#include <gtest/gtest.h>

namespace tolvenar::links {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<pairing::LinkState> fresh_state() {
    return std::make_shared<pairing::LinkState>(pairing::LinkStateStart{"Ana", {}, {}, true, true},
                                                task::SteadyTime{});
}

// Marks the state's fields so that a write shows.
void scribble(pairing::LinkState& state) {
    // These values differ from what the test writes, so a field that still holds its mark was not
    // touched. friend_requests_open becomes true because the test's inputs say false.
    state.locked([](pairing::LinkStateData& data) {
        data.own_handle = "marca";
        data.own_avatar.reset();
        data.own_animated_picture.reset();
        data.own_availability = wire::Availability::DoNotDisturb;
        data.friends.clear();
        data.friend_requests_open = true;
    });
}

// One record and one timer run through the whole test, so each step relies on what the steps
// before it wrote. The pattern is to mark or change something, write again, and look at which
// fields moved and whether the timer was cleared.
TEST(OwnLinkProfile, WrittenWhenChangedAndAgainIntoANewState) {
    OwnLinkInputs inputs;
    inputs.card = wire::Card{"Hola", 2, std::nullopt};
    inputs.handle = "ana";
    inputs.friend_requests_open = false;
    // 96 x 96 pixels of 4 bytes are 36,864 bytes, so the state's size rule lets this avatar
    // through.
    const std::optional<wire::Bytes> avatar = wire::Bytes(36'864, 7);
    const std::optional<wire::Bytes> no_banner;
    const auto gif = std::make_shared<const wire::Bytes>(wire::Bytes{'G', 'I', 'F', '8', '9', 'a'});
    std::shared_ptr<const wire::Bytes> animated = gif;
    // The struct holds references, so assigning a new pointer to animated later changes what the
    // next write sees.
    const OwnLinkPictures pictures{avatar, no_banner, animated};
    const std::vector<settings_store::Friend> friends{{pairing::PeerId{1}, "Bea", settings_store::FriendState::Sent}};
    const auto cycle = std::chrono::steady_clock::now();
    // A set timer makes a reset visible: it either still equals cycle or is empty.
    std::optional<std::chrono::steady_clock::time_point> timer = cycle;

    auto state = fresh_state();
    WrittenLinkProfile written;
    // Runs first and so ties the record to the state; the profile write that follows must keep the
    // friends noted here.
    write_link_friends(state, friends, false, written);
    write_own_link_profile(state, inputs, pictures, written, timer);
    state->locked([&](const pairing::LinkStateData& data) {
        EXPECT_EQ(data.own_card.bio, "Hola");
        EXPECT_EQ(data.own_handle, "ana");
        EXPECT_EQ(data.own_avatar, avatar);
        EXPECT_EQ(data.own_animated_picture, std::optional<wire::Bytes>(*gif));
        EXPECT_TRUE(data.profile_fingerprint.has_value());
        EXPECT_FALSE(data.friend_requests_open);
        EXPECT_FALSE(data.share_room_with_friends);
        EXPECT_EQ(data.friends.at(pairing::PeerId{1}), pairing::FriendState::Sent);
    });
    // The first writing is no change to tell friends of.
    EXPECT_EQ(timer, cycle);

    // Nothing changed: only the every-frame flag is written.
    scribble(*state);
    write_link_friends(state, friends, false, written);
    write_own_link_profile(state, inputs, pictures, written, timer);
    // The marks survive because their sources still equal the record, while friend_requests_open
    // is back to false.
    state->locked([&](const pairing::LinkStateData& data) {
        EXPECT_EQ(data.own_handle, "marca");
        EXPECT_FALSE(data.own_avatar.has_value());
        EXPECT_TRUE(data.friends.empty());
        EXPECT_FALSE(data.friend_requests_open);
    });
    EXPECT_EQ(timer, cycle);

    // One part changed: that part alone, and friends are told at once.
    inputs.availability = wire::Availability::Away;
    // Presence is compared as a pair of availability and activity, so changing the availability
    // alone rewrites it. The handle and the animated picture keep their marks.
    write_own_link_profile(state, inputs, pictures, written, timer);
    state->locked([&](const pairing::LinkStateData& data) {
        EXPECT_EQ(data.own_availability, wire::Availability::Away);
        EXPECT_EQ(data.own_handle, "marca");
        EXPECT_FALSE(data.own_animated_picture.has_value());
    });
    EXPECT_FALSE(timer);

    // Equal bytes in a new picture are a new picture; the avatar waits for
    // its dirty mark.
    timer = cycle;
    // The same bytes at a new address: the comparison is by pointer, so this counts as a change.
    animated = std::make_shared<const wire::Bytes>(*gif);
    write_own_link_profile(state, inputs, pictures, written, timer);
    state->locked([&](const pairing::LinkStateData& data) {
        EXPECT_TRUE(data.own_animated_picture.has_value());
        EXPECT_FALSE(data.own_avatar.has_value());
    });
    EXPECT_FALSE(timer);
    // Stands for the user changing the avatar. Without this mark the write above left the
    // scribbled, empty avatar in place.
    written.pictures_dirty = true;
    write_own_link_profile(state, inputs, pictures, written, timer);
    state->locked([&](const pairing::LinkStateData& data) { EXPECT_EQ(data.own_avatar, avatar); });
    EXPECT_FALSE(written.pictures_dirty);

    // A restriction hides every picture, and lifting it brings them back.
    inputs.pictures_off = true;
    // The caller need not set the dirty mark: the change of pictures_off does it. The animated
    // picture goes because a null pointer takes its place in the comparison.
    write_own_link_profile(state, inputs, pictures, written, timer);
    state->locked([&](const pairing::LinkStateData& data) {
        EXPECT_FALSE(data.own_avatar.has_value());
        EXPECT_FALSE(data.own_animated_picture.has_value());
        // With no avatar, banner or animated picture left there is no fingerprint either.
        EXPECT_FALSE(data.profile_fingerprint.has_value());
    });
    inputs.pictures_off = false;
    write_own_link_profile(state, inputs, pictures, written, timer);
    state->locked([&](const pairing::LinkStateData& data) {
        EXPECT_EQ(data.own_avatar, avatar);
        EXPECT_TRUE(data.own_animated_picture.has_value());
    });

    // A new handle's state gets everything.
    auto next = fresh_state();
    scribble(*next);
    // The record still belongs to the old state, so this call empties it and starts again for the
    // new one.
    write_link_friends(next, friends, false, written);
    write_own_link_profile(next, inputs, pictures, written, timer);
    next->locked([&](const pairing::LinkStateData& data) {
        EXPECT_EQ(data.own_handle, "ana");
        EXPECT_EQ(data.own_avatar, avatar);
        EXPECT_TRUE(data.own_animated_picture.has_value());
        EXPECT_EQ(data.own_availability, wire::Availability::Away);
        EXPECT_EQ(data.friends.size(), 1u);
    });
}

TEST(OwnLinkProfile, TheStatusDocumentProvesOnlyRewardsAndLevelItems) {
    // This badge is what makes frame 200 an owned reward below; frame 201 is not covered by it.
    const std::vector<std::string> owned{"marco:pionero"};
    struct Case {
        const char* why;
        wire::Decor decor;
        bool proof;
    };
    // Pronouns are filled in for every case, and the case with nothing worn still expects no
    // proof, so they do not call for one on their own.
    auto with = [](std::uint8_t frame, std::uint8_t effect, std::uint8_t plate, std::uint8_t style,
                   std::uint8_t font) {
        wire::Decor decor;
        decor.frame = frame;
        decor.effect = effect;
        decor.plate = plate;
        decor.name_style = style;
        decor.name_font = font;
        decor.pronouns = "ella";
        return decor;
    };
    // Each level case fills one slot and leaves the others at 0, so a slot checked against the
    // wrong category shows up by name.
    const Case cases[] = {
        {"nothing worn", with(0, 0, 0, 0, 0), false},
        {"free items", with(1, 1, 1, 1, 1), false},
        {"an owned reward frame", with(200, 0, 0, 0, 0), true},
        {"a reward the badges do not grant", with(201, 0, 0, 0, 0), false},
        {"a level frame", with(25, 0, 0, 0, 0), true},
        {"a level effect", with(0, 21, 0, 0, 0), true},
        {"a level plate", with(0, 0, 19, 0, 0), true},
        {"a level name style", with(0, 0, 0, 15, 0), true},
        {"a level name font", with(0, 0, 0, 0, 4), true},
        {"a free font", with(0, 0, 0, 0, 2), false},
        // Ids are per slot: 9 is a level frame, not a level effect.
        {"a free effect that is a level frame's number", with(0, 9, 0, 0, 0), false},
    };
    for (const Case& c : cases) EXPECT_EQ(decor_needs_proof(c.decor, owned), c.proof) << c.why;
}

TEST(OwnLinkProfile, AvailableReadsAsAwayOnlyWhenIdleOutsideARoomAndNotPlaying) {
    using A = wire::Availability;
    struct Case {
        A chosen;
        std::chrono::nanoseconds idle;
        bool in_room, playing;
        A announced;
    };
    // The first two rows pin the limit from both sides. The next two break one condition each
    // after a full hour, and the last shows that a chosen DoNotDisturb is kept.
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
