// A controlled screen's picture in a real window on the test's own X
// server: the pointer, a click, typing, a key, a paste from the CLIPBOARD,
// the wheel and a fast sweep, made by xdotool, reach the command channel in
// order, each move of the sweep on its own.
#include "room_screen/screen_control.h"

#include "gui/person_input.h"
#include "gui/x_input_driver.h"
#include "protocol/facts.h"
#include "room_screen/room_test_support.h"
#include "room_screen/watched_screens.h"
#include "testing/own_x_server.h"
#include "testing/temp_dir.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>

namespace tolvenar::room_screen {
namespace {

using wire::RemoteInput;
using wire::remote::Button;
using wire::remote::Key;
using wire::remote::Move;
using wire::remote::Text;
using wire::remote::Wheel;

// Draws Luis's controlled picture at (100, 100), 400 × 200, and keeps what
// the channel carries.
class ControlledPicture : public gui::ShellApp {
public:
    ControlledPicture(RoomScreenState& state, task::Receiver<wire::GuestMessage>& commands,
                      std::vector<wire::GuestMessage>& sent)
        : m_state(state), m_commands(commands), m_sent(sent) {}
    void frame_logic(gui::GuiFrame& frame) override {
        frame.context.request_repaint_after(std::chrono::milliseconds(5));
    }
    void frame_ui(gui::GuiFrame& frame) override {
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->Pos);
        ImGui::SetNextWindowSize(viewport->Size);
        ImGui::Begin("##prueba", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        m_state.frame_input = frame.events;
        if (m_state.controlling)
            remote_control_capture_ui(m_state, viewport->Pos, ImVec2(viewport->Size.x, viewport->Size.y),
                                      ImVec2(100, 100), ImVec2(500, 300), 3);
        m_state.frame_input = {};
        ImGui::End();
        while (auto message = m_commands.try_recv()) m_sent.push_back(std::move(*message));
    }
    void on_exit() override {}

private:
    RoomScreenState& m_state;
    task::Receiver<wire::GuestMessage>& m_commands;
    std::vector<wire::GuestMessage>& m_sent;
};

bool modifier(const RemoteInput& input) {
    const auto* key = std::get_if<Key>(&input);
    return key && (key->key == 16 || key->key == 17 || key->key == 18);
}

TEST(ScreenControlWindow, RealInputReachesTheChannelInOrder) {
    TOLVENAR_OWN_X_SERVER(server);
    tolvenar::testing::TempDir dir;
    const auto clip = dir.path() / "pegar.txt";
    std::ofstream(clip) << "pegado";

    testing::ScriptedRoom room;
    auto [tx, rx] = task::make_channel<wire::GuestMessage>(protocol::COMMAND_CHANNEL_CAPACITY);
    room.state->call->commands = std::move(tx);
    task::Receiver<wire::GuestMessage> commands = std::move(rx);
    room.state->controlling = 3;
    std::vector<wire::GuestMessage> sent;
    // The inputs to Luis so far, the modifier keys left out: when a chord
    // lands within one frame the modifier never shows.
    auto inputs = [&] {
        std::vector<RemoteInput> out;
        for (const auto& message : sent)
            if (const auto* control = std::get_if<wire::guest::ControlInput>(&message))
                if (control->sharer == 3 && !modifier(control->input)) out.push_back(control->input);
        return out;
    };
    auto count = [&](std::size_t n) { return [&, n] { return inputs().size() >= n; }; };
    // xclip holds the CLIPBOARD until it has served the one paste.
    auto owner = netlab::Child::spawn({"xclip", "-selection", "clipboard", "-quiet", "-loops", "1", clip.string()},
                                      netlab::SpawnOptions{.environment = {server->display_variable()}});
    ASSERT_TRUE(owner.has_value()) << owner.error().text;
    gui::testing::XInputDriver driver(*server);
    // A sweep that lands whole between two frames, as a fast mouse's
    // reports do: the helper has ended before the next frame reads them.
    std::string sweep_failure;
    auto sweep = [&] {
        auto helper = gui::testing::start_in_window(driver.window(), server->display_variable(),
                                                    {"xdotool", "mousemove", "150", "125", "mousemove", "200", "150",
                                                     "mousemove", "250", "175", "mousemove", "400", "250"});
        if (!helper) sweep_failure = helper.error().text;
        else if (helper->wait(std::chrono::seconds(60)) != 0) sweep_failure = "the sweep did not end well";
        return true;
    };
    std::vector<gui::testing::XStep> steps = {
        {{"xdotool", "mousemove", "300", "200"}, count(1)},
        {gui::testing::xdotool({gui::testing::held_press()}), count(4)},
        {gui::testing::xdotool({gui::testing::typed("hi")}), count(6)},
        {gui::testing::xdotool({gui::testing::key_tap("Tab")}), count(8)},
        {gui::testing::xdotool({gui::testing::key_tap("ctrl+v")}), count(9)},
        {{"xdotool", "click", "4"}, count(10)},
        {std::vector<std::string>{}, sweep, "sweep"},
        {std::vector<std::string>{}, count(14), "every move of the sweep"},
    };
    driver.set_steps(steps);
    gui::WindowOptions window;
    window.width = window.min_width = 600;
    window.height = window.min_height = 400;
    auto result = gui::run_gui_shell(
        window, [&](const gui::CreationContext&) { return std::make_unique<ControlledPicture>(*room.state, commands, sent); },
        &driver);
    ASSERT_FALSE(result.is_error()) << result.error().text;
    ASSERT_TRUE(sweep_failure.empty()) << sweep_failure;
    ASSERT_TRUE(driver.failures.empty()) << driver.failures.front();
    ASSERT_EQ(driver.finished, steps.size());

    const std::vector<RemoteInput> expected = {
        Move{32767, 32767}, Move{32767, 32767}, Button{wire::MouseButton::Left, true},
        Button{wire::MouseButton::Left, false}, Text{"h"}, Text{"i"}, Key{9, true}, Key{9, false}, Text{"pegado"},
        Wheel{120}, Move{8191, 8191}, Move{16383, 16383}, Move{24575, 24575}, Move{49151, 49151},
    };
    EXPECT_EQ(inputs(), expected);

    // Whatever Ctrl did, it is up by now, and ending the control sends only the release.
    int ctrl = 0;
    for (const auto& message : sent)
        if (const auto* control = std::get_if<wire::guest::ControlInput>(&message))
            if (const auto* key = std::get_if<Key>(&control->input); key && key->key == 17) ctrl += key->down ? 1 : -1;
    EXPECT_EQ(ctrl, 0);
    stop_controlling_screen(*room.state);
    const auto last = commands.try_recv();
    ASSERT_TRUE(last);
    EXPECT_TRUE(std::holds_alternative<wire::guest::ReleaseControl>(*last));
}

}  // namespace
}  // namespace tolvenar::room_screen
