// The window's division at each threshold, as the dump reads it, and the
// small sums of the screens.
#include "shell/screen_layout.h"

#include <gtest/gtest.h>

namespace tolvenar::shell {
namespace {

// Starts at 0,0, so a panel's right edge in the dumps can be read directly as a distance from the
// window's left.
Rect window(float width, float height = 760) { return {0, 0, width, height}; }

// Each threshold is tried at the last width below it and at the width itself, which pins both
// comparisons as inclusive: 899 and 900 for the navigation, 1119 and 1120 for the right panel.
TEST(HomeLayout, SwitchesAtItsTwoWidths) {
    struct Case {
        float width;
        const char* dump;
    };
    const Case cases[] = {
        {899,
         "home\n"
         "navigation left 0,0 78x760 margins 10,0,10,10 background\n"
         "central-area central 78,0 821x760 margins 10,10,10,10 background\n"
         "toasts 24\n"},
        {900,
         "home\n"
         "navigation left 0,0 258x760 margins 10,0,10,10 background\n"
         "central-area central 258,0 642x760 margins 10,10,10,10 background\n"
         "toasts 24\n"},
        {1119,
         "home\n"
         "navigation left 0,0 258x760 margins 10,0,10,10 background\n"
         "central-area central 258,0 861x760 margins 10,10,10,10 background\n"
         "toasts 24\n"},
        {1120,
         "home\n"
         "navigation left 0,0 258x760 margins 10,0,10,10 background\n"
         "community-presence right 818,0 302x760 margins 0,10,10,10 background\n"
         "central-area central 258,0 560x760 margins 10,10,10,10 background\n"
         "toasts 24\n"},
    };
    for (const Case& c : cases) {
        const ScreenLayout layout = home_layout(window(c.width));
        // The dump is a std::string, so the comparison with the literal goes by content and not by
        // pointer.
        EXPECT_EQ(layout_dump(layout), c.dump) << c.width;
        // The dump does not print these two flags, so they are checked on their own.
        EXPECT_EQ(layout.navigation_wide, c.width >= 900) << c.width;
        EXPECT_EQ(layout.right_panel, c.width >= 1120) << c.width;
    }
}

TEST(RoomLayout, EachLayoutAtItsThresholds) {
    struct Case {
        const char* name;
        RoomLayoutInput input;
        const char* dump;
    };
    // The chat width is not set here, so every row with the wide chat open uses the default of
    // 340.
    auto input = [](float width, bool chat, bool narrow_chat = false, bool line = false, bool focused = false,
                    float height = 760) {
        RoomLayoutInput in;
        in.content = window(width, height);
        in.chat_open = chat;
        in.narrow_chat_open = narrow_chat;
        in.capsule_line = line;
        in.focused = focused;
        return in;
    };
    // The first row sets every flag to show that focus outranks them all; its bell starts at 500 -
    // 36 - 20 = 444. In the row with the taller capsule at a height of 600, the bars leave 600 -
    // 64 - 144 = 392. The sheet takes 0.68 of that, 266.56, so its top lies at 456 - 266.56 =
    // 189.44 and the stage keeps 125.44.
    const Case cases[] = {
        {"focused at any width", input(500, true, true, true, true),
         "room focused\n"
         "stage-focus central 0,0 500x760 margins 0,0,0,0 black\n"
         "toasts 24\n"
         "bell 444,16 40x40\n"},
        {"639 is narrow; an empty chat gives the short capsule", input(639, false),
         "room narrow\n"
         "top-bar top 0,0 639x64 margins 16,16,8,8 background\n"
         "capsule bottom 0,668 639x92 margins 12,12,0,14 background\n"
         "narrow-stage central 0,64 639x604 margins 12,12,6,6 background\n"
         "toasts 120\n"},
        {"a chat line makes the capsule 144 high", input(639, false, false, true),
         "room narrow\n"
         "top-bar top 0,0 639x64 margins 16,16,8,8 background\n"
         "capsule bottom 0,616 639x144 margins 12,12,0,14 background\n"
         "narrow-stage central 0,64 639x552 margins 12,12,6,6 background\n"
         "toasts 120\n"},
        // 0.68 of the 604 the bars leave of 760.
        {"the chat sheet over the capsule", input(400, false, true),
         "room narrow\n"
         "top-bar top 0,0 400x64 margins 16,16,8,8 background\n"
         "capsule bottom 0,668 400x92 margins 12,12,0,14 background\n"
         "chat-sheet bottom 0,257.28 400x410.72 margins 14,14,8,8 surface stroke top-radius 22\n"
         "narrow-stage central 0,64 400x193.28 margins 12,12,6,6 background\n"
         "toasts 120\n"},
        // At 600 the people keep 0.32 of the 444 left.
        {"a window 600 high", input(400, false, true, false, false, 600),
         "room narrow\n"
         "top-bar top 0,0 400x64 margins 16,16,8,8 background\n"
         "capsule bottom 0,508 400x92 margins 12,12,0,14 background\n"
         "chat-sheet bottom 0,206.08 400x301.92 margins 14,14,8,8 surface stroke top-radius 22\n"
         "narrow-stage central 0,64 400x142.08 margins 12,12,6,6 background\n"
         "toasts 120\n"},
        {"a chat line's capsule leaves less", input(400, false, true, true, false, 600),
         "room narrow\n"
         "top-bar top 0,0 400x64 margins 16,16,8,8 background\n"
         "capsule bottom 0,456 400x144 margins 12,12,0,14 background\n"
         "chat-sheet bottom 0,189.44 400x266.56 margins 14,14,8,8 surface stroke top-radius 22\n"
         "narrow-stage central 0,64 400x125.44 margins 12,12,6,6 background\n"
         "toasts 120\n"},
        {"640 is wide; the people panel shows with the chat closed", input(640, false),
         "room wide\n"
         "people left 0,0 258x760 margins 10,0,10,10 background\n"
         "stage central 258,0 382x760 margins 10,10,10,10 background\n"
         "toasts 106\n"},
        {"with the chat open below 1040 the people panel goes", input(1039, true),
         "room wide\n"
         "chat right 699,0 340x760 margins 0,10,10,10 background resizable\n"
         "stage central 0,0 699x760 margins 10,10,10,10 background\n"
         "toasts 106\n"},
        {"at 1040 both panels beside the stage", input(1040, true),
         "room wide\n"
         "people left 0,0 258x760 margins 10,0,10,10 background\n"
         "chat right 700,0 340x760 margins 0,10,10,10 background resizable\n"
         "stage central 258,0 442x760 margins 10,10,10,10 background\n"
         "toasts 106\n"},
    };
    // The name goes into the failure message, since the dumps alone would not tell which row
    // failed.
    for (const Case& c : cases) EXPECT_EQ(layout_dump(room_layout(c.input)), c.dump) << c.name;

    // The sheet is never lower than 240, and takes what the bars leave
    // when that is less.
    for (const auto& [height, sheet] : {std::pair{400.f, 240.f}, {380.f, 380.f - 64 - 92}}) {
        // At 400 the bars leave 244, of which 0.68 is about 166, so the minimum of 240 applies and
        // the stage keeps 4 points. At 380 they leave 224, less than the minimum, and take cuts
        // the sheet to that.
        RoomLayoutInput low = input(400, false, true, false, false, height);
        // The pointer from find leads into a temporary layout, which lives until the end of the
        // full expression, so the height has to be read within it. The comparison allows for float
        // rounding.
        EXPECT_FLOAT_EQ(room_layout(low).find(PanelRole::ChatSheet)->rect.height(), sheet) << height;
        // The sheet is cut from what the bars leave, so even in the lowest window the top bar
        // keeps its full 64.
        EXPECT_FLOAT_EQ(room_layout(low).find(PanelRole::TopBar)->rect.height(), 64) << height;
    }
}

TEST(RoomLayout, ChatWidthStaysInItsRange) {
    // One width below the range, one inside it that must pass unchanged, and one above it.
    for (const auto& [asked, given] : {std::pair{100.f, 280.f}, {300.f, 300.f}, {900.f, 480.f}}) {
        RoomLayoutInput in;
        // Wide enough that only the range can limit the chat: after the people panel 1342 points
        // are still free, far more than 480.
        in.content = window(1600);
        in.chat_open = true;
        in.chat_width = asked;
        EXPECT_FLOAT_EQ(room_layout(in).find(PanelRole::Chat)->rect.width(), given) << asked;
    }
}

TEST(CentredColumn, WidthAndMargin) {
    struct Case {
        float available, width, margin;
    };
    // 1236 is 1180 + 56, the point where the column reaches its full width while the margin is
    // still 28. Beyond it only the margin grows: 2000 leaves 820, half of it on each side. At 56
    // the margins use up everything and the column is 0 wide.
    for (const Case c : {Case{300, 244, 28}, Case{1000, 944, 28}, Case{1236, 1180, 28}, Case{2000, 1180, 410},
                         Case{56, 0, 28}}) {
        const CentredColumn column = centred_column(c.available);
        EXPECT_FLOAT_EQ(column.width, c.width) << c.available;
        EXPECT_FLOAT_EQ(column.margin, c.margin) << c.available;
    }
}

TEST(CallClock, RepaintsAtTheNextWholeSecond) {
    using namespace std::chrono;
    // The rows mix units; seconds and milliseconds convert to these finer or equal types without
    // loss, so no cast is needed.
    struct Case {
        nanoseconds since;
        milliseconds delay;
    };
    // 999 microseconds past a second still give a whole second, and one full millisecond is the
    // first to shorten it, to 999. The row at 59,999 ms stands just before a minute and waits 1
    // ms. The last row is a negative time, treated like zero.
    for (const Case c : {Case{seconds(0), seconds(1)}, Case{seconds(5), seconds(1)},
                         Case{seconds(5) + microseconds(999), seconds(1)}, Case{seconds(5) + milliseconds(1), milliseconds(999)},
                         Case{milliseconds(1250), milliseconds(750)}, Case{milliseconds(59'999), milliseconds(1)},
                         Case{-seconds(3), seconds(1)}})
        EXPECT_EQ(call_clock_delay(c.since), c.delay) << c.since.count();
}

// The files need not exist: the answer comes from the text of the path alone, without opening
// anything.
TEST(DroppedFiles, PicturesByTheirExtension) {
    struct Case {
        const char* path;
        bool picture;
    };
    // The accepted rows cover each of the known extensions but jpeg, some in mixed case. In
    // archive.png.zip only the part after the last dot counts. The 16-byte extension is the
    // shortest that the length limit turns away, and x. has an empty one, which matches no known
    // name.
    const Case cases[] = {
        {"/home/ana/Photo.PNG", true},
        {"/home/ana/scan.JpEg", true},
        {"a.jpg", true},
        {"a.gif", true},
        {"a.webp", true},
        {"a.bmp", true},
        {"/home/ana/notes.txt", false},
        {"/home/ana/archive.png.zip", false},
        {"/home/ana/README", false},
        {"/home/ana/.png", false},    // the whole name is a dot and png
        {"/home/ana/..", false},
        {"/home/ana/folder/", false},  // no name
        {"/home/ana/x.", false},
        {"/home/ana/x.pngpngpngpngpngp", false},  // 16 bytes
        {"/home/ana/x.\xff\xfe", false},          // not UTF-8
        {"/home/ana/x.PnG", true},
    };
    // The path is printed on failure, which names the row.
    for (const Case& c : cases) EXPECT_EQ(is_picture_path(c.path), c.picture) << c.path;
}

}  // namespace
}  // namespace tolvenar::shell
