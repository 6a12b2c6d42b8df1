// The shell's loop on a private X server: it sleeps on the X connection,
// wakes for a repaint asked from another thread, and follows files dragged
// over the window from the drag messages it peeks at.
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

class LoopApp final : public ShellApp {
public:
    void frame_logic(GuiFrame&) override {}
    void frame_ui(GuiFrame& frame) override { hovered.push_back(frame.files_hovered); }
    void on_exit() override {}
    std::vector<bool> hovered;
};

// Calls `step` after each frame until it answers false.
class Observer final : public ShellObserver {
public:
    explicit Observer(std::function<bool(std::uint64_t, GLFWwindow*)> step) : m_step(std::move(step)) {}
    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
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
    DragSource() : m_display(XOpenDisplay(nullptr)) {
        if (m_display) m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    }
    ~DragSource() {
        if (!m_display) return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    bool ok() const { return m_display != nullptr; }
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
    Display* m_display = nullptr;
    Window m_window = 0;
};

class ShellLoop : public ::testing::Test {
protected:
    void SetUp() override {
        auto server = netlab::XServer::start();
        if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
        ASSERT_TRUE(server.has_value()) << server.error().text;
        m_server.emplace(server.release_value());
        ::setenv("DISPLAY", m_server->display().c_str(), 1);
    }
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
    if (asker.joinable()) asker.join();
    EXPECT_EQ(woken_at, 3u);
}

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
            source.send(target, "XdndEnter", 5L << 24, 0);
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

}  // namespace
}  // namespace tolvenar::gui
