// The own pictures through the application object: the file dialog and the
// file manager are the desktop's programs, stood in for on PATH.
#include "shell/app.h"

#include "links/test_support.h"
#include "pictures/gif_test_support.h"
#include "pictures/jpeg.h"
#include "platform/temp_home_for_tests.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "task/channel.h"
#include "testing/fake_programs.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace tolvenar::shell {
namespace {

namespace fs = std::filesystem;

// The fixture runs a real App without a window, over a temporary home and an ImGui context of its
// own. Tests start a picture choice or hand over a file directly, then call frame() so the App
// takes up what has finished. For calls, enter_call() puts a room in the App's slot and keeps the
// receiving end of its command channel.
class AppPictures : public tolvenar::testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // ImGui does not destroy an atlas handed to CreateContext along with the context, so one
        // static atlas serves every test of the fixture.
        static ImFontAtlas atlas;
        ImGui::CreateContext(&atlas);
        // Without this ImGui would write its imgui.ini into the working directory.
        ImGui::GetIO().IniFilename = nullptr;
        ImGui::GetIO().DisplaySize = ImVec2(1180, 760);
        // No session bus: showing a folder falls back to xdg-open.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root() / "no-bus").string()).c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        // The programs are in place before the App is built.
        fakes.emplace(root());
        fakes->add("zenity");
        fakes->add("xdg-open");
        start();
    }
    void TearDown() override {
        // The App goes first, while the ImGui context and the home it was built on still exist.
        app.reset();
        ImGui::DestroyContext();
        TempHome::TearDown();
    }
    void start() {
        // Tests also call start() to restart. Resetting first matters: the assignment below would
        // otherwise build the new App while the old one still held the same data folder.
        app.reset();
        AppOptions options;
        options.data_dir = data_folder();
        // The update reports a default outcome at once, under the channel's mutex, so no real
        // update check runs.
        options.start_update = [](std::shared_ptr<UpdateOutcomeChannel> channel, auto) {
            std::lock_guard lock(channel->mutex);
            channel->outcome = UpdateOutcome{};
            return true;
        };
        options.link_listener_start = links::testing::held_back_listener();
        app = std::make_unique<App>(gui::CreationContext{context, nullptr}, std::move(options));
    }
    // One whole frame, logic before drawing. The results of a finished dialog are taken up here,
    // so a test waits for the dialog, calls this and only then checks.
    void frame() {
        ImGui::NewFrame();
        gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
        app->frame_logic(f);
        app->frame_ui(f);
        ImGui::Render();
    }
    // A call as a guest of a host at `host_minor`, this device in slot 2;
    // what it sends arrives on `commands`.
    RoomScreenState& enter_call(std::uint8_t host_minor) {
        auto [tx, rx] = task::make_unbounded_channel<wire::GuestMessage>();
        // Replaces any earlier receiver, so a test reads only what its latest call sent.
        commands.emplace(std::move(rx));
        auto state = std::make_unique<RoomScreenState>();
        state->call.emplace();
        state->call->commands = std::move(tx);
        state->call->session = session::Session::for_guest();
        state->call->own_slot = 2;
        state->call->session->set_host_minor(host_minor);
        // The key, the PeerInfo's slot and own_slot must agree: the App's changes to its own entry
        // are checked at members.at(2).
        state->members.emplace(2,
                               room_screen::new_room_member(wire::PeerInfo{2, {"Yo", std::nullopt}, {}, std::nullopt}));
        // Taken before the move. The unique_ptr hands over the same heap object, so the reference
        // stays good until the App's slot is replaced.
        RoomScreenState& room = *state;
        app->room_slot_for_testing() = RoomSlotInRoom{std::move(state)};
        return room;
    }
    // Empty until enter_call() has run; reading it earlier would dereference an empty optional.
    std::optional<task::Receiver<wire::GuestMessage>> commands;

    // Writes a flat 900 by 300 picture, 900 × 300 × 4 = 1,080,000 bytes before encoding, under the
    // given name in the temporary home.
    fs::path picture_named(const std::string& name) {
        gui::Picture p{900, 300, std::vector<std::uint8_t>(900 * 300 * 4, 180)};
        const auto jpeg = pictures::encode_jpeg(p, 90).value();
        const fs::path path = root() / name;
        write_bytes(path, std::string(jpeg.begin(), jpeg.end()));
        return path;
    }

    // Outlives each App, so a restart through start() keeps the same context.
    std::shared_ptr<gui::GuiContext> context = std::make_shared<gui::GuiContext>([] {});
    std::vector<gui::InputEvent> events;
    std::optional<tolvenar::testing::FakePrograms> fakes;
    std::unique_ptr<App> app;
};

