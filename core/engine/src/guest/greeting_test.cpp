#include "guest/greeting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "codec/frame.h"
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

// A hostile host's first message can fill a frame; its text is cut to the
// limit on a character boundary, with "..." when something was left out.
TEST(UnexpectedAnswer, TheDetailIsTheTextsFirst160BytesWithoutSplittingACharacter) {
    const std::string head = "Chat { from: 1, text: \"";  // 23 bytes
    const std::string n_tilde = "\u00F1";
    struct Row {
        const char* name;
        wire::HostMessage message;
        std::string detail;
    };
    const Row rows[] = {
        {"small", wire::host::Chat{1, "hola"}, "respuesta inesperada: Chat { from: 1, text: \"hola\" }"},
        {"exactly 160", wire::host::Chat{1, std::string(134, 'a')},
         "respuesta inesperada: " + head + std::string(134, 'a') + "\" }"},
        {"161", wire::host::Chat{1, std::string(135, 'a')},
         "respuesta inesperada: " + head + std::string(135, 'a') + "\" ..."},
        {"a character across the cut", wire::host::Chat{1, std::string(134, 'a') + n_tilde + n_tilde + n_tilde},
         "respuesta inesperada: " + head + std::string(134, 'a') + n_tilde + "..."},
        {"a whole frame", wire::host::ChatImage{1, wire::Bytes(codec::MAX_MESSAGE_BYTES - 5, 0xEE)}, [] {
             std::string text = "respuesta inesperada: ChatImage { from: 1, image: [238";
             while (text.size() < UNEXPECTED_ANSWER.size() + 160) text += ", 238";
             return text.substr(0, UNEXPECTED_ANSWER.size() + 160) + "...";
         }()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CoreError error = unexpected_answer(row.message);
        EXPECT_EQ(error.kind(), CoreError::Kind::Protocol);
        EXPECT_EQ(error.detail_text(), row.detail);
    }
}

}  // namespace
}  // namespace tolvenar::guest
