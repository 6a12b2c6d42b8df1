// The Communities screen through the application object: the central area
// shows its body or, from 640 px, the community view; the invite card's
// Join and Not now against the settings file; the official card's "Don't
// show again" across a restart; a call's "show this channel" and "go home"
// opening the call's community behind the call; Copy invite on a real
// clipboard.
#include "shell/headless_test_support.h"

#include "communities/channel_room/driver_test_support.h"
#include "communities/store/stored_keys.h"
#include "community/test_support.h"
#include "community_screen/communities_screen.h"
#include "home/navigation_rail.h"
#include "invite/community_invite.h"
#include "netlab/x_server.h"
#include "room_screen/callbar/call_card.h"
#include "room_screen/room_test_support.h"
#include "settings_store/json_value.h"
#include "settings_store/settings_codec.h"
#include "settings_store/settings_file.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <thread>

namespace tolvenar::shell {
namespace app_community_screen_tests {

using community::testing::CHAT;
using community::testing::Community;
using community_screen::DrawnRect;
using community_screen::last_drawn_communities;
using room_screen::testing::ScriptedRoom;

ImVec2 centre(const DrawnRect& r) { return ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2); }

// Runs the real application without a visible window. Tests act by clicking rectangles recorded at
// the last draw, so a frame has to be drawn after a change before its rectangles can be used.
class CommunityScreen : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        app->settings().name = "Ana";
        // The "@" prompt over the body would push the cards below the fold.
        app->settings().handle_hint_dismissed = true;
        frame();
    }
    // Parks the pointer outside the window after the click, so that later frames do not draw a
    // control as hovered.
    void click(ImVec2 at) {
        Headless::click(at);
        ImGui::GetIO().MousePos = ImVec2(-100, -100);
    }
    // Draws a frame first because the rail's rectangles must match the current window size. The
    // third rail item is the one that leads to Communities. A failed ASSERT here returns from this
    // helper only, not from the test that called it.
    void open_communities() {
        frame();
        const auto& items = home::last_drawn_rail().items;
        ASSERT_GE(items.size(), 3u);
        click(ImVec2((items[2].min_x + items[2].max_x) / 2, (items[2].min_y + items[2].max_y) / 2));
        ASSERT_EQ(app->screen(), MainScreen::Communities);
    }
    // Puts the community in the settings held in memory and writes no file. The charter is sealed
    // with a time one second before the real clock, so it is not dated ahead of the application.
    void save_community() {
        app->settings().communities.push_back(communities::driver_testing::saved_community(
            c, c.seal(community::testing::sample_charter(), community::unix_time_ms(task::RealClock{}) - 1000)));
    }
    // Reads the settings back from the file, not from the application, so a test sees what was
    // really written. Text that does not parse, or a value that cannot be read as settings, gives
    // nullopt.
    std::optional<settings_store::Stored> on_disk() {
        std::ifstream in(data_folder() / settings_store::SETTINGS_FILE, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto parsed =
            settings_store::parse_json(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        if (!parsed) return std::nullopt;
        auto stored = settings_store::read_stored_value(*parsed, data_folder());
        if (!stored) return std::nullopt;
        return stored.release_value();
    }
    Community c;
};

TEST_F(CommunityScreen, TheCentralAreaShowsTheBodyOrTheViewByItsWidth) {
    save_community();
    open_communities();
    // Two window widths that put the central area on either side of the 640 limit.
    const struct Row {
        float window;
        bool view;
    } rows[] = {{1600, true}, {900, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.window);
        ImGui::GetIO().DisplaySize = ImVec2(row.window, 760);
        frame();
        frame();
        const Panel* central = app->last_layout().find(PanelRole::CentralArea);
        ASSERT_TRUE(central);
        // Checks the row's own premise first: if the layout gave the central area another width,
        // this line fails and explains the failures below it.
        EXPECT_EQ(central->inner().width() >= 640, row.view);
        EXPECT_EQ(last_drawn_communities().view.drawn, row.view);
        // The body's record must be absent exactly when the view is drawn, so the two are never
        // both on screen.
        EXPECT_EQ(last_drawn_communities().screen.has_value(), !row.view);
        // Either way the community is the one shown to the channel rooms.
        ASSERT_TRUE(app->communities().shown_community);
        EXPECT_EQ(app->communities().shown_community->first, c.id());
        EXPECT_EQ(app->communities().selected, c.id());
    }
}

// A community the screen or the view draws stays wanted while it shows and
// for 180 s after: only then is its channel room record let go.
TEST_F(CommunityScreen, ACommunityNoLongerShownIsLetGoAfterItsLinger) {
    // The application takes its wall time from this clock, so the 180 s pass by advancing it and
    // the test need not wait for them.
    const auto clock = std::make_shared<task::ManualClock>(task::WallTime(std::chrono::seconds(1'800'000'000)));
    make_app_on(clock);
    app->settings().name = "Ana";
    app->settings().handle_hint_dismissed = true;
    // The charter is dated from the manual clock here. save_community would use the real one,
    // whose time has nothing to do with the time this application sees.
    app->settings().communities.push_back(communities::driver_testing::saved_community(
        c, c.seal(community::testing::sample_charter(), community::unix_time_ms(*clock) - 1000)));
    // This deadline uses the steady clock because the manual clock stands still unless the test
    // advances it. The sleep gives work on other threads time to finish before the next frame.
    const auto started_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::holds_alternative<RoomSlotNone>(app->room()) && std::chrono::steady_clock::now() < started_by) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(std::holds_alternative<RoomSlotNone>(app->room()));
    const auto held = [&] { return app->communities().rooms.contains(c.id()); };
    // The narrow body runs first, then the wide view. The first round ends with the record let go,
    // so the second also shows that drawing the community again makes a new one.
    for (const bool view : {false, true}) {
        SCOPED_TRACE(view ? "the view" : "the screen");
        ImGui::GetIO().DisplaySize = ImVec2(view ? 1600 : 900, 760);
        open_communities();
        frame();
        EXPECT_EQ(last_drawn_communities().view.drawn, view);
        ASSERT_TRUE(held());
        // Home: the community is no longer drawn.
        const auto& items = home::last_drawn_rail().items;
        click(ImVec2((items[0].min_x + items[0].max_x) / 2, (items[0].min_y + items[0].max_y) / 2));
        ASSERT_EQ(app->screen(), MainScreen::Home);
        // Frames alone must not end the linger: the clock has not moved since the community was
        // last drawn.
        for (int i = 0; i < 4; ++i) frame();
        EXPECT_TRUE(held());
        // 179 s is still inside the linger. One more second makes 180, and the record goes in the
        // very next frame, so the limit itself counts as over.
        clock->advance(std::chrono::seconds(179));
        frame();
        EXPECT_TRUE(held()) << "within the linger";
        clock->advance(std::chrono::seconds(1));
        frame();
        EXPECT_FALSE(held()) << "let go after 180 s";
    }
}

TEST_F(CommunityScreen, TheInviteCardJoinsIntoTheSettingsFileAndNotNowStoresNothing) {
    ImGui::GetIO().DisplaySize = ImVec2(1180, 760);
    open_communities();
    // Stands in for an invite that has arrived: the pending record carries the community's keys,
    // and nothing about it is in the settings yet.
    app->communities().pending_invite = communities::PendingCommunityInvite{std::nullopt, c.keys(), false};
    frame();
    frame();
    ASSERT_TRUE(last_drawn_communities().screen) << "an invite waiting keeps the screen's body";
    click(centre(last_drawn_communities().screen->not_now));
    EXPECT_FALSE(app->communities().pending_invite);
    EXPECT_TRUE(app->settings().communities.empty());
    // Holds both when no settings file was written and when one exists without communities.
    EXPECT_FALSE(on_disk() && !on_disk()->communities.empty());

    // Not now cleared the pending invite, so the same one is put back before Join is tried.
    app->communities().pending_invite = communities::PendingCommunityInvite{std::nullopt, c.keys(), false};
    frame();
    frame();
    click(centre(last_drawn_communities().screen->join_card));
    EXPECT_FALSE(app->communities().pending_invite);
    EXPECT_EQ(app->communities().selected, c.id());
    const auto stored = on_disk();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->communities.size(), 1u);
    // The id is worked out from the keys on disk, which proves that the keys themselves survived
    // the write.
    EXPECT_EQ(communities::community_invite_id(stored->communities[0].keys.view()), c.id());
    // Joining stores little beyond the keys: the user is not the owner, and charter and decrees
    // are still empty because nothing has been received from the community.
    EXPECT_FALSE(stored->communities[0].owner);
    EXPECT_FALSE(stored->communities[0].charter);
    EXPECT_TRUE(stored->communities[0].decrees.empty());
    EXPECT_EQ(stored->communities[0].last_channel, 0);
}

TEST_F(CommunityScreen, DontShowAgainOutlastsARestart) {
    open_communities();
    frame();
    ASSERT_TRUE(last_drawn_communities().screen);
    ASSERT_TRUE(last_drawn_communities().screen->official_narrow) << "the official card is offered";
    click(centre(last_drawn_communities().screen->dismiss));
    frame();
    // The frame before this line redraws the body; without it the record would still describe the
    // card as it was when clicked.
    EXPECT_FALSE(last_drawn_communities().screen->official_narrow);
    ASSERT_TRUE(on_disk());
    EXPECT_TRUE(on_disk()->official_dismissed);

    // Replaces the application object, so what follows can only know of the dismissal through the
    // settings file.
    make_app();
    frame();
    open_communities();
    frame();
    ASSERT_TRUE(last_drawn_communities().screen);
    EXPECT_FALSE(last_drawn_communities().screen->official_narrow);
    // With the official card gone and no community saved, the body falls back to its empty state.
    EXPECT_TRUE(last_drawn_communities().screen->empty_state);
}

// Adds a call in a community channel, built from a scripted room and placed straight into the room
// slot, so no connection is made.
class CommunityCall : public CommunityScreen {
protected:
    // Hands the room's state to the application and returns a plain pointer to it. The pointer is
    // taken before the move and stays good only while the room slot holds that state; the
    // ScriptedRoom no longer owns it.
    RoomScreenState* enter(ScriptedRoom& room) {
        // Replaces the call's closing with a counter, so a test can tell whether the call was
        // ended. The lambda holds its own share of the counter, which therefore lives as long as
        // the closure does.
        room.state->call->close = [goodbyes = goodbyes](bool) -> asio::awaitable<void> {
            ++*goodbyes;
            co_return;
        };
        room_screen::CommunityChannel channel;
        channel.community_id = c.id();
        channel.channel_id = community::testing::GENERAL;
        channel.community_name = "Amigos";
        channel.channel_name = "General";
        room.state->community_channel = channel;
        RoomScreenState* state = room.state.get();
        app->room_slot_for_testing() = RoomSlotInRoom{std::move(room.state)};
        frame();
        return state;
    }
    // Number of times the call was closed; it must stay 0 while the user only moves between
    // screens.
    std::shared_ptr<std::atomic<int>> goodbyes = std::make_shared<std::atomic<int>>(0);
};

TEST_F(CommunityCall, ShowingAChannelOpensItsCommunityBehindTheCall) {
    ImGui::GetIO().DisplaySize = ImVec2(1600, 900);
    save_community();
    ScriptedRoom room;
    RoomScreenState* state = enter(room);
    // A page of another channel, LIVE, is left open beforehand, so that its reset can be seen once
    // CHAT is asked for.
    app->communities().open_channel_page = communities::ChannelRef{c.id(), community::testing::LIVE};
    // The request is only a field on the room's state; the next frame picks it up and changes
    // screen.
    state->text_channel_request = CHAT;
    frame();
    EXPECT_TRUE(app->room_behind_home());
    EXPECT_EQ(app->screen(), MainScreen::Communities);
    EXPECT_EQ(app->communities().selected, c.id());
    EXPECT_FALSE(app->communities().open_channel_page) << "the page state is reset";
    EXPECT_EQ(app->communities().selected_channels.at(c.id()), CHAT);
    frame();
    frame();
    EXPECT_EQ(last_drawn_communities().view.page_channel, CHAT);
    EXPECT_FALSE(room_screen::last_drawn_call_card().title.empty()) << "the call card over the home screens";
    ASSERT_TRUE(std::holds_alternative<RoomSlotInRoom>(app->room()));
    // The same state object is still in the slot: the call was put behind the home screens, not
    // left and entered again.
    EXPECT_EQ(std::get<RoomSlotInRoom>(app->room()).state.get(), state);
    EXPECT_EQ(*goodbyes, 0);
    // Takes the call out of the slot before the fixture is torn down.
    app->leave_room(*context, room_screen::LeaveQuiet{});
    frame();
}

TEST_F(CommunityCall, GoingHomeFromAChannelOpensItsCommunityAndKeepsThePage) {
    save_community();
    ScriptedRoom room;
    enter(room);
    // The open page is set here so that the check below can tell the two ways apart: going home
    // keeps the page, while showing a channel resets it.
    app->communities().open_channel_page = communities::ChannelRef{c.id(), CHAT};
    frame();
    const Panel* stage = app->last_layout().find(PanelRole::Stage);
    ASSERT_TRUE(stage);
    const Rect inner = stage->inner();
    // Aims at the control in the stage's top right corner by its distance from the edges: 17 in
    // from the right and 20 down.
    click(ImVec2(inner.x1 - 17, inner.y0 + 20));
    ASSERT_TRUE(app->room_behind_home());
    EXPECT_EQ(app->screen(), MainScreen::Communities);
    EXPECT_EQ(app->communities().selected, c.id());
    EXPECT_TRUE(app->communities().open_channel_page);
    EXPECT_EQ(*goodbyes, 0);
    app->leave_room(*context, room_screen::LeaveQuiet{});
    frame();
}

// The system clipboard as another program reads it; the window answers
// while the reader waits.
std::string clipboard_as_read() {
    std::string text;
    std::atomic<bool> done = false;
    // On X11 the program that owns the clipboard answers each read itself. xclip therefore waits
    // on this process, and the reading has to happen on another thread while this one handles
    // window events.
    std::thread reader([&] {
        FILE* pipe = ::popen("timeout 10 xclip -o -selection clipboard 2>/dev/null", "r");
        if (pipe) {
            std::array<char, 256> chunk{};
            std::size_t n = 0;
            while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) text.append(chunk.data(), n);
            ::pclose(pipe);
        }
        // Set even when the pipe could not be opened; otherwise the loop below would never end.
        // The timeout in the command bounds the wait in the same way.
        done = true;
    });
    while (!done.load()) {
        glfwPollEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The text is read only after the join, so the string needs no lock.
    reader.join();
    return text;
}

TEST_F(CommunityScreen, CopyInvitePutsTheWebLinkOnTheClipboardAndSaysSo) {
    auto display = netlab::XServer::start();
    ASSERT_TRUE(display) << display.error().text;
    const char* before = std::getenv("DISPLAY");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::optional<std::string> kept_display = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("DISPLAY", display->display().c_str(), 1);
    // Puts DISPLAY back as it was on every way out, failed ASSERTs included, and removes it if it
    // was not set before.
    struct RestoreDisplay {
        const std::optional<std::string>& kept;
        ~RestoreDisplay() {
            if (kept) ::setenv("DISPLAY", kept->c_str(), 1);
            else ::unsetenv("DISPLAY");
        }
    } restore{kept_display};
    ASSERT_TRUE(glfwInit());
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "portapapeles", nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    glfwMakeContextCurrent(window);
    // With RTLD_NOLOAD nothing is loaded here: if the driver is already in the process,
    // RTLD_NODELETE keeps it there after the window and GLFW are closed. If it is not loaded the
    // call returns null, which is ignored.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    ImGuiIO& io = ImGui::GetIO();
    // ImGui passes this pointer back to both clipboard functions, which is how lambdas without
    // captures reach the window.
    io.ClipboardUserData = window;
    io.SetClipboardTextFn = [](void* user, const char* text) { glfwSetClipboardString(static_cast<GLFWwindow*>(user), text); };
    io.GetClipboardTextFn = [](void* user) { return glfwGetClipboardString(static_cast<GLFWwindow*>(user)); };
    // Gone before its X server, whatever fails on the way.
    struct CloseWindow {
        GLFWwindow* window;
        // The clipboard functions are cleared first, since they would otherwise keep using a
        // window that is about to be destroyed.
        ~CloseWindow() {
            ImGui::GetIO().SetClipboardTextFn = nullptr;
            ImGui::GetIO().GetClipboardTextFn = nullptr;
            glfwMakeContextCurrent(nullptr);
            glfwDestroyWindow(window);
            glfwTerminate();
        }
    } closing{window};

    ImGui::GetIO().DisplaySize = ImVec2(1600, 900);
    save_community();
    open_communities();
    frame();
    ASSERT_TRUE(last_drawn_communities().view.drawn);
    // Opens the menu; its rows are recorded only when the next frame draws them.
    click(centre(last_drawn_communities().view.more));
    frame();
    const auto& rows = last_drawn_communities().menu_rows;
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().first, "comunidad-invitar");
    click(centre(rows.front().second));
    // The clipboard must hold the web form of the invite link, not the application's own form.
    EXPECT_EQ(clipboard_as_read(), util::web_link_for_app_link(invite::community_invite_text(c.keys())));
    frame();
    EXPECT_TRUE(std::ranges::any_of(app->notices().entries, [](const widgets::Notice& notice) {
        return notice.text == "Invite copied: whoever has it joins the community";
    }));
}

}  // namespace app_community_screen_tests
}  // namespace tolvenar::shell
