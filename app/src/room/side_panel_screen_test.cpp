// The side panel and the member card in a real window on a private X
// server: still pictures of the room and community layouts compared with
// their reviewed references, then rows, menus, chips and card buttons
// clicked with xdotool, checked by the state and the commands they sent.
#include "room/member_card.h"
#include "room/side_panel.h"

#include "netlab/x_server.h"
#include "protocol/facts.h"
#include "records/code_publisher.h"
#include "room/member_row.h"
#include "room/room_test_support.h"
#include "testing/temp_dir.h"
#include "theme/theme_style.h"
#include "widgets/interaction.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <functional>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace tolvenar::room {
namespace {

namespace fs = std::filesystem;
using testing::Role;
using testing::ScriptedRoom;

// Points into the source tree, so a run that rewrites the references changes the files kept beside
// the code.
const fs::path REFERENCES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/room";
constexpr long ALLOWED_PIXELS = 64;  // anti-aliasing noise of the same software renderer
// Budget for the whole run, both stills and all steps together; at the 16 ms repaint the scene
// asks for, 2000 frames come to about 32 seconds.
constexpr std::uint64_t FRAME_GUARD = 2000;
// In window coordinates. The steps work out the chips' click positions from these, so moving the
// panel moves the clicks with it, while a change to its inner layout does not.
constexpr float PANEL_X = 10, PANEL_Y = 10, PANEL_W = 258, PANEL_H = 620;

// The panel at the left of the window and the card over everything.
class PanelScene final : public gui::ShellApp {
public:
    // The order matters: StyleColorsDark fills the whole colour table, so it has to run before the
    // theme's own style calls or it would overwrite any colours they set.
    PanelScene(const gui::CreationContext& creation, RoomScreenState& state) : m_state(state) {
        gui::install_fonts(ImGui::GetIO());
        theme::publish_theme_colors(theme::DEFAULT_PALETTE);
        ImGuiStyle& style = ImGui::GetStyle();
        ImGui::StyleColorsDark(&style);
        theme::apply_base_style(style);
        theme::apply_theme_style(style);
        gui::set_gui_context(creation.context);
    }
    void frame_logic(gui::GuiFrame&) override {}
    void on_exit() override {}
    void frame_ui(gui::GuiFrame& frame) override {
        ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImGui::GetIO().DisplaySize,
                                                      widgets::draw_color(theme::theme_color(theme::Background)));
        ImGui::SetNextWindowPos(ImVec2(PANEL_X, PANEL_Y));
        ImGui::SetNextWindowSize(ImVec2(PANEL_W, PANEL_H));
        // Begin reads the padding, so it is pushed before and popped right after; popups opened
        // from inside the panel then get the normal padding.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        // Without NoBringToFrontOnFocus a click on the panel could raise it over the card.
        // NoSavedSettings keeps a stored layout from moving the panel away from the reference.
        ImGui::Begin("##gente", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                                             ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus);
        ImGui::PopStyleVar();
        side_panel_frame_ui(m_state, frame.context);
        ImGui::End();
        room_member_card_ui(m_state, frame.context);
        // The driver acts between frames: keep them coming.
        frame.context.request_repaint_after(std::chrono::milliseconds(16));
        ++frames;
    }
    std::uint64_t frames = 0;

private:
    RoomScreenState& m_state;
};

// One scripted action. The driver calls `input` once, when the step starts, so it can read
// positions from the frame just drawn; it first calls `done` on the following frame and then on
// each frame until it holds.
struct Step {
    std::string name;
    std::function<std::vector<std::string>()> input;  // xdotool arguments, window coordinates
    std::function<bool()> done;
};

// Parks the pointer, takes a still once the layout settled, then runs the
// steps one at a time; each is over when its check holds.
class Driver : public gui::ShellObserver {
public:
    Driver(const netlab::XServer& server, std::vector<Step> steps) : m_server(server), m_steps(std::move(steps)) {}
    std::optional<gui::Picture> still;
    // `finished` grows in step order, so its size is also the index of the first step that did not
    // complete.
    std::vector<std::string> failures, finished;
    // Run after the steps: a change of scene and its own still.
    std::function<void()> before_second_still;
    std::optional<gui::Picture> second_still;

