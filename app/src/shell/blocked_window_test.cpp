// A ban served by the maker service's stand-in reaches the App in a real
// window on a private X server: the room is left in the frame that takes
// the ban in, the window shows only the blocked screen (its picture compared
// with a reviewed reference; TOLVENAR_WRITE_BLOCKED_REFERENCES=1 writes it),
// and a lifting document brings the home screen back the next frame.
#include "shell/app.h"
#include "shell/update_test_support.h"

#include "audio/test_support.h"
#include "documents/document_text.h"
#include "documents/test_signing.h"
#include "encoding/zbase32.h"
#include "identity/id_text.h"
#include "links/test_support.h"
#include "netlab/x_server.h"
#include "platform/temp_home_for_tests.h"
#include "room_screen/room_test_support.h"
#include "testing/own_x_server.h"
#include "testing/reference_image.h"
#include "util/page_links.h"
#include "util/stamp.h"
#include "web/blocked_screen.h"
#include "web/testing/maker_service_stub.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <GLFW/glfw3.h>
#include <dlfcn.h>

#include <filesystem>

namespace tolvenar::shell {
namespace {

namespace fs = std::filesystem;

// Frames ask for a repaint every 10 ms, so 6,000 of them give a stuck phase about a minute before
// the run is given up.
constexpr std::uint64_t FRAME_GUARD = 6'000;
const fs::path REFERENCES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/shell/blocked_references";

// Steps the App through the ban as a small state machine, moving on only in after_frame: phase 0
// puts it in a room and serves the ban, 1 waits for the ban, 2 takes the picture and serves the
// lift, 3 waits for the lift, 4 looks at the next frame. Results stay in the public fields,
// because the App belongs to the shell and the test reads them after the run.
class Driver : public gui::ShellObserver {
public:
    explicit Driver(web::testing::MakerServiceStub& stub) : m_stub(stub) {
        // Leaving the room awaits this close; a coroutine that returns at once needs no real call
        // behind it.
        m_room.state->call->close = [](bool) -> asio::awaitable<void> { co_return; };
        m_room.state->joined_at = m_room.state->now();
    }

    // Borrowed from the shell's factory, so it is good only while the window runs.
    App* app = nullptr;
    std::shared_ptr<gui::GuiContext> context;
    std::vector<std::string> failures;
    std::optional<gui::Picture> blocked_picture;
    web_screens::DrawnBlocked blocked;
    // This and blocked_after_lift start at the value that fails the test, so a run that ends early
    // cannot pass by default.
    bool left_in_the_ban_frame = false;
    bool blocked_after_lift = true;

    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        // RTLD_NOLOAD loads nothing new; with RTLD_NODELETE it only pins a driver that is already
        // in the process, so its name can still be resolved in leak reports at exit.
        if (frame == 1) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        if (frame >= FRAME_GUARD) return fail("ran out of frames in phase " + std::to_string(m_phase));
        // Without input the shell could sit idle, and the phases advance only when a frame is
        // drawn.
        context->request_repaint_after(std::chrono::milliseconds(10));
        switch (m_phase) {
        case 0:
            app->settings().links_page = m_stub.base_url();
            // The state is handed over for good: nothing in the Driver may use m_room.state after
            // this.
            app->room_slot_for_testing() = RoomSlotInRoom{std::move(m_room.state)};
            m_stub.serve_document("/api/estado", status(300, "\nsancion baneo\t0"));
            ask();
            m_phase = 1;
            return true;
        case 1:
            if (!banned()) {
                // Being out of the room while no ban is in force means something else ended it,
                // which would make the check below meaningless.
                if (!std::holds_alternative<RoomSlotInRoom>(app->room())) return fail("left the room before the ban");
                return true;
            }
            // Runs in the first frame where the ban is visible, so a room left even one frame
            // later gives false.
            left_in_the_ban_frame = !std::holds_alternative<RoomSlotInRoom>(app->room());
            m_phase = 2;
            return true;
        case 2:
            // A few quiet frames, so that the picture is the settled one.
            if (++m_settled < 5) return true;
            blocked = web_screens::last_drawn_blocked();
            // The drawn record outlives its frame; only an equal frame number proves that it is
            // from this one.
            if (blocked.frame != ImGui::GetFrameCount()) return fail("the blocked screen was not drawn");
            blocked_picture = gui::read_back_buffer(window);
            // Issued 200 s ago against the ban's 300, so the lift is the newer document by 100 s.
            m_stub.serve_document("/api/estado", status(200, ""));
            ask();
            m_phase = 3;
            return true;
        // The frame that takes the lift in may already have drawn the blocked screen, so the
        // verdict waits for the following one.
        case 3:
            if (banned()) return true;
            m_phase = 4;
            return true;
        case 4:
            blocked_after_lift = web_screens::last_drawn_blocked().frame == ImGui::GetFrameCount();
            return false;
        }
        return false;
    }

private:
    bool fail(std::string why) {
        failures.push_back(std::move(why));
        return false;
    }
    // Call it after serve_document, so that the App's next look finds the new document.
    void ask() { app->presence_for_testing().new_items += 1; }
    bool banned() const {
        const auto& own = app->signed_lists().own_status;
        return own && own->sanction && own->sanction->kind == documents::SanctionKind::Ban;
    }
    // Builds a signed status for the App's own id, issued `age` seconds ago and valid for another
    // hour. `extra` must bring its own leading newline, since the expiry line ends without one.
    wire::Signed status(std::uint64_t age, const std::string& extra) const {
        const std::uint64_t now = util::unix_seconds_now();
        std::string text(documents::STATUS_LABEL);
        text += "\nid " + identity::id_text(app->identity().user_id()) + "\nhora " + std::to_string(now - age) +
                "\ncaduca " + std::to_string(now + 3600) + extra;
        return documents::testing::maker_signed(std::move(text));
    }

