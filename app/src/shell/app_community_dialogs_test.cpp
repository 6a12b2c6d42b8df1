// The community dialogs through the application object: the rail's menu
// opens Create and Join, a created community is saved in the same frame,
// the community menu opens the other dialogs, and a copied
// owner key leaves the clipboard a minute later.
#include "shell/headless_test_support.h"

#include "communities/editor/community_editing.h"
#include "communities/store/archive.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "community/test_support.h"
#include "community_editor/dialog_rows.h"
#include "community_screen/communities_screen.h"
#include "desktop/tray.h"
#include "home/navigation_rail.h"
#include "invite/community_invite.h"
#include "netlab/x_server.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "testing/fake_programs.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <thread>

namespace tolvenar::shell {
namespace app_community_dialogs_tests {

namespace slot = communities::community_dialog;
// An index into ImGui's KeysDown array. SetUp maps ImGuiKey_Escape to it and escape() raises the
// same slot, so the two must use one value.
constexpr int ESCAPE_KEY = 256;

// Drives the App frame by frame. The helpers look up what the last frames drew (buttons, rail
// items, menu rows) and click the middle of those rectangles, so something must have been drawn
// before a helper can find it. The checks then read the dialog slot, the live settings or the
// saved settings directly.
class AppCommunityDialogs : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        // One manual clock fills both clock places of the runtime options. The times charters are
        // sealed with and the deadline for clearing the clipboard therefore move together, and
        // they move when a test calls advance().
        clock = std::make_shared<task::ManualClock>();
        make_app(task::RuntimeOptions{0, 2, clock, clock, {}});
        ImGui::GetIO().KeyMap[ImGuiKey_Escape] = ESCAPE_KEY;
        app->settings().name = "Ana";
        frame();
        // The record of drawn buttons is kept outside the App, so a button left there by an
        // earlier test in this process could otherwise be taken for one of this App's.
        room_screen::dialogs::forget_drawn_buttons();
    }
    // Presses a button where it was drawn last, once its layer has settled.
    void press(std::string_view mark) {
        for (int i = 0; i < 3; ++i) frame();
        const auto button = room_screen::dialogs::drawn_button(mark);
        // A failed ASSERT leaves this helper but not the test that called it, so the mark is
        // printed to tell which press went wrong.
        ASSERT_TRUE(button) << mark;
        ASSERT_TRUE(button->enabled) << mark;
        click(button->centre());
    }
    // An entry of the community menu, behind the More button of what the screen shows.
    void choose(std::string_view mark) {
        for (int i = 0; i < 3; ++i) frame();
        const auto& drawn = community_screen::last_drawn_communities();
        ASSERT_TRUE(drawn.view.drawn || drawn.screen);
        // The More button is in one of two places, depending on whether the community's view or
        // another screen was drawn. The rectangle is copied because the click draws new frames,
        // which replace the record.
        const community_screen::DrawnRect more = drawn.view.drawn ? drawn.view.more : drawn.screen->more;
        click(ImVec2((more.min_x + more.max_x) / 2, (more.min_y + more.max_y) / 2));
        frame();
        // Read again after the click: the rows belong to the menu that has just opened, and the
        // extra frame above gives them time to be drawn.
        const auto& rows = community_screen::last_drawn_communities().menu_rows;
        const auto row = std::ranges::find(rows, mark, [](const auto& entry) { return entry.first; });
        ASSERT_NE(row, rows.end()) << mark;
        click(ImVec2((row->second.min_x + row->second.max_x) / 2, (row->second.min_y + row->second.max_y) / 2));
    }
    void escape() {
        // Down for one frame and up for the next. Without the frame after the release, a second
        // escape() would look like a key still held and not like a new press.
        ImGui::GetIO().KeysDown[ESCAPE_KEY] = true;
        frame();
        ImGui::GetIO().KeysDown[ESCAPE_KEY] = false;
        frame();
    }
    // The rail's "+" menu, then its first (Create) or second (Join) row.
    void rail_menu(int row) {
        const auto plus = home::last_drawn_rail().communities_plus;
        ASSERT_TRUE(plus);
        click(ImVec2((plus->min_x + plus->max_x) / 2, (plus->min_y + plus->max_y) / 2));
        // Rows of 34 px, 2 apart, under the menu's 6 px margin.
        const float top = plus->max_y + 4 + 6;
        // The menu's layout is worked out by hand here. Row 0 is clicked at 10 + 17 = 27 px below
        // the plus button and row 1 at 10 + 36 + 17 = 63 px, so a change to the menu's margin, row
        // height or gap must be carried over to these numbers.
        click(ImVec2(plus->min_x + 60, top + static_cast<float>(row) * 36 + 17));
    }
    void open_communities() {
        frame();
        const auto& items = home::last_drawn_rail().items;
        ASSERT_GE(items.size(), 3u);
        // The communities entry is found by its position, third on the rail. Reordering the rail's
        // items breaks this helper, and the screen check below shows it.
        click(ImVec2((items[2].min_x + items[2].max_x) / 2, (items[2].min_y + items[2].max_y) / 2));
        ASSERT_EQ(app->screen(), MainScreen::Communities);
    }
    // Returned by reference, so a test can fill in a draft as if the user had typed it. Closing
    // the dialog puts std::monostate in the slot, and references taken into the old dialog end
    // there.
    communities::CommunityDialog& dialog() { return app->communities().dialog; }
    // A community of `c` saved with its owner key.
    void save_owned(const community::testing::Community& c) {
        settings_store::SavedCommunity saved;
        const community::CommunityId id = c.id();
        // The saved key text is the hex of the community id followed by the secret, in that order.
        // The owner's seed is kept in a field of its own.
        std::vector<std::uint8_t> keys(id.begin(), id.end());
        keys.insert(keys.end(), c.secret.bytes().begin(), c.secret.bytes().end());
        saved.keys = settings_store::SecretText(communities::to_hex_lower(keys));
        saved.owner = settings_store::SecretText(communities::to_hex_lower(c.owner.seed()));
        // Sealed one second before the test clock's present, so the charter already lies in the
        // past although the clock stands still.
        saved.charter = communities::to_hex_lower(community::encode_signed_charter(
            c.seal(community::testing::sample_charter(), community::unix_time_ms(*clock) - 1000)));
        app->settings().communities.push_back(std::move(saved));
    }

