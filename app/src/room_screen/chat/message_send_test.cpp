/*
 * Drives send_composed_message through a ScriptedRoom: each case fills the composer state by hand,
 * sends once, then reads back the messages the room recorded, the toasts and what the composer
 * still holds. Together the tests cover the choice between line, reply and picture, the cleaning
 * of text and quote, sending without a call, and the removal of links under a restriction.
 */
#include "room_screen/chat/message_send.h"

#include "room_screen/room_test_support.h"

#include <gtest/gtest.h>

namespace tolvenar::room_screen::chat {
namespace {

using testing::Role;
using testing::ScriptedRoom;
namespace guest = wire::guest;

// The position of a message type in the GuestMessage variant, which is the form room.sent()
// reports, so a row can list the expected messages by type.
template <class Message>
constexpr std::size_t tag() {
    return wire::GuestMessage(Message{}).index();
}

TEST(ComposerSend, WhatCanBeSentAndWhatStays) {
    struct Row {
        const char* name;
        std::string text;
        bool reply;
        bool prepared_picture;
        bool can_send;
        std::vector<std::size_t> sent;  // without the proofs: no seal here
        bool reply_stays;
    };
    const Row rows[] = {
        {"white space only", " \n\t ", false, false, false, {}, false},
        {"a line", "hola", false, false, true, {tag<guest::Chat>()}, false},
        {"a reply", "sí", true, false, true, {tag<guest::ChatReply>()}, false},
        {"a picture and a blank reply keep the reply", "  ", true, true, true, {tag<guest::ChatImage>()}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRoom room;
        RoomScreenState& state = *room.state;
        state.composer_text = row.text;
        if (row.reply) state.reply_target = ReplyTarget{"¿vienes?", 3};
        // With its jpeg already set the picture counts as prepared, and no preparation has to run
        // first.
        if (row.prepared_picture) state.pending_pictures.push_back(PendingPicture{4, Bytes{0xFF, 0xD8, 0xFF}, std::nullopt});
        // Asked before the send, which empties the composer and would change the answer.
        EXPECT_EQ(composer_can_send(state), row.can_send);
        send_composed_message(state);
        EXPECT_EQ(room.sent(), row.sent);
        EXPECT_TRUE(state.composer_text.empty());
        EXPECT_EQ(state.reply_target.has_value(), row.reply_stays);
    }
}

TEST(ComposerSend, TheLineGoesCleanedAndTheQuoteNormalized) {
    ScriptedRoom room;
    // The white space around the text goes, while the empty line inside it stays. The quote below
    // is folded instead, its line break and indent becoming one space.
    room.state->composer_text = "\n  dos\n\nlíneas  ";
    room.state->reply_target = ReplyTarget{"una\n  pregunta", 3};
    send_composed_message(*room.state);
    const auto replies = room.sent_of<guest::ChatReply>();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].text, "dos\n\nlíneas");
    EXPECT_EQ(replies[0].quote, "una pregunta");
    EXPECT_EQ(replies[0].to, 3);

    // A long line is cut at 2000 characters, counted as characters.
    std::string long_line;
    for (int i = 0; i < 2100; ++i) long_line += "é";
    room.state->composer_text = long_line;
    send_composed_message(*room.state);
    // "é" takes two bytes in UTF-8, so the 2100 characters are 4200 bytes and the 2000 kept are
    // 4000. That this one arrives as a Chat also shows that the first send used up the reply
    // target.
    const auto chats = room.sent_of<guest::Chat>();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].text.size(), 4000u);
}

TEST(ComposerSend, WithoutTheCallEverythingIsDroppedAndTheComposerEmptied) {
    ScriptedRoom room(Role::NoCall);
    RoomScreenState& state = *room.state;
    state.composer_text = "hola";
    state.reply_target = ReplyTarget{"x", 1};
    state.pending_pictures.push_back(PendingPicture{1, Bytes{0xFF, 0xD8, 0xFF}, std::nullopt});
    // A typing start is pending too, so the stop is also tried without a call and must still clear
    // it.
    state.typing_out.last_start = room::TypingSender::Start{std::nullopt, state.now()};
    send_composed_message(state);
    EXPECT_TRUE(state.composer_text.empty());
    EXPECT_FALSE(state.reply_target);
    EXPECT_TRUE(state.pending_pictures.empty());
    EXPECT_FALSE(state.typing_out.last_start);
}

TEST(ComposerSend, WhileLinksAreRestrictedOnlyTheTextGoes) {
    // Compared word for word with the toast, so it has to match the text in send_composed_message.
    const std::string warning = "You can't send links right now: only the text is sent.";
    struct Row {
        const char* name;
        bool restricted;
        std::string written;
        std::optional<std::string> sent;  // none: no text message
        bool warned;
    };
    // In the second row the link ends before the comma: "uno", a break and ", dos" become "uno ,
    // dos". The third row keeps its break and indent because folding happens only when a link was
    // found. The invisible and control characters are cleaned away before the search, which then
    // sees the whole link.
    const Row rows[] = {
        {"a link between two words", true, "mira https://example.com/a?b=1 ahora", "mira ahora", true},
        {"line breaks fold once a link goes", true, "uno\nwww.example.com, dos\n\ntres", "uno , dos tres", true},
        {"a text without links is sent unchanged", true, "sin enlaces\n  aquí", "sin enlaces\n  aquí", false},
        {"an invisible character does not hide a link", true, "ver www\u200b.example.com ya", "ver ya", true},
        {"a control character neither", true, "ver https\x01://example.com", "ver", true},
        {"nothing but a link", true, "https://example.com", std::nullopt, true},
        {"not restricted", false, "mira https://example.com", "mira https://example.com", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRoom room;
        room.state->own_restriction_flags.links = row.restricted;
        room.state->composer_text = row.written;
        send_composed_message(*room.state);
        const auto chats = room.sent_of<guest::Chat>();
        // No expected text means no Chat at all, not an empty one.
        if (row.sent) {
            ASSERT_EQ(chats.size(), 1u);
            EXPECT_EQ(chats[0].text, *row.sent);
        } else {
            EXPECT_TRUE(chats.empty());
        }
        EXPECT_EQ(room.toast_texts(), row.warned ? std::vector<std::string>{warning} : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tolvenar::room_screen::chat
