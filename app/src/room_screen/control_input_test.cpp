/*
 * Checks the translation of local events into remote input, and then the pacing of moves against a
 * simulated host. The small conversions are tested as tables of values; whole frames go through a
 * helper that carries focus, last pointer and sent modifiers from one run to the next, as the view
 * has to. The pacing tests use made-up times and never wait, so their counts don't depend on the
 * machine.
 */
#include "room_screen/control_input.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

namespace tolvenar::room_screen {
namespace {

using wire::RemoteInput;
using wire::remote::Button;
using wire::remote::Key;
using wire::remote::Move;
using wire::remote::Text;
using wire::remote::Wheel;
using Events = std::vector<gui::InputEvent>;

TEST(ControlInput, WheelBecomesWindowsSteps) {
    struct Row {
        const char* name;
        gui::WheelUnit unit;
        float dy;
        std::int16_t expected;
    };
    // A line is one step of 120, a page three lines and 40 points one line. A tenth of a point
    // comes to 0.3 units and rounds to 0, which means nothing is sent.
    const Row rows[] = {
        {"one line", gui::WheelUnit::Line, 1, 120},
        {"one line towards the user", gui::WheelUnit::Line, -1, -120},
        {"half a line", gui::WheelUnit::Line, 0.5f, 60},
        {"one page", gui::WheelUnit::Page, 1, 360},
        {"ten pages, clamped", gui::WheelUnit::Page, 10, 3600},
        {"ten pages back, clamped", gui::WheelUnit::Page, -10, -3600},
        {"forty points", gui::WheelUnit::Point, 40, 120},
        {"ten points", gui::WheelUnit::Point, 10, 30},
        {"a sliver rounds to nothing", gui::WheelUnit::Point, 0.1f, 0},
        {"not a number", gui::WheelUnit::Line, std::nanf(""), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(control_wheel_delta(row.unit, row.dy), row.expected);
    }
}

TEST(ControlInput, KeysThatTextCannotCarry) {
    struct Row {
        const char* name;
        int key;
        int mods;
        std::optional<std::uint16_t> vk;
    };
    // The pairs mark the borders: F12 is the last function key sent, and the letter A needs Ctrl,
    // as Shift alone leaves it to the text event.
    const Row rows[] = {
        {"arrow left", GLFW_KEY_LEFT, 0, 37},
        {"escape", GLFW_KEY_ESCAPE, 0, 27},
        {"tab", GLFW_KEY_TAB, 0, 9},
        {"keypad enter", GLFW_KEY_KP_ENTER, 0, 13},
        {"delete", GLFW_KEY_DELETE, 0, 46},
        {"page down", GLFW_KEY_PAGE_DOWN, 0, 34},
        {"F12", GLFW_KEY_F12, 0, 123},
        {"F13 is not sent", GLFW_KEY_F13, 0, std::nullopt},
        {"a letter alone is text", GLFW_KEY_A, 0, std::nullopt},
        {"a letter with Shift only is text", GLFW_KEY_A, GLFW_MOD_SHIFT, std::nullopt},
        {"Ctrl+A", GLFW_KEY_A, GLFW_MOD_CONTROL, 65},
        {"Alt+7", GLFW_KEY_7, GLFW_MOD_ALT, 55},
        {"Super+space", GLFW_KEY_SPACE, GLFW_MOD_SUPER, 32},
        {"Ctrl+equals", GLFW_KEY_EQUAL, GLFW_MOD_CONTROL, 187},
        {"Ctrl+quote", GLFW_KEY_APOSTROPHE, GLFW_MOD_CONTROL, 222},
        {"space alone is text", GLFW_KEY_SPACE, 0, std::nullopt},
        {"an unknown key", GLFW_KEY_UNKNOWN, GLFW_MOD_CONTROL, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(control_virtual_key(row.key, row.mods), row.vk);
    }
}

TEST(ControlInput, PastesGoInPiecesOfWholeCharacters) {
    const std::string long_text(150, 'a');
    const auto pieces = paste_pieces(long_text);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].size(), 64u);
    EXPECT_EQ(pieces[1].size(), 64u);
    EXPECT_EQ(pieces[2].size(), 22u);

    // 65 two-byte characters: the cut never splits one.
    std::string accents;
    // These are 130 bytes. The cut falls after 64 characters, at byte 128; counting bytes would
    // have cut after 32 characters.
    for (int i = 0; i < 65; ++i) accents += "\xC3\xA9";
    const auto cut = paste_pieces(accents);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0].size(), 128u);
    EXPECT_EQ(cut[1], "\xC3\xA9");
    EXPECT_TRUE(paste_pieces("").empty());
}