    std::shared_ptr<task::ManualClock> clock;
};

// After a press the saved settings are read without drawing a further frame. This holds because
// App::community_dialogs calls save_settings in the same frame in which the dialogs report a
// change.
TEST_F(AppCommunityDialogs, TheRailOpensCreateAndJoinAndACreatedCommunityIsSavedAtOnce) {
    rail_menu(0);
    ASSERT_TRUE(std::holds_alternative<slot::Create>(dialog()));
    frame();
    // Escape closes the editor, as Cancel does.
    escape();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(dialog()));

    rail_menu(0);
    ASSERT_TRUE(std::holds_alternative<slot::Create>(dialog()));
    for (int i = 0; i < 3; ++i) frame();
    const auto create = room_screen::dialogs::drawn_button("editor-guardar");
    ASSERT_TRUE(create);
    EXPECT_FALSE(create->enabled);  // no name yet
    // The spaces are deliberate: the charter checked below must carry the name without them.
    std::get<slot::Create>(dialog()).draft.name = "  Viernes  ";
    press("editor-guardar");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(dialog()));
    ASSERT_EQ(app->saved_settings().communities.size(), 1u);
    const settings_store::SavedCommunity& saved = app->saved_settings().communities[0];
    EXPECT_TRUE(communities::saved_community_owner_key(saved));
    const auto charter = communities::community_state_cached(saved, *clock);
    ASSERT_TRUE(charter);
    EXPECT_EQ(charter->charter.name, "Viernes");
    EXPECT_EQ(saved.last_channel, 2);

    rail_menu(1);
    ASSERT_TRUE(std::holds_alternative<slot::Join>(dialog()));
    for (int i = 0; i < 3; ++i) frame();
    const auto& drawn = community_editor::last_community_dialog_window();
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->name, "unirse-comunidad");
    // A click on the dimmed area outside closes it.
    click(ImVec2(drawn->min_x - 20, drawn->min_y + 10));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(dialog()));

    // An invite pasted into Join: Continue takes the user to its preview.
    ASSERT_EQ(app->screen(), MainScreen::Home);
    // This community is not saved in the settings, so its invite has to end as a pending preview
    // and not as the selection of a known community.
    const community::testing::Community other;
    rail_menu(1);
    ASSERT_TRUE(std::holds_alternative<slot::Join>(dialog()));
    std::get<slot::Join>(dialog()).text.text = invite::community_invite_text(other.keys());
    press("unirse-continuar");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(dialog()));
    // Continue runs the callback given in App::community_dialogs, which first takes in the invite
    // and then shows the waiting one. That second step is what leaves the Home screen checked
    // above.
    EXPECT_EQ(app->screen(), MainScreen::Communities);
    ASSERT_TRUE(app->communities().pending_invite);
}

