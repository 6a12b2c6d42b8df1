/*
 * Checks the link code in two layers. The plain tests feed strings to find_links and
 * link_to_browser_url and compare spans and URLs, with no window involved. The ChatTextFlow tests
 * draw real rows in a headless window: they measure the height a row reserves, or click at points
 * worked out from text widths and look at the URL that comes back. The click tests draw one frame
 * before the first click, because that frame stores the screen position the clicks are aimed from.
 */
#include "widgets/text_links.h"
#include "widgets/avatar_rows.h"
#include "widgets/headless_gui.h"
#include "widgets/interaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvenar::widgets {
namespace {

// The text with every link in brackets, so a row reads as the user sees it.
std::string marked(std::string_view text) {
    std::string out;
    // The result is rebuilt span by span, so a stretch that find_links left out or gave twice
    // makes it differ from the expected text, even in a row without a link.
    for (const LinkSpan& span : find_links(text)) {
        const std::string_view piece = text.substr(span.begin, span.end - span.begin);
        if (span.kind == LinkSpan::Kind::Link) out += "[" + std::string(piece) + "]";
        else out += piece;
    }
    return out;
}

TEST(ChatLinks, CutsTextIntoPlainAndLinks) {
    struct Row {
        const char* name;
        const char* text;
        const char* expected;
    };
    const Row rows[] = {
        {"full stop after a link", "see https://a.com.", "see [https://a.com]."},
        {"balanced parentheses kept", "(see https://en.wiki.org/x_(y))", "(see [https://en.wiki.org/x_(y)])"},
        {"comma and colon inside stay", "https://a.com/x,y:z, then", "[https://a.com/x,y:z], then"},
        {"capitals", "HTTPS://A.COM/X", "[HTTPS://A.COM/X]"},
        {"www without a dot", "www.example", "www.example"},
        {"www ending in a dot", "go www.example. now", "go www.example. now"},
        {"www with a dot", "go www.example.com now", "go [www.example.com] now"},
        {"prefix alone", "http:// and https://", "http:// and https://"},
        {"prefix then a slash", "https:///path http://?q http://#f", "https:///path http://?q http://#f"},
        {"after a letter", "xhttps://a.com", "xhttps://a.com"},
        {"after a digit, dash, dot, slash, at, underscore",
         "1www.a.com -www.a.com .www.a.com /www.a.com @www.a.com _www.a.com",
         "1www.a.com -www.a.com .www.a.com /www.a.com @www.a.com _www.a.com"},
        {"e-mail address", "me@www.mail.com", "me@www.mail.com"},
        {"typographic quotes end it", "“https://a.com/x” and ‘https://b.org’",
         "“[https://a.com/x]” and ‘[https://b.org]’"},
        {"ending characters", "<https://a.com>\"https://b.com\"`https://c.com`",
         "<[https://a.com]>\"[https://b.com]\"`[https://c.com]`"},
        {"ellipsis and guillemet trimmed", "«https://a.com…» https://b.com!?", "«[https://a.com]…» [https://b.com]!?"},
        {"after a letter of another script", "яhttps://a.com 日https://b.com", "яhttps://a.com 日https://b.com"},
        {"non-breaking space ends a link", "https://a.com\u00a0next", "[https://a.com]\u00a0next"},
        {"paths in other scripts", "Смотри https://пример.рф/путь. 見て https://例え.jp/道",
         "Смотри [https://пример.рф/путь]. 見て [https://例え.jp/道]"},
        {"two links back to back", "https://a.com https://b.com", "[https://a.com] [https://b.com]"},
        {"mailto and own scheme", "mailto:a@b.com tolvenar://x", "mailto:a@b.com tolvenar://x"},
        {"no link at all", "hello there", "hello there"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(marked(row.text), row.expected);
    }
}

TEST(ChatLinks, SpansCoverTheTextOnCharacterBoundaries) {
    EXPECT_TRUE(find_links("").empty());
    const std::string text = "añ https://ex.com/ü 😀";
    const auto spans = find_links(text);
    // The offsets below count bytes, not characters: "añ " takes 1 + 2 + 1 = 4, and the link takes
    // 8 + 7 + 2 = 17 with its two-byte "ü", so it ends at 21. ASSERT stops the test on a wrong
    // count, before spans[2] could read past the end.
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0], (LinkSpan{LinkSpan::Kind::Plain, 0, 4}));
    EXPECT_EQ(spans[1], (LinkSpan{LinkSpan::Kind::Link, 4, 21}));
    EXPECT_EQ(spans[2], (LinkSpan{LinkSpan::Kind::Plain, 21, text.size()}));
    // Bytes that are not UTF-8 are stepped over one at a time and still covered.
    const std::string broken = "\xff https://a.com/\xc3 x";
    // Holds where the previous span ended. Each span must begin there, and the last must end at
    // the text's size, which together rule out gaps and overlaps.
    std::size_t covered = 0;
    for (const LinkSpan& span : find_links(broken)) {
        EXPECT_EQ(span.begin, covered);
        covered = span.end;
    }
    EXPECT_EQ(covered, broken.size());
}