    web::testing::MakerServiceStub& m_stub;
    room_screen::testing::ScriptedRoom m_room;
    int m_phase = 0;
    int m_settled = 0;
};

class BlockedWindow : public tolvenar::testing::TempHome {};

TEST_F(BlockedWindow, ABanBlocksTheWindowUntilALiftingDocument) {
    TOLVENAR_REQUIRE_PULSE();
    TOLVENAR_OWN_X_SERVER(server);
    web::testing::MakerServiceStub stub;
    const std::string previous_page_base = util::page_base_url();

    Driver driver(stub);
    gui::WindowOptions window;
    window.width = 900;
    window.height = 640;
    auto result = gui::run_gui_shell(
        window,
        [&](const gui::CreationContext& creation) {
            AppOptions options;
            options.start_update = testing::answer_nothing;
            options.data_dir = data_folder();
            options.link_listener_start = links::testing::held_back_listener();
            // Must be the key that maker_signed signs with, or the served documents would not
            // verify.
            options.maker_key_text = encoding::zbase32_encode(documents::testing::test_maker_key());
            auto app = std::make_unique<App>(creation, std::move(options));
            driver.app = app.get();
            driver.context = creation.context;
            return app;
        },
        &driver);
    // The App set the process's page address; later tests expect theirs.
    util::set_page_base_url(previous_page_base);
    ASSERT_FALSE(result.is_error()) << result.error().text;
    for (const std::string& failure : driver.failures) ADD_FAILURE() << failure;
    // Stops here because the fields checked below are filled only when the phases ran through.
    ASSERT_TRUE(driver.failures.empty());

    EXPECT_TRUE(driver.left_in_the_ban_frame);
    EXPECT_EQ(driver.blocked.title, "This device is blocked");
    EXPECT_EQ(driver.blocked.line, "You can't use Tolvenar on this device anymore.");
    EXPECT_FALSE(driver.blocked.reason_shown);
    EXPECT_FALSE(driver.blocked_after_lift);
    ASSERT_TRUE(driver.blocked_picture);
    tolvenar::testing::expect_matches_reference(*driver.blocked_picture, REFERENCES / "blocked.png",
                                                "TOLVENAR_WRITE_BLOCKED_REFERENCES");
}

}  // namespace
}  // namespace tolvenar::shell
