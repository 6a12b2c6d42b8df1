// The stage and the narrow people view in a real window, each scene on its
// own X server: the stage's and the narrow view's area compared with their
// reviewed references, and the copy buttons and tiles pressed with xdotool.
// References are rewritten with TOLVENAR_WRITE_STAGE_REFERENCES=1.
#include "shell/room_scene_test_support.h"

#include "platform/temp_home_for_tests.h"
#include "records/code_publisher.h"
#include "testing/reference_image.h"

#include <functional>

namespace tolvenar::shell::testing {
namespace {

namespace fs = std::filesystem;
using room_screen::RoomScreenState;
using room_screen::testing::Role;
using room_screen::testing::ScriptedRoom;

// Built from the source folder fixed at compile time, not from the working directory, so a rewrite
// of the references lands in the source tree.
const fs::path REFERENCES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/room_screen/stage/references";

// Fills a slot that must be free: emplace leaves a member already there untouched. To make an
// existing member share, the scenes set `share` through `members.at(slot)` instead.
void add_member(RoomScreenState& state, std::uint16_t slot, std::string name,
                std::optional<wire::ShareInfo> share = std::nullopt) {
    state.members.emplace(slot, room_screen::new_room_member(room_screen::testing::peer(slot, std::move(name), share)));
}

// Needs the window's graphics context, so it is called from scene steps and not while the room is
// being prepared. The hue shifts the pattern's colours, so that swapped screens show up as a
// difference in the picture.
void show_screen(RoomScreenState& state, std::uint16_t slot, std::uint8_t hue) {
    state.screen_textures.emplace(slot, gui::Texture::named("transmision-" + std::to_string(slot), pattern(480, 270, hue)));
}

// The area of the window a panel of the last layout covered, less the call
// bar's strip under the stage, which is not the stage's.
gui::Picture panel_area(const gui::Picture& p, Rect r, PanelRole role) {
    // The strip is 108 pixels high in all. The narrow stage keeps its full height. `r` is a copy,
    // so the caller's rectangle stays as the layout gave it.
    if (role == PanelRole::Stage) r.y1 -= 10 + 16 + 82;
    // Fractions of a pixel are cut off, and the right and bottom edges are held to the picture, so
    // the copy below does not read past a row or the last line. The left and top edges are taken
    // as they come: the panel has to start inside the window.
    const int x0 = static_cast<int>(r.x0), y0 = static_cast<int>(r.y0);
    const int x1 = std::min(p.width, static_cast<int>(r.x1)), y1 = std::min(p.height, static_cast<int>(r.y1));
    gui::Picture out{x1 - x0, y1 - y0, {}};
    for (int y = y0; y < y1; ++y) {
        // Rows are packed with four bytes per pixel. In a picture 1180 wide, with x0 = 10 and y =
        // 2, the row starts at byte (2 * 1180 + 10) * 4 = 9480.
        const auto* row = &p.rgba[(static_cast<std::size_t>(y) * p.width + x0) * 4];
        out.rgba.insert(out.rgba.end(), row, row + static_cast<std::size_t>(x1 - x0) * 4);
    }
    return out;
}

// Gives the hosted room a fresh code publisher that already holds a ready code, so no code has to
// be fetched. It needs `room.hosted`, and both callers build the room with Role::Host.
void code_ready(ScriptedRoom& room, std::string code) {
    room.hosted->code_state = std::make_shared<records::CodePublisher>(std::nullopt, codes::CodeMode::Room);
    room.hosted->code_state->state().set_code(records::CodeStatus::ready(std::move(code)));
}

// One row of the table below, and one test. `before` gets the whole scripted room; `after` gets
// just the screen state, because run_room_scene has by then moved it out of the room and into the
// App.
struct Scene {
    // Names both the reference picture and the test, so it must be unique in the table. Dashes are
    // fine here: they are turned into underscores for the test name.
    const char* name;
    // A width under 640 makes the test expect the narrow layout and compare the narrow stage's
    // panel.
    int width, height;
    Role role;
    // Before the window: members and records; after it: textures.
    std::function<void(ScriptedRoom&)> before;
    std::function<void(RoomScreenState&)> after;
};

// Leaves slot 2 alone in the room. This also frees slot 3, which a later add_member can then fill.
void host_alone(ScriptedRoom& room) {
    std::erase_if(room.state->members, [](const auto& m) { return m.first != 2; });
}

// A new row needs a reference picture of its own name. Slots 1 and 3 are reached with at(), which
// throws if the scripted room does not have them, rather than quietly adding an empty member.
const Scene SCENES[] = {
    {"una-pantalla", 1180, 760, Role::Guest,
     [](ScriptedRoom& r) {
         r.state->members.at(3).share = wire::ShareInfo{1920, 1080, 30, true};
         r.state->watched_screens = {3};
     },
     [](RoomScreenState& s) { show_screen(s, 3, 20); }},
    {"dos-pantallas", 1180, 760, Role::Guest,
     [](ScriptedRoom& r) {
         r.state->members.at(1).share = room_screen::testing::SCREEN;
         r.state->members.at(3).share = room_screen::testing::SCREEN;
         r.state->watched_screens = {3, 1};
     },
     [](RoomScreenState& s) {
         show_screen(s, 3, 20);
         show_screen(s, 1, 120);
     }},
    {"tres-pantallas", 1180, 760, Role::Guest,
     [](ScriptedRoom& r) {
         add_member(*r.state, 4, "Eva", room_screen::testing::SCREEN);
         r.state->members.at(1).share = room_screen::testing::SCREEN;
         r.state->members.at(3).share = room_screen::testing::SCREEN;
         r.state->watched_screens = {3, 1, 4};  // Eva's picture has not come yet
     },
     [](RoomScreenState& s) {
         show_screen(s, 3, 20);
         show_screen(s, 1, 120);
     }},
    {"cuatro-pantallas", 1180, 760, Role::Guest,
     [](ScriptedRoom& r) {
         add_member(*r.state, 4, "Eva", room_screen::testing::SCREEN);
         add_member(*r.state, 5, "Nico", room_screen::testing::SCREEN);
         r.state->members.at(3).share = room_screen::testing::SCREEN;
         r.state->watched_screens = {3, 4, 5};
         // A fourth sharer not watched yet: the header offers it.
         r.state->members.at(1).share = room_screen::testing::SCREEN;
         // The list becomes 3, 4, 5, 1, so all four sharers are watched when the scene is drawn.
         r.state->watched_screens.push_back(1);
     },
     [](RoomScreenState& s) {
         // The hues are 120, 160, 200 and 40. The pattern adds up to 119 to the red across its
         // width and wraps at 256: slot 5 ends at 200 + 119 = 319, which is stored as 63.
         for (std::uint16_t slot : {3, 4, 5, 1}) show_screen(s, slot, static_cast<std::uint8_t>(slot * 40));
     }},
    {"personas", 1180, 760, Role::Guest,
     [](ScriptedRoom& r) {
         RoomScreenState& s = *r.state;
         add_member(s, 4, "Eva");
         // Nico shares but nobody's screen is put on the watched list, so this scene has a sharer
         // among the people without a screen picture.
         add_member(s, 5, "Nico", room_screen::testing::SCREEN);
         s.members.at(1).muted = true;
         s.members.at(3).talking = true;
         // Luis's plate: his badge, then his level.
         s.member_badges.emplace(
             3, room_screen::testing::verified_badge_proof(room_screen::testing::rocket_badge("Pionero", "Beta")));
         s.member_levels[3] = 7;
         s.own_level = 12;
         s.own_link_kind = room_screen::LinkKind::Direct;
         s.own_link_rtt_ms = 23;
     },
     [](RoomScreenState& s) {
         // The camera picture carries a time, taken from the state's own clock when the step runs
         // and not when the room was prepared.
         s.camera_textures.emplace(
             4, room_screen::CameraPicture{gui::Texture::named("camara-4", pattern(320, 240, 60)), s.now()});
     }},
    {"sala-vacia", 1180, 760, Role::Host,
     [](ScriptedRoom& r) {
         host_alone(r);
         code_ready(r, "ABCDEFGH");
     },
     nullptr},
    {"avisos", 1180, 760, Role::Guest,
     [](ScriptedRoom& r) {
         RoomScreenState& s = *r.state;
         s.reconnecting = true;
         // Holding a share object is what stands for sharing here. The test's last step drops it
         // while the window is still open.
         s.screen_share_stop = std::make_unique<room_screen::testing::FakeShare>();
         s.own_share_title = "Screen 1";
         s.share_viewers = 2;
         s.controlled_by = 3;
     },
     nullptr},
    {"estrecho-personas", 520, 700, Role::Guest, [](ScriptedRoom& r) { r.state->members.at(3).talking = true; },
     nullptr},
    {"estrecho-pantallas", 520, 700, Role::Guest,
     [](ScriptedRoom& r) {
         // Eva shares but is left off the watched list and gets no texture, so the narrow view is
         // drawn with both watched and unwatched sharers.
         add_member(*r.state, 4, "Eva", room_screen::testing::SCREEN);
         r.state->members.at(1).share = room_screen::testing::SCREEN;
         r.state->members.at(3).share = room_screen::testing::SCREEN;
         r.state->watched_screens = {3, 1};
     },
     [](RoomScreenState& s) {
         show_screen(s, 3, 20);
         show_screen(s, 1, 120);
     }},
};

class StageScreens : public tolvenar::testing::TempHome, public ::testing::WithParamInterface<Scene> {};

// Prepares the room, opens the window, adds the textures, takes one picture and compares just the
// stage's panel with the reference, so changes elsewhere in the window do not disturb it.
TEST_P(StageScreens, MatchesItsReference) {
    const Scene& scene = GetParam();
    auto server = scene_server();
    // A machine where the X server cannot start skips the test. Other errors fall through to the
    // assertion and fail it.
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    ScriptedRoom room(scene.role);
    // Has to come before run_room_scene, which moves `room.state` away.
    if (scene.before) scene.before(room);
    std::optional<gui::Picture> shot;
    std::optional<room_screen::RoomLayout> drawn;
    // The test decides this from the scene's width alone; the layout check after the run then
    // shows whether the App chose the same.
    const bool narrow = scene.width < 640;
    const PanelRole role = narrow ? PanelRole::NarrowStage : PanelRole::Stage;
    std::optional<Rect> panel;
    run_room_scene(*server, room, {.width = scene.width, .height = scene.height, .data_dir = data_folder()},
                   {until([&](SceneRun& run) {
                        // The textures go in as the first step, so the settling frames and the
                        // picture come after them.
                        if (scene.after) scene.after(*run.state);
                        return true;
                    }),
                    park_pointer(), settle(), take_picture(shot), until([&](SceneRun& run) {
                        // This step runs one frame after the picture was taken. The layout has
                        // settled by then, so the panel's rectangle still fits the picture.
                        drawn = run.state->drawn_layout;
                        // If the layout has no panel of this role, `panel` stays empty and the
                        // assertion after the run fails.
                        if (const Panel* p = run.app->last_layout().find(role)) panel = p->rect;
                        // A share is dropped here, not on the stopping thread at exit.
                        run.state->screen_share_stop.reset();
                        return true;
                    })});
    // A scene that fails or runs out of frames returns here all the same, as its assertions leave
    // only their own function. This check protects the dereferences below.
    ASSERT_TRUE(shot && panel);
    EXPECT_EQ(drawn, narrow ? room_screen::RoomLayout::Narrow : room_screen::RoomLayout::Wide);
    const gui::Picture area = panel_area(*shot, *panel, role);
    ASSERT_GT(area.width, 0);
    tolvenar::testing::expect_matches_reference(area, REFERENCES / (std::string(scene.name) + ".png"),
                                                "TOLVENAR_WRITE_STAGE_REFERENCES");
}

INSTANTIATE_TEST_SUITE_P(Scenes, StageScreens, ::testing::ValuesIn(SCENES),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                             std::string name = info.param.name;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names: "una-pantalla" becomes "una_pantalla".
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Each test's widget marks go to a file in its own data folder.
class StageInput : public tolvenar::testing::TempHome {
protected:
    // The base goes first, since the path of the marks file comes from its data folder. Without
    // the variable, mark() finds nothing and click_mark would wait until the scene runs out of
    // frames.
    void SetUp() override {
        TempHome::SetUp();
        ::setenv("TOLVENAR_TEST_MARKS", (data_folder() / "marcas.txt").c_str(), 1);
    }
    // The variable belongs to the whole process, so it is removed before the next test can write
    // into this one's file.
    void TearDown() override {
        ::unsetenv("TOLVENAR_TEST_MARKS");
        TempHome::TearDown();
    }
};

TEST_F(StageInput, CopyCodeReachesTheClipboardAndATileClickWatches) {
    auto server = scene_server();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    ScriptedRoom room(Role::Host);
    host_alone(room);
    code_ready(room, "ABCDEFGH");
    std::vector<std::string> toasts;
    std::string clipboard;
    std::vector<wire::GuestMessage> sent;
    run_room_scene(
        *server, room, {.width = 1000, .height = 700, .data_dir = data_folder()},
        {park_pointer(), click_mark("copiar-codigo"),
         until([&](SceneRun& run) {
             // click_mark waits for xdotool to end, not for the App to react, so the toast is
             // awaited before the clipboard is read. The reading is a step too: on X11 the program
             // that owns the clipboard answers each request itself, so the App must still be
             // running.
             return std::any_of(run.state->toasts.items.begin(), run.state->toasts.items.end(),
                                [](const widgets::Toast& t) { return t.text == "Code ABCD-EFGH copied"; });
         }),
         helper([](SceneRun&) { return std::vector<std::string>{"xclip", "-o", "-selection", "clipboard"}; }),
         until([&](SceneRun& run) {
             // Kept now, because the next click starts another helper whose output replaces this
             // one.
             clipboard = run.output();
             // Luis comes in sharing: the host's grid has two tiles now.
             add_member(*run.state, 3, "Luis", room_screen::testing::SCREEN);
             return true;
         }),
         click_mark("tarjeta-3"),
         until([&](SceneRun& run) { return run.state->watched_screens == std::vector<std::uint16_t>{3}; })});
    EXPECT_EQ(clipboard, "ABCD-EFGH");
    const auto watching = room.sent_of<wire::guest::Watching>();
    // Exactly one message: a list sent again on a later frame would fail here, and the check also
    // guards the index below.
    ASSERT_EQ(watching.size(), 1u);
    EXPECT_EQ(watching[0].sharers, std::vector<std::uint16_t>{3});
}

TEST_F(StageInput, TheBannersAndTheSharingNoticeActUnderRealInput) {
    auto server = scene_server();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    // This guest shares and Luis (3) controls it; Ana (1) shares unwatched.
    ScriptedRoom room;
    room.state->screen_share_stop = std::make_unique<room_screen::testing::FakeShare>();
    room.state->own_share_title = "Screen 1";
    room.state->share_viewers = 1;
    room.state->controlled_by = 3;
    room.state->members.at(1).share = room_screen::testing::SCREEN;
    // Matches the toast's whole text, and looks only at toasts still in the list on that frame.
    auto toasted = [](SceneRun& run, std::string_view text) {
        return std::any_of(run.state->toasts.items.begin(), run.state->toasts.items.end(),
                           [&](const widgets::Toast& t) { return t.text == text; });
    };
    run_room_scene(*server, room, {.width = 1180, .height = 760, .data_dir = data_folder()},
                   {park_pointer(), click_mark("recuperar"),
                    until([&](SceneRun& run) {
                        // Both must hold on the same frame: control is gone from the state and the
                        // person has been told.
                        return !run.state->controlled_by && toasted(run, "Your screen is yours again");
                    }),
                    click_mark("dejar-de-compartir"),
                    until([](SceneRun& run) { return !run.state->screen_share_stop; }), click_mark("compartiendo-1"),
                    until([](SceneRun& run) { return run.state->watched_screens == std::vector<std::uint16_t>{1}; })});
    // What the host heard, in order: control taken back, then the watched list.
    room.sent();
    std::vector<std::string> heard;
    // Other kinds of message are passed over, so the check covers only the number and order of
    // these two.
    for (const wire::GuestMessage& message : room.last_sent) {
        if (const auto* grant = std::get_if<wire::guest::GrantControl>(&message))
            heard.push_back(grant->viewer ? "grant" : "take back");
        if (const auto* watching = std::get_if<wire::guest::Watching>(&message))
            heard.push_back("watching " + std::to_string(watching->sharers.size()));
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"take back", "watching 1"}));
}

TEST_F(StageInput, NarrowTilesWatchAndAWatchedScreenFillsTheWindow) {
    auto server = scene_server();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    ScriptedRoom room;
    // Luis shares but is not watched yet, so the first click has to start the watching. The second
    // mark is clicked only once it appears.
    room.state->members.at(3).share = room_screen::testing::SCREEN;
    std::optional<room_screen::RoomLayout> focused_layout;
    run_room_scene(*server, room, {.width = 520, .height = 700, .data_dir = data_folder()},
                   {park_pointer(), click_mark("tarjeta-3"),
                    until([](SceneRun& run) { return run.state->watched_screens == std::vector<std::uint16_t>{3}; }),
                    click_mark("pantalla-3"),
                    until([](SceneRun& run) { return run.state->stage_focus == room_screen::StageFocus::screen(3); }),
                    settle(2), until([&](SceneRun& run) {
                        // The focus can change on a frame already laid out the old way, so the
                        // layout is read only after two more frames.
                        focused_layout = run.state->drawn_layout;
                        return true;
                    })});
    EXPECT_EQ(focused_layout, room_screen::RoomLayout::Focused);
    const auto watching = room.sent_of<wire::guest::Watching>();
    // Focusing a screen already watched must not send the list a second time.
    ASSERT_EQ(watching.size(), 1u);
    EXPECT_EQ(watching[0].sharers, std::vector<std::uint16_t>{3});
}

}  // namespace
}  // namespace tolvenar::shell::testing
