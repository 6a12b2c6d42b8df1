// The side panel and the member card in a real window on a private X
// server: still pictures of the room and community layouts compared with
// their reviewed references, then rows, menus, chips and card buttons
// clicked with xdotool, checked by the state and the commands they sent.
#include "room_screen/member_card.h"
#include "room_screen/side_panel.h"

#include "gui/person_input.h"
#include "gui/x_input_driver.h"
#include "protocol/facts.h"
#include "records/code_publisher.h"
#include "room_screen/member_row.h"
#include "room_screen/room_test_support.h"
#include "testing/own_x_server.h"
#include "testing/reference_image.h"
#include "theme/theme_style.h"
#include "widgets/interaction.h"
#include "widgets/program_look.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <functional>

namespace tolvenar::room_screen {
namespace {

namespace fs = std::filesystem;
using testing::Role;
using testing::ScriptedRoom;
using gui::testing::XStep;

// The reference pictures sit beside the test's source, so they are found whatever directory the
// test is run from.
const fs::path REFERENCES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/room_screen";
constexpr std::uint64_t FRAME_GUARD = 2000;
// Used both to place the panel in PanelScene and to work out where the test clicks. Moving the
// panel therefore moves the clicks with it, but a new size or place no longer matches the
// reference pictures.
constexpr float PANEL_X = 10, PANEL_Y = 10, PANEL_W = 258, PANEL_H = 620;

// The panel at the left of the window and the card over everything.
class PanelScene final : public gui::ShellApp {
public:
    PanelScene(const gui::CreationContext& creation, RoomScreenState& state) : m_state(state) {
        widgets::testing::apply_program_look();
        gui::set_gui_context(creation.context);
    }
    void frame_logic(gui::GuiFrame&) override {}
    void on_exit() override {}
    void frame_ui(gui::GuiFrame& frame) override {
        // The panel's window is opened with NoBackground, so the program's background colour is
        // painted here, behind all windows.
        ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImGui::GetIO().DisplaySize,
                                                      widgets::draw_color(theme::theme_color(theme::Background)));
        ImGui::SetNextWindowPos(ImVec2(PANEL_X, PANEL_Y));
        ImGui::SetNextWindowSize(ImVec2(PANEL_W, PANEL_H));
        // Without padding the panel's content starts exactly at PANEL_X, PANEL_Y, which the click
        // positions count from. ImGui reads the padding in Begin, so it is popped right after and
        // does not reach the popups and the card.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        // NoBringToFrontOnFocus keeps a click on the panel from lifting it above the card, which
        // is a window of its own.
        ImGui::Begin("##gente", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                                             ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus);
        ImGui::PopStyleVar();
        side_panel_frame_ui(m_state, frame.context);
        ImGui::End();
        // Drawn after the panel in the same frame, so it works from the state the panel's clicks
        // have just left.
        room_member_card_ui(m_state, frame.context);
        // The driver acts between frames: keep them coming.
        frame.context.request_repaint_after(std::chrono::milliseconds(16));
        ++frames;
    }
    std::uint64_t frames = 0;

private:
    // Held by reference: the test owns the state, must keep it alive until the shell has ended,
    // and reads it between frames to see what each click did.
    RoomScreenState& m_state;
};

void expect_matches_reference(const gui::Picture& picture, const std::string& name) {
    tolvenar::testing::expect_matches_reference(picture, REFERENCES / (name + ".png"), "TOLVENAR_WRITE_PANEL_REFERENCES");
}

// Row middles and text widths can be fractions, so the point is rounded to whole pixels. Buttons
// have X's numbers: 1 is left, 3 is right.
std::vector<std::string> click_at(ImVec2 p, int button = 1) {
    return gui::testing::held_click(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)), button);
}