TEST_F(AppPictures, APathWithSpacesAndQuotesReachesTheProgramsAsOneArgument) {
    // Spaces and both kinds of quote would split or break the path if it went through a shell
    // command line.
    const fs::path picked = picture_named("my \"best\" banner's picture.jpg");
    ::setenv("TOLVENAR_FAKE_ANSWER", picked.c_str(), 1);
    app->choose_picture(App::PictureChoice::Banner);
    const auto dialog = fakes->arguments("zenity");
    ASSERT_TRUE(app->picker());
    app->picker()->wait();
    ::unsetenv("TOLVENAR_FAKE_ANSWER");
    EXPECT_EQ(dialog, (std::vector<std::string>{"--file-selection", "--title=Choose your profile picture",
                                                "--file-filter=Images | *.png *.jpg *.jpeg *.webp *.gif *.bmp"}));
    // The finished choice is applied by this frame, which also clears the picker.
    frame();
    EXPECT_FALSE(app->picker());
    ASSERT_TRUE(app->own_pictures().banner_jpeg);
    ASSERT_TRUE(app->own_pictures().banner_texture);
    EXPECT_FALSE(app->error_line());

    // The next start reads the same banner.
    const auto chosen = app->own_pictures().banner_jpeg;
    // The banner was copied out above, since start() destroys the App that held it.
    start();
    EXPECT_EQ(app->own_pictures().banner_jpeg, chosen);

    // Without a file manager on the bus, xdg-open gets the folder.
    app->open_folder(picked);
    // open_folder was given the picture itself; xdg-open on a file would open the picture instead
    // of its folder.
    EXPECT_EQ(fakes->arguments("xdg-open"), std::vector<std::string>{picked.parent_path().string()});
}

