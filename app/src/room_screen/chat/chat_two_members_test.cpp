// Two members of a room on loopback, both in this process and drawn side by
// side in a real window on the test's own X server: they chat, reply, send
// pictures and a file, and the file is saved through the save dialog (a
// fake zenity first on PATH). The window's last frame is compared with its
// reviewed reference.
#include "room_screen/chat/chat_actions.h"
#include "room_screen/chat/chat_panel.h"
#include "room_screen/chat/chat_services.h"
#include "room_screen/chat/message_send.h"
#include "room_screen/chat/sending.h"
#include "room_screen/chat/typing_line.h"

#include "netlab/x_server.h"
#include "room_screen/frame_driver.h"
#include "room_screen/loopback_room.h"
#include "room_screen/shared_operations.h"
#include "task/clock.h"
#include "testing/fake_programs.h"
#include "testing/reference_image.h"
#include "testing/temp_dir.h"
#include "theme/theme_style.h"
#include "transfer/registry.h"
#include "widgets/interaction.h"
#include "widgets/program_look.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <dlfcn.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

namespace tolvenar::room_screen::chat {
namespace {

namespace fs = std::filesystem;
using namespace call::harness;
using testing::LoopbackRoom;

const fs::path REFERENCE = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/room_screen/chat/chat_two_members_reference.png";
constexpr float PANEL_WIDTH = 340, PANEL_GAP = 10;
// The width is 690: two panels of 340 and the gap of 10. It repeats PANEL_WIDTH and PANEL_GAP as
// whole numbers, so a change to one has to be made in both places.
constexpr int WINDOW_WIDTH = 2 * 340 + 10, WINDOW_HEIGHT = 980;

// A seal record for the joined slot and key, so that what is sent carries proofs.
void keep_seal(RoomScreenState& state) {
    // Reads the session and the slot of the call, so the room must have joined first. A failed
    // assertion leaves only this helper and the test goes on; Steps notices it after its first
    // act.
    auto key = state.call->session->room_key();
    ASSERT_TRUE(key);
    state.seal_sent = seal::SealedEnvelope{wire::Seal{}, crypto::Ed25519KeyPair::generate(), std::move(*key),
                                           state.call->own_slot};
}

// Makes an RGBA test picture, four bytes a pixel with no padding between rows. Red is constant,
// green rises from left to right (at x = 159 of 160 it is 253), and blue changes between 40 and
// the given value in squares of 16 pixels.
gui::Picture picture(int width, int height, std::uint8_t red, std::uint8_t blue) {
    gui::Picture p{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            px[0] = red;
            px[1] = static_cast<std::uint8_t>(x * 255 / width);
            px[2] = ((x / 16 + y / 16) % 2) ? blue : 40;
            px[3] = 255;
        }
    return p;
}

// Collects the entries of one kind in chat order. The pointers lead into state.chat, so they are
// for use at once and must not be kept over a frame that may change the chat.
template <class Entry>
std::vector<const Entry*> entries(const RoomScreenState& state) {
    std::vector<const Entry*> found;
    for (const ChatItem& item : state.chat)
        if (const auto* entry = std::get_if<Entry>(&item)) found.push_back(entry);
    return found;
}

// Finds the first text that matches exactly, or null when there is none yet, which the steps take
// as a reason to wait.
const ChatText* text_of(const RoomScreenState& state, std::string_view text) {
    for (const ChatText* entry : entries<ChatText>(state))
        if (entry->text == text) return entry;
    return nullptr;
}

// A file that cannot be opened gives no bytes, so a failed save shows up as a mismatch in the
// comparison.
Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Both members' chat panels, each in a window of its own; the logic pass
// of each room runs every frame, as the program's does.
class TwoPanels final : public gui::ShellApp {
public:
    TwoPanels(LoopbackRoom& yo, LoopbackRoom& bea) : m_rooms{&yo, &bea} {
        widgets::testing::apply_program_look();
        // The focused field's caret holds still for the picture.
        ImGui::GetIO().ConfigInputTextCursorBlink = false;
    }
    void frame_logic(gui::GuiFrame&) override {
        for (LoopbackRoom* room : m_rooms) {
            // The result is dropped, since Steps asks for a new frame every 10 ms anyway.
            room->repaint->take();
            // Once left holds a value the room is not updated again, while its panel is still
            // drawn.
            if (!room->left) room->left = room_frame_update(*room->state);
        }
    }
    void frame_ui(gui::GuiFrame& frame) override {
        const char* names[] = {"##yo", "##bea"};
        for (int i = 0; i < 2; ++i) {
            // The second panel starts at x = 350, after the first one's 340 and the gap.
            ImGui::SetNextWindowPos(ImVec2(static_cast<float>(i) * (PANEL_WIDTH + PANEL_GAP), 0));
            ImGui::SetNextWindowSize(ImVec2(PANEL_WIDTH, static_cast<float>(WINDOW_HEIGHT)));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 10));
            ImGui::Begin(names[i], nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            ImGui::PopStyleVar();
            ImGui::SetCursorPosX(0);
            chat_panel_ui(*m_rooms[i]->state, frame);
            ImGui::End();
        }
    }
    // The textures go while the drawing context is still there.
    void on_exit() override {
        for (LoopbackRoom* room : m_rooms) {
            room->state->chat = ChatHistory();
            room->state->pending_pictures.clear();
        }
    }

private:
    LoopbackRoom* m_rooms[2];
};

struct Step {
    const char* name;
    std::function<void()> act;   // runs once, after a frame
    std::function<bool()> done;  // checked after each later frame
};

// Runs the steps one after the other; frames keep coming every 10 ms so
// that the rooms' results are picked up.
class Steps final : public gui::ShellObserver {
public:
    Steps(std::vector<Step> steps, std::shared_ptr<gui::GuiContext>& context)
        : m_steps(std::move(steps)), m_context(context) {}
    // Moves through the steps, called once after each frame. The first call runs the first act;
    // later calls wait until done answers true, then run the next act in the same call. An act's
    // own done is first asked a frame later, so at least one frame is drawn in between. False ends
    // the run, after the last step or on a failure.
    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        if (frame == 1) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        // Kept for the step that reads the finished picture back from the window.
        this->window = window;
        m_context->request_repaint_after(std::chrono::milliseconds(10));
        // A guard against a hung step, not a timing.
        if (std::chrono::steady_clock::now() > m_deadline) return fail("stuck at step: " + std::string(m_steps[m_step].name));
        if (m_started && !m_steps[m_step].done()) return true;
        if (m_started) ++m_step;
        // Has to come before the next act, because m_step is now one past the last step.
        if (m_step == m_steps.size()) return false;
        m_started = true;
        m_steps[m_step].act();
        // An assertion that fails inside a helper does not stop the steps by itself, so the run is
        // ended here.
        return !::testing::Test::HasFatalFailure() || fail("step failed: " + std::string(m_steps[m_step].name));
    }
    // Returns false so that after_frame can hand the result straight on and end the run.
    bool fail(std::string why) {
        failure = std::move(why);
        return false;
    }
    GLFWwindow* window = nullptr;
    std::optional<std::string> failure;
    std::size_t finished() const { return m_step; }

private:
    std::vector<Step> m_steps;
    // A reference, because the context is still empty when Steps is built; the shell's creation
    // callback fills it before the first frame.
    std::shared_ptr<gui::GuiContext>& m_context;
    std::size_t m_step = 0;
    bool m_started = false;
    // One limit for the whole run, counted from construction and not from the start of each step.
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::now() + 2 * GUARD;
};