    // Runs three phases across frames: the first still, the steps, then the optional second still.
    // Returns true to keep going, and false on a failure or once nothing is left to do.
    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        // RTLD_NOLOAD loads nothing new; if the library is already mapped, RTLD_NODELETE keeps it
        // mapped through later dlclose calls. The result is ignored, so a machine without it at
        // this path is unaffected.
        if (frame == 1) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        if (frame >= FRAME_GUARD) {
            // The index counts from zero. With the seven steps below, 7 means they all finished
            // and the second still never came.
            failures.push_back("ran out of frames at step " + std::to_string(m_step));
            return false;
        }
        // A zero timeout only polls, so a running helper never holds up a frame. The exit status
        // is not examined: an xdotool that fails shows up as a step whose check never holds.
        if (m_helper && m_helper->wait(std::chrono::milliseconds(0))) m_helper.reset();
        if (!still) return park_then(frame, window, still);
        if (m_step < m_steps.size()) {
            if (m_started && m_steps[m_step].done()) {
                finished.push_back(m_steps[m_step].name);
                m_started = false;
                ++m_step;
            }
            // The index is tested again because it may just have moved past the end. The next step
            // can start on the frame the last one finished, but only after the previous helper has
            // exited.
            if (m_step < m_steps.size() && !m_started && !m_helper) {
                int x = 0, y = 0;
                glfwGetWindowPos(window, &x, &y);
                std::vector<std::string> argv = {"xdotool"};
                for (std::string& a : m_steps[m_step].input()) argv.push_back(std::move(a));
                // xdotool moves in screen coordinates while steps speak in window ones. With the
                // window at (20, 30), the code chip's click at (52, 93) is sent as (72, 123).
                for (std::size_t i = 1; i + 2 < argv.size(); ++i) {
                    if (argv[i] != "mousemove") continue;
                    argv[i + 1] = std::to_string(std::stoi(argv[i + 1]) + x);
                    argv[i + 2] = std::to_string(std::stoi(argv[i + 2]) + y);
                }
                if (!spawn(argv)) return false;
                m_started = true;
            }
            if (m_step < m_steps.size()) return true;
            // Reached once, on the frame the last step finishes. Forgetting the old parking frame
            // makes the second still park the pointer again; otherwise it would be taken at once,
            // with the pointer wherever the last click left it.
            m_parked_at.reset();
            if (before_second_still) before_second_still();
        }
        if (!before_second_still) return false;
        if (!second_still) return park_then(frame, window, second_still);
        return false;
    }

private:
    // Gives the helper the private server's display. A failed start is recorded here, so callers
    // only need to return false. Callers check that `m_helper` is empty first, which keeps it to
    // one child at a time.
    bool spawn(const std::vector<std::string>& argv) {
        auto started = netlab::Child::spawn(argv, netlab::SpawnOptions{.environment = {m_server.display_variable()}});
        if (!started) {
            failures.push_back(started.error().text);
            return false;
        }
        m_helper.emplace(started.release_value());
        return true;
    }
    // The pointer leaves the window so that nothing shows hovered; the
    // layout settles within a few frames.
    bool park_then(std::uint64_t frame, GLFWwindow* window, std::optional<gui::Picture>& out) {
        if (!m_parked_at && !m_helper && !m_parking) {
            // These go out as screen coordinates, without the window offset the steps get. 690
            // lies below the 640-high window as long as its top is less than 50 from the screen's.
            if (!spawn({"xdotool", "mousemove", "990", "690"})) return false;
            m_parking = true;
        }
        if (m_parking && !m_helper) {
            m_parking = false;
            m_parked_at = frame;
        }
        // Counts from the frame where the helper was seen to have exited: parked at frame 12, the
        // picture is read at frame 17.
        if (m_parked_at && frame >= *m_parked_at + 5) out = gui::read_back_buffer(window);
        return true;
    }

    const netlab::XServer& m_server;
    std::vector<Step> m_steps;
    std::size_t m_step = 0;
    bool m_started = false, m_parking = false;
    std::optional<netlab::Child> m_helper;
    std::optional<std::uint64_t> m_parked_at;
};

// Counts the pixels that differ by more than the 3% fuzz using ImageMagick's compare, which prints
// the count on stderr, hence the merged streams. Returns -1 when there is no usable count, with
// `output` holding the text to report.
long differing_pixels(const fs::path& a, const fs::path& b, std::string& output) {
    auto child = netlab::Child::spawn({"compare", "-metric", "AE", "-fuzz", "3%", a.string(), b.string(), "null:"},
                                      netlab::SpawnOptions{.merge_stderr = true});
    if (!child) {
        output = child.error().text;
        return -1;
    }
    // Read before waiting, so a child with much to say cannot block on a full pipe.
    output = child->read_all(std::chrono::seconds(60));
    const auto status = child->wait(std::chrono::seconds(60));
    // compare exits with 0 for alike and 1 for different; both are valid answers, and anything
    // higher is an error.
    if (!status || *status > 1) return -1;
    try {
        return std::stol(output);
    } catch (...) {
        return -1;
    }
}

