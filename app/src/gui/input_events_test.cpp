// The shell's input events from real X input on a private server: the back
// key and button, the pointer and the wheel, in the order they happened.
#include "gui/input_events.h"

#include "netlab/x_server.h"
#include "netlab/child.h"
#include "gui/x_input_driver.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvenar::gui {
namespace {

// Records what each frame brought; draws nothing of its own.
class Recorder : public ShellApp {
public:
    explicit Recorder(std::vector<InputEvent>& seen) : m_seen(seen) {}
    void frame_logic(GuiFrame& frame) override {
        m_seen.insert(m_seen.end(), frame.events.begin(), frame.events.end());
        // Keep frames coming while the driver waits for its helpers.
        frame.context.request_repaint_after(std::chrono::milliseconds(5));
    }
    void frame_ui(GuiFrame&) override {}
    void on_exit() override {}

private:
    std::vector<InputEvent>& m_seen;
};

template <class Event>
std::vector<Event> all_of(const std::vector<InputEvent>& seen) {
    std::vector<Event> out;
    for (const InputEvent& e : seen)
        if (const auto* found = std::get_if<Event>(&e)) out.push_back(*found);
    return out;
}

TEST(InputEvents, BackKeyButtonPointerAndWheelFromTheWindowSystem) {
    auto server = netlab::XServer::start();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    ::setenv("DISPLAY", server->display().c_str(), 1);

    std::vector<InputEvent> seen;
    auto moved_to = [&seen](float x, float y) {
        return [&seen, x, y] {
            for (const auto& m : all_of<PointerMoveEvent>(seen))
                if (m.x == x && m.y == y) return true;
            return false;
        };
    };
    std::vector<gui::testing::XStep> steps = {
        {{"xdotool", "mousemove", "200", "150"}, moved_to(200, 150)},
        {{"xdotool", "key", "XF86Back"}, [&] { return back_key_pressed(seen); }},
        {{"xdotool", "click", "8"}, [&] { return back_button_pressed(seen); }},
        {{"xdotool", "click", "4"}, [&] { return !all_of<WheelEvent>(seen).empty(); }},
        {{"xdotool", "keydown", "ctrl", "key", "XF86Back", "click", "8", "keyup", "ctrl"},
         [&] { return all_of<PointerButtonEvent>(seen).size() >= 4; }},
    };
    gui::testing::XInputDriver driver(*server, steps);
    WindowOptions window;
    window.width = 400;
    window.height = 300;
    window.min_width = 400;
    window.min_height = 300;
    auto result = run_gui_shell(
        window, [&](const CreationContext&) { return std::make_unique<Recorder>(seen); }, &driver);
    ASSERT_FALSE(result.is_error()) << result.error().text;
    ASSERT_TRUE(driver.failures.empty()) << driver.failures.front();
    ASSERT_EQ(driver.finished, steps.size());
    EXPECT_NE(back_key_scancode(), 0);

    // One back key and one back button counted; the ones with Ctrl held not.
    std::size_t back_keys = 0, back_buttons = 0;
    for (const InputEvent& e : seen) {
        back_keys += is_back_key_press(e);
        back_buttons += is_back_button_press(e);
    }
    EXPECT_EQ(back_keys, 1u);
    EXPECT_EQ(back_buttons, 1u);

    // The button carries where the pointer was; the wheel away from the user is positive.
    const auto buttons = all_of<PointerButtonEvent>(seen);
    ASSERT_GE(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].button, GLFW_MOUSE_BUTTON_4);
    EXPECT_TRUE(buttons[0].pressed);
    EXPECT_FALSE(buttons[1].pressed);
    EXPECT_EQ(buttons[0].x, 200);
    EXPECT_EQ(buttons[0].y, 150);
    const auto wheel = all_of<WheelEvent>(seen);
    ASSERT_FALSE(wheel.empty());
    EXPECT_EQ(wheel[0].unit, WheelUnit::Line);
    EXPECT_EQ(wheel[0].dy, 1.0f);
}

