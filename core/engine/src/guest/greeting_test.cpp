#include "guest/greeting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "net/endpoint.h"
#include "protocol/connection_binding.h"

namespace tolvenar::guest {
namespace {

// The offer goes out as the first identifier plus the rest; a repeated entry
// is harmless to hosts but a sign that the list was built wrong.
TEST(GuestAlpns, NewestRoomVersionButOneFirstAndEachOnceDownToTheOldest) {
    const std::vector<std::string> offered = guest_alpns();
    ASSERT_EQ(offered.size(), 14u);
    EXPECT_EQ(offered.front(), "tolvenar/3.13");
    EXPECT_EQ(offered.back(), "tolvenar/3");
    EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()).size(), offered.size());
    for (const auto& alpn : offered) {
        SCOPED_TRACE(alpn);
        EXPECT_NE(alpn, "tolvenar/3.14");
        EXPECT_NE(std::find(net::ROOM_ALPNS.begin(), net::ROOM_ALPNS.end(), alpn), net::ROOM_ALPNS.end());
    }
    EXPECT_TRUE(std::is_sorted(offered.begin(), offered.end(), [](const std::string& a, const std::string& b) {
        return protocol::protocol_version_from_alpn(a) > protocol::protocol_version_from_alpn(b);
    }));
}

}  // namespace
}  // namespace tolvenar::guest