// Runs one long script on one window. The steps depend on each other, because each one starts from
// the state the earlier ones left: the card must be open before its button is clicked, and the
// menu before its row. The first still is taken before any click, while the room is as set up
// here.
TEST(SidePanelScreen, LooksAsReviewedAndItsRowsMenusChipsAndCardAct) {
    TOLVENAR_OWN_X_SERVER(server);
    // Holds the interface's clock so that anything drawn from it comes out the same in each run.
    // It is released right after the shell returns, before an assertion can leave the test early.
    widgets::pin_ui_time(0.0);

    // This device hosts; Ana (1) is muted on a slow relay, Luis (3) shares.
    ScriptedRoom room(Role::Host);
    RoomScreenState& s = *room.state;
    // The test keeps the receiving end, so it can read the messages the panel and the card send to
    // the host.
    auto [commands, sent] = task::make_channel<wire::GuestMessage>(protocol::COMMAND_CHANNEL_CAPACITY);
    s.call->commands = std::move(commands);
    room.hosted->code_state = std::make_shared<records::CodePublisher>(std::nullopt, codes::CodeMode::Room);
    // Published at once as ready, so the chip has a code from the first frame. It is shown in
    // halves, K7M-2QX, and the toast must use that form.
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
    // Ana wears a badge and shows her level; Luis a frame, a plate and a
    // styled name in his own colours.
    s.member_badges.emplace(1, testing::verified_badge_proof(testing::rocket_badge("Pionera", "Beta")));
    s.member_levels[1] = 12;
    wire::Decor& luis = s.members.at(3).decor;
    luis.frame = 1;
    luis.plate = 2;
    luis.name_style = 2;
    luis.colors = wire::Array<6>{0xFF, 0x5C, 0x91, 0x5C, 0xC8, 0xFF};

    std::vector<wire::GuestMessage> received;
    // Moves whatever has arrived into `received` and returns the total so far, not the number just
    // read. A step can therefore poll it repeatedly, and its threshold counts from the start of
    // the test: 1 after watching, 3 after the kick.
    auto take_sent = [&] {
        while (auto message = sent.try_recv()) received.push_back(std::move(*message));
        return received.size();
    };
    // Reads the rectangle the panel stored when it drew the row; `at` throws if that row has not
    // been drawn yet.
    auto row = [&](std::uint16_t slot) { return s.row_rects.at(slot); };
    // ImGui keeps a window findable by name after it closes and gives null before its first use,
    // so callers check both the pointer and Active.
    auto card_window = [] { return ImGui::FindWindowByName("##tarjeta-miembro"); };

    gui::testing::XInputDriver driver(*server, FRAME_GUARD);
    // The card's buttons are placed from its drawn layout, final only a few
    // frames after it opens.
    driver.set_settle_frames(3);
    std::optional<gui::Picture> room_still, community_still;
    // The input is a function, called when its step runs and not when the list is built, because
    // the rows, the card and the menu it aims at do not exist yet at that point. `done` tells when
    // the click has had its effect.
    auto click_step = [](std::string name, std::function<std::vector<std::string>()> input, std::function<bool()> done) {
        return XStep(
            [input = std::move(input)] {
                std::vector<std::string> argv = {"xdotool"};
                for (std::string& a : input()) argv.push_back(std::move(a));
                return argv;
            },
            std::move(done), std::move(name));
    };
    // Below the 640-high window, so that no row, chip or button is drawn as hovered in the stills.
    const int park_x = 990, park_y = 690;
    driver.set_steps({
        move_pointer(driver, park_x, park_y),
        take_still(driver, room_still),
        click_step("the code chip copies the code",
                   [] { return click_at(ImVec2(PANEL_X + 12 + 30, PANEL_Y + 16 + 40 + 12 + 2 + 13)); },
                   [&] { return !s.toasts.items.empty() && s.toasts.items.back().text == "Code K7M-2QX copied"; }),
        click_step("the privacy chip makes the room private",
                   [&] {
                       // The chip follows the code chip and 6 of space.
                       const gui::FontId font = widgets::font_for(gui::Family::Proportional, 13);
                       // The chip is 41 wider than its text. This has to follow the panel's own
                       // layout, as does the click height below: 10 + 16 + 40 + 12 + 2 + 13 = 93,
                       // the middle of the chips' row.
                       const float code_w = widgets::text_size(font, "K7M-2QX").x + 41;
                       return click_at(ImVec2(PANEL_X + 12 + code_w + 6 + 20, PANEL_Y + 16 + 40 + 12 + 2 + 13));
                   },
                   [&] { return s.private_room; }),
        click_step("a sharing member's row watches their screen",
                   [&] { return click_at(ImVec2(row(3).min_x + 120, (row(3).min_y + row(3).max_y) / 2)); },
                   [&] { return s.watched_screens == std::vector<std::uint16_t>{3} && take_sent() >= 1; }),
        click_step("a click on a picture opens the card",
                   [&] { return click_at(ImVec2(row(3).min_x + 25, (row(3).min_y + row(3).max_y) / 2)); },
                   [&] { return s.member_card && s.member_card->slot == 3 && card_window() && card_window()->Active; }),
        click_step("the card's friend button asks Luis",
                   [&] {
                       // "Send friend request" is the card's second button, above "Report".
                       ImGuiWindow* w = card_window();
                       // Counted up from the end of the card's content: 16 of margin, the 36-high
                       // "Report" button, 8 of gap and 18 to the middle of the button above, 78 in
                       // all.
                       const float bottom = w->DC.CursorMaxPos.y;
                       return click_at(ImVec2(w->InnerRect.Min.x + 170, bottom - 16 - 36 - 8 - 18));
                   },
                   [&] { return !s.member_card && s.friend_requests_sent.contains(3); }),
        click_step("a right click opens Ana's menu",
                   [&] { return click_at(ImVec2(row(1).min_x + 120, (row(1).min_y + row(1).max_y) / 2), 3); },
                   [&] { return GImGui->OpenPopupStack.Size == 1; }),
        click_step("its last row removes her from the room",
                   [&] {
                       // The step before waited for exactly one open popup, so index 0 exists. The
                       // last row is hit 17 above the end of the menu's content, whatever rows
                       // come before it.
                       ImGuiWindow* menu = GImGui->OpenPopupStack[0].Window;
                       return click_at(ImVec2(menu->InnerRect.Min.x + 60, menu->DC.CursorMaxPos.y - 17));
                   },
                   [&] { return GImGui->OpenPopupStack.Size == 0 && take_sent() >= 3; }),
        XStep(std::vector<std::string>{},
              [&] {
                  // This step sends no input: its check makes the change itself and returns true
                  // at once, so the state is swapped between two frames.
                  CommunitySidebar sidebar;
                  sidebar.name = "Los del barrio";
                  sidebar.color = 0xFF5C91FF;
                  sidebar.glyph = 3;
                  sidebar.verified = true;
                  sidebar.voice_channel = 7;
                  // The fourth value of "Charla" matches voice_channel above, which makes it the
                  // current channel. The 120 of "avisos" is past 99, where the unread pill changes
                  // to "99+".
                  sidebar.channels = {{"general", {}, 3, 1, 2},
                                      {"avisos", {}, 120, 2, 2},
                                      {"Charla", {}, 0, 7, 0},
                                      {"Juegos", {"Bea", "Carlos", "Dani", "Eva", "Fer", "Gus", "Hugo"}, 0, 8, 1}};
                  s.community_sidebar = std::move(sidebar);
                  // What the earlier clicks left, the watched screen and the toasts, must not show
                  // in the community still.
                  s.watched_screens.clear();
                  s.toasts.items.clear();
                  return true;
              },
              "the room becomes a community's"),
        move_pointer(driver, park_x, park_y),
        take_still(driver, community_still),
    });
    gui::WindowOptions window;
    // The minimum equals the starting size, so the window cannot be made smaller than the size the
    // references and click positions are meant for.
    window.width = window.min_width = 1000;
    window.height = window.min_height = 640;
    auto result = gui::run_gui_shell(
        window, [&](const gui::CreationContext& context) { return std::make_unique<PanelScene>(context, s); }, &driver);
    widgets::pin_ui_time(std::nullopt);
    ASSERT_FALSE(result.is_error()) << result.error().text;
    // The streamed text is evaluated only when the check fails, so `front` is not called on an
    // empty list.
    EXPECT_TRUE(driver.failures.empty()) << driver.failures.front();
    driver.report_unfinished();

    // What reached the host, in order: the watched list, the friend request, the kick.
    take_sent();
    // Asserted, not just expected, because the lines below index the list. std::get throws if a
    // message is of another kind.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(std::get<wire::guest::Watching>(received[0]).sharers, std::vector<std::uint16_t>{3});
    EXPECT_EQ(std::get<wire::guest::FriendRequest>(received[1]).to, 3);
    EXPECT_EQ(std::get<wire::guest::Kick>(received[2]).slot, 1);

    // A still stays unset when its step did not run, so it is checked before it is read.
    ASSERT_TRUE(room_still);
    expect_matches_reference(*room_still, "side_panel_room_reference");
    ASSERT_TRUE(community_still);
    expect_matches_reference(*community_still, "side_panel_community_reference");
}

}  // namespace
}  // namespace tolvenar::room_screen
