// The chat panel drawn on a private X server: a still picture of every row
// kind compared with the reviewed reference; and the preview line.
#include "room_screen/chat/chat_panel.h"

#include "netlab/x_server.h"
#include "room_screen/room_test_support.h"
#include "testing/reference_image.h"
#include "theme/theme_style.h"
#include "widgets/interaction.h"
#include "widgets/program_look.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <dlfcn.h>

#include <filesystem>

namespace tolvenar::room_screen {
namespace {

namespace fs = std::filesystem;

const fs::path REFERENCE = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/room_screen/chat/chat_panel_reference.png";

// Fills the fields a plain text row needs and leaves reply unset; a caller that wants a reply row
// sets it afterwards.
ChatText text(std::uint16_t slot, const char* name, const char* time, const char* body) {
    ChatText t;
    t.author_slot = slot;
    t.author_name = name;
    t.time = time;
    t.text = body;
    return t;
}

// Builds a file entry with its download state written in directly, so a stage such as Failed can
// be drawn with no transfer running. The reason text is filled for Failed and stays empty for
// other stages. The time is fixed at 10:05, so files sort with the rows around them only by push
// order.
ChatFile file(std::uint16_t slot, const char* name, const char* file_name, std::uint64_t size, DownloadStage stage,
              std::uint64_t id) {
    ChatFile f;
    f.author_slot = slot;
    f.author_name = name;
    f.time = "10:05";
    f.file_name = file_name;
    f.size = size;
    f.item_id = id;
    f.download = FileDownloadState{stage, stage == DownloadStage::Failed ? "whoever sent it has left the room" : ""};
    // Slot 2 is this device, so a file from another slot carries a sender address while the own
    // offer has none.
    if (slot != 2) f.sender_addr = invite::EndpointAddr{};
    return f;
}

// Every kind of row, as a chat of the scripted room (this device is slot 2).
void fill_chat(ChatHistory& chat) {
    chat.push_system("Ana joined the room");
    chat.push(text(1, "Ana", "10:01", "Look at www.example.com/pictures, then tell me."));
    // Same slot straight after a text and no reply, so by the grouping rules this row continues
    // Ana's group: gap 4 and indent 50, where the first text has gap 16 and no indent.
    chat.push(text(1, "Ana", "10:01", "Second line of the same group."));
    ChatText reply = text(3, "Luis", "10:02", "Nice!");
    // The quote carries the words and the slot of the quoted author, here Ana's slot 1.
    reply.reply = ChatReply{"Look at www.example.com/pictures, then tell me.", 1};
    chat.push(std::move(reply));
    chat.push(text(2, "Yo", "10:03", "A very long message from me that has to wrap over more than one line of the panel."));
    // Neither a picture nor the failed flag is set, which leaves this row in its state of still
    // being decoded for the whole test.
    ChatImage decoding;
    decoding.author_slot = 2;
    decoding.item_id = 1;
    decoding.time = "10:03";
    chat.push(std::move(decoding));
    ChatImage failed;
    failed.author_slot = 3;
    failed.author_name = "Luis";
    failed.item_id = 2;
    failed.time = "10:04";
    failed.failed = true;
    chat.push(std::move(failed));
    // The first two files come from slot 3, right after that slot's failed picture, so they
    // continue its group; the last is from slot 2 and starts a new one. The stages differ too, so
    // that each draws its own kind of file row.
    chat.push(file(3, "Luis", "holiday-photos-2024-summer-with-everyone.zip", 5'500'000, DownloadStage::Offered, 3));
    chat.push(file(3, "Luis", "Setup.MSI", 1536, DownloadStage::Failed, 4));
    chat.push(file(2, "Yo", "notes.txt", 999, DownloadStage::OwnOffer, 5));
}

// Draws the chat panel alone in a window that fills the viewport. It keeps a reference to the
// room, so the room has to outlive the shell run.
class PanelApp final : public gui::ShellApp {
public:
    PanelApp(const gui::CreationContext& creation, testing::ScriptedRoom& room) : m_room(room) {
        widgets::testing::apply_program_look();
        gui::set_gui_context(creation.context);
        // A pinned time keeps anything that depends on the UI clock the same from run to run, as
        // the picture comparison needs. The pin is not tied to this object, so the destructor has
        // to lift it for the tests that follow.
        widgets::pin_ui_time(0.0);
    }
    ~PanelApp() override { widgets::pin_ui_time(std::nullopt); }
    void frame_logic(gui::GuiFrame&) override {}
    void on_exit() override {}
    void frame_ui(gui::GuiFrame& frame) override {
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->WorkPos);
        ImGui::SetNextWindowSize(viewport->WorkSize);
        // ImGui takes the padding when the window begins, so the style is popped right after Begin
        // and what the panel draws inside keeps the normal value.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 10));
        ImGui::Begin("##panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar();
        ImGui::SetCursorPosX(0);
        chat_panel_ui(*m_room.state, frame);
        ImGui::End();
    }

private:
    testing::ScriptedRoom& m_room;
};

// Lets a few frames settle (the composer's height, the scroll to the end),
// keeps the last picture and closes.
class Still final : public gui::ShellObserver {
public:
    // Returning true asks for another frame, false ends the run. Frames before the sixth are only
    // drawn; the sixth is read back, which also makes wants_a_frame answer false.
    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        // Keep the driver loaded after the window goes, so leak reports name it.
        if (frame == 1) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        if (frame < 6) {
            // No input arrives in this test, so a posted empty event wakes the loop if it is
            // waiting for events.
            glfwPostEmptyEvent();
            return true;
        }
        picture = gui::read_back_buffer(window);
        return false;
    }
    // Frames until the picture is kept, whichever repaint handle the
    // process holds from the tests before.
    bool wants_a_frame() override { return !picture; }
    std::optional<gui::Picture> picture;
};

TEST(ChatPanelPicture, MatchesItsReference) {
    auto server = netlab::XServer::start();
    // Only a server that cannot start skips the test; another error falls through to the assertion
    // below and fails it.
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    ::setenv("DISPLAY", server->display().c_str(), 1);
    testing::ScriptedRoom room;
    fill_chat(room.state->chat);
    gui::WindowOptions window;
    window.width = window.min_width = 340;
    window.height = window.min_height = 1150;
    Still still;
    auto result = gui::run_gui_shell(
        window, [&](const gui::CreationContext& context) { return std::make_unique<PanelApp>(context, room); }, &still);
    // Checked before the picture, so that a shell error is reported with its own text and not just
    // as a missing picture.
    ASSERT_FALSE(result.is_error()) << result.error().text;
    ASSERT_TRUE(still.picture);
    tolvenar::testing::expect_matches_reference(*still.picture, REFERENCE, "TOLVENAR_WRITE_CHAT_REFERENCE");
}

TEST(ChatPanelPreview, NewestEntryThatIsNotASystemLine) {
    ChatHistory chat;
    EXPECT_EQ(last_chat_message_preview(chat), std::nullopt);
    chat.push_system("Ana joined");
    EXPECT_EQ(last_chat_message_preview(chat), std::nullopt);
    chat.push(text(1, "Ana", "10:00", "hola"));
    chat.push(file(3, "Luis", "a.zip", 10, DownloadStage::Offered, 1));
    chat.push_system("Luis left");
    // The system line on top is passed over and the file below it gives the answer, with its file
    // name standing in for message text.
    EXPECT_EQ(last_chat_message_preview(chat), (std::pair<std::string, std::string>{"Luis", "a.zip"}));
    ChatImage image;
    image.author_name = "Eva";
    chat.push(std::move(image));
    // A picture has no words of its own, so the preview is the fixed word Image.
    EXPECT_EQ(last_chat_message_preview(chat), (std::pair<std::string, std::string>{"Eva", "Image"}));
}

}  // namespace
}  // namespace tolvenar::room_screen
