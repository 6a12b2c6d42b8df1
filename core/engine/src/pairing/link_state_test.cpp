/*
 * Checks the link layer's shared record: its fingerprint against the b3sum tool, which pictures it
 * keeps, which table entry wins, and which room and phone link a call announces. The helpers build
 * pictures of an exact size with the leading bytes the rules look for. The state tests put data in
 * through the constructor and setters, then read it back under the lock or through the snapshot.
 * The expected digests come from an outside process, so b3sum must be runnable wherever these
 * tests run.
 */
#include "pairing/link_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "encoding/hex.h"
#include "netlab/child.h"
#include "wire/sanitize.h"

namespace tolvenar::pairing {
namespace {

using wire::Bytes;
namespace fr = wire::friend_room;

// The first 8 bytes of b3sum over `input`, in hexadecimal.
std::string b3sum_prefix(const Bytes& input) {
    // The process id keeps test processes running side by side off each other's file. Within one
    // process the name is the same on each call, so calls must not overlap.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("huella-" + std::to_string(::getpid()) + ".bin");
    {
        // The stream lives in a block of its own: its destructor flushes and closes the file
        // before b3sum opens it, which could otherwise read a short one.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    }
    auto digest = netlab::run_command({"b3sum", "--no-names", file.string()});
    std::filesystem::remove(file);
    if (!digest) {
        ADD_FAILURE() << digest.error().text;
        return {};
    }
    // Sixteen hexadecimal digits are 8 bytes, the length of a Fingerprint.
    return digest->substr(0, 16);
}

// The length goes first, lowest byte first: 5000 is 0x1388 and gives 88 13 and six zero bytes. The
// cast to 64 bits keeps the shift by 56 defined even where size_t has 32.
Bytes length_then(const Bytes& bytes) {
    Bytes out(8, 0);
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(bytes.size()) >> (8 * i));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `size` must be at least 3, since the marks are written without a check; the rest is filler and
// no real image.
Bytes jpeg(std::size_t size) {
    Bytes b(size, 0x21);
    b[0] = 0xFF, b[1] = 0xD8, b[2] = 0xFF;
    return b;
}

// Needs a `size` of at least 4 for its marks.
Bytes gif(std::size_t size) {
    Bytes b(size, 0x33);
    b[0] = 'G', b[1] = 'I', b[2] = 'F', b[3] = '8';
    return b;
}

std::string hex(const std::optional<Fingerprint>& value) { return value ? encoding::hex_encode(*value) : "none"; }

// The state holds a mutex and can be neither copied nor moved; returning the temporary directly
// builds it in the caller's variable.
LinkState empty_state() { return LinkState(LinkStateStart{"Ana", {}, {}, true, true}, task::SteadyTime{}); }

std::optional<Fingerprint> fingerprint_of(LinkState& state) {
    return state.locked([](const LinkStateData& data) { return data.profile_fingerprint; });
}

TEST(ProfileFingerprint, MatchesB3sum) {
    const Bytes avatar(wire::AVATAR_BYTES, 0x44);
    const Bytes banner = jpeg(5000);
    const Bytes animation = gif(7000);
    // Stands for an absent picture in the expected input: length_then turns it into eight zero
    // bytes.
    const Bytes nothing;

    struct Row {
        const char* name;
        std::optional<Bytes> avatar, banner, animation;
        std::optional<Bytes> hashed;  // what b3sum reads; none: no fingerprint
    };
    const Bytes both = concat(length_then(avatar), length_then(banner));
    const Row rows[] = {
        {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"avatar only", avatar, std::nullopt, std::nullopt, concat(length_then(avatar), length_then(nothing))},
        {"banner only", std::nullopt, banner, std::nullopt, concat(length_then(nothing), length_then(banner))},
        {"avatar and banner", avatar, banner, std::nullopt, both},
        {"animation only: eight zeros, then the GIF unprefixed", std::nullopt, std::nullopt, animation,
         concat(Bytes(8, 0), animation)},
    };
    // Each row starts from a fresh state, so no picture of an earlier row can reach the next
    // fingerprint.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LinkState state = empty_state();
        set_own_pictures(state, row.avatar, row.banner);
        set_own_animated_picture(state, row.animation);
        EXPECT_EQ(hex(fingerprint_of(state)), row.hashed ? b3sum_prefix(*row.hashed) : "none");
    }

    // All three: the digest of the first two, then the GIF.
    LinkState state = empty_state();
    set_own_pictures(state, avatar, banner);
    set_own_animated_picture(state, animation);
    // The second hash takes the first digest as 8 raw bytes, not as its 16 digits, so the text is
    // decoded before the GIF is appended.
    auto digest = encoding::hex_decode(b3sum_prefix(both));
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(hex(fingerprint_of(state)), b3sum_prefix(concat(*digest, animation)));
}

TEST(ProfileFingerprint, SameBytesAsAvatarOrBannerDiffer) {
    // As the avatar, the hashed input is length, bytes, eight zeros; as the banner, it is eight
    // zeros, length, bytes. Without the lengths both inputs would be the same.
    const Bytes picture = jpeg(wire::AVATAR_BYTES);
    EXPECT_NE(pictures_digest(picture, std::nullopt), pictures_digest(std::nullopt, picture));
}

TEST(OwnPictures, KeptOnlyWhenTheyFollowTheirRule) {
    struct Row {
        const char* name;
        std::optional<Bytes> avatar, banner, animation;
        bool avatar_kept, banner_kept, animation_kept;
    };
    // The avatar has one exact size, so one byte less drops it in the row where the shortest JPEG
    // and GIF are kept. In the last row the first byte is right and the second is wrong.
    const Row rows[] = {
        {"the largest of each", Bytes(wire::AVATAR_BYTES, 1), jpeg(wire::MAX_BANNER_BYTES), gif(MAX_ANIMATED_PICTURE_BYTES),
         true, true, true},
        {"one byte too many each", Bytes(wire::AVATAR_BYTES + 1, 1), jpeg(wire::MAX_BANNER_BYTES + 1),
         gif(MAX_ANIMATED_PICTURE_BYTES + 1), false, false, false},
        {"the smallest of each", Bytes(wire::AVATAR_BYTES - 1, 1), jpeg(3), gif(4), false, true, true},
        {"wrong marks", std::nullopt, Bytes(100, 0xFF), Bytes(100, 'G'), false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LinkState state = empty_state();
        set_own_pictures(state, row.avatar, row.banner);
        set_own_animated_picture(state, row.animation);
        state.locked([&](const LinkStateData& data) {
            EXPECT_EQ(data.own_avatar.has_value(), row.avatar_kept);
            EXPECT_EQ(data.own_banner.has_value(), row.banner_kept);
            EXPECT_EQ(data.own_animated_picture.has_value(), row.animation_kept);
            // The stored value must equal one computed afresh from the kept pictures, which
            // catches a setter that changes a picture and leaves the old fingerprint. Here
            // profile_fingerprint works on the fields alone, so it can run inside the hold.
            EXPECT_EQ(data.profile_fingerprint, profile_fingerprint(data));
        });
    }
}

TEST(LinkStateTables, LaterEntriesWinAndTheSnapshotHidesTheRoom) {
    const PeerId a{1}, b{2};
    LinkState state(LinkStateStart{std::string(40, 'x'), {{a, "first"}, {b, "phone"}, {a, "second"}}, {}, true, true},
                    task::SteadyTime{});
    set_link_friends(state, std::vector<LinkFriend>{{a, FriendState::Mutual}, {b, FriendState::Sent}, {a, FriendState::Ignored}},
                     false);
    set_own_room(state, wire::FriendRoom(fr::Open{"tolvenar2:abc"}));
    state.locked([&](const LinkStateData& data) {
        EXPECT_EQ(data.own_name, std::string(32, 'x'));
        EXPECT_EQ(data.linked_devices.at(a), "second");
        EXPECT_EQ(data.linked_devices.size(), 2u);
        EXPECT_EQ(data.friends.at(a), FriendState::Ignored);
        EXPECT_EQ(data.friends.at(b), FriendState::Sent);
    });
    // The room is stored but sharing is off. The snapshot takes the lock itself, so it must be
    // called outside `locked`.
    EXPECT_FALSE(snapshot_link_profile(state).room.has_value());
    // An empty list replaces the whole friend table, and turning sharing on shows the room stored
    // earlier without setting it again.
    set_link_friends(state, {}, true);
    EXPECT_EQ(snapshot_link_profile(state).room, wire::FriendRoom(fr::Open{"tolvenar2:abc"}));
    state.locked([](const LinkStateData& data) { EXPECT_TRUE(data.friends.empty()); });

    // A name of nothing but white space cleans to empty, and the default name takes its place.
    LinkState unnamed(LinkStateStart{" \n ", {}, {}, true, true}, task::SteadyTime{});
    EXPECT_EQ(snapshot_link_profile(unnamed).name, "Anónimo");
}

TEST(OwnRoom, FollowsTheCall) {
    using Where = CallPresence::Where;
    const std::optional<std::string> invite = std::string("tolvenar2:sala");
    const std::optional<std::string> entered = std::string("tolvenar2:entrada");
    struct Row {
        const char* name;
        CallPresence call;
        std::optional<wire::FriendRoom> room;
        std::optional<std::string> phone_link;
    };
    // The phone link is the open invite, else the invite the call was entered with. The first row
    // carries both and still expects nothing, because being in no room decides first; the last has
    // lost its open invite, so friends see no room while the phone falls back to `entered`.
    const Row rows[] = {
        {"not in a room", {Where::Nowhere, false, false, false, invite, entered}, std::nullopt, std::nullopt},
        {"a guest", {Where::Guest, true, false, false, std::nullopt, entered}, wire::FriendRoom(fr::Closed{}), entered},
        {"hosting, not joined yet", {Where::Hosting, false, false, false, invite, std::nullopt},
         wire::FriendRoom(fr::Closed{}), invite},
        {"hosting a community channel", {Where::Hosting, true, true, false, invite, std::nullopt},
         wire::FriendRoom(fr::Closed{}), invite},
        {"hosting a private room", {Where::Hosting, true, false, true, invite, std::nullopt},
         wire::FriendRoom(fr::Private{}), invite},
        {"hosting an open room", {Where::Hosting, true, false, false, invite, std::nullopt},
         wire::FriendRoom(fr::Open{*invite}), invite},
        {"hosting, invite closed", {Where::Hosting, true, false, false, std::nullopt, entered}, std::nullopt, entered},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(own_room_for(row.call), row.room);
        EXPECT_EQ(phone_room_link_for(row.call), row.phone_link);
    }
}

}  // namespace
}  // namespace tolvenar::pairing
