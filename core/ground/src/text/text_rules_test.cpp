/*
 * Runs the clean-up rules over tables of input and expected output. Each table row has a name that
 * SCOPED_TRACE adds to a failure, and a mismatch does not stop the rows after it. Tables that
 * cover several functions store the function in the row behind one common signature. Many rows sit
 * at a limit or pin the order in which a rule takes its steps.
 */
#include "text/text_rules.h"

#include <gtest/gtest.h>

#include <functional>

namespace tolvenar::text {
namespace {

// Builds inputs around a length limit; the piece may be a multi-byte character, and n of 0 gives
// "".
std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.append(piece);
    return out;
}

TEST(TextRules, CleanUserText) {
    struct Row {
        const char* name;
        std::string in;
        LineBreaks mode;
        std::string out;
    };
    // The NUL row passes its length of 3, since a plain literal would end at the zero byte. The
    // neighbours row holds code points close to removed ranges, together with white space that
    // this function must leave alone.
    const Row rows[] = {
        {"crlf kept as lf", "a\r\nb", LineBreaks::Keep, "a\nb"},
        {"crlf removed", "a\r\nb", LineBreaks::Remove, "ab"},
        {"tab kept", "a\tb", LineBreaks::Keep, "a\tb"},
        {"tab removed", "a\tb", LineBreaks::Remove, "ab"},
        {"invisible only", "\u200B\u2066\uFEFF", LineBreaks::Remove, ""},
        {"zwj stays, lrm goes", "\U0001F468\u200D\U0001F469 \u200Eword", LineBreaks::Remove,
         "\U0001F468\u200D\U0001F469 word"},
        {"c1 and del", std::string("x\x7F") + "\u0085\u009F" + "y", LineBreaks::Keep, "xy"},
        {"nul", std::string("a\0b", 3), LineBreaks::Keep, "ab"},
        {"soft hyphen, alm, separators", "a\u00AD\u061C\u2028\u2029b", LineBreaks::Keep, "ab"},
        {"embeddings and isolates", "\u202A\u202E\u2060\u2069z", LineBreaks::Keep, "z"},
        {"kept neighbours", "\u200C\u2061\u2064\u00A0\u2003", LineBreaks::Remove,
         "\u200C\u2061\u2064\u00A0\u2003"},
        {"no trim or fold", "  a  b  ", LineBreaks::Remove, "  a  b  "},
        {"malformed byte", "a\xFFz", LineBreaks::Keep, "a\uFFFDz"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(clean_user_text(row.in, row.mode), row.out);
    }
}

TEST(TextRules, WhiteSpaceTableIsComplete) {
    // The range from 0x2000 to 0x200A is sampled at its first, middle and last value.
    const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000,
                              0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t c : white) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    // Mostly values just outside a range or entry, such as 0x08 and 0x0E around 0x09 to 0x0D.
    // U+200B is invisible yet no white space.
    const char32_t other[] = {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x180E, 0x200B, 0x200C,
                              0x2027, 0x202A, 0x2060, 0xFEFF, 0x3001};
    for (char32_t c : other) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

// One table covers functions that return a string and one that returns an optional.
TEST(TextRules, LineFamily) {
    using Fn = std::function<std::optional<std::string>(const std::string&)>;
    // Wrapping the string in an optional keeps "" apart from no text, so the blank rows can expect
    // "" here and nullopt for titles.
    const Fn line = [](const std::string& s) { return std::optional(normalize_line_text(s)); };
    const Fn gift = [](const std::string& s) { return std::optional(normalize_line_text_c(s)); };
    const Fn title = [](const std::string& s) { return normalize_line_text_b(s); };
    const Fn quote = [](const std::string& s) { return std::optional(normalize_quote_text(s)); };
    struct Row {
        const char* name;
        Fn fn;
        std::string in;
        std::optional<std::string> out;
    };
    const std::string q140 = repeat("q", 140);
    // The "é" row tells characters from bytes: 40 of them take 80 bytes, and a cut at 40 bytes
    // would leave 20. The quote rows of 140 and 141 lie on either side of the point where the
    // ellipsis appears.
    const Row rows[] = {
        {"folds pronouns", line, "   she\t/ her\n", "she / her"},
        {"cut 40", line, repeat("x", 50), repeat("x", 40)},
        {"cut counts characters", line, repeat("é", 45), repeat("é", 40)},
        {"removed char between spaces", line, "a \u200B b", "a  b"},
        {"blank line text", line, " \t ", ""},
        {"gift cut 40", gift, repeat("g", 41), repeat("g", 40)},
        {"title of spaces is absent", title, "    ", std::nullopt},
        {"title cut 48", title, repeat("t", 60), repeat("t", 48)},
        {"title invisible only", title, "\u200B\u2066", std::nullopt},
        {"quote of 140 unchanged", quote, q140, q140},
        {"quote of 141 ends in ellipsis", quote, repeat("q", 141), repeat("q", 139) + "\u2026"},
        {"quote folds", quote, "a\n\nb", "a b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.fn(row.in), row.out);
    }
    // The ellipsis takes three bytes but counts as one character, so 142 bytes make 140.
    EXPECT_EQ(count_chars(normalize_quote_text(repeat("q", 141))), 140u);
    // Absent input, text with blanks around it, and blank input: the first and last must both give
    // no text.
    EXPECT_EQ(normalize_optional_line_text(std::nullopt), std::nullopt);
    EXPECT_EQ(normalize_optional_line_text(std::string(" Minecraft \n")), "Minecraft");
    EXPECT_EQ(normalize_optional_line_text(std::string("\t")), std::nullopt);
}

TEST(TextRules, NamesBiosAndPosts) {
    using Fn = std::function<std::string(const std::string&)>;
    const Fn name = [](const std::string& s) { return clean_name_32(s); };
    const Fn bio = [](const std::string& s) { return clean_bio_text(s); };
    const Fn post = [](const std::string& s) { return normalize_multiline_text(s); };
    struct Row {
        const char* name;
        Fn fn;
        std::string in;
        std::string out;
    };
    // The name row loses its LF without a space, while the blanks around U+00A0 fold into one. In
    // the tab row the first line loses two spaces and a tab, but the second keeps its tab as four
    // spaces. The row with 3000 spaces shows that the early cut drops "b" before lines are
    // counted.
    const Row rows[] = {
        {"name folds and drops lf", name, "  Ana \u00A0 Bel\nén ", "Ana Belén"},
        {"name cut 32", name, repeat("n", 40), repeat("n", 32)},
        {"name empty", name, "\u200B", ""},
        {"bio six lines keeps four", bio, "1\n2\n3\n4\n5\n6", "1\n2\n3\n4"},
        {"bio cut inside spaces", bio, "a" + std::string(3000, ' ') + "\nb", "a"},
        {"bio trailing blanks per line", bio, "a  \n\n b \n", "a\n\n b"},
        {"bio cut 190", bio, repeat("b", 200), repeat("b", 190)},
        {"bio crlf", bio, "x\r\ny", "x\ny"},
        {"bio blank", bio, " \n\t ", ""},
        {"post blank runs", post, "\n\nx\n\n\ny\n", "x\n\ny"},
        {"post tabs and indentation", post, "\n  \tfirst\n\tsecond  ", "first\n    second"},
        {"post only blanks", post, " \n \t\n\n", ""},
        {"post cut 1000", post, repeat("p", 1200), repeat("p", 1000)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.fn(row.in), row.out);
    }
}

TEST(TextRules, SmallHelpers) {
    // CR and LF are replaced one by one, hence two separators after "a".
    EXPECT_EQ(replace_line_breaks("a\r\nb\nc", " · "), "a ·  · b · c");
    // U+3000 and U+2029 take three bytes each, so trimming has to decode rather than compare
    // single bytes.
    EXPECT_EQ(trim_white_space("\u3000 a b\u2029\t"), "a b");
    EXPECT_EQ(trim_white_space("  "), "");
    EXPECT_EQ(cut_chars("añb", 2), "añ");
    // Seven bytes, of lengths 1, 2 and 4, count as three characters.
    EXPECT_EQ(count_chars("añ\U0001F600"), 3u);
}

}  // namespace
}  // namespace tolvenar::text
