/*
 * Tests the notice list on its own first, its cap, colours and age texts, and then the bell and
 * popup in a headless window. The fixture draws whole frames with a simulated pointer, so clicks
 * take the same path as in use: press, release, then a frame that shows the result.
 */
#include "widgets/notices.h"

#include "widgets/headless_gui.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace tolvenar::widgets {
namespace {

using namespace std::chrono_literals;

TEST(Notices, KeepsTheNewestThirtyAndCountsUnreadUpToThirty) {
    NoticeList list;
    const auto now = NoticeClock::now();
    // 31 notices, one above the cap: n1 falls off the back, and odd numbers are raised as
    // warnings.
    for (int i = 1; i <= 31; ++i)
        EXPECT_EQ(record_notice(list, {"n" + std::to_string(i), i % 2 == 0}, now), i % 2 == 0 ? ToastKind::Notice
                                                                                                : ToastKind::Warning);
    ASSERT_EQ(list.entries.size(), MAX_NOTICES);
    EXPECT_EQ(list.entries.front().text, "n31");
    EXPECT_EQ(list.entries.back().text, "n2");
    EXPECT_EQ(list.unread, 30u);
    // Good notices in the accent with their glyph, the others as warnings.
    EXPECT_EQ(list.entries[0].colour, theme::theme_color(theme::Warning));
    // Index 1 is n30, an even number and so a good notice.
    EXPECT_EQ(list.entries[1].colour, theme::theme_color(theme::Accent));
    EXPECT_NE(list.entries[0].glyph, list.entries[1].glyph);
}

TEST(Notices, AgesReadAsTheirText) {
    const auto created = NoticeClock::now();
    struct Row {
        std::chrono::seconds age;
        const char* text;
    };
    // Both sides of each step are covered: 59 and 60 s, 3599 and 3600 s; -30 s is a creation time
    // in the future.
    const Row rows[] = {{0s, "Just now"},        {59s, "Just now"},       {60s, "1 min ago"}, {3599s, "59 min ago"},
                        {3600s, "1 h ago"},      {90'000s, "25 h ago"},   {-30s, "Just now"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.age.count());
        EXPECT_EQ(notice_age_text(created, created + row.age), row.text);
    }
}

class NoticesPanel : public widgets::testing::HeadlessGui {
protected:
    // One frame; answers whether the popup is open after it.
    bool draw(NoticeList& list) {
        bool open = false;
        frame([&] {
            notices_panel_ui(list, ImVec2(20, 20), ImVec2(50, 50), now);
            // Asked inside the frame, because GetID depends on the current window and id scope;
            // the two hashes repeat those of notices_panel_ui.
            open = ImGui::IsPopupOpen(ImHashStr("avisos-lista", 0, ImGui::GetID("avisos")), 0);
        });
        return open;
    }
    bool click_bell(NoticeList& list) {
        // One frame with the button down and one with it up; the answer comes from a third, once
        // the click has settled.
        for (bool down : {true, false}) {
            pointer(ImVec2(35, 35), down);
            draw(list);
        }
        pointer(ImVec2(35, 35), false);
        return draw(list);
    }
    NoticeClock::time_point now = NoticeClock::now();
};

TEST_F(NoticesPanel, ShowingThePopupClearsTheDotAndClearEmptiesTheList) {
    NoticeList list;
    record_notice(list, {"Ana wants to be your friend", true}, now);
    record_notice(list, {"Missed call from Bruno", false}, now);
    // Away from the bell, so this frame draws the dot without touching the popup.
    pointer(ImVec2(900, 650), false);
    draw(list);
    EXPECT_EQ(list.unread, 2u);

    ASSERT_TRUE(click_bell(list));
    EXPECT_EQ(list.unread, 0u);
    // A notice arriving while the popup shows never lights the dot.
    record_notice(list, {"Invite sent to Carla", true}, now);
    draw(list);
    EXPECT_EQ(list.unread, 0u);
    EXPECT_EQ(list.entries.size(), 3u);

    // "Clear" at the right end of the header empties the list.
    const ImVec2 clear(20 + 24 + 320 - 20, 58 + 24 + 14);
    // Both frames keep the popup open, since the press lands inside it.
    for (bool down : {true, false}) {
        pointer(clear, down);
        EXPECT_TRUE(draw(list));
    }
    EXPECT_TRUE(list.entries.empty());
    EXPECT_EQ(list.unread, 0u);

    // Another click on the bell closes it rather than opening it again.
    EXPECT_FALSE(click_bell(list));
    // With the popup shut, a new notice counts as unread again.
    record_notice(list, {"Invite sent to Dora", true}, now);
    draw(list);
    EXPECT_EQ(list.unread, 1u);
}

}  // namespace
}  // namespace tolvenar::widgets
