// The channel list's grouping and day labels, as a model without pixels,
// in a fixed time zone.
#include "channel_page/message_list.h"

#include "widgets/headless_gui.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tolvenar::channel_page {
namespace {

// 2026-03-10 23:59:00 UTC.
constexpr std::uint64_t LATE = 1'773'187'140'000;

class FixedZone : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        if (old) saved = old;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (saved) setenv("TZ", saved->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> saved;
};

community::ChannelMessage post(std::uint8_t author, std::uint64_t time) {
    community::ChannelMessage m;
    m.message.author.fill(author);
    m.message.time = time;
    return m;
}

TEST_F(FixedZone, PostsGroupByAuthorGapAndDay) {
    using Shapes = std::vector<std::pair<bool, bool>>;  // separator, continues
    struct Row {
        const char* name;
        std::vector<community::ChannelMessage> posts;
        Shapes expected;
    } rows[] = {
        {"4 min 59 s apart group", {post(1, LATE - 600'000), post(1, LATE - 600'000 + 299'999)}, {{true, false}, {false, true}}},
        {"exactly 5 minutes do not", {post(1, LATE - 600'000), post(1, LATE - 300'000)}, {{true, false}, {false, false}}},
        {"an earlier time by the same author groups", {post(1, LATE - 1000), post(1, LATE - 60'000)}, {{true, false}, {false, true}}},
        {"another author between starts new groups",
         {post(1, LATE - 3000), post(2, LATE - 2000), post(1, LATE - 1000)},
         {{true, false}, {false, false}, {false, false}}},
        {"midnight separates one second apart", {post(1, LATE + 59'500), post(1, LATE + 60'500)}, {{true, false}, {true, false}}},
        {"the farthest time there is gets a day of its own",
         {post(1, LATE), post(1, UINT64_MAX), post(1, UINT64_MAX)},
         {{true, false}, {true, false}, {false, true}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Shapes shapes;
        for (const RowShape& s : row_shapes(row.posts)) shapes.emplace_back(s.separator, s.continues);
        EXPECT_EQ(shapes, row.expected);
    }
}

TEST_F(FixedZone, DayLabelsAreTodayYesterdayOrTheDate) {
    struct Row {
        const char* name;
        std::uint64_t time;
        const char* label;
    } rows[] = {
        {"today", LATE - 3'600'000, "Today"},
        {"yesterday", LATE - 86'400'000, "Yesterday"},
        {"two days back", LATE - 2 * 86'400'000ull, "08/03/2026"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(message_day_label(row.time, LATE), row.label);
    }
    EXPECT_STREQ(message_clock_text(LATE).data(), "23:59");
    // Every millisecond count has a local date, however far.
    EXPECT_FALSE(message_day_label(UINT64_MAX, LATE).empty());
    EXPECT_EQ(day_label_text(-1, 0, 0).text(), "");
}

// A long channel in a short scroll area: the rows off screen keep the room
// they took when laid out, so that the list neither jumps nor changes its
// length, and only the rows on screen are laid out again.
class LongChannel : public widgets::testing::HeadlessGui {};

TEST_F(LongChannel, RowsOffScreenKeepTheirRoomAndAreNotLaidOut) {
    const community::Channel channel{1, "chat", 2, 168};
    communities::CommunityRooms record;
    std::vector<community::ChannelMessage>& posts = record.store.messages[channel.id];
    for (std::size_t i = 0; i < 120; ++i) {
        community::ChannelMessage m = post(static_cast<std::uint8_t>(1 + i % 3), LATE - (120 - i) * 600'000);
        m.message.name = "Persona " + std::to_string(i % 3);
        m.message.text = i % 5 ? "Una línea corta" : std::string(300, 'x') + " una línea larga que da la vuelta";
        m.number[0] = static_cast<std::uint8_t>(i);
        m.number[1] = static_cast<std::uint8_t>(i >> 8);
        posts.push_back(std::move(m));
    }
    ListInputs in;
    in.now_ms = LATE;
    in.channel = &channel;
    in.record = &record;
    struct Seen {
        float length = 0;  // from the second row's top (the first has the day above it) to the last row's bottom
        float last_top = 0;
        bool first_laid_out = false, last_laid_out = false;
    };
    std::vector<Seen> seen;
    for (int i = 0; i < 6; ++i) {
        ChannelListRequests requests;
        frame([&] { channel_message_scroll_ui(in, 300, requests); });
        const auto& rows = last_drawn_message_list().rows;
        ASSERT_EQ(rows.size(), posts.size());
        seen.push_back({rows.back().max.y - rows[1].min.y, rows.back().min.y, rows.front().name_max.x > 0,
                        rows.back().name_max.x > 0});
    }
    // The second frame, with the scroll bar there, lays everything out at
    // the narrower width; the next ones only what shows.
    EXPECT_TRUE(seen[1].first_laid_out);
    for (std::size_t i = 2; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(seen[i].first_laid_out);
        EXPECT_TRUE(seen[i].last_laid_out);
        EXPECT_FLOAT_EQ(seen[i].length, seen[1].length);
        EXPECT_FLOAT_EQ(seen[i].last_top, seen[2].last_top);
    }
}

}  // namespace
}  // namespace tolvenar::channel_page