// The ASSERTs here return from this function only, so the caller goes on to its next picture.
void expect_matches_reference(const gui::Picture& picture, const std::string& name) {
    const fs::path reference = REFERENCES / (name + ".png");
    tolvenar::testing::TempDir dir;
    const fs::path shot = dir.path() / (name + ".png");
    ASSERT_TRUE(stbi_write_png(shot.c_str(), picture.width, picture.height, 4, picture.rgba.data(), picture.width * 4));
    // Only the variable's presence counts, not its value. In this mode the picture replaces the
    // reference and nothing is compared.
    if (std::getenv("TOLVENAR_WRITE_PANEL_REFERENCES")) {
        fs::copy_file(shot, reference, fs::copy_options::overwrite_existing);
        return;
    }
    ASSERT_TRUE(fs::exists(reference)) << "no reference; run with TOLVENAR_WRITE_PANEL_REFERENCES=1 and review it";
    std::string output;
    const long differing = differing_pixels(reference, shot, output);
    ASSERT_GE(differing, 0) << output;
    // Exactly 64 differing pixels still pass; 65 fail and leave the shot in the system's temporary
    // directory for a look.
    if (differing > ALLOWED_PIXELS) {
        const fs::path kept = fs::temp_directory_path() / ("tolvenar-" + name + "-shot.png");
        fs::copy_file(shot, kept, fs::copy_options::overwrite_existing);
        ADD_FAILURE() << differing << " pixels differ from " << reference << "; this run's picture: " << kept;
    }
}

// Whole pixels, since the driver parses the numbers back with stoi; 92.5 becomes "93".
std::string at(float v) { return std::to_string(static_cast<int>(std::lround(v))); }
std::vector<std::string> click_at(ImVec2 p, int button = 1) {
    return {"mousemove", at(p.x), at(p.y), "click", std::to_string(button)};
}

