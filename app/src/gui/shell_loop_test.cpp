// The shell's loop on a private X server: it sleeps on the X connection,
// wakes for a repaint asked from another thread, follows files dragged
// over the window from the drag messages it peeks at, and still receives
// the files dropped.
#include "gui/gui_shell.h"

#include "netlab/x_server.h"

#include <gtest/gtest.h>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>
#include <functional>
#include <thread>

namespace tolvenar::gui {
namespace {

// Keeps one hover flag per drawn frame, so `hovered.back()` is the latest state, and appends the
// paths of each drop in the order they arrive.
class LoopApp final : public ShellApp {
public:
    void frame_logic(GuiFrame&) override {}
    void frame_ui(GuiFrame& frame) override {
        hovered.push_back(frame.files_hovered);
        for (const InputEvent& event : frame.events)
            if (const auto* drop = std::get_if<DropEvent>(&event)) dropped.insert(dropped.end(), drop->paths.begin(), drop->paths.end());
    }
    void on_exit() override {}
    std::vector<bool> hovered;
    std::vector<std::string> dropped;
};

// Calls `step` after each frame until it answers false.
class Observer final : public ShellObserver {
public:
    explicit Observer(std::function<bool(std::uint64_t, GLFWwindow*)> step) : m_step(std::move(step)) {}
    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        // RTLD_NOLOAD only finds a driver already in the process, and RTLD_NODELETE then pins it,
        // so leak reports can still name its functions after the window closes. If the driver is
        // not loaded, the call changes nothing.
        if (frame == 1) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return m_step(frame, window);
    }

private:
    std::function<bool(std::uint64_t, GLFWwindow*)> m_step;
};

// A drag source of our own on a second connection: the messages a file
// manager sends while dragging over a window.
class DragSource {
public:
    // XOpenDisplay(nullptr) reads DISPLAY, so a source must be made after SetUp has set it. The
    // window is never mapped: it only owns the selection and receives the target's answers.
    DragSource() : m_display(XOpenDisplay(nullptr)) {
        if (m_display) m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    }
    ~DragSource() {
        if (!m_display) return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    bool ok() const { return m_display != nullptr; }
    // Enter with the one type a file manager offers for files.
    void enter(Window target) {
        // Ownership comes first, because the server routes the target's later request for the list
        // to the selection's owner.
        XSetSelectionOwner(m_display, atom("XdndSelection"), m_window, CurrentTime);
        // The top byte of the first value is the XDND version, here 5. Its lowest bit is clear,
        // which says that the message itself holds the offered types.
        send(target, "XdndEnter", 5L << 24, static_cast<long>(atom("text/uri-list")));
    }
    // Answers the window's request for the dropped list; true once the
    // window said it has finished with the drop.
    bool serve(const std::string& uri_list) {
        // This runs inside the shell's after-frame callback, where XNextEvent on an empty queue
        // would block the very loop that has to send the next message. XPending keeps the call
        // from waiting.
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            // The flag is never reset, so later calls keep answering true after the one that saw
            // the message.
            if (event.type == ClientMessage && event.xclient.message_type == atom("XdndFinished")) m_finished = true;
            if (event.type != SelectionRequest) continue;
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XEvent answer{};
            answer.xselection.type = SelectionNotify;
            answer.xselection.requestor = request.requestor;
            answer.xselection.selection = request.selection;
            answer.xselection.target = request.target;
            answer.xselection.time = request.time;
            // None tells the requestor that the conversion was refused. It is replaced only once
            // the data has been stored.
            answer.xselection.property = None;
            if (request.target == atom("text/uri-list")) {
                // The bytes go onto the requestor's window before the notification is sent, since
                // the notification is its cue to read them.
                XChangeProperty(m_display, request.requestor, request.property, request.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(uri_list.data()), static_cast<int>(uri_list.size()));
                answer.xselection.property = request.property;
            }
            XSendEvent(m_display, request.requestor, False, NoEventMask, &answer);
            XFlush(m_display);
        }
        return m_finished;
    }
    // What `l1` and `l2` mean depends on the message: version and first type for an enter, the
    // pointer in `l2` for a position, the timestamp in `l1` or `l2` as the caller passes it for a
    // drop. The empty event mask delivers the message to the client that created the target
    // window.
    void send(Window target, const char* type, long l1, long l2) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = XInternAtom(m_display, type, False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(m_window);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[4] = static_cast<long>(XInternAtom(m_display, "XdndActionCopy", False));
        XSendEvent(m_display, target, False, NoEventMask, &event);
        XFlush(m_display);
    }

private:
    Atom atom(const char* name) { return XInternAtom(m_display, name, False); }
    Display* m_display = nullptr;
    Window m_window = 0;
    bool m_finished = false;
};

// Gives each test its own X server, which lives in the fixture so that it outlasts the test body
// and the connections opened there.
class ShellLoop : public ::testing::Test {
protected:
    void SetUp() override {
        auto server = netlab::XServer::start();
        if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
        ASSERT_TRUE(server.has_value()) << server.error().text;
        m_server.emplace(server.release_value());
        ::setenv("DISPLAY", m_server->display().c_str(), 1);
    }
    // Runs the shell until `observer` answers false. The shell owns the app, so `app` is only for
    // use from the callbacks; copy out whatever is checked after the run.
    Result<void> run(LoopApp*& app, Observer& observer) {
        WindowOptions options;
        options.width = 300;
        options.height = 200;
        options.min_width = 100;
        options.min_height = 100;
        return run_gui_shell(
            options,
            [&](const CreationContext& creation) {
                context = creation.context;
                auto made = std::make_unique<LoopApp>();
                app = made.get();
                return made;
            },
            &observer);
    }
    // Shared ownership keeps the context alive for the asking thread even if the shell has already
    // let go of it.
    std::shared_ptr<GuiContext> context;

private:
    std::optional<netlab::XServer> m_server;
};

TEST_F(ShellLoop, ARepaintFromAnotherThreadWakesTheSleepingLoop) {
    LoopApp* app = nullptr;
    std::thread asker;
    std::uint64_t woken_at = 0;
    Observer observer([&](std::uint64_t frame, GLFWwindow*) {
        // The first two frames settle the layout; then the loop sleeps
        // until the other thread's request arrives.
        if (frame == 2) asker = std::thread([this] { context->request_repaint_after(std::chrono::nanoseconds(0)); });
        if (frame < 3) return true;
        woken_at = frame;
        return false;
    });
    ASSERT_TRUE(run(app, observer));
    // The thread was never started if the run ended before frame 2, and joining it then would
    // throw.
    if (asker.joinable()) asker.join();
    EXPECT_EQ(woken_at, 3u);
}

// Moves through stages: send enter and position, wait for a frame that shows the hover, send
// leave, then wait for a frame without it. Stage 2 is reached only after a hover was seen, which
// gives the final check on `hovered` its meaning.
TEST_F(ShellLoop, FilesDraggedOverTheWindowShowUntilTheyLeave) {
    DragSource source;
    ASSERT_TRUE(source.ok());
    LoopApp* app = nullptr;
    int stage = 0;
    bool hovered = false;
    Observer observer([&](std::uint64_t, GLFWwindow* window) {
        const Window target = glfwGetX11Window(window);
        hovered = !app->hovered.empty() && app->hovered.back();
        if (stage == 0) {
            // No type is offered and no selection is owned, as nothing is dropped in this test.
            source.send(target, "XdndEnter", 5L << 24, 0);
            // The pointer is packed as x in the high 16 bits and y in the low ones, so this is the
            // point (10, 10) of the root window.
            source.send(target, "XdndPosition", 0, (10L << 16) | 10);
            stage = 1;
        } else if (stage == 1 && hovered) {
            source.send(target, "XdndLeave", 0, 0);
            stage = 2;
        } else if (stage == 2 && !hovered) {
            return false;
        }
        return true;
    });
    ASSERT_TRUE(run(app, observer));
    EXPECT_EQ(stage, 2);
    EXPECT_FALSE(hovered);
}

TEST_F(ShellLoop, AFileDroppedWhileItsHoverIsPeekedAtStillArrives) {
    DragSource source;
    ASSERT_TRUE(source.ok());
    LoopApp* app = nullptr;
    int stage = 0;
    bool finished = false;
    // Starts true so that the last check passes only if a frame really showed the hover gone.
    bool hovered = true;
    std::vector<std::string> dropped;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(90);  // against a hang only
    Observer observer([&](std::uint64_t, GLFWwindow* window) {
        // Ending the run here leaves the stage, finish or path checks below to report what did not
        // happen.
        if (std::chrono::steady_clock::now() > guard) return false;
        const Window target = glfwGetX11Window(window);
        hovered = !app->hovered.empty() && app->hovered.back();
        dropped = app->dropped;
        // The window's answers come on the source's own connection: look
        // after every frame.
        context->request_repaint_after(std::chrono::milliseconds(10));
        // Serving comes before the stage step, in every frame, because the request for the list
        // arrives some time after the drop. The `%20` must reach the app as a space, and CRLF
        // separates the two entries.
        finished = source.serve("file:///tmp/una%20foto.png\r\nfile:///tmp/notas.txt\r\n");
        if (stage == 0) {
            source.enter(target);
            source.send(target, "XdndPosition", 0, (10L << 16) | 10);
            stage = 1;
        } else if (stage == 1 && hovered) {
            source.send(target, "XdndDrop", 0, CurrentTime);
            // The paths, the finish message and the end of the hover may come in different frames,
            // so all three are awaited.
            stage = 2;
        } else if (stage == 2 && !dropped.empty() && finished && !hovered) {
            return false;
        }
        return true;
    });
    ASSERT_TRUE(run(app, observer));
    EXPECT_EQ(stage, 2);
    EXPECT_TRUE(finished);
    EXPECT_EQ(dropped, (std::vector<std::string>{"/tmp/una foto.png", "/tmp/notas.txt"}));
    EXPECT_FALSE(hovered);
}

}  // namespace
}  // namespace tolvenar::gui
