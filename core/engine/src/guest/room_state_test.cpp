/*
 * Drives the room state with hand-built host messages and a recording session, without a network.
 * The first test runs each row on a fresh two-member room, the second sends two successions in a
 * row to one state, and the third feeds chat lines to one state whose memory carries over from row
 * to row.
 */
#include "guest/room_state.h"

#include <gtest/gtest.h>

#include "contexts/contexts.h"
#include "crypto/blake3_modes.h"
#include "guest/test_support.h"
#include "wire/test_support.h"

namespace tolvenar::guest {
namespace {

namespace h = wire::host;
using testing::peer;

// Fills all 32 bytes with one value, so equal fills give equal keys and the tests can rebuild a
// key to compare against.
wire::ResumeKey resume_key(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return wire::ResumeKey(SecretArray<32>(std::span<const std::uint8_t, 32>(bytes)));
}

TEST(GuestRoomState, MessagesUpdateMembersAndEnding) {
    struct Row {
        const char* name;
        wire::HostMessage message;
        bool passed_on;
        std::vector<std::uint16_t> slots;
        // The name expected in slot 2, which every row keeps in the room.
        std::string name_of_2;
        Ending ending;
    };
    wire::Profile renamed{"Renamed", std::nullopt};
    // The room starts as slot 2 "Ana" and slot 5 "Bo". Rows about slot 9 show that an unknown
    // member is neither created nor an error. HostChanged matches no branch of apply_host_message,
    // so it is passed on and changes nothing.
    const std::vector<Row> rows{
        {"PeerJoined replaces a slot", h::PeerJoined{peer(2, "Again")}, true, {2, 5}, "Again", Ending::Lost},
        {"PeerJoined adds a slot", h::PeerJoined{peer(3, "New")}, true, {2, 3, 5}, "Ana", Ending::Lost},
        {"PeerLeft removes", h::PeerLeft{5}, true, {2}, "Ana", Ending::Lost},
        {"PeerLeft of a stranger", h::PeerLeft{9}, true, {2, 5}, "Ana", Ending::Lost},
        {"PeerProfile renames", h::PeerProfile{2, renamed}, true, {2, 5}, "Renamed", Ending::Lost},
        {"PeerProfile of a stranger", h::PeerProfile{9, renamed}, true, {2, 5}, "Ana", Ending::Lost},
        {"PeerVoice of a stranger", h::PeerVoice{9, {true, true}}, true, {2, 5}, "Ana", Ending::Lost},
        {"Kicked", h::Kicked{}, true, {2, 5}, "Ana", Ending::Over},
        {"RoomClosed", h::RoomClosed{}, true, {2, 5}, "Ana", Ending::Over},
        {"HostLeaving", h::HostLeaving{}, false, {2, 5}, "Ana", Ending::HostLeaving},
        {"HostChanged leaves members to the call", h::HostChanged{7, {}}, true, {2, 5}, "Ana", Ending::Lost},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        GuestRoomState state;
        // Given as 5, then 2, but the map iterates by slot, which is why the expected slots are in
        // ascending order.
        state.members = member_map({peer(5, "Bo"), peer(2, "Ana")});
        testing::RecordingSession session;
        EXPECT_EQ(apply_host_message(state, session, row.message), row.passed_on);
        std::vector<std::uint16_t> slots;
        for (const auto& [slot, info] : state.members) {
            EXPECT_EQ(slot, info.id);
            slots.push_back(slot);
        }
        EXPECT_EQ(slots, row.slots);
        if (state.members.count(2)) {
            EXPECT_EQ(state.members.at(2).profile.name, row.name_of_2);
        }
        EXPECT_EQ(state.ending, row.ending);
        // Only a succession sets the room id, and no row holds one.
        EXPECT_FALSE(session.room_id().has_value());
    }
}

// The second succession must replace everything the first one set, flags included, rather than
// merge with it.
TEST(GuestRoomState, EachSuccessionReplacesKeyOrderRoomIdAndAddresses) {
    GuestRoomState state;
    state.host = wire::testing::sample_endpoint_addr(1);
    testing::RecordingSession session;

    const auto a = wire::testing::sample_endpoint_addr(2);
    const auto b = wire::testing::sample_endpoint_addr(3);
    const auto c = wire::testing::sample_endpoint_addr(4);
    // Sets both flags to true, so that the false values after the next message prove a reset and
    // not just the defaults of a new state.
    EXPECT_FALSE(apply_host_message(state, session, h::Succession{resume_key(7), {{4, a}, {6, b}}, true, true}));
    EXPECT_TRUE(state.private_room);
    EXPECT_TRUE(state.merging);
    // A host that does not send the flag has an open room, and one that does
    // not mark its list is not merging.
    EXPECT_FALSE(apply_host_message(state, session, h::Succession{resume_key(8), {{9, c}}}));
    EXPECT_FALSE(state.private_room);
    EXPECT_FALSE(state.merging);

    ASSERT_TRUE(state.resume_key.has_value());
    EXPECT_TRUE(*state.resume_key == resume_key(8));
    // Stops the test here on a wrong size, because the next check reads element 0.
    ASSERT_EQ(state.successors.size(), 1u);
    EXPECT_EQ(state.successors[0].slot, 9);
    // A succession does not touch the host, so its address still leads the list. The first message
    // published a and b after it; now only c follows.
    EXPECT_EQ(session.addresses(), (std::vector<invite::EndpointAddr>{*state.host, c}));

    // Every host of the room derives the same id from the key.
    const auto expected = crypto::blake3_derive_key(contexts::SINGLE_ROOM_CONTEXT, resume_key(8).key().bytes());
    ASSERT_TRUE(session.room_id().has_value());
    EXPECT_TRUE(std::equal(expected.bytes().begin(), expected.bytes().end(), session.room_id()->begin()));
    // A succession says who comes next, but it does not end the connection.
    EXPECT_EQ(state.ending, Ending::Lost);
}

// A line sent again to a new host keeps its number: whoever saw it from
// the old host gets it once. Unnumbered lines, from older peers, all pass.
TEST(GuestRoomState, ANumberedLineSeenBeforeFromItsSenderIsARepeat) {
    // Shared by all rows and the checks after them, so their order matters.
    GuestRoomState state;
    struct Row {
        const char* name;
        wire::HostMessage event;
        bool repeated;
    };
    // The first row stores 7 for sender 3, which makes the second a repeat. Sender 4 has a list of
    // its own, so its 7 is new. Unnumbered lines are not stored, so they leave sender 3 with just
    // 7 and 8.
    const Row rows[] = {
        {"first sight", h::Chat{3, "hola", 7}, false},
        {"the same line again", h::Chat{3, "hola", 7}, true},
        {"the same number from another sender", h::Chat{4, "hola", 7}, false},
        {"the sender's next line", h::Chat{3, "que tal", 8}, false},
        {"an unnumbered line", h::Chat{3, "hola"}, false},
        {"an unnumbered line again", h::Chat{3, "hola"}, false},
        {"not a line", h::PeerLeft{3}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(repeated_line(state, row.event), row.repeated);
    }
    // Only the latest numbers are held.
    for (std::uint32_t n = 100; n < 100 + RECENT_LINES; ++n) EXPECT_FALSE(repeated_line(state, h::Chat{3, "x", n}));
    // Sender 3 held 7 and 8 before the loop. The 256 numbers from 100 to 355 pushed both out, so 7
    // counts as new; storing it again pushes out 100.
    EXPECT_FALSE(repeated_line(state, h::Chat{3, "hola", 7}));
    // 355, the last number of the loop, is still among the 256 held.
    EXPECT_TRUE(repeated_line(state, h::Chat{3, "x", 100 + RECENT_LINES - 1}));
}

}  // namespace
}  // namespace tolvenar::guest