TEST(ChatLinks, BrowserUrl) {
    struct Row {
        const char* link;
        const char* url;
    };
    const Row rows[] = {
        {"www.example.com/a", "https://www.example.com/a"},
        {"WWW.Example.com", "https://WWW.Example.com"},
        {"HTTP://A.COM/X", "HTTP://A.COM/X"},
        {"https://a.com/ñ", "https://a.com/%C3%B1"},
        {"https://a.com/a%20b?x=[1]&y='2'", "https://a.com/a%20b?x=[1]&y='2'"},
        {"https://a.com/{x}|^\\", "https://a.com/%7Bx%7D%7C%5E%5C"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.link);
        EXPECT_EQ(link_to_browser_url(row.link), row.url);
    }
}

class ChatTextFlow : public testing::HeadlessGui {};

// The row reserves a line for every line break the sender typed, and no
// glyph is drawn below what it reserved.
TEST_F(ChatTextFlow, LineBreaksTakeTheirLinesInTheRow) {
    struct Row {
        const char* text;
        int lines;
    };
    const Row rows[] = {
        {"uno", 1}, {"uno\ndos", 2}, {"uno\n\ntres", 3}, {"mira www.example.com/a\nhola", 2}, {"  sangría\n  dos", 2},
    };
    // Set by the one-line row, which has to stay first in the table: the rows after it are
    // compared with multiples of this height.
    float one_line = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        float reserved = 0, lowest = 0;
        frame([&] {
            const float top = ImGui::GetCursorScreenPos().y;
            ImDrawList* draw = ImGui::GetWindowDrawList();
            // The window's draw list may already hold vertices, so only those from this index on
            // belong to the row.
            const int first = draw->VtxBuffer.Size;
            (void)text_with_links_ui(row.text);
            // The toolkit moves the cursor down by the item's height plus the item spacing, so the
            // spacing is taken off again. "uno\n\ntres" has two breaks, which reserve 40 + 20 =
            // 60, three lines of 20.
            reserved = ImGui::GetCursorScreenPos().y - ImGui::GetStyle().ItemSpacing.y - top;
            // Screen y grows downwards, so the largest value is the lowest point. The underline of
            // a link is among these vertices too.
            for (int i = first; i < draw->VtxBuffer.Size; ++i) lowest = std::max(lowest, draw->VtxBuffer[i].pos.y - top);
        });
        if (row.lines == 1) one_line = reserved;
        EXPECT_FLOAT_EQ(reserved, one_line * row.lines);
        EXPECT_LE(lowest, reserved);
    }
}

// A community message's row draws its links as links: a click on one
// answers its browser URL, a click on the plain text nothing.
TEST_F(ChatTextFlow, AMessageRowAnswersTheLinkClicked) {
    constexpr std::string_view TEXT = "mira www.example.com/a hoy";
    ImVec2 text_at;
    std::optional<std::string> clicked;
    auto draw = [&] {
        frame([&] {
            const ImVec2 row = ImGui::GetCursorScreenPos();
            text_at = ImVec2(row.x + 36 + 12, row.y);  // past the avatar and the gap
            // The row answers a URL in the frame of the click alone. Storing it just when there is
            // one keeps a later frame without a click from wiping it.
            if (auto url = message_row("mensaje", nullptr, "Fer", nullptr, TEXT)) clicked = std::move(url);
        });
    };
    draw();
    const gui::FontId font = font_for(gui::Family::Proportional, 14);
    const float before_link = text_size(font, "mira ").x;
    // Aims at the middle of "mira " and, with 10 of the line's 20 px, at half its height. The next
    // click goes 20 px into the link on the same line.
    click(ImVec2(text_at.x + before_link / 2, text_at.y + 10), draw);
    EXPECT_FALSE(clicked);
    click(ImVec2(text_at.x + before_link + 20, text_at.y + 10), draw);
    EXPECT_EQ(clicked, std::optional<std::string>("https://www.example.com/a"));
}

// A link that does not fit in the rest of a line starts the next one whole,
// as a word does, rather than leaving its first letters behind.
TEST_F(ChatTextFlow, ALinkThatDoesNotFitStartsTheNextLine) {
    constexpr std::string_view BEFORE = "A message with a link to ";
    const gui::FontId font = font_for(gui::Family::Proportional, 14);
    // Leaves room for "www" and 2 px more after the plain words, so the first letters of the link
    // would fit on the first line but the whole link does not.
    const float width = text_size(font, "A message with a link to www").x + 2;
    ImVec2 top;
    std::optional<std::string> clicked;
    auto draw = [&] {
        frame([&] {
            // With no padding the child's full width is the width the text wraps at, which the sum
            // above relies on.
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::BeginChild("estrecho", ImVec2(width, 200));
            top = ImGui::GetCursorScreenPos();
            if (auto url = text_with_links_ui("A message with a link to www.example.com/pictures")) clicked = std::move(url);
            ImGui::EndChild();
            ImGui::PopStyleVar();
        });
    };
    draw();
    // Just after "to " on the first line: nothing there.
    click(ImVec2(top.x + text_size(font, BEFORE).x + 4, top.y + 10), draw);
    // Had the first letters of the link stayed on this line, the click 4 px past the plain text
    // would have landed on them and given a URL.
    EXPECT_FALSE(clicked);
    // The link begins the second line.
    click(ImVec2(top.x + 4, top.y + 20 + 10), draw);
    // The click was one whole line of 20 px plus half a line down, and 4 px in from the left edge.
    EXPECT_EQ(clicked, std::optional<std::string>("https://www.example.com/pictures"));
}

}  // namespace
}  // namespace tolvenar::widgets
