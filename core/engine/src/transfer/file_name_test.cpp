/*
 * Pins the file name cleaning rule with a table of exact results, then checks that cleaning is
 * stable: a second pass changes nothing, and the result is never empty or longer than 120
 * characters. The stability check runs over the table's inputs and over random names glued from
 * pieces that trigger the separate rules, so combinations absent from the table are tried too.
 */
#include "transfer/file_name.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "text/text_rules.h"

namespace tolvenar::transfer {
namespace {

struct Row {
    const char* name;
    std::string in;
    std::string out;
};

// The lengths in the long rows follow from the limit of 120. A 200-character name ending in ".pdf"
// keeps 120 - 1 - 4 = 115 characters before the ellipsis. An extension of 21 characters with its
// dot is too long to keep, so 119 characters of the name stay. In the control-character row the
// literal is split after \x7F, since the following d would otherwise be read as part of the hex
// escape.
std::vector<Row> table() {
    const std::string ellipsis = "\u2026";
    return {
        {"windows path", "C:\\Users\\x\\informe.pdf", "informe.pdf"},
        {"unix path", "/etc/passwd", "passwd"},
        {"trailing separator", "a/b/", "archivo"},
        {"empty", "", "archivo"},
        {"only dots and spaces", " . . ", "archivo"},
        {"spaces fold", "  mi   foto .jpg ", "mi foto .jpg"},
        {"leading dots", "...oculto", "oculto"},
        {"a space under the leading dots", ". a", "a"},
        {"dots and spaces taking turns", ". . .x", "x"},
        {"trailing dots and spaces", "nota. . .", "nota"},
        {"reserved characters", "what?<>.txt", "what___.txt"},
        {"quotes pipes stars colons", "a\"b|c*d:e", "a_b_c_d_e"},
        {"direction override", "ab\u202Ecd.txt", "abcd.txt"},
        {"isolates and C1 controls", "a\u2066b\u0085c\x7F" "d\x01.txt", "abcd.txt"},
        {"device name", "con.txt", "_con.txt"},
        {"device name any case", "Com1.tar.gz", "_Com1.tar.gz"},
        {"device stem with space", "con .txt", "_con .txt"},
        {"bare device", "LPT9", "_LPT9"},
        {"COM0 is no device", "COM0.txt", "COM0.txt"},
        {"longer stem is no device", "console.txt", "console.txt"},
        {"long with extension", std::string(196, 'a') + ".pdf", std::string(115, 'a') + ellipsis + ".pdf"},
        {"long with overlong extension", std::string(179, 'b') + "." + std::string(20, 'c'),
         std::string(119, 'b') + ellipsis},
        {"cut ends in a dot", std::string(114, 'a') + ". " + std::string(80, 'b') + ".pdf",
         std::string(114, 'a') + ellipsis + ".pdf"},
        // The mark takes one of the 120 characters.
        {"long device name", "CON." + std::string(130, 'a'), "_CON." + std::string(114, 'a') + ellipsis},
        {"device name of exactly 120", "aux." + std::string(112, 'x') + ".pdf",
         "_aux." + std::string(110, 'x') + ellipsis + ".pdf"},
        {"device name of 119 is not cut", "nul." + std::string(115, 'x'), "_nul." + std::string(115, 'x')},
        {"counts characters not bytes", std::string(60, 'x') + std::string(30, 'x') + [] {
             // Each of these letters takes two bytes in UTF-8, so the input has 130 characters but
             // 170 bytes. The expected 90 + 29 letters and the ellipsis make exactly 120
             // characters.
             std::string s;
             for (int i = 0; i < 40; ++i) s += "\u00F1";
             return s;
         }(),
         [] {
             std::string s(90, 'x');
             for (int i = 0; i < 29; ++i) s += "\u00F1";
             return s + "\u2026";
         }()},
    };
}

TEST(SanitizeFileName, Table) {
    for (const Row& row : table()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sanitize_file_name(row.in), row.out);
    }
}

// Sender, host and receiver each clean an offered name, and the file's
// proof covers the name: a second cleaning must change nothing.
void expect_clean_stays_clean(const std::string& in) {
    const std::string once = sanitize_file_name(in);
    EXPECT_EQ(sanitize_file_name(once), once);
    EXPECT_FALSE(once.empty());
    // Decoded before measuring, because the limit counts characters and the byte length can be
    // larger.
    EXPECT_LE(text::decode_chars(once).size(), 120u);
}

TEST(SanitizeFileName, CleaningTwiceIsCleaningOnce) {
    for (const Row& row : table()) {
        SCOPED_TRACE(row.name);
        expect_clean_stays_clean(row.in);
    }
}

TEST(SanitizeFileName, CleaningTwiceIsCleaningOnceForRandomNames) {
    // Pieces that meet each rule: separators, dots and spaces at the edges,
    // device stems, extensions, dropped and replaced characters, and runs
    // long enough to be cut.
    const std::array<std::string, 22> pieces{
        "a", "CON", "nul", "Com1", "lpt9", ".", " ", "  ", "\t", "/", "\\", "?", "\u202E", "\u00F1",
        "\u2026", "_", ".pdf", ".tar.gz", "\x01", std::string(20, 'a'), std::string(40, 'b'), "." + std::string(18, 'e'),
    };
    // A fixed seed makes a failing name come back on the next run with the same standard library.
    std::mt19937 random(20240611);
    // Zero pieces gives the empty name. The longest piece has 40 characters, so at least four are
    // needed to pass the limit.
    std::uniform_int_distribution<std::size_t> count(0, 24);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    for (int round = 0; round < 3000; ++round) {
        std::string name;
        for (std::size_t n = count(random); n > 0; --n) name += pieces[pick(random)];
        SCOPED_TRACE(name);
        expect_clean_stays_clean(name);
        // Stops at the first bad name, so that one fault does not flood the log with thousands of
        // traces.
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
}  // namespace tolvenar::transfer