TEST_F(AppPictures, ACancelledDialogChangesNothingAndFailuresShowCapitalised) {
    app->choose_picture(App::PictureChoice::Background);
    (void)fakes->arguments("zenity");
    // With no fake answer set, the dialog ends without naming a file.
    app->picker()->wait();
    frame();
    EXPECT_FALSE(app->picker());
    EXPECT_FALSE(app->own_pictures().call_background_jpeg);
    EXPECT_FALSE(app->error_line());

    write_bytes(root() / "junk.png", "not a picture");
    // apply_picked_picture skips the dialog and works at once, so no frame is needed before the
    // check.
    app->apply_picked_picture(App::PictureChoice::Profile, root() / "junk.png");
    EXPECT_EQ(app->error_line(), std::optional<std::string>("The image could not be read"));

    app->apply_picked_picture(App::PictureChoice::Background, picture_named("fondo.jpg"));
    EXPECT_TRUE(app->own_pictures().call_background_jpeg);
    // Choosing a background picture also switches the backdrop to it.
    EXPECT_EQ(app->settings().backdrop.kind, settings_store::BackdropKind::Image);

    // The profile picture is saved with the settings.
    app->apply_picked_picture(App::PictureChoice::Profile, picture_named("cara.jpg"));
    EXPECT_TRUE(app->own_pictures().avatar_texture);
    // The saved size does not follow the source's: 36,864 is 96 × 96 × 4.
    EXPECT_EQ(read_bytes(data_folder() / "avatar.rgba").size(), 36'864u);
}

TEST_F(AppPictures, InACallTheCardAndTalkingPictureReachTheSessionOnChange) {
    frame();
    RoomScreenState& room = enter_call(6);  // takes cards and stills, not animations
    // Empties the channel without blocking, so each check sees only what was sent since the last.
    // The tags are positions in the GuestMessage variant; reordering its alternatives changes the
    // numbers expected below.
    auto sent = [this] {
        std::vector<std::size_t> tags;
        while (auto item = commands->try_recv()) tags.push_back(item->index());
        return tags;
    };

    app->apply_picked_picture(App::PictureChoice::Banner, picture_named("banner.jpg"));
    EXPECT_EQ(sent(), std::vector<std::size_t>{16});  // Card, with the banner
    ASSERT_TRUE(room.own_pictures.last_card_sent);
    EXPECT_EQ(room.own_pictures.last_card_sent->banner, app->own_pictures().banner_jpeg);
    // Nobody answers on this channel, so the own entry is updated locally, without waiting for the
    // host.
    EXPECT_TRUE(room.members.at(2).banner_texture());

    std::vector<pictures::testing::TestFrame> frames(3, {0, 0, 96, 96, std::vector<std::uint8_t>(96 * 96, 8), 10});
    const auto gif = pictures::testing::make_gif(96, 96, frames);
    write_bytes(root() / "hablando.gif", std::string(gif.begin(), gif.end()));
    app->apply_picked_picture(App::PictureChoice::Talking, root() / "hablando.gif");
    EXPECT_EQ(sent(), std::vector<std::size_t>{17});  // TalkingAvatar; the host is too old for TalkingGif
    EXPECT_TRUE(room.members.at(2).talking_gif) << "the own entry shows the animation all the same";

    app->remove_banner();
    EXPECT_EQ(sent(), std::vector<std::size_t>{16});
    // The card now equals the one last sent, so no second Card goes out.
    app->remove_banner();
    EXPECT_TRUE(sent().empty()) << "nothing changed, nothing sent";
}

TEST_F(AppPictures, InACallANewProfilePictureGoesWithTheName) {
    frame();
    enter_call(6);
    app->settings().name = "Yo";

    app->apply_picked_picture(App::PictureChoice::Profile, picture_named("cara.jpg"));
    std::vector<wire::guest::Profile> profiles;
    // Other kinds of message are dropped here; only the number of Profile messages counts.
    while (auto item = commands->try_recv())
        if (auto* profile = std::get_if<wire::guest::Profile>(&*item)) profiles.push_back(*profile);
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].profile.name, "Yo");
    ASSERT_TRUE(profiles[0].profile.avatar);
    EXPECT_EQ(profiles[0].profile.avatar->size(), 36'864u);
}

// The chat's picture button asks the desktop's file dialog for a picture
// under the pickers' shared title; a cancelled dialog sends nothing.
TEST_F(AppPictures, TheChatsPictureButtonOpensThePictureDialog) {
    frame();
    RoomScreenState& room = enter_call(6);
    room.chat_open = true;
    // Clears earlier records, so the button found below was drawn by the frames that follow.
    room_screen::dialogs::forget_drawn_buttons();
    for (int i = 0; i < 3; ++i) frame();
    const auto button = room_screen::dialogs::drawn_button("chat-imagen");
    ASSERT_TRUE(button);
    ImGuiIO& io = ImGui::GetIO();
    // Pointer move, press and release each get a frame of their own, because ImGui works out
    // hovering and clicks from the state it sees at each new frame.
    io.MousePos = button->centre();
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    EXPECT_EQ(fakes->arguments("zenity"),
              (std::vector<std::string>{"--file-selection", "--title=Choose your profile picture",
                                        "--file-filter=Images | *.png *.jpg *.jpeg *.webp *.gif *.bmp"}));
    ASSERT_TRUE(room.picture_dialog);
    room.picture_dialog->wait();
    // As with the App's own picker, a frame after the wait takes up the result; a cancel leaves no
    // picture pending.
    frame();
    EXPECT_FALSE(room.picture_dialog);
    EXPECT_TRUE(room.pending_pictures.empty());
}

}  // namespace
}  // namespace tolvenar::shell