TEST(SidePanelScreen, LooksAsReviewedAndItsRowsMenusChipsAndCardAct) {
    auto server = netlab::XServer::start();
    // Only a server that cannot start skips the test; any other error fails it on the next line.
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    ::setenv("DISPLAY", server->display().c_str(), 1);
    widgets::pin_ui_time(0.0);

    // This device hosts; Ana (1) is muted on a slow relay, Luis (3) shares.
    ScriptedRoom room(Role::Host);
    RoomScreenState& s = *room.state;
    // The test keeps the receiving end, so commands the interface sends through the call can be
    // read back here.
    auto [commands, sent] = task::make_channel<wire::GuestMessage>(protocol::COMMAND_CHANNEL_CAPACITY);
    s.call->commands = std::move(commands);
    room.hosted->code_state = std::make_shared<records::CodePublisher>(std::nullopt, codes::CodeMode::Room);
    room.hosted->code_state->state().set_code(records::CodeStatus::ready("K7M2QX"));
    s.own_identity = UserId{};
    s.own_identity->fill(1);
    s.members.at(1).muted = true;
    s.members.at(1).link_direct = false;
    s.members.at(1).link_rtt_ms = 180;
    s.members.at(3).share = testing::SCREEN;
    s.members.at(3).link_direct = true;
    s.members.at(3).link_rtt_ms = 40;
    s.members.at(3).talking = false;

    // Collects across steps: `take_sent` drains without blocking and returns the total so far, not
    // what this call added. That is why the last step waits for 3: the watch, the friend request
    // and the kick.
    std::vector<wire::GuestMessage> received;
    auto take_sent = [&] {
        while (auto message = sent.try_recv()) received.push_back(std::move(*message));
        return received.size();
    };
    auto row = [&](std::uint16_t slot) { return s.row_rects.at(slot); };
    // ImGui keeps a window's record after it closes, so a non-null result alone does not mean the
    // card is showing; the step also checks Active.
    auto card_window = [] { return ImGui::FindWindowByName("##tarjeta-miembro"); };

    // The order is part of the script: the friend button needs the card opened one step earlier,
    // and the removal needs the menu the right click opened.
    std::vector<Step> steps = {
        {"the code chip copies the code",
         [] { return click_at(ImVec2(PANEL_X + 12 + 30, PANEL_Y + 16 + 40 + 12 + 2 + 13)); },
         [&] { return !s.toasts.items.empty() && s.toasts.items.back().text == "Code K7M-2QX copied"; }},
        {"the privacy chip makes the room private",
         [&] {
             // The chip follows the code chip and 6 of space.
             const gui::FontId font = widgets::font_for(gui::Family::Proportional, 13);
             // Must follow the code chip's real layout, its text plus 41. With text 60 wide the
             // chip is 101, and the click lands at x = 10 + 12 + 101 + 6 + 20 = 149.
             const float code_w = widgets::text_size(font, "K7M-2QX").x + 41;
             return click_at(ImVec2(PANEL_X + 12 + code_w + 6 + 20, PANEL_Y + 16 + 40 + 12 + 2 + 13));
         },
         [&] { return s.private_room; }},
        {"a sharing member's row watches their screen",
         [&] { return click_at(ImVec2(row(3).min_x + 120, (row(3).min_y + row(3).max_y) / 2)); },
         [&] { return s.watched_screens == std::vector<std::uint16_t>{3} && take_sent() >= 1; }},
        {"a click on a picture opens the card",
         [&] { return click_at(ImVec2(row(3).min_x + 25, (row(3).min_y + row(3).max_y) / 2)); },
         [&] { return s.member_card && s.member_card->slot == 3 && card_window() && card_window()->Active; }},
        {"the card's friend button asks Luis",
         [&] {
             // "Send friend request" is the card's second button, above "Report".
             ImGuiWindow* w = card_window();
             const float bottom = w->DC.CursorMaxPos.y;
             // Measured up from the content's end: 16 of space, 36 for "Report", 8 between the
             // buttons and 18 to the middle of this one, 78 in all. A button added below would
             // shift the target.
             return click_at(ImVec2(w->InnerRect.Min.x + 170, bottom - 16 - 36 - 8 - 18));
         },
         [&] { return !s.member_card && s.friend_requests_sent.contains(3); }},
        {"a right click opens Ana's menu",
         [&] { return click_at(ImVec2(row(1).min_x + 120, (row(1).min_y + row(1).max_y) / 2), 3); },
         [&] { return GImGui->OpenPopupStack.Size == 1; }},
        {"its last row removes her from the room",
         [&] {
             ImGuiWindow* menu = GImGui->OpenPopupStack[0].Window;
             return click_at(ImVec2(menu->InnerRect.Min.x + 60, menu->DC.CursorMaxPos.y - 17));
         },
         [&] { return GImGui->OpenPopupStack.Size == 0 && take_sent() >= 3; }},
    };
    // Passes a copy, because the names in `steps` are needed after the run to list what was not
    // done.
    Driver driver(*server, steps);
    driver.before_second_still = [&] {
        CommunitySidebar sidebar;
        sidebar.name = "Los del barrio";
        sidebar.color = 0xFF5C91FF;
        sidebar.glyph = 3;
        sidebar.verified = true;
        // The same number the "Charla" entry carries in the list below.
        sidebar.voice_channel = 7;
        sidebar.channels = {{"general", {}, 3, 1, 2}, {"avisos", {}, 120, 2, 2},
                            {"Charla", {}, 0, 7, 0},  {"Juegos", {"Bea", "Carlos", "Dani", "Eva", "Fer", "Gus", "Hugo"}, 0, 8, 1}};
        s.community_sidebar = std::move(sidebar);
        // Clears what the steps left behind, so the second still does not depend on them.
        s.watched_screens.clear();
        s.toasts.items.clear();
    };
    gui::WindowOptions window;
    // The minimum equals the size, so the window cannot be made smaller than the references
    // expect.
    window.width = window.min_width = 1000;
    window.height = window.min_height = 640;
    auto result = gui::run_gui_shell(
        window, [&](const gui::CreationContext& context) { return std::make_unique<PanelScene>(context, s); }, &driver);
    // Released before the first ASSERT after the run, which could return early and leave the time
    // pinned for later tests.
    widgets::pin_ui_time(std::nullopt);
    ASSERT_FALSE(result.is_error()) << result.error().text;
    // The message is built only when the expectation fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(driver.failures.empty()) << driver.failures.front();
    for (std::size_t i = driver.finished.size(); i < steps.size(); ++i) ADD_FAILURE() << "not done: " << steps[i].name;

    // What reached the host, in order: the watched list, the friend request, the kick.
    take_sent();
    // An exact count, so a stray extra command fails too; it also has to hold before the indexing
    // below.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(std::get<wire::guest::Watching>(received[0]).sharers, std::vector<std::uint16_t>{3});
    EXPECT_EQ(std::get<wire::guest::FriendRequest>(received[1]).to, 3);
    EXPECT_EQ(std::get<wire::guest::Kick>(received[2]).slot, 1);

    ASSERT_TRUE(driver.still);
    expect_matches_reference(*driver.still, "side_panel_room_reference");
    ASSERT_TRUE(driver.second_still);
    expect_matches_reference(*driver.second_still, "side_panel_community_reference");
}

}  // namespace
}  // namespace tolvenar::room
