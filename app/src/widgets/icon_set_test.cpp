// The icon table and the sources agree: every icon the program names is in
// the table and baked in every size of the icon family, every icon baked is
// named somewhere, and no source draws an icon by a raw code point.
#include "gui/fonts.h"
#include "gui/icon_table.h"
#include "widgets/headless_gui.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tolvenar::widgets {
namespace {

namespace fs = std::filesystem;
using IconSet = testing::HeadlessGui;

const fs::path SOURCES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src";

// A file that cannot be opened reads as empty text. If the table were not found, every named icon
// would be reported as missing from it.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The table is left out because it holds the raw code points by design, and the tests because they
// may write them on purpose, as the last test here does.
std::vector<fs::path> program_sources() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(SOURCES)) {
        const fs::path& p = entry.path();
        if (p.extension() != ".h" && p.extension() != ".cpp") continue;
        if (p.filename() == "icon_table.h" || p.filename().string().ends_with("_test.cpp")) continue;
        found.push_back(p);
    }
    return found;
}

// Private-use code points written as UTF-8 escapes ("\xee\x93\xb6") or as
// "\uE4F6": the table's business alone.
std::vector<std::string> raw_icon_literals(const std::string& text) {
    std::vector<std::string> found;
    // Matches the escapes as they are spelled in the source, backslashes included, not the bytes
    // they stand for.
    static const std::regex escapes(R"(\\x([eE][eEfF])\\x([89abAB][0-9a-fA-F])\\x([89abAB][0-9a-fA-F]))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), escapes); it != std::sregex_iterator(); ++it) {
        const unsigned lead = std::stoul((*it)[1].str(), nullptr, 16), second = std::stoul((*it)[2].str(), nullptr, 16);
        // The third byte is left out, which clears the low six bits: "\xee\x93\xb6" gives 0xE4C0
        // instead of 0xE4F6. The range check is unaffected, because both of its ends fall on
        // borders of 64 code points. "\xef\xbf\xbd" gives 0xFFC0 and is passed over.
        const unsigned point = ((lead & 0x0F) << 12) | ((second & 0x3F) << 6);
        if (point >= 0xE000 && point <= 0xF8FF) found.push_back(it->str());
    }
    static const std::regex universal(R"(\\u[eEfF][0-9a-fA-F]{3})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), universal); it != std::sregex_iterator(); ++it)
        found.push_back(it->str());
    return found;
}

// Works on the text of the sources, so a name inside a comment counts as a use too.
TEST_F(IconSet, TheTableHoldsExactlyTheIconsTheSourcesNameAndNoSourceWritesOneRaw) {
    std::set<std::string> named, unnamed_raw;
    // The capture is the bare name, with or without code:: before it. DRAWN is dropped below
    // because it is the array of all the code points, not an icon.
    static const std::regex use(R"(\bicons::(?:code::)?([A-Z][A-Z0-9_]*)\b)");
    for (const fs::path& path : program_sources()) {
        const std::string text = read(path);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), use); it != std::sregex_iterator(); ++it)
            if ((*it)[1] != "DRAWN") named.insert((*it)[1]);
        for (const std::string& literal : raw_icon_literals(text))
            unnamed_raw.insert(fs::relative(path, SOURCES).string() + ": " + literal);
    }
    std::set<std::string> table;
    const std::string table_text = read(SOURCES / "gui/icon_table.h");
    // Depends on how the table spells its declarations; an entry written in another form would not
    // be seen.
    static const std::regex entry(R"(inline constexpr const char\* ([A-Z0-9_]+) = )");
    for (auto it = std::sregex_iterator(table_text.begin(), table_text.end(), entry); it != std::sregex_iterator(); ++it)
        table.insert((*it)[1]);

    // set_difference needs sorted input, which std::set provides. With BELL and X named and BELL
    // and HASH in the table, X is missing and HASH is unused.
    std::vector<std::string> missing, unused;
    std::set_difference(named.begin(), named.end(), table.begin(), table.end(), std::back_inserter(missing));
    std::set_difference(table.begin(), table.end(), named.begin(), named.end(), std::back_inserter(unused));
    EXPECT_TRUE(missing.empty()) << "named but not in the table (run scripts/icon-table.py): "
                                 << ::testing::PrintToString(missing);
    EXPECT_TRUE(unused.empty()) << "in the table but named nowhere (run scripts/icon-table.py): "
                                << ::testing::PrintToString(unused);
    EXPECT_TRUE(unnamed_raw.empty()) << "icons written as raw code points: " << ::testing::PrintToString(unnamed_raw);
    // DRAWN, what the atlas bakes, is the table's code points.
    std::set<char32_t> points;
    // Reads the code points from the table's own comments, so those comments have to stay right
    // for the test to pass.
    static const std::regex point(R"(// U\+([0-9A-F]{4}))");
    for (auto it = std::sregex_iterator(table_text.begin(), table_text.end(), point); it != std::sregex_iterator(); ++it)
        points.insert(static_cast<char32_t>(std::stoul((*it)[1].str(), nullptr, 16)));
    // Compared as sets, so neither order nor repetition shows here; the order is checked by the
    // next test.
    EXPECT_EQ(std::set<char32_t>(std::begin(icons::DRAWN), std::end(icons::DRAWN)), points);
}

TEST_F(IconSet, EveryDrawnIconIsInEveryBakeOfTheIconFamilyAndNoTextFamily) {
    ASSERT_TRUE(std::is_sorted(std::begin(icons::DRAWN), std::end(icons::DRAWN)));
    // FindGlyphNoFallback returns null for an absent glyph, where the plain lookup would return
    // the font's replacement glyph and hide the gap.
    for (char32_t c : icons::DRAWN) {
        // Names the icon in hexadecimal in any failure below, as the table writes it.
        SCOPED_TRACE(::testing::Message() << "U+" << std::hex << static_cast<unsigned>(c));
        for (float size : {12.f, 15.f, 16.f, 18.f, 20.f, 24.f, 28.f, 40.f})
            EXPECT_NE(gui::font_id(gui::Family::Icons, size).font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                << "at " << size;
        // The text family is checked at one size, 14, against the eight sizes of the icon family.
        EXPECT_EQ(gui::font_id(gui::Family::Proportional, 14).font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr);
    }
}

TEST_F(IconSet, AnIconTheProgramDoesNotNameStartsNoFontBuild) {
    // U+E000 and U+F8FF: the two ends of the private-use area, in no table.
    for (const char* text : {"\xee\x80\x80", "\xef\xa3\xbf"}) {
        SCOPED_TRACE(text);
        for (gui::Family family : {gui::Family::Icons, gui::Family::Proportional}) {
            // Each pair of text and family gets a frame of its own, so a failure points to one of
            // the four.
            ImGui::NewFrame();
            const gui::FontId id = gui::font_id(family, 16);
            ImGui::GetForegroundDrawList()->AddText(id.font, id.size, ImVec2(10, 10), 0xFFFFFFFF, text);
            ImGui::Render();
            // Called after the text has been drawn and the frame rendered, so that a build the
            // unknown glyph had asked for would start here.
            gui::start_font_build_if_wanted();
            EXPECT_FALSE(gui::font_build_in_flight());
        }
    }
}

}  // namespace
}  // namespace tolvenar::widgets