// A 1000 × 500 picture at (100, 50), wholly visible.
struct Surface {
    ControlSurface surface{PictureRect{100, 50, 1000, 500},
                           [](float x, float y) { return PictureRect{100, 50, 1000, 500}.contains(x, y); }, false, false, {}};
    std::optional<std::pair<std::uint16_t, std::uint16_t>> last_pointer;
    SentModifiers sent;
    // Feeds the resulting focus into the next frame. The last pointer and sent modifiers persist
    // as well, so the order of runs within a test matters.
    std::vector<RemoteInput> run(const Events& events) {
        ControlFrame frame = control_frame_inputs(events, surface, last_pointer, sent);
        surface.focused = frame.focused;
        return frame.inputs;
    }
};

TEST(ControlInput, PointerMapsOntoThePicture) {
    Surface s;
    // (600, 300) is the middle both ways: 500 / 1000 and 250 / 500 are 0.5, cut to 32767. The
    // second move gives about 32767.6, cut to the same number, and is skipped.
    const auto inputs = s.run({
        gui::PointerMoveEvent{600, 300},
        gui::PointerMoveEvent{600.001f, 300},  // the same u16 position
        gui::PointerMoveEvent{50, 300},        // outside
        gui::PointerButtonEvent{100, 50, GLFW_MOUSE_BUTTON_LEFT, true, 0},
        gui::PointerButtonEvent{1100, 550, GLFW_MOUSE_BUTTON_RIGHT, true, 0},
        gui::PointerButtonEvent{1200, 600, GLFW_MOUSE_BUTTON_LEFT, true, 0},  // a press outside
        gui::PointerButtonEvent{1200, 600, GLFW_MOUSE_BUTTON_RIGHT, false, 0},  // a release outside
        gui::PointerButtonEvent{600, 300, GLFW_MOUSE_BUTTON_4, true, 0},       // not a remote button
    });
    // The corners count as inside and map to 0 and 65535. Of the last three events only the right
    // release gets through: a press outside sends nothing, and the fourth button has no remote
    // counterpart.
    const std::vector<RemoteInput> expected = {
        Move{32767, 32767},
        Move{0, 0}, Button{wire::MouseButton::Left, true},
        Move{65535, 65535}, Button{wire::MouseButton::Right, true},
        Button{wire::MouseButton::Right, false},
    };
    EXPECT_EQ(inputs, expected);
    // The press moves are not remembered as the last pointer.
    EXPECT_EQ(s.last_pointer, (std::pair<std::uint16_t, std::uint16_t>{32767, 32767}));
}

TEST(ControlInput, KeysTextAndClipboardNeedFocus) {
    Surface s;
    const Events typing = {gui::TextEvent{U'\u00e9'}, gui::KeyEvent{GLFW_KEY_DELETE, 0, GLFW_PRESS, 0},
                           gui::PasteEvent{"hola"}, gui::CopyEvent{}};
    // The surface starts without focus, so all four kinds of event are dropped.
    EXPECT_TRUE(s.run(typing).empty());

    // Wheel needs only the pointer over the picture.
    s.surface.hovered = true;
    // Only the vertical 1 counts, giving 120; the 3 is not passed on.
    EXPECT_EQ(s.run({gui::WheelEvent{gui::WheelUnit::Line, 3, 1}}), (std::vector<RemoteInput>{Wheel{120}}));

    // A click on the picture takes focus for the rest of the frame.
    Events clicked = {gui::PointerButtonEvent{600, 300, GLFW_MOUSE_BUTTON_LEFT, true, 0}};
    // The typing comes after the click in the same frame, so it is judged by the focus the click
    // has just given.
    clicked.insert(clicked.end(), typing.begin(), typing.end());
    // The copy arrives as C down and up without Ctrl, because this surface reports no modifier as
    // held.
    const std::vector<RemoteInput> expected = {
        Move{32767, 32767}, Button{wire::MouseButton::Left, true},
        Text{"\xC3\xA9"}, Key{46, true}, Text{"hola"}, Key{67, true}, Key{67, false},
    };
    EXPECT_EQ(s.run(clicked), expected);
    EXPECT_TRUE(s.surface.focused);
}

TEST(ControlInput, ChangedModifiersGoFirstAndComeUpWhenFocusLeaves) {
    Surface s;
    s.surface.focused = true;
    // Ctrl+C: the shell reports the key and the copy; the key itself is not sent.
    s.surface.modifiers.ctrl = true;
    // Both events describe one chord. C must appear once, from the copy event, with Ctrl down
    // before it.
    const auto copy = s.run({gui::KeyEvent{GLFW_KEY_C, 0, GLFW_PRESS, GLFW_MOD_CONTROL}, gui::CopyEvent{}});
    EXPECT_EQ(copy, (std::vector<RemoteInput>{Key{17, true}, Key{67, true}, Key{67, false}}));
    EXPECT_TRUE(s.sent.ctrl);

    // Alt and Shift join within one frame: Shift, Alt, then the frame's keys.
    s.surface.modifiers = {true, true, true, false};
    // Ctrl went down in the run before and has not changed, so only Shift and Alt are added.
    const auto chord = s.run({gui::KeyEvent{GLFW_KEY_DELETE, 0, GLFW_PRESS, GLFW_MOD_CONTROL | GLFW_MOD_ALT}});
    EXPECT_EQ(chord, (std::vector<RemoteInput>{Key{16, true}, Key{18, true}, Key{46, true}}));

    // A click elsewhere gives focus up: all of them come up.
    const auto away = s.run({gui::PointerButtonEvent{5, 5, GLFW_MOUSE_BUTTON_LEFT, true, 0}});
    // The press itself is missing since (5, 5) lies outside the picture. The surface still reports
    // all three modifiers as held; losing focus alone brings them up.
    EXPECT_EQ(away, (std::vector<RemoteInput>{Key{16, false}, Key{18, false}, Key{17, false}}));
    EXPECT_FALSE(s.surface.focused);
    // The releases are remembered as sent, so they are not repeated in the next frame.
    EXPECT_TRUE(s.run({}).empty());
}