TEST(ChatTwoMembers, ChatReplyPicturesAndAFileSavedThroughTheDialog) {
    // The screen is larger than the 690 by 980 window, which leaves room to park the pointer
    // outside it at 1270, 1010.
    auto server = netlab::XServer::start({"-screen", "0", "1280x1024x24"});
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    ::setenv("DISPLAY", server->display().c_str(), 1);
    // The rows' times are read on a fixed clock in a fixed zone.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    tolvenar::testing::TempDir dir;
    tolvenar::testing::FakePrograms fakes(dir.path());
    fakes.add("zenity");
    const fs::path saved_to = dir.path() / "guardado.bin";
    ::setenv("TOLVENAR_FAKE_ANSWER", saved_to.c_str(), 1);
    // The services belong to the process, so the copy is put back once the shell has returned.
    const ChatServices kept_services = chat_services();
    chat_services().dialogs = std::make_shared<ZenityFileDialogs>();

    // The host is a program of its own; the two members in this process both join through its
    // invite.
    auto host = start({ROOM_HARNESS_PATH, "host", "--name", "Ana"});
    ASSERT_TRUE(host);
    auto invite = host_invite_and_slot(*host);
    ASSERT_TRUE(invite);
    // Both rooms share one clock that moves only by hand, so the times in the rows do not depend
    // on when the test runs.
    const auto clock = std::make_shared<task::ManualClock>();
    LoopbackRoom yo, bea;
    yo.wall_clock = bea.wall_clock = clock;
    ASSERT_TRUE(yo.join(invite->first, "Yo"));
    ASSERT_TRUE(bea.join(invite->first, "Bea"));
    keep_seal(*yo.state);
    keep_seal(*bea.state);
    RoomScreenState& a = *yo.state;
    RoomScreenState& b = *bea.state;
    const std::uint16_t yo_slot = a.call->own_slot, bea_slot = b.call->own_slot;

    // A file of its own bytes, more than one transfer chunk.
    const fs::path offered = dir.path() / "notas del viaje.txt";
    Bytes file_bytes(300'000);
    // Each value is cut to a byte: i = 1 gives 7919 >> 3 = 989, stored as 221. The pattern repeats
    // every 2048 bytes.
    for (std::size_t i = 0; i < file_bytes.size(); ++i) file_bytes[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before it is offered.
    std::ofstream(offered, std::ios::binary)
        .write(reinterpret_cast<const char*>(file_bytes.data()), static_cast<std::streamsize>(file_bytes.size()));

    const std::string question = "¿Vemos las fotos en www.example.com/viaje?";
    const std::string answer = "¡Sí! Mándalas aquí";
    std::future<std::vector<std::string>> dialog_argv;
    std::optional<gui::Picture> still;
    // The last step needs the Steps object, which is itself built from these steps, so the pointer
    // is set after construction and before the run.
    Steps* driver = nullptr;
    // The order matters, as each step builds on what the ones before left in both rooms. Most of
    // the done checks look at both members, so a step does not end while one side still lacks the
    // entry.
    std::vector<Step> steps = {
        {"both see each other", [] {},
         [&] { return a.members.contains(bea_slot) && b.members.contains(yo_slot); }},
        {"a line with a link",
         [&] {
             a.composer_text = question;
             send_composed_message(a);
         },
         [&] {
             // Arrival alone is not enough: the step waits for the proof as well, and for the line
             // in the sender's own list.
             const ChatText* seen = text_of(b, question);
             return seen && seen->proof.proof && text_of(a, question);
         }},
        {"the reply",
         [&] {
             // Set before sending, as the reply is made from the target's quoted text and its
             // author's slot.
             b.reply_target = ReplyTarget{question, yo_slot};
             b.composer_text = answer;
             send_composed_message(b);
         },
         [&] {
             const ChatText* seen = text_of(a, answer);
             return seen && seen->reply && seen->proof.proof && text_of(b, answer);
         }},
        {"two pictures prepared",
         [&] {
             send_images_to_room(a, picture(160, 100, 220, 90));
             send_images_to_room(a, picture(90, 120, 60, 230));
         },
         [&] {
             // Each picture counts as prepared once its JPEG data is there; sending before that
             // would not test the same path.
             return a.pending_pictures.size() == 2 &&
                    std::all_of(a.pending_pictures.begin(), a.pending_pictures.end(),
                                [](const PendingPicture& p) { return p.jpeg.has_value(); });
         }},
        {"the pictures and a line",
         [&] {
             // A single send is expected to deliver the line together with both waiting pictures,
             // as the check below shows.
             a.composer_text = "Aquí van dos";
             send_composed_message(a);
         },
         [&] {
             const auto pictures = entries<ChatImage>(b);
             return pictures.size() == 2 && pictures[0]->picture && pictures[1]->picture && pictures[0]->proof.proof &&
                    pictures[1]->proof.proof && text_of(b, "Aquí van dos") && entries<ChatImage>(a).size() == 2;
         }},
        {"the file offered", [&] { send_files_to_room(a, offered); },
         [&] {
             const auto files = entries<ChatFile>(b);
             return files.size() == 1 && files[0]->proof.proof && entries<ChatFile>(a).size() == 1;
         }},
        {"the file saved",
         [&] {
             // The dialog holds the frame until it answers; its log is read beside it.
             dialog_argv = std::async(std::launch::async, [&] { return fakes.arguments("zenity"); });
             // Goes through the same function that carries out the list's requests, with the file
             // named by the item id Bea's own list holds.
             ChatListActions actions;
             actions.file_action = DownloadFile{entries<ChatFile>(b)[0]->item_id};
             carry_out_chat_actions(b, actions);
         },
         [&] {
             const auto files = entries<ChatFile>(b);
             // Failed ends the wait as well, so a broken download is reported by the byte
             // comparison below and does not sit until the deadline.
             return files[0]->download.stage == DownloadStage::Saved || files[0]->download.stage == DownloadStage::Failed;
         }},
        {"Bea types",
         [&] {
             // Runs the typing step directly and sends its notices to the host, so no keys have to
             // be pressed in Bea's panel.
             for (const room::TypingNotice& notice : typing_notice_step(b.typing_out, std::nullopt, false, b.now()))
                 send_to_host(b, wire::guest::Typing{notice.channel, notice.active});
             // The pointer away from the rows, so that none shows hovered.
             (void)netlab::run_command({"xdotool", "mousemove", "1270", "1010"},
                                       netlab::SpawnOptions{.environment = {server->display_variable()}});
         },
         [&] { return !typing_member_names(a).empty(); }},
        {"settled", [] {}, [n = 0]() mutable { return ++n >= 4; }},
        {"the picture",
         [&] {
             // Bea must still count as typing when the picture is taken, because the line with her
             // name is part of it.
             EXPECT_EQ(typing_member_names(a), std::vector<std::string>{"Bea"});
             still = gui::read_back_buffer(driver->window);
         },
         [] { return true; }},
    };
    std::shared_ptr<gui::GuiContext> context;
    Steps run(std::move(steps), context);
    driver = &run;
    widgets::pin_ui_time(0.0);
    gui::WindowOptions window;
    window.width = window.min_width = WINDOW_WIDTH;
    window.height = window.min_height = WINDOW_HEIGHT;
    auto result = gui::run_gui_shell(
        window,
        [&](const gui::CreationContext& creation) {
            // Filled here, before any frame is drawn, since Steps uses it in its first call.
            context = creation.context;
            gui::set_gui_context(creation.context);
            return std::make_unique<TwoPanels>(yo, bea);
        },
        &run);
    // The pin and the services are restored before the assertions: a failed one returns from the
    // test at once and would leave both changed for later tests.
    widgets::pin_ui_time(std::nullopt);
    chat_services() = kept_services;
    ASSERT_FALSE(result.is_error()) << result.error().text;
    // The text after << is evaluated only when the check fails, so the empty optional is not read
    // on success.
    EXPECT_FALSE(run.failure) << *run.failure;

    // The file's bytes came through, saved where the dialog said.
    ASSERT_TRUE(dialog_argv.valid());
    // Waits for the reader of the dialog's log. A run that stopped before the save step has no
    // result to wait for, which the assertion above catches.
    const std::vector<std::string> argv = dialog_argv.get();
    // The file was offered by its full path, but the dialog proposes only the file name.
    EXPECT_NE(std::find(argv.begin(), argv.end(), "--filename=notas del viaje.txt"), argv.end())
        << ::testing::PrintToString(argv);
    EXPECT_EQ(read_bytes(saved_to), file_bytes);
    ASSERT_TRUE(still);
    tolvenar::testing::expect_matches_reference(*still, REFERENCE, "TOLVENAR_WRITE_CHAT_REFERENCE");
    transfer::clear_transfer_registry();
}

}  // namespace
}  // namespace tolvenar::room_screen::chat