// The steps build on each other. The menu acts on the selected community, so the first three
// choices go to c. Dissolving c moves the selection to d, and the last choice then leaves d.
TEST_F(AppCommunityDialogs, TheCommunityMenuOpensEditOwnerKeyLeaveAndDissolve) {
    community::testing::Community c, d;
    save_owned(c);
    save_owned(d);
    // The bytes are no real archive. They just put a file in place, so that its removal on leaving
    // can be seen at the end.
    const std::vector<std::uint8_t> kept{1, 2, 3};
    ASSERT_TRUE(communities::write_community_archive(d.id(), std::span<const std::uint8_t>(kept)));
    app->communities().selected = c.id();
    open_communities();

    choose("comunidad-llave");
    ASSERT_TRUE(std::holds_alternative<slot::OwnerKey>(dialog()));
    EXPECT_FALSE(std::get<slot::OwnerKey>(dialog()).shown);
    // The dialog holds the key text from the moment it opens; the shown flag is separate and still
    // false here.
    EXPECT_EQ(std::get<slot::OwnerKey>(dialog()).text.text.rfind("tolvenar-llave:", 0), 0u);
    press("llave-mostrar");
    EXPECT_TRUE(std::get<slot::OwnerKey>(dialog()).shown);
    escape();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(dialog()));

    choose("comunidad-editar");
    ASSERT_TRUE(std::holds_alternative<slot::Editor>(dialog()));
    EXPECT_TRUE(std::get<slot::Editor>(dialog()).draft.is_owner);
    std::get<slot::Editor>(dialog()).draft.board = "Nuevo tablón";
    press("editor-guardar");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(dialog()));
    // An owner's edit goes into the charter itself, so the new board is read from there. A
    // moderator's edit is stored as decrees instead and leaves the charter as it was.
    EXPECT_EQ(communities::community_state_cached(app->saved_settings().communities.at(0), *clock)->charter.board,
              "Nuevo tablón");

    choose("comunidad-disolver");
    ASSERT_TRUE(std::holds_alternative<slot::ConfirmDissolve>(dialog()));
    press("confirmar");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(dialog()));
    // Dissolving keeps the entry in the settings, still at index 0, with a charter marked
    // dissolved. Leaving, further down, removes the entry.
    EXPECT_TRUE(communities::community_state_cached(app->saved_settings().communities.at(0), *clock)->charter.dissolved);
    EXPECT_TRUE(app->communities().republish.contains(c.id()));

    // The dissolved community leaves the rail; the other is selected instead.
    frame();
    EXPECT_EQ(app->communities().selected, d.id());
    // The codes of both communities' rooms, as the schedule derives them.
    for (const community::CommunityId& id : {c.id(), d.id()})
        app->communities().channel_codes[{id, community::testing::GENERAL}] = {"ABCD2345", nullptr};
    choose("comunidad-salir");
    ASSERT_TRUE(std::holds_alternative<slot::ConfirmLeave>(dialog()));
    press("confirmar");
    // Leaving drops the codes of the community left and no others: the entry for d goes while the
    // one for c, under the same channel number, stays.
    EXPECT_FALSE(app->communities().channel_codes.contains({d.id(), community::testing::GENERAL}));
    EXPECT_TRUE(app->communities().channel_codes.contains({c.id(), community::testing::GENERAL}));
    ASSERT_EQ(app->saved_settings().communities.size(), 1u);
    // The one entry left is the dissolved c, which shows that leaving took out d and not the first
    // in the list.
    EXPECT_EQ(communities::community_invite_id(app->saved_settings().communities[0].keys.view()), c.id());
    EXPECT_FALSE(std::filesystem::exists(*communities::community_archive_path(d.id())));
}

