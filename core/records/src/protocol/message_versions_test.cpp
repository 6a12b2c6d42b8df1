/*
 * Pins the relay version of each listed message type with literal numbers, so changing a constant
 * in facts.h fails here too.
 */
#include "protocol/message_versions.h"

#include <gtest/gtest.h>

namespace tolvenar::protocol {
namespace {

TEST(MessageVersions, RelayVersions) {
    struct Row {
        wire::GuestMessage message;
        std::uint32_t version;
    };
    // Default-built messages are enough because only the type counts. ControlInput and
    // RequestControl expect 0, although GrantControl and ReleaseControl expect 6.
    const Row rows[] = {
        {wire::guest::Chat{"x"}, 0},          {wire::guest::TalkingAvatar{}, 6}, {wire::guest::Music{}, 6},
        {wire::guest::GrantControl{}, 6},     {wire::guest::ReleaseControl{}, 6}, {wire::guest::Badge{}, 7},
        {wire::guest::TalkingGif{}, 8},       {wire::guest::Backdrop{}, 9},      {wire::guest::Seal{}, 10},
        {wire::guest::Proof{}, 10},           {wire::guest::Member{}, 11},       {wire::guest::Community{}, 11},
        {wire::guest::Decor{}, 12},           {wire::guest::BannerGif{}, 12},    {wire::guest::Typing{}, 13},
        {wire::guest::Juntos{}, 14},          {wire::guest::ControlInput{}, 0},  {wire::guest::RequestControl{}, 0},
    };
    for (const auto& row : rows) {
        // Names the message in a failure, since the rows carry no label of their own.
        SCOPED_TRACE(wire::fmt_guest_message(row.message));
        EXPECT_EQ(relay_min_version(row.message), row.version);
    }
}

}  // namespace
}  // namespace tolvenar::protocol