TEST(MovePacer, AFastMouseCostsTheHostNoClickAndEndsWhereThePointerStopped) {
    // A 1000 Hz mouse for three seconds with a click every 100 ms, drawn at
    // 60 frames a second; the host counts what arrives with its own bucket.
    const task::SteadyTime start{};
    MovePacer pacer;
    // A second bucket, separate from the pacer's own and full at the same moment. A refusal here
    // would mean that the pacer let through more than the host's limit.
    room::TokenBucket host = room::full_bucket(room::Bucket::ControlInputs, start);
    std::size_t refused = 0, buttons = 0, moves = 0;
    std::optional<Move> last_sent;
    auto deliver = [&](const std::vector<RemoteInput>& out, task::SteadyTime at) {
        for (const RemoteInput& input : out) {
            // Every input costs the host one token, whatever its kind, so too many moves would use
            // up those the clicks need.
            if (!room::token_bucket_take(host, at)) ++refused;
            if (const auto* move = std::get_if<Move>(&input)) ++moves, last_sent = *move;
            if (std::holds_alternative<Button>(input)) ++buttons;
        }
    };
    std::vector<RemoteInput> frame;
    Move last{};
    for (int ms = 1; ms <= 3000; ++ms) {
        // The largest x is 3000 × 20 = 60000, which still fits in 16 bits, so each move has a
        // position of its own.
        last = Move{static_cast<std::uint16_t>(ms * 20), static_cast<std::uint16_t>(ms % 700)};
        frame.push_back(last);
        // Press and release take turns: down at 100 ms, up at 200 ms, and so on, 30 events in all.
        if (ms % 100 == 0) frame.push_back(Button{wire::MouseButton::Left, (ms / 100) % 2 == 1});
        // A frame every 16 ms. The last one falls at 2992 ms, which leaves the final 8 ms of
        // events for the call after the loop.
        if (ms % 16 == 0) {
            const auto at = start + std::chrono::milliseconds(ms);
            deliver(pace_control_inputs(pacer, 7, std::exchange(frame, {}), at), at);
        }
    }
    const auto after = start + std::chrono::milliseconds(3100);
    // This batch ends with the move and the button of 3000 ms. The button brings the move along
    // even if the budget had held it, so the pointer ends where the mouse stopped.
    deliver(pace_control_inputs(pacer, 7, std::exchange(frame, {}), after), after);
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(buttons, 30u);
    EXPECT_GT(moves, 600u);  // most of the path, at the host's rate
    ASSERT_TRUE(last_sent);
    EXPECT_EQ(*last_sent, last);
}

TEST(MovePacer, ASlowMouseGoesWholeAndAHeldMoveStaysWithItsScreen) {
    const task::SteadyTime start{};
    MovePacer pacer;
    std::size_t sent = 0;
    // One move per call, 5 ms apart, gives the budget time to refill in between; none may be
    // dropped or left held.
    for (int i = 0; i < 400; ++i)  // 200 moves a second
        sent += pace_control_inputs(pacer, 3, {Move{static_cast<std::uint16_t>(i), 0}},
                                    start + std::chrono::milliseconds(5 * i))
                    .size();
    EXPECT_EQ(sent, 400u);

    // Past the reserve a move waits; another screen's control does not get it.
    MovePacer fast;
    std::vector<RemoteInput> burst;
    for (int i = 0; i < 1000; ++i) burst.push_back(Move{static_cast<std::uint16_t>(i), 1});
    // All 1000 moves share one instant, so nothing refills while they are handled and the tokens
    // run down to the reserve.
    EXPECT_LT(pace_control_inputs(fast, 3, std::move(burst), start).size(), 1000u);
    // Without a held move the next check would pass for the wrong reason.
    ASSERT_TRUE(fast.held);
    // A second later there are tokens again, so the empty result comes from the change of sharer
    // from 3 to 4 and not from a lack of budget.
    EXPECT_TRUE(pace_control_inputs(fast, 4, {}, start + std::chrono::seconds(1)).empty());
}

}  // namespace
}  // namespace tolvenar::room_screen
