// The change notes' format and which versions' notes are shown.
#include "updates/whats_new.h"

#include <gtest/gtest.h>

namespace tolvenar::updates {
namespace {

constexpr std::string_view NOTES =
    "# Cambios\n"
    "texto suelto\n"
    "- antes de toda sección\n"
    "## 0.6.9\n"
    "- nueve\n"
    "## 0.6.8 2026-12-01\r\n"
    "- \xc2\xa0 ocho \xc2\xa0\r\n"
    "- [en] eight\n"
    "- [fr]sin espacio\n"
    "- [xyz] tres letras\n"
    "-    \n"
    "## otra cosa\n"
    "- [en] still eight\n"
    "## 0.6.7\n"
    "- [en] seven\n"
    "## 0.6.6\n"
    "- [de] sechs\n"
    "## 0.6.5\n"
    "- cinco\n";

// Gives versions as text, in the order of the entries, so the expected rows can be plain strings
// and the order is checked too.
std::vector<std::string> versions_of(const std::vector<WhatsNewEntry>& entries) {
    std::vector<std::string> out;
    for (const WhatsNewEntry& entry : entries) {
        std::string text;
        util::fmt_version(entry.version, text);
        out.push_back(text);
    }
    return out;
}

TEST(WhatsNew, TheNotesOfTheVersionsNotSeenInTheLanguage) {
    const auto sections = parse_change_notes(NOTES);
    // Six "## " lines but five sections, because "## otra cosa" has no version.
    ASSERT_EQ(sections.size(), 5u);
    EXPECT_EQ(sections[1].notes.at("es"),
              (std::vector<std::string>{"ocho", "[fr]sin espacio", "[xyz] tres letras"}));
    // "still eight" stands under "## otra cosa" and still belongs to 0.6.8.
    EXPECT_EQ(sections[1].notes.at("en"), (std::vector<std::string>{"eight", "still eight"}));

    struct Row {
        const char* name;
        std::optional<util::Version> seen;
        const char* language;
        std::vector<std::string> versions;
        std::vector<std::string> first_notes;
    };
    // `first_notes` is compared with the newest entry only. Asking in German adds 0.6.6, whose
    // only notes are in German, while 0.6.8 and 0.6.7 fall back to English.
    const Row rows[] = {
        {"from 0.6.5 in English", util::Version{0, 6, 5}, "en", {"0.6.8", "0.6.7"}, {"eight", "still eight"}},
        {"from 0.6.5 in German", util::Version{0, 6, 5}, "de", {"0.6.8", "0.6.7", "0.6.6"}, {"eight", "still eight"}},
        {"French falls back to English", util::Version{0, 6, 7}, "fr", {"0.6.8"}, {"eight", "still eight"}},
        {"Spanish", util::Version{0, 6, 7}, "es", {"0.6.8"}, {"ocho", "[fr]sin espacio", "[xyz] tres letras"}},
        {"nothing seen: the running version only", std::nullopt, "it", {"0.6.8"}, {"eight", "still eight"}},
        {"a section in no language tried", util::Version{0, 6, 6}, "pt", {"0.6.8", "0.6.7"}, {"eight", "still eight"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto entries = select_whats_new(sections, {0, 6, 8}, row.seen, row.language);
        EXPECT_EQ(versions_of(entries), row.versions);
        // Keeps a wrongly empty result from reaching front(); the comparison above has already
        // reported it.
        if (!entries.empty()) {
            EXPECT_EQ(entries.front().notes, row.first_notes);
        }
    }
    // Only 0.6.6 is in range, and it has neither "pt", "en" nor "es".
    EXPECT_TRUE(select_whats_new(sections, {0, 6, 6}, util::Version{0, 6, 5}, "pt").empty());
}

TEST(WhatsNew, TheStartMovesTheSeenVersionUp) {
    struct Row {
        const char* name;
        std::string seen;
        bool first_start;
        std::string stored;
        std::vector<std::string> versions;
    };
    // The first two rows hold the same empty version and differ only in the flag: both store
    // 0.6.8, but only the second shows notes.
    const Row rows[] = {
        {"a first start", "", true, "0.6.8", {}},
        {"no version seen", "", false, "0.6.8", {"0.6.8"}},
        {"an older one", "0.6.6", false, "0.6.8", {"0.6.8", "0.6.7"}},
        {"this one", "0.6.8", false, "0.6.8", {}},
        {"a newer one", "0.7.0", false, "0.7.0", {}},
        {"unreadable", "ocho", false, "0.6.8", {"0.6.8"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A copy, because the call writes to it and the rows are const.
        std::string seen = row.seen;
        EXPECT_EQ(versions_of(prepare_whats_new(seen, "0.6.8", row.first_start, "en", NOTES)), row.versions);
        EXPECT_EQ(seen, row.stored);
    }
}

// The notes built into the program hold this version's, in English.
TEST(WhatsNew, TheBuiltInNotesHaveThisVersion) {
    // With nothing seen, only sections equal to 0.6.8 are kept, so exactly one must exist in the
    // built-in text. The size is asserted first because front() needs an entry.
    const auto entries = select_whats_new(parse_change_notes(change_notes()), {0, 6, 8}, std::nullopt, "en");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries.front().notes.empty());
}

}  // namespace
}  // namespace tolvenar::updates
