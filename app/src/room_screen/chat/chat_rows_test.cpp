/*
 * Checks the grouping rules as a table of short scripts. Each script is turned into chat entries,
 * these go through one ChatGrouping in order, and the resulting shapes are written back as a
 * string that is compared with the expected one. In "t1 r1 t1" the reply gives S16! although the
 * author is the same, and the text after it gives c4!.
 */
#include "room_screen/chat/chat_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvenar::room_screen::chat {
namespace {

// The entries of a script: "t1" a text by slot 1, "r1" a reply, "p1" a
// picture, "f1" a file, "s" a system line.
std::vector<ChatItem> entries(std::string_view script) {
    std::vector<ChatItem> items;
    std::size_t at = 0;
    while (at < script.size()) {
        std::size_t end = script.find(' ', at);
        // The last token has no space after it, so it runs to the end; at then becomes size + 1
        // and the loop stops.
        if (end == std::string_view::npos) end = script.size();
        const std::string_view token = script.substr(at, end - at);
        at = end + 1;
        // A lone "s" has no digits to convert, and std::stoi would throw on an empty string, so it
        // gets slot 0. "t3" gives 3.
        const auto slot = static_cast<std::uint16_t>(token.size() > 1 ? std::stoi(std::string(token.substr(1))) : 0);
        // Reads the first letter, so tokens must not be empty: scripts use single spaces and none
        // at the end of a token run.
        switch (token[0]) {
        case 't':
        case 'r': {
            ChatText t;
            t.author_slot = slot;
            t.text = "hola";
            if (token[0] == 'r') t.reply = ChatReply{"antes", 1};
            items.emplace_back(std::move(t));
            break;
        }
        case 'p': {
            ChatImage i;
            i.author_slot = slot;
            items.emplace_back(std::move(i));
            break;
        }
        case 'f': {
            ChatFile f;
            f.author_slot = slot;
            items.emplace_back(std::move(f));
            break;
        }
        default: items.emplace_back(ChatSystem{"Ana joined"});
        }
    }
    return items;
}

// One letter per row: S starts a group, c continues it, - a system line;
// then the gap before it, and "!" when it can be reported.
std::string layout(std::string_view script, std::uint16_t own_slot) {
    const std::vector<ChatItem> items = entries(script);
    // One object for the whole script, since each shape depends on the rows before it.
    ChatGrouping grouping(own_slot);
    std::string out;
    for (const ChatItem& item : items) {
        const RowShape shape = grouping.next(item);
        if (!out.empty()) out += ' ';
        if (shape.kind == RowKind::System) out += '-';
        else out += shape.starts_group ? 'S' : 'c';
        out += std::to_string(static_cast<int>(shape.gap_before));
        if (shape.reportable) out += '!';
        // The indent is not part of the string; it is checked here for every row instead, 50 for a
        // continuing message and 0 otherwise.
        EXPECT_EQ(shape.indent, shape.kind != RowKind::System && !shape.starts_group ? CONTINUED_INDENT : 0);
    }
    return out;
}

TEST(ChatRows, GroupsGapsAndReportButtons) {
    struct Row {
        const char* name;
        const char* items;
        std::uint16_t own_slot;
        const char* expected;
    };
    const Row rows[] = {
        {"two texts by one author", "t1 t1", 2, "S16! c4!"},
        {"text, picture, text: the picture continues, the text starts again",
         "t1 p1 t1", 2, "S16! c4! S16!"},
        {"a file continues after a picture, a picture after a file", "p1 f1 p1", 2,
         "S16! c4! c4!"},
        {"a reply starts a group after the same author's text", "t1 r1 t1", 2,
         "S16! S16! c4!"},
        {"another author starts a group", "t1 t3 p1", 2, "S16! S16! S16!"},
        {"a system line breaks the group; a second one has no gap",
         "t1 s s t1", 2, "S16! -12 -0 S16!"},
        {"a system line first has no gap", "s p1", 2, "-0 S16!"},
        {"own rows cannot be reported", "t2 p2 f3", 2, "S16 c4 S16!"},
        {"slot 0 is own while not joined", "t0 f1", 0, "S16 S16!"},
    };
    for (const Row& row : rows) {
        // Adds the row's name to a failure, which would otherwise show only the two strings.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(layout(row.items, row.own_slot), row.expected);
    }
}

}  // namespace
}  // namespace tolvenar::room_screen::chat