TEST(InputEvents, WheelUnitsBecomeLines) {
    struct Row {
        const char* name;
        WheelUnit unit;
        float delta, lines;
    };
    const Row rows[] = {
        {"lines as they are", WheelUnit::Line, -2, -2},
        {"a page is three lines", WheelUnit::Page, 1, 3},
        {"forty points a line", WheelUnit::Point, 100, 2.5f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FLOAT_EQ(wheel_lines(row.unit, row.delta), row.lines);
    }
}

TEST(InputEvents, ScreenKeysAndTheCommandLetter) {
    const auto key = [](int code, int action, int mods = 0) { return InputEvent{KeyEvent{code, 0, action, mods}}; };
    struct Row {
        const char* name;
        std::vector<InputEvent> events;
        bool down, enter, escape, ctrl_k;
    };
    const Row rows[] = {
        {"nothing", {}, false, false, false, false},
        {"a press and a repeat count", {key(GLFW_KEY_DOWN, GLFW_REPEAT), key(GLFW_KEY_ENTER, GLFW_PRESS)}, true, true,
         false, false},
        {"a release is no press", {key(GLFW_KEY_DOWN, GLFW_RELEASE), key(GLFW_KEY_ESCAPE, GLFW_RELEASE)}, false, false,
         false, false},
        {"the keypad's Enter and a held Shift", {key(GLFW_KEY_KP_ENTER, GLFW_PRESS, GLFW_MOD_SHIFT)}, false, true,
         false, false},
        {"Ctrl+K among other keys",
         {key(GLFW_KEY_ESCAPE, GLFW_PRESS), key(GLFW_KEY_K, GLFW_PRESS, GLFW_MOD_CONTROL)}, false, false, true, true},
        {"K alone, Ctrl+Alt+K, a repeated Ctrl+K",
         {key(GLFW_KEY_K, GLFW_PRESS), key(GLFW_KEY_K, GLFW_PRESS, GLFW_MOD_CONTROL | GLFW_MOD_ALT),
          key(GLFW_KEY_K, GLFW_REPEAT, GLFW_MOD_CONTROL)},
         false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(key_pressed(row.events, Key::ArrowDown), row.down);
        EXPECT_FALSE(key_pressed(row.events, Key::ArrowUp));
        EXPECT_EQ(key_pressed(row.events, Key::Enter), row.enter);
        EXPECT_EQ(key_pressed(row.events, Key::Escape), row.escape);
        EXPECT_EQ(command_letter_pressed(row.events, 'k'), row.ctrl_k);
    }
}

// A toolkit button at a fixed place, counting its presses.
class OneButton : public ShellApp {
public:
    static constexpr float X = 120, Y = 90, W = 100, H = 50;
    explicit OneButton(int& presses) : m_presses(presses) {}
    void frame_logic(GuiFrame& frame) override { frame.context.request_repaint_after(std::chrono::milliseconds(5)); }
    void frame_ui(GuiFrame&) override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("surface", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        ImGui::SetCursorScreenPos(ImVec2(X, Y));
        if (ImGui::Button("press", ImVec2(W, H))) ++m_presses;
        ImGui::End();
    }
    void on_exit() override {}

private:
    int& m_presses;
};

// What the drivers below share: the window made ready on the first frame,
// one xdotool run to its end inside a frame, and what went wrong.
class FrameDriver : public ShellObserver {
public:
    explicit FrameDriver(const netlab::XServer& server) : m_server(server) {}
    std::vector<std::string> failures;

protected:
    static void first_frame(std::uint64_t frame, GLFWwindow* window) {
        if (frame != 1) return;
        // Keep the driver loaded after the window goes, so leak reports name it.
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        glfwFocusWindow(window);
    }
    // Everything it sends is queued before the loop reads the X
    // connection again, so it all reaches the next frame.
    bool run_whole(std::vector<std::string> command) {
        auto child = netlab::Child::spawn(std::move(command),
                                          netlab::SpawnOptions{.environment = {m_server.display_variable()}});
        if (!child) return fail(child.error().text);
        const auto status = child->wait(std::chrono::seconds(60));
        if (!status || *status != 0) return fail("xdotool failed");
        return true;
    }
    bool fail(std::string why) {
        failures.push_back(std::move(why));
        return false;
    }

private:
    const netlab::XServer& m_server;
};

// Runs the app in a 400 × 300 window on a private X server, driven by the
// driver made for that server; skipped where no server can start.
void run_driven(const std::function<std::unique_ptr<ShellApp>()>& make_app,
                const std::function<std::unique_ptr<FrameDriver>(const netlab::XServer&)>& make_driver) {
    auto server = netlab::XServer::start();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    ::setenv("DISPLAY", server->display().c_str(), 1);
    const std::unique_ptr<FrameDriver> driver = make_driver(*server);
    WindowOptions window;
    window.width = 400;
    window.height = 300;
    window.min_width = 400;
    window.min_height = 300;
    auto result = run_gui_shell(window, [&](const CreationContext&) { return make_app(); }, driver.get());
    ASSERT_FALSE(result.is_error()) << result.error().text;
    for (const std::string& failure : driver->failures) ADD_FAILURE() << failure;
}

// Clicks the button and moves away in one xdotool run inside a frame: the
// click and the move away reach the same frame, as on a busy machine.
class WholeBurst : public FrameDriver {
public:
    WholeBurst(const netlab::XServer& server, const int& presses) : FrameDriver(server), m_presses(presses) {}

    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        first_frame(frame, window);
        if (frame >= 2'000) return fail("the press never came");
        if (m_presses > 0) return false;
        if (frame < 5 || m_sent) return true;
        m_sent = true;
        int x = 0, y = 0;
        glfwGetWindowPos(window, &x, &y);
        const int cx = x + static_cast<int>(OneButton::X + OneButton::W / 2);
        const int cy = y + static_cast<int>(OneButton::Y + OneButton::H / 2);
        return run_whole({"xdotool", "mousemove", std::to_string(cx), std::to_string(cy), "click", "1", "mousemove",
                          std::to_string(x + 2), std::to_string(y + 2)});
    }

private:
    const int& m_presses;
    bool m_sent = false;
};

TEST(InputEvents, AClickAndAMoveAwayInOneFramePressWhereTheClickWas) {
    int presses = 0;
    run_driven([&] { return std::unique_ptr<ShellApp>(new OneButton(presses)); },
               [&](const netlab::XServer& server) { return std::unique_ptr<FrameDriver>(new WholeBurst(server, presses)); });
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(presses, 1);
}

TEST(InputEvents, PointerReplayGivesOneButtonChangePerFrameAtItsPlace) {
    PointerReplay replay;
    EXPECT_FALSE(replay.advance());
    const std::vector<InputEvent> burst = {
        PointerMoveEvent{10, 10},
        PointerButtonEvent{50, 60, GLFW_MOUSE_BUTTON_LEFT, true, 0},
        PointerButtonEvent{50, 60, GLFW_MOUSE_BUTTON_LEFT, false, 0},
        PointerMoveEvent{2, 3},
        PointerButtonEvent{2, 3, 7, true, 0},  // beyond the toolkit's buttons: only a place
        PointerMoveEvent{4, 5},
    };
    replay.add(burst);
    struct Frame {
        float x, y;
        bool left, more;
    };
    const Frame frames[] = {{50, 60, true, true}, {50, 60, false, true}, {4, 5, false, false}};
    for (const Frame& frame : frames) {
        ASSERT_TRUE(replay.advance());
        EXPECT_EQ(replay.x(), frame.x);
        EXPECT_EQ(replay.y(), frame.y);
        EXPECT_EQ(replay.down(GLFW_MOUSE_BUTTON_LEFT), frame.left);
        EXPECT_EQ(replay.pending(), frame.more);
    }
    EXPECT_FALSE(replay.advance());
}

// Counts the frames in which the toolkit saw Escape go down.
class EscapeCounter : public ShellApp {
public:
    explicit EscapeCounter(int& presses) : m_presses(presses) {}
    void frame_logic(GuiFrame& frame) override { frame.context.request_repaint_after(std::chrono::milliseconds(5)); }
    void frame_ui(GuiFrame&) override {
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) ++m_presses;
    }
    void on_exit() override {}

private:
    int& m_presses;
};

// Sends one `xdotool key Escape` inside a frame: its press and release
// reach the same frame, as a quick tap does.
class EscapeTap : public FrameDriver {
public:
    EscapeTap(const netlab::XServer& server, const int& presses) : FrameDriver(server), m_presses(presses) {}

    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        first_frame(frame, window);
        if (frame >= 2'000) return fail("the tap was never seen");
        // A few frames after the tap, to see that it counted once.
        if (m_sent_at && frame > *m_sent_at + 10) return false;
        if (frame < 5 || m_sent_at) return true;
        m_sent_at = frame;
        return run_whole({"xdotool", "key", "Escape"});
    }

private:
    const int& m_presses;
    std::optional<std::uint64_t> m_sent_at;
};

TEST(InputEvents, AKeyTappedWithinOneFrameIsSeenPressedOnce) {
    int presses = 0;
    run_driven([&] { return std::unique_ptr<ShellApp>(new EscapeCounter(presses)); },
               [&](const netlab::XServer& server) { return std::unique_ptr<FrameDriver>(new EscapeTap(server, presses)); });
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(presses, 1);
}

TEST(InputEvents, KeyTapsHoldATappedKeyForOneFrame) {
    const auto key = [](int code, int action) { return InputEvent{KeyEvent{code, 0, action, 0}}; };
    constexpr int A = GLFW_KEY_A, ESC = GLFW_KEY_ESCAPE, CTRL = GLFW_KEY_LEFT_CONTROL;
    struct Frame {
        std::vector<InputEvent> events;
        bool escape, a, ctrl, more;
    };
    struct Row {
        const char* name;
        std::vector<Frame> frames;
    };
    const Row rows[] = {
        {"a tap is held for its frame and let go the next",
         {{{key(ESC, GLFW_PRESS), key(ESC, GLFW_RELEASE)}, true, false, false, true}, {{}, false, false, false, false}}},
        {"a key still held is the toolkit's own",
         {{{key(ESC, GLFW_PRESS)}, true, false, false, false}, {{key(ESC, GLFW_RELEASE)}, false, false, false, false}}},
        {"a tap then a new press keeps the key down",
         {{{key(ESC, GLFW_PRESS), key(ESC, GLFW_RELEASE)}, true, false, false, true},
          {{key(ESC, GLFW_PRESS)}, true, false, false, false}}},
        {"taps in two frames in a row are two presses",
         {{{key(ESC, GLFW_PRESS), key(ESC, GLFW_RELEASE)}, true, false, false, true},
          {{key(ESC, GLFW_PRESS), key(ESC, GLFW_RELEASE)}, false, false, false, true},
          {{}, true, false, false, true},
          {{}, false, false, false, false}}},
        {"a release alone holds nothing", {{{key(A, GLFW_RELEASE)}, false, false, false, false}}},
        {"two keys tapped together",
         {{{key(A, GLFW_PRESS), key(ESC, GLFW_PRESS), key(A, GLFW_RELEASE), key(ESC, GLFW_RELEASE)}, true, true, false, true},
          {{}, false, false, false, false}}},
        {"Ctrl down a frame before its chord's letter stays down with it",
         {{{key(CTRL, GLFW_PRESS)}, false, false, true, false},
          {{key(A, GLFW_PRESS), key(A, GLFW_RELEASE), key(CTRL, GLFW_RELEASE)}, false, true, true, true},
          {{}, false, false, false, false}}},
        {"Ctrl let go before the letter is not held for it",
         {{{key(CTRL, GLFW_PRESS)}, false, false, true, false},
          {{key(CTRL, GLFW_RELEASE), key(A, GLFW_PRESS), key(A, GLFW_RELEASE)}, false, true, false, true},
          {{}, false, false, false, false}}},
        {"a key beyond the table is ignored",
         {{{key(GLFW_KEY_LAST + 5, GLFW_PRESS), key(GLFW_KEY_LAST + 5, GLFW_RELEASE)}, false, false, false, false}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KeyTaps taps;
        bool table[GLFW_KEY_LAST + 1] = {};
        for (std::size_t at = 0; at < row.frames.size(); ++at) {
            SCOPED_TRACE("frame " + std::to_string(at));
            const Frame& frame = row.frames[at];
            // The toolkit's own callbacks: each event sets its key's state.
            for (const InputEvent& event : frame.events)
                if (const auto* k = std::get_if<KeyEvent>(&event); k && k->key >= 0 && k->key <= GLFW_KEY_LAST)
                    table[k->key] = k->action != GLFW_RELEASE;
            EXPECT_EQ(taps.apply(frame.events, std::span<bool>(table)), frame.more);
            EXPECT_EQ(table[ESC], frame.escape);
            EXPECT_EQ(table[A], frame.a);
            EXPECT_EQ(table[CTRL], frame.ctrl);
        }
    }
}

// A field that keeps the keyboard, as the chat's composer does: Enter is
// read from the frame's events and sends the text so far.
class LineField : public ShellApp {
public:
    explicit LineField(std::vector<std::string>& sent) : m_sent(sent) {}
    void frame_logic(GuiFrame& frame) override { frame.context.request_repaint_after(std::chrono::milliseconds(5)); }
    void frame_ui(GuiFrame& frame) override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("surface", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
        const auto no_new_lines = [](ImGuiInputTextCallbackData* data) { return data->EventChar == '\n' ? 1 : 0; };
        ImGui::InputTextMultiline("##line", m_text, sizeof m_text, ImVec2(300, 60),
                                  ImGuiInputTextFlags_CallbackCharFilter, no_new_lines);
        if (key_pressed(frame.events, Key::Enter)) m_sent.emplace_back(m_text);
        ImGui::End();
    }
    void on_exit() override {}

private:
    std::vector<std::string>& m_sent;
    char m_text[64] = {};
};

// Types two lines, each ended by Return, with one xdotool run inside a
// frame: both reach the same frame, as on a busy machine. The field keeps
// what was typed, so the second send holds both lines. The keys are a few
// milliseconds apart: the window system's library drops a second press of
// a key that carries the first one's time.
class TwoLinesAtOnce : public FrameDriver {
public:
    TwoLinesAtOnce(const netlab::XServer& server, const std::vector<std::string>& sent)
        : FrameDriver(server), m_sent(sent) {}

    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        first_frame(frame, window);
        if (frame >= 2'000) return fail("the lines never came");
        if (m_sent_at && (m_sent.size() >= 2 || frame > *m_sent_at + 200)) return false;
        if (frame < 5 || m_sent_at) return true;
        m_sent_at = frame;
        return run_whole({"xdotool", "key", "--delay", "3", "a", "b", "Return", "c", "d", "Return"});
    }

private:
    const std::vector<std::string>& m_sent;
    std::optional<std::uint64_t> m_sent_at;
};

TEST(InputEvents, TwoLinesTypedIntoOneFrameAreSentApart) {
    std::vector<std::string> sent;
    run_driven([&] { return std::unique_ptr<ShellApp>(new LineField(sent)); },
               [&](const netlab::XServer& server) { return std::unique_ptr<FrameDriver>(new TwoLinesAtOnce(server, sent)); });
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(sent, (std::vector<std::string>{"ab", "abcd"}));
}

// A field that is given the keyboard on a frame of its own, as a screen
// that opens with the keyboard in its field does.
class FocusedLater : public ShellApp {
public:
    static constexpr std::uint64_t FOCUS_FRAME = 5;
    explicit FocusedLater(std::string& text) : m_text(text) {}
    void frame_logic(GuiFrame& frame) override { frame.context.request_repaint_after(std::chrono::milliseconds(5)); }
    void frame_ui(GuiFrame&) override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("surface", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        if (++m_frame == FOCUS_FRAME) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", m_buffer, sizeof m_buffer);
        m_text = m_buffer;
        ImGui::End();
    }
    void on_exit() override {}

private:
    std::string& m_text;
    std::uint64_t m_frame = 0;
    char m_buffer[64] = {};
};

// Types two letters right after the frame that asked for the field's focus:
// they reach the frame in which the field takes the keyboard.
class TypedAsTheFieldTakesTheKeyboard : public FrameDriver {
public:
    TypedAsTheFieldTakesTheKeyboard(const netlab::XServer& server, const std::string& text)
        : FrameDriver(server), m_text(text) {}

    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        first_frame(frame, window);
        if (m_text == "ab") return false;
        if (frame >= FocusedLater::FOCUS_FRAME + 200) return fail("the field holds \"" + m_text + "\"");
        if (frame != FocusedLater::FOCUS_FRAME) return true;
        return run_whole({"xdotool", "key", "--delay", "3", "a", "b"});
    }

private:
    const std::string& m_text;
};

TEST(InputEvents, KeysTypedAsAFieldTakesTheKeyboardReachTheField) {
    std::string text;
    run_driven([&] { return std::unique_ptr<ShellApp>(new FocusedLater(text)); },
               [&](const netlab::XServer& server) {
                   return std::unique_ptr<FrameDriver>(new TypedAsTheFieldTakesTheKeyboard(server, text));
               });
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(text, "ab");
}

TEST(InputEvents, LineCutEndsAFrameAfterALinesEnterAClickOrACommandKeyThatInputFollows) {
    const auto key = [](int code, int action) { return InputEvent{KeyEvent{code, 0, action, 0}}; };
    const auto text = [](char32_t c) { return InputEvent{TextEvent{c}}; };
    constexpr int A = GLFW_KEY_A, ENTER = GLFW_KEY_ENTER, CTRL = GLFW_KEY_LEFT_CONTROL, BACK = GLFW_KEY_BACKSPACE;
    const InputEvent move = PointerMoveEvent{1, 2};
    const InputEvent press = PointerButtonEvent{1, 2, 0, true, 0}, release = PointerButtonEvent{1, 2, 0, false, 0};
    struct Row {
        const char* name;
        std::vector<InputEvent> arrived;
        std::vector<std::size_t> shares;  // events handed out per frame
    };
    const std::vector<InputEvent> two_lines = {key(A, GLFW_PRESS), text('a'), key(A, GLFW_RELEASE),
                                               key(ENTER, GLFW_PRESS), key(ENTER, GLFW_RELEASE),
                                               key(A, GLFW_PRESS), text('a'), key(A, GLFW_RELEASE),
                                               key(ENTER, GLFW_PRESS), key(ENTER, GLFW_RELEASE)};
    const Row rows[] = {
        {"two lines take two frames, each with its Enter's release", two_lines, {5, 5}},
        {"one line stays whole", {text('a'), key(ENTER, GLFW_PRESS), key(ENTER, GLFW_RELEASE)}, {3}},
        {"only pointer moves after Enter stay with it", {key(ENTER, GLFW_PRESS), move, move}, {3}},
        {"typing before the release leaves the release for later",
         {key(ENTER, GLFW_PRESS), text('b'), key(ENTER, GLFW_RELEASE)}, {1, 2}},
        {"the keypad's Enter ends a line too",
         {key(GLFW_KEY_KP_ENTER, GLFW_PRESS), text('b'), key(GLFW_KEY_KP_ENTER, GLFW_RELEASE)}, {1, 2}},
        {"no Enter, no cut", {text('a'), text('b'), key(A, GLFW_PRESS)}, {3}},
        // A click into a field, then typing: the keys wait for the frames
        // of the press and of the release, which gave the field the keyboard.
        {"keys after a click wait for its press and its release",
         {move, press, release, key(A, GLFW_PRESS), text('a'), key(A, GLFW_RELEASE)}, {2, 1, 3}},
        {"a click before a line's Enter goes first", {press, release, text('a'), key(ENTER, GLFW_PRESS)}, {1, 1, 2}},
        {"only pointer events after a click stay with it", {press, move, release, move}, {4}},
        {"keys before a click stay with it", {text('a'), press, release}, {3}},
        // A field takes one key that types nothing a frame (Ctrl+A, then
        // Backspace): each gets its own, with the modifiers let go after it.
        {"a chord's letter ends the frame, with its modifier's release",
         {key(CTRL, GLFW_PRESS), key(A, GLFW_PRESS), key(A, GLFW_RELEASE), key(CTRL, GLFW_RELEASE),
          key(BACK, GLFW_PRESS), key(BACK, GLFW_RELEASE), text('x')},
         {4, 2, 1}},
        {"a modifier still held goes on into the next frame",
         {key(CTRL, GLFW_PRESS), key(A, GLFW_PRESS), key(A, GLFW_RELEASE), key(BACK, GLFW_PRESS),
          key(BACK, GLFW_RELEASE), key(CTRL, GLFW_RELEASE)},
         {3, 3}},
        {"an arrow before a click goes first",
         {key(GLFW_KEY_LEFT, GLFW_PRESS), key(GLFW_KEY_LEFT, GLFW_RELEASE), press, release}, {2, 2}},
        {"typed letters and a key still held cut nothing",
         {key(A, GLFW_PRESS), text('a'), key(A, GLFW_RELEASE), key(BACK, GLFW_PRESS), key(A, GLFW_PRESS), text('a')},
         {6}},
        {"a command key that only moves follow stays whole",
         {key(BACK, GLFW_PRESS), key(BACK, GLFW_RELEASE), move}, {3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LineCut cut;
        std::vector<InputEvent> arrived = row.arrived;
        for (std::size_t at = 0; at < row.shares.size(); ++at) {
            SCOPED_TRACE("frame " + std::to_string(at));
            const auto share = cut.take(std::exchange(arrived, {}));
            EXPECT_EQ(share.size(), row.shares[at]);
            EXPECT_EQ(cut.pending(), at + 1 < row.shares.size());
            EXPECT_EQ(cut.reshaped(), row.shares.size() > 1);
        }
        EXPECT_FALSE(cut.pending());
    }

    // The toolkit's key states follow the share, not every event it took in:
    // a key touched only later is as it was before its first event.
    LineCut cut;
    bool down[GLFW_KEY_LAST + 1] = {};
    down[A] = true;  // where the callbacks left it: pressed again after the cut
    down[ENTER] = true;
    const auto first = cut.take({key(ENTER, GLFW_PRESS), key(A, GLFW_PRESS), text('a')});
    cut.settle_keys(first, std::span<bool>(down));
    EXPECT_TRUE(down[ENTER]);
    EXPECT_FALSE(down[A]);
    const auto second = cut.take({});
    cut.settle_keys(second, std::span<bool>(down));
    EXPECT_TRUE(down[A]);
}

}  // namespace
}  // namespace tolvenar::gui
