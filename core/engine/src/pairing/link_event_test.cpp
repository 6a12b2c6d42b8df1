/*
 * Checks the conversion from each wire form to FriendProfile with table rows that pair a result
 * with the profile wanted. The inputs are deliberately too long or untidy, so the rows cover both
 * the cleaning and the defaults. A second test covers names and activities that hold nothing
 * visible.
 */
#include "pairing/link_event.h"

#include <gtest/gtest.h>

#include "invite/test_support.h"

namespace tolvenar::pairing {
namespace {

using wire::FriendRoom;
namespace fr = wire::friend_room;

// A card that needs cleaning in several places: the control byte leaves the bio, the 12 comes back
// as 0, the three bytes come back absent, and the padded "Ana.B" becomes "ana.b". The eight-byte
// array is expected unchanged.
wire::FriendCard sent_card() {
    return wire::FriendCard{wire::Card{"bio\x01 text", 12, wire::Bytes{0xFF, 0xD8, 0xFF}}, "  Ana.B ",
                            wire::Array<8>{1, 2, 3, 4, 5, 6, 7, 8}};
}

wire::FriendLook sent_look() {
    wire::FriendLook look;
    look.decor.frame = 3;
    look.decor.colors = wire::Array<6>{1, 2, 3, 4, 5, 6};
    // The line break and the outer spaces go, which leaves "she her".
    look.decor.pronouns = "  she \n her ";
    look.status = wire::Signed{"document", wire::Bytes(63, 0)};  // a signature of 63 bytes: dropped
    return look;
}

// What each form announces once cleaned, and the defaults of what it lacks.
TEST(FriendProfileForms, CleanedAndDefaulted) {
    // At 40 characters the name is over the limit of 32, so every row of this table also checks
    // that it is cut.
    const std::string long_name(40, 'n');
    const wire::Presence presence{wire::Availability::DoNotDisturb, std::string(60, 'g')};
    const std::optional<FriendRoom> long_invite = FriendRoom(fr::Open{std::string(3000, 'i')});
    // Exactly at the limit, and built as a real link because an invite that is not a room's would
    // be reduced to Closed whatever its length.
    const std::optional<FriendRoom> invite_2048 = FriendRoom(fr::Open{invite::testing::link_of_size(2048)});
    const std::string invite = invite::testing::link_of_size(200);

    // Each expected profile copies the one before and adds only what the next form carries, so a
    // changed default here reaches all the later ones. The room stays unset, as it differs by row.
    FriendProfile defaults;
    defaults.name = std::string(32, 'n');
    FriendProfile presence_part = defaults;
    presence_part.availability = wire::Availability::DoNotDisturb;
    presence_part.activity = std::string(48, 'g');
    FriendProfile card_part = presence_part;
    card_part.card = wire::FriendCard{wire::Card{"bio text", 0, std::nullopt}, "ana.b", wire::Array<8>{1, 2, 3, 4, 5, 6, 7, 8}};
    FriendProfile look_part = card_part;
    // The status is not set here: the dropped signature must leave it at its default.
    look_part.decor.decor.frame = 3;
    look_part.decor.decor.colors = wire::Array<6>{1, 2, 3, 4, 5, 6};
    look_part.decor.decor.pronouns = "she her";

    struct Row {
        const char* name;
        FriendProfile got;
        FriendProfile want;
        std::optional<FriendRoom> want_room;
    };
    const Row rows[] = {
        {"first form: an invite becomes the room", friend_profile_from(wire::Profile1{long_name, invite}), defaults,
         FriendRoom(fr::Open{invite})},
        {"first form: an over-long invite is only in a room",
         friend_profile_from(wire::Profile1{long_name, std::string(2049, 'i')}), defaults, FriendRoom(fr::Closed{})},
        {"first form: no invite, no room", friend_profile_from(wire::Profile1{long_name, std::nullopt}), defaults,
         std::nullopt},
        {"second form: an over-long invite is only in a room", friend_profile_from(wire::Profile2{long_name, long_invite}),
         defaults, FriendRoom(fr::Closed{})},
        {"second form: 2048 bytes stay an invite", friend_profile_from(wire::Profile2{long_name, invite_2048}), defaults,
         invite_2048},
        {"third form adds the presence", friend_profile_from(wire::Profile3{long_name, FriendRoom(fr::Private{}), presence}),
         presence_part, FriendRoom(fr::Private{})},
        {"fourth form adds the card", friend_profile_from(wire::Profile4{long_name, std::nullopt, presence, sent_card()}),
         card_part, std::nullopt},
        {"fifth form adds the look",
         friend_profile_from(wire::Profile5{long_name, std::nullopt, presence, sent_card(), sent_look()}), look_part,
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FriendProfile want = row.want;
        // Joins the row's own room to the shared expectation; a room set in want itself would be
        // overwritten.
        want.room = row.want_room;
        // The defaulted equality compares every member, so a field that a form should have left at
        // its default also fails the row.
        EXPECT_EQ(row.got, want);
    }
}

TEST(FriendProfileForms, BlankNamesAndActivities) {
    struct Row {
        const char* name;
        std::string sent;
        std::string kept;
    };
    // A name with nothing left after cleaning gets the fallback, which keeps the rule that a
    // profile's name is never empty; " Ana " only loses its outer spaces.
    const Row rows[] = {
        {"empty", "", "Anónimo"},
        {"spaces and controls", "  \x01\t ", "Anónimo"},
        {"kept", " Ana ", "Ana"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(friend_profile_from(wire::Profile2{row.sent, std::nullopt}).name, row.kept);
    }
    // An activity of four spaces becomes absent rather than an empty string, and the availability
    // sent with it must survive.
    const auto spaces = friend_profile_from(
        wire::Profile3{"Ana", std::nullopt, wire::Presence{wire::Availability::Away, std::string("    ")}});
    EXPECT_FALSE(spaces.activity.has_value());
    EXPECT_EQ(spaces.availability, wire::Availability::Away);
}

}  // namespace
}  // namespace tolvenar::pairing
