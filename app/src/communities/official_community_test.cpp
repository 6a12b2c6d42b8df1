// The community that ships with the program: its text read in any line
// form, its charter as its owner sealed it, and its picture with no data
// folder.
#include <gtest/gtest.h>

#include "communities/official_community.h"
#include "communities/picture_store.h"
#include "community/charter.h"
#include "community/name_records.h"

#include <algorithm>
#include <string>

namespace tolvenar::communities {
namespace {

// Each search resumes after the text just put in, so turning "\n" into "\r\n" never matches its
// own output. `from` must not be empty: an empty string is found at every position and the loop
// would not end.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(OfficialCommunity, TheBuiltInTextReadsAlikeInEveryLineForm) {
    const auto official = load_official_community();
    ASSERT_TRUE(official);
    const std::string text(OFFICIAL_COMMUNITY_TEXT);
    struct Row {
        const char* name;
        std::string text;
        bool reads;
    };
    // Each row makes one change to the shipped text. If a pattern in a failing row left the text,
    // the row would come back unchanged, read well and fail the test; a reading row would then
    // pass without testing its change. For the row without a charter, the search starts before the
    // final line end, so the cut falls at the start of the last line.
    const std::vector<Row> rows = {
        {"CR LF", replaced(text, "\n", "\r\n"), true},
        {"blank lines", "\n\n" + replaced(text, "\n", "\n\n  \n"), true},
        {"more comments", "# one more\n#\n" + replaced(text, "\ntolvenar:", "\n# and another\ntolvenar:"), true},
        {"no final line end", text.substr(0, text.size() - 1), true},
        {"no charter line", text.substr(0, text.rfind('\n', text.size() - 2) + 1), false},
        {"charter not hex", replaced(text, "9201", "zz01"), false},
        {"charter of another signature", replaced(text, "2e312960d", "2e312960e"), false},
        {"empty", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto read = read_official_community(row.text);
        // Must be an ASSERT: past it, a missing value means the row was meant to fail, and the
        // comparisons below may dereference the rest.
        ASSERT_EQ(read.has_value(), row.reads);
        if (!read) continue;
        EXPECT_EQ(read->keys, official->keys);
        // Compared in encoded form, so a difference in anything the encoding carries shows up.
        EXPECT_EQ(community::encode_signed_charter(read->charter), community::encode_signed_charter(official->charter));
    }
}

TEST(OfficialCommunity, ItsCharterNamesItsChannelsAndTheBuiltInPicture) {
    const auto official = load_official_community();
    ASSERT_TRUE(official);
    const community::Charter& charter = official->charter.charter;
    EXPECT_EQ(charter.name, "Tolvenar Official");
    EXPECT_TRUE(charter.board.empty());
    EXPECT_FALSE(charter.dissolved);
    EXPECT_TRUE(charter.roles.empty());
    // The loop below indexes by position, so the count has to hold first. Ids are not positions:
    // the second channel has id 3.
    ASSERT_EQ(charter.channels.size(), 5u);
    const std::vector<std::pair<std::uint16_t, std::string>> channels = {
        {1, "General"}, {3, "Announces"}, {4, "Voice Chat I"}, {5, "Voice Chat II"}, {6, "Voice Chat III"}};
    for (std::size_t at = 0; at < channels.size(); ++at) {
        EXPECT_EQ(charter.channels[at].id, channels[at].first);
        EXPECT_EQ(charter.channels[at].name, channels[at].second);
        // General and Announces, at 0 and 1, are text channels; the three after them are not.
        EXPECT_EQ(charter.channels[at].is_text(), at < 2);
    }

    // A baseline JPEG small enough for the name records.
    const auto jpeg = OFFICIAL_COMMUNITY_PICTURE;
    ASSERT_LE(jpeg.size(), 3768u);
    // Makes the two index reads below valid.
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    // Looks at each pair of neighbouring bytes without parsing segments. Writing the bound as `at
    // + 1 < size` keeps it from wrapping for an empty picture.
    const auto has_marker = [&](std::uint8_t marker) {
        for (std::size_t at = 0; at + 1 < jpeg.size(); ++at)
            if (jpeg[at] == 0xFF && jpeg[at + 1] == marker) return true;
        return false;
    };
    // 0xC0 opens a baseline frame and 0xC2 a progressive one, so the pair of checks tells the two
    // kinds apart.
    EXPECT_TRUE(has_marker(0xC0));
    EXPECT_FALSE(has_marker(0xC2));
    ASSERT_TRUE(charter.picture);
    EXPECT_EQ(charter.picture->id, community::community_picture_id(jpeg));
    EXPECT_EQ(charter.picture->chunks, community::picture_chunk_count(jpeg.size()));
    // Fixed by hand on purpose of the check: a picture of another size may need another number of
    // records, and the charter must then say so.
    EXPECT_EQ(charter.picture->chunks, 5);

    // No data folder is set in this test: the picture needs none.
    const auto loaded = load_community_picture(charter.picture->id);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(std::equal(loaded->begin(), loaded->end(), jpeg.begin(), jpeg.end()));
    EXPECT_TRUE(decode_community_picture(*loaded));
}

}  // namespace
}  // namespace tolvenar::communities