// A community link handed over by a second start closes the open dialog:
// the invite's preview, or its saved community, shows instead.
TEST_F(AppCommunityDialogs, AHandedOverCommunityLinkClosesTheOpenDialog) {
    const community::testing::Community saved_one, other;
    save_owned(saved_one);
    const struct {
        const char* name;
        const community::testing::Community& community;
        bool previewed;
    } rows[] = {
        {"a community not saved", other, true},
        {"a saved community", saved_one, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The first row leaves a pending invite behind. Without this reset the second row, which
        // expects none, would find the old one.
        app->communities().pending_invite.reset();
        frame();
        rail_menu(0);
        ASSERT_TRUE(std::holds_alternative<slot::Create>(dialog()));
        // The link is queued as a tray action with the arguments of the second start, and the next
        // frame takes it up.
        desktop::push_tray_action({desktop::TrayAction::Kind::Args, {invite::community_invite_text(row.community.keys())}});
        frame();
        EXPECT_TRUE(std::holds_alternative<std::monostate>(dialog()));
        EXPECT_EQ(app->screen(), MainScreen::Communities);
        EXPECT_EQ(app->communities().pending_invite.has_value(), row.previewed);
        if (!row.previewed) {
            EXPECT_EQ(app->communities().selected, row.community.id());
        }
    }
}

// The editor's field being typed in comes back into view when the window
// gets shorter under it.
TEST_F(AppCommunityDialogs, TheEditorKeepsItsFocusedFieldInViewAsTheWindowShrinks) {
    ImGui::GetIO().DisplaySize = ImVec2(1180, 600);
    frame();
    rail_menu(0);
    ASSERT_TRUE(std::holds_alternative<slot::Create>(dialog()));
    for (int i = 0; i < 3; ++i) frame();
    ImGuiWindow* body = nullptr;
    for (ImGuiWindow* window : GImGui->Windows)
        if (std::string_view(window->Name).find("##cuerpo-editor") != std::string_view::npos) body = window;
    ASSERT_TRUE(body);
    // If everything fitted at this height, the field could not be scrolled out of sight and the
    // test would prove nothing.
    ASSERT_GT(body->ScrollMax.y, 0) << "the body scrolls";
    // The name field, at the body's top: found by the pointer.
    ImGuiIO& io = ImGui::GetIO();
    std::optional<ImVec2> field;
    // Probes downwards in steps of 3 px, at 2, 5, 8 and so on up to 77 px below the body's top,
    // until an item of this window is hovered. The window check keeps out items lying in another
    // one.
    for (float y = body->Pos.y + 2; y < body->Pos.y + 80 && !field; y += 3) {
        io.MousePos = ImVec2(body->Pos.x + 140, y);
        frame();
        if (GImGui->HoveredId != 0 && GImGui->HoveredWindow == body) field = io.MousePos;
    }
    ASSERT_TRUE(field);
    click(*field);
    const ImGuiID focused = GImGui->ActiveId;
    ASSERT_NE(focused, 0u);
    // Settled; then the body scrolled away from it.
    for (int i = 0; i < 60; ++i) frame();
    ImGui::SetScrollY(body, body->ScrollMax.y);
    for (int i = 0; i < 3; ++i) frame();
    // Confirms the starting point: the body is scrolled down and the field still has the focus.
    // The shrink below must then bring it back.
    ASSERT_GT(body->Scroll.y, 0);
    ASSERT_EQ(GImGui->ActiveId, focused);

    io.DisplaySize = ImVec2(1180, 560);
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_EQ(GImGui->ActiveId, focused);
    // ImGui keeps this rectangle relative to the window, while ClipRect is in screen coordinates,
    // so it is converted first. Contains asks for the whole field, so one cut off at the edge
    // fails.
    const ImRect rect = ImGui::WindowRectRelToAbs(body, body->NavRectRel[0]);
    EXPECT_TRUE(body->ClipRect.Contains(rect)) << "the field at " << rect.Min.y << ".." << rect.Max.y << ", the body "
                                               << body->ClipRect.Min.y << ".." << body->ClipRect.Max.y;
}

TEST_F(AppCommunityDialogs, AChosenPictureIsPreparedInTheOpenEditor) {
    // A fake zenity takes the place of the file chooser and answers with the path in
    // TOLVENAR_FAKE_ANSWER, which must therefore be set before the button is pressed.
    tolvenar::testing::FakePrograms fakes(root());
    fakes.add("zenity");
    const std::filesystem::path photo = root() / "foto.jpg";
    // The photo is made with ImageMagick's convert, so the test needs that program installed.
    ASSERT_EQ(std::system(("convert -size 4000x3000 plasma:red-blue '" + photo.string() + "'").c_str()), 0);
    ::setenv("TOLVENAR_FAKE_ANSWER", photo.c_str(), 1);
    rail_menu(0);
    ASSERT_TRUE(std::holds_alternative<slot::Create>(dialog()));
    press("elegir-imagen");
    EXPECT_FALSE(fakes.arguments("zenity").empty());
    // The picture is prepared over later frames, so the loop keeps drawing. It sleeps in real
    // time, as the manual clock does not move by itself: 2000 rounds of 5 ms give it at least ten
    // seconds.
    for (int i = 0; i < 2000 && !std::get<slot::Create>(dialog()).draft.picture; ++i) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::unsetenv("TOLVENAR_FAKE_ANSWER");
    const auto& picture = std::get<slot::Create>(dialog()).draft.picture;
    ASSERT_TRUE(picture);
    EXPECT_LE(picture->size(), 3768u);
}

// The system clipboard as another program reads it; the window answers
// while the reader waits.
std::string clipboard_as_read() {
    std::string text;
    bool done = false;
    // Under X11 the program that owns the clipboard hands over its text on request. Here that is
    // this process, so waiting for xclip on this thread would stop the window from answering it.
    std::thread reader([&] {
        // The timeout ends a read that gets no answer. A read that fails gives an empty string,
        // the same as an empty clipboard.
        FILE* pipe = ::popen("timeout 10 xclip -o -selection clipboard 2>/dev/null", "r");
        if (pipe) {
            std::array<char, 256> chunk{};
            std::size_t n = 0;
            while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) text.append(chunk.data(), n);
            ::pclose(pipe);
        }
        done = true;
    });
    while (!std::atomic_ref<bool>(done).load()) {
        glfwPollEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    reader.join();
    return text;
}

TEST_F(AppCommunityDialogs, ACopiedOwnerKeyLeavesTheClipboardAMinuteLaterUnlessReplaced) {
    // An X server of its own: the clipboard is the display's.
    auto display = netlab::XServer::start();
    ASSERT_TRUE(display) << display.error().text;
    const char* before = std::getenv("DISPLAY");
    // Copied into a string because the pointer from getenv may no longer hold the old value once
    // setenv has run.
    const std::optional<std::string> kept_display = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("DISPLAY", display->display().c_str(), 1);
    // A destructor puts DISPLAY back even when an ASSERT leaves the test early. It refers to
    // kept_display, which is declared before it and so outlives it.
    struct RestoreDisplay {
        const std::optional<std::string>& kept;
        ~RestoreDisplay() {
            if (kept) ::setenv("DISPLAY", kept->c_str(), 1);
            else ::unsetenv("DISPLAY");
        }
    } restore{kept_display};
    // GLFW connects to the display when it is initialised, so DISPLAY has to name the new server
    // by now.
    ASSERT_TRUE(glfwInit());
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "portapapeles", nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    glfwMakeContextCurrent(window);
    // The driver stays loaded after the window goes: loaded again later in
    // the process, it would not come back.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    ImGuiIO& io = ImGui::GetIO();
    // ImGui takes plain function pointers, so the lambdas capture nothing and get the window
    // through the user data.
    io.ClipboardUserData = window;
    io.SetClipboardTextFn = [](void* user, const char* text) { glfwSetClipboardString(static_cast<GLFWwindow*>(user), text); };
    io.GetClipboardTextFn = [](void* user) { return glfwGetClipboardString(static_cast<GLFWwindow*>(user)); };

    community::testing::Community c;
    save_owned(c);
    open_communities();
    choose("comunidad-llave");
    ASSERT_TRUE(std::holds_alternative<slot::OwnerKey>(dialog()));
    // Copied before the press, since the dialog holding the text is destroyed by it.
    const std::string key = std::get<slot::OwnerKey>(dialog()).text.text;
    press("llave-copiar");
    // The dialog is gone in the frame of the press, and the key is on the clipboard.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(dialog()));
    EXPECT_EQ(clipboard_as_read(), key);
    clock->advance(std::chrono::seconds(59));
    frame();
    EXPECT_EQ(clipboard_as_read(), key);
    // The deadline is 60 seconds after the copy. At 59 the key is still there; at 59 + 2 = 61 the
    // next frame finds the deadline passed, sees that the text's digest matches the copied key,
    // and empties the clipboard.
    clock->advance(std::chrono::seconds(2));
    frame();
    EXPECT_EQ(clipboard_as_read(), "");

    // Something else copied meanwhile stays.
    choose("comunidad-llave");
    press("llave-copiar");
    // This text is also set by this process, through the same window. It stays because its digest
    // is not that of the copied key.
    ImGui::SetClipboardText("otra cosa");
    clock->advance(std::chrono::seconds(61));
    frame();
    EXPECT_EQ(clipboard_as_read(), "otra cosa");

    // The handlers use the window, so they are taken out before it is destroyed; the ImGui context
    // lives on into the fixture's teardown.
    io.SetClipboardTextFn = nullptr;
    io.GetClipboardTextFn = nullptr;
    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(window);
    glfwTerminate();
}

}  // namespace app_community_dialogs_tests
}  // namespace tolvenar::shell
