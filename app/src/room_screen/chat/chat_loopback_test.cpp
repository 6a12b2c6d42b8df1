// What the user sends, in the order the host sees it: a harness process
// hosts the room on loopback and prints each event it relays.
#include "room_screen/chat/message_send.h"

#include "encoding/hex.h"
#include "room_screen/loopback_room.h"
#include "room_screen/shared_operations.h"
#include "transfer/registry.h"

#include <gtest/gtest.h>

namespace tolvenar::room_screen::chat {
namespace {

using namespace call::harness;
using testing::LoopbackRoom;

// The host's lines about this member, up to and including the last one wanted.
std::vector<std::string> lines_from(netlab::Child& host, std::uint16_t slot, std::size_t count) {
    // The trailing space is part of the match: it keeps "typing-stop 2" from counting as "typing
    // ".
    const std::string kinds[] = {"typing ", "typing-stop ", "image ", "proof ", "reply ", "chat ", "file "};
    std::vector<std::string> seen;
    while (seen.size() < count) {
        auto line = host.read_line(GUARD);
        // When no line comes, the shorter list is returned, so a missing event shows as a
        // difference in the caller's comparison.
        if (!line) break;
        for (const std::string& kind : kinds) {
            // The slot must be followed by a space or end the line, so for slot 2 "chat 2 hola"
            // counts and "chat 21 hola" does not.
            if (line->rfind(kind + std::to_string(slot) + " ", 0) == 0 || *line == kind + std::to_string(slot)) {
                seen.push_back(kind.substr(0, kind.size() - 1));
                break;
            }
        }
    }
    return seen;
}

TEST(ChatLoopback, AMessageAndAFileReachTheHostEachFollowedByItsProof) {
    auto host = start({ROOM_HARNESS_PATH, "host", "--name", "Ana"});
    ASSERT_TRUE(host);
    auto invite = host_invite_and_slot(*host);
    ASSERT_TRUE(invite);
    LoopbackRoom room;
    ASSERT_TRUE(room.join(invite->first, "Yo"));
    RoomScreenState& state = *room.state;
    const std::uint16_t own = state.call->own_slot;
    auto key = state.call->session->room_key();
    ASSERT_TRUE(key);
    // Put in place before anything is sent, because the expected lines have a proof after each
    // picture, reply and file.
    state.seal_sent = seal::SealedEnvelope{wire::Seal{}, crypto::Ed25519KeyPair::generate(), std::move(*key), own};

    for (const auto& notice : typing_notice_step(state.typing_out, std::nullopt, false, state.now()))
        send_to_host(state, wire::guest::Typing{notice.channel, notice.active});
    const Bytes jpeg_a{0xFF, 0xD8, 0xFF, 0xE0, 1}, jpeg_b{0xFF, 0xD8, 0xFF, 0xE0, 2, 2};
    state.pending_pictures.push_back(PendingPicture{1, jpeg_a, std::nullopt});
    // The picture without bytes stands between two that have them, to check that it holds back
    // neither neighbour and stays in the list.
    state.pending_pictures.push_back(PendingPicture{2, std::nullopt, std::nullopt});  // still being prepared
    state.pending_pictures.push_back(PendingPicture{3, jpeg_b, std::nullopt});
    state.composer_text = "  hola\n";
    // With a reply target set, the text is expected as "reply" and not as "chat", after the
    // pictures sent with it.
    state.reply_target = ReplyTarget{"la pregunta", state.host_slot};
    send_composed_message(state);
    offer_read_file(state, FileRead{"nota.txt", Bytes{'h', 'o', 'l', 'a'}});

    const std::vector<std::string> expected = {"typing", "typing-stop", "image", "proof", "image", "proof",
                                               "reply",  "proof",       "file",  "proof"};
    // Reading stops at the tenth matching line, so the comparison covers order and kind but not
    // lines that might follow.
    EXPECT_EQ(lines_from(*host, own, expected.size()), expected);
    ASSERT_EQ(state.pending_pictures.size(), 1u);
    EXPECT_EQ(state.pending_pictures[0].id, 2u);
    EXPECT_TRUE(state.composer_text.empty());
    EXPECT_FALSE(state.reply_target);
    // The registry is reached without the room object, so it is emptied here to keep the offered
    // file out of later tests.
    transfer::clear_transfer_registry();
}

}  // namespace
}  // namespace tolvenar::room_screen::chat
