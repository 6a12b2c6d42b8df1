/*
 * Checks the version rule on both sides of its thresholds. One table covers commands that are
 * dropped below their version, the other covers those that are rewritten or that reach every host.
 * The versions are written as plain numbers, so a changed constant in the rule makes a row fail
 * here.
 */
#include "guest/version_rule.h"

#include <gtest/gtest.h>

namespace tolvenar::guest {
namespace {

namespace g = wire::guest;

// The host version from which each command family goes out as it is.
struct Threshold {
    const char* name;
    wire::GuestMessage message;
    // Must be at least 1, because the test also tries the version below; from 0 that would wrap to
    // 255 and the command would be kept.
    std::uint8_t first_version;
};

// Watching and ChatReply have no row here, since below their versions they are rewritten and not
// dropped.
TEST(VersionRule, EachFamilyIsDroppedBelowItsVersionAndSentFromIt) {
    const std::vector<Threshold> rows{
        {"ChatImage", g::ChatImage{}, 2},        {"FriendRequest", g::FriendRequest{}, 4},
        {"FriendTag", g::FriendTag{}, 4},        {"Card", g::Card{}, 5},
        {"TalkingAvatar", g::TalkingAvatar{}, 6}, {"FileOffer", g::FileOffer{}, 6},
        {"ReleaseControl", g::ReleaseControl{}, 6}, {"Badge", g::Badge{}, 7},
        {"TalkingGif", g::TalkingGif{}, 8},      {"Backdrop", g::Backdrop{}, 9},
        {"Seal", g::Seal{}, 10},                 {"Proof", g::Proof{}, 10},
        {"Member", g::Member{}, 11},             {"Community", g::Community{}, 11},
        {"Decor", g::Decor{}, 12},               {"BannerGif", g::BannerGif{}, 12},
        {"Typing", g::Typing{}, 13},             {"Juntos", g::Juntos{}, 14},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // For Badge, version 6 must give none and version 7 the same command back.
        EXPECT_FALSE(apply_version_rule(row.message, row.first_version - 1).has_value());
        auto kept = apply_version_rule(row.message, row.first_version);
        ASSERT_TRUE(kept.has_value());
        EXPECT_TRUE(*kept == row.message);
    }
}

TEST(VersionRule, OlderHostsGetOlderForms) {
    struct Row {
        const char* name;
        wire::GuestMessage message;
        std::uint8_t version;
        wire::GuestMessage expected;
    };
    // Versions 0 and 1 enclose the change for Watching, 2 and 3 the one for ChatReply. Hello and
    // Kick have a minimum of 0, so even version 0 gets them unchanged.
    const std::vector<Row> rows{
        {"Watching to the last sharer", g::Watching{{3, 5}}, 0, g::Watch{5}},
        {"empty Watching to none", g::Watching{}, 0, g::Watch{std::nullopt}},
        {"Watching kept from 1", g::Watching{{3, 5}}, 1, g::Watching{{3, 5}}},
        {"ChatReply to its text", g::ChatReply{"hi", 4, "quoted"}, 2, g::Chat{"hi"}},
        {"ChatReply kept from 3", g::ChatReply{"hi", 4, "quoted"}, 3, g::ChatReply{"hi", 4, "quoted"}},
        {"Hello to any host", g::Hello{}, 0, g::Hello{}},
        {"Kick to any host", g::Kick{9}, 0, g::Kick{9}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto out = apply_version_rule(row.message, row.version);
        // Every row expects a command, and the next check dereferences it.
        ASSERT_TRUE(out.has_value());
        EXPECT_TRUE(*out == row.expected) << wire::fmt_guest_message(*out);
    }
}

}  // namespace
}  // namespace tolvenar::guest
