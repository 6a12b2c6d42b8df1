/*
 * Tests name shortening and size wording without a GUI, using a measure in which each character is
 * 10 wide so that widths can be counted by hand. One table fixes exact results, a sweep over names
 * and widths checks the rules that must hold for each of them, and a last table runs the sizes
 * through every language.
 */
#include "room_screen/chat/file_heading.h"

#include <gtest/gtest.h>

#include <unicode/utf8.h>

#include <array>

namespace tolvenar::room_screen::chat {
namespace {

// Every character is 10 wide, whatever its UTF-8 length.
float ten_per_char(std::string_view text) {
    // Counts the bytes that start a character: "ñ" has two bytes and "…" three, yet each adds 10.
    float width = 0;
    for (const char c : text)
        if (!U8_IS_TRAIL(static_cast<std::uint8_t>(c))) width += 10;
    return width;
}

std::string shorten(std::string_view name, float width) {
    std::string out;
    shorten_file_name(name, width, ten_per_char, out);
    return out;
}

TEST(FileHeading, ShortensInTheMiddle) {
    struct Row {
        const char* name;
        const char* file;
        float width;
        const char* shown;
    };
    // A width of 180 holds 18 characters: the ellipsis and the 7 of "mer.zip" leave 10 for the
    // prefix. With 130, five are left for "ab   ", whose blanks are then trimmed, so the result is
    // shorter than the width allows.
    const Row rows[] = {
        {"fits unchanged without a dot", "notes", 50, "notes"},
        {"ten prefix characters fit", "holiday-photos-2024-summer.zip", 180, "holiday-ph…mer.zip"},
        {"no dot keeps six", "abcdefghijklmnop", 100, "abc…klmnop"},
        {"dot at the start, whole name after the ellipsis", ".bashrc", 60, "….bashrc"},
        {"not even an empty prefix fits", "holiday-photos-2024-summer.zip", 30, "…mer.zip"},
        {"a long extension is cut to 20", "a.abcdefghijklmnopqrstuvwxyz", 220, "a…ghijklmnopqrstuvwxyz"},
        {"blanks before the ellipsis go", "ab     cdefghijklmnop.txt", 130, "ab…nop.txt"},
        {"characters outside ASCII count once", "ñññññññññññ.txt", 100, "ññ…ñññ.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shorten(row.file, row.width), row.shown);
    }
}

TEST(FileHeading, ShorteningKeepsTailFitsAndNeverPutsABlankBeforeTheEllipsis) {
    const std::array<std::string_view, 6> names{"report final  version.pdf", "日本語のファイル名です.txt",
                                                "no-extension-at-all-here", "x.tar.gz",
                                                "   .", "a b c d e f g h i j k l m n o p.docx"};
    for (std::string_view name : names) {
        // Steps of 7 land between character widths as well as exactly on them, as at 70 and 140.
        for (float width = 0; width <= 300; width += 7) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(width));
            const std::string shown = shorten(name, width);
            // An unshortened name is right only if it fits.
            if (shown == name) {
                EXPECT_LE(ten_per_char(name), width);
                continue;
            }
            const std::size_t ellipsis = shown.find("…");
            ASSERT_NE(ellipsis, std::string::npos);
            // The ellipsis takes three bytes in UTF-8.
            const std::string_view tail = std::string_view(shown).substr(ellipsis + 3);
            EXPECT_TRUE(name.ends_with(tail));
            EXPECT_TRUE(name.starts_with(std::string_view(shown).substr(0, ellipsis)));
            // At position 0 the prefix is empty and there is no character before the ellipsis to
            // look at.
            if (ellipsis > 0) {
                EXPECT_NE(shown[ellipsis - 1], ' ');
            }
            // Tail and ellipsis are never cut, so the result can be held to the width only when
            // those two fit by themselves.
            if (ten_per_char(std::string("…").append(tail)) <= width) {
                EXPECT_LE(ten_per_char(shown), width);
            }
        }
    }
}

TEST(FileHeading, SizesInEveryLanguage) {
    struct Row {
        std::uint64_t size;
        const char* english;
        const char* other;
    };
    // Sits on the unit borders. The unit is chosen before rounding, so 1048575 bytes read 1024 KB
    // and not 1.0 MB. The largest value shows that nothing overflows and that ten tenths carry
    // into the whole number.
    const Row rows[] = {
        {0, "0 B", "0 B"},
        {999, "999 B", "999 B"},
        {1023, "1023 B", "1023 B"},
        {1024, "1 KB", "1 KB"},
        {1536, "2 KB", "2 KB"},  // a tie rounds up
        {2560, "3 KB", "3 KB"},  // and not to even
        {1048575, "1024 KB", "1024 KB"},
        {1048576, "1.0 MB", "1,0 MB"},
        {5500000, "5.2 MB", "5,2 MB"},
        {104857600, "100.0 MB", "100,0 MB"},
        {~std::uint64_t{0}, "17592186044416.0 MB", "17592186044416,0 MB"},
    };
    for (const Row& row : rows) {
        for (std::size_t l = 0; l < i18n::LANGUAGE_COUNT; ++l) {
            const auto language = static_cast<Language>(l);
            SCOPED_TRACE(std::to_string(row.size) + " in language " + std::to_string(l));
            EXPECT_EQ(file_size_text(row.size, language), language == Language::En ? row.english : row.other);
        }
    }
}

}  // namespace
}  // namespace tolvenar::room_screen::chat
