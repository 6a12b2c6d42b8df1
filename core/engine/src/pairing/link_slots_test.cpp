#include "pairing/link_slots.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvenar::pairing {
namespace {

const asio::ip::address HERE = asio::ip::make_address("192.0.2.1");
const asio::ip::address THERE = asio::ip::make_address("192.0.2.2");

// Fills `from`'s share of attempts under way, all of them kept.
std::vector<LinkSlotHold> fill_unproven(LinkSlotLedger& ledger, const asio::ip::address& from) {
    std::vector<LinkSlotHold> holds;
    for (std::size_t i = 0; i < LINK_UNPROVEN_PER_ADDRESS; ++i) {
        auto hold = ledger.admit(from);
        EXPECT_TRUE(hold.has_value()) << i;
        if (hold) holds.push_back(std::move(*hold));
    }
    return holds;
}

TEST(LinkSlots, AnAddressHasItsShareOfAttemptsUnderWayAndAProvenOneFreesItsPlace) {
    auto ledger = std::make_shared<LinkSlotLedger>();
    std::vector<LinkSlotHold> here = fill_unproven(*ledger, HERE);
    EXPECT_FALSE(ledger->admit(HERE).has_value());
    EXPECT_TRUE(ledger->admit(THERE).has_value());
    // A proven friend leaves the address's count; so does a dropped attempt.
    EXPECT_TRUE(here[0].prove(true));
    EXPECT_EQ(ledger->unproven_from(HERE), LINK_UNPROVEN_PER_ADDRESS - 1);
    here.pop_back();
    EXPECT_EQ(ledger->unproven_from(HERE), LINK_UNPROVEN_PER_ADDRESS - 2);
    EXPECT_TRUE(ledger->admit(HERE).has_value());
    EXPECT_EQ(ledger->strangers(), 0u);
}

TEST(LinkSlots, StrangersKeepCountingAgainstTheirAddressAndAllStrangers) {
    auto ledger = std::make_shared<LinkSlotLedger>();
    std::vector<LinkSlotHold> strangers;
    // One address fills its share of strangers, attempts under way or not.
    for (std::size_t i = 0; i < LINK_STRANGERS_PER_ADDRESS; ++i) {
        auto hold = ledger->admit(HERE);
        ASSERT_TRUE(hold && hold->prove(false)) << i;
        strangers.push_back(std::move(*hold));
    }
    EXPECT_EQ(ledger->strangers_from(HERE), LINK_STRANGERS_PER_ADDRESS);
    auto one_more = ledger->admit(HERE);
    ASSERT_TRUE(one_more.has_value());
    EXPECT_FALSE(one_more->prove(false));
    EXPECT_TRUE(one_more->turned_away());
    // A friend from that very address is still let in.
    auto friend_here = ledger->admit(HERE);
    ASSERT_TRUE(friend_here.has_value());
    EXPECT_TRUE(friend_here->prove(true));
    EXPECT_EQ(ledger->unproven_from(HERE), 0u);

    // Other addresses fill the strangers' share of all slots.
    int address = 10;
    while (ledger->strangers() < LINK_STRANGER_SLOTS) {
        auto hold = ledger->admit(asio::ip::make_address("192.0.2." + std::to_string(address++)));
        ASSERT_TRUE(hold && hold->prove(false));
        strangers.push_back(std::move(*hold));
    }
    auto elsewhere = ledger->admit(THERE);
    ASSERT_TRUE(elsewhere.has_value());
    EXPECT_FALSE(elsewhere->prove(false));
    // A stranger that goes gives its place back.
    strangers.pop_back();
    auto again = ledger->admit(THERE);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->prove(false));
    EXPECT_EQ(ledger->strangers(), LINK_STRANGER_SLOTS);
    strangers.clear();
    EXPECT_EQ(ledger->strangers(), 1u);
    EXPECT_EQ(ledger->strangers_from(HERE), 0u);
}

}  // namespace
}  // namespace tolvenar::pairing
