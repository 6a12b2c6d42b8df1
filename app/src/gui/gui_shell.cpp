#include "gui/gui_shell.h"

#include "gui/clipboard.h"
#include "gui/font_builds.h"
#include "gui/frame_counter.h"
#include "gui/fonts.h"
#include "gui/input_events.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_internal.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tolvenar::gui {

namespace {

// A text field takes no characters in the frame it gets the keyboard, so
// keys typed into that frame (the first keys on a screen that puts the
// keyboard in its field, or after Tab) would be lost.
bool field_took_keyboard_this_frame() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return g.ActiveId != 0 && g.ActiveIdIsJustActivated && g.InputTextState.ID == g.ActiveId;
}

std::atomic<std::uint64_t> g_frames_drawn{0};

// State the GLFW callbacks write; the shell is single-window and runs on the
// main thread only, so plain values behind one pointer are enough.
struct LoopState {
    std::vector<InputEvent> events;
    bool input_seen = false;
    bool close_requested = false;
    bool focused = true;
    bool files_hovered = false;
    // Where the last pointer move put the pointer: a button's place. Asking
    // the server instead would give where it is now, maybe moved on since.
    std::optional<PointerMoveEvent> pointer;
};
LoopState* g_loop = nullptr;
const PasteHold* g_paste = nullptr;
std::string g_last_glfw_error;

void on_glfw_error(int, const char* description) { g_last_glfw_error = description ? description : ""; }

// A logout or a shutdown ends the program with SIGTERM (SIGHUP, SIGINT at a
// terminal). They are blocked on every thread (block_quit_signals, before
// any thread starts) and taken here from a descriptor the loop sleeps on, so
// that no thread is interrupted in a call it does not expect to end early;
// the loop then leaves by the same way out as a closed window.
sigset_t quit_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&set, signal);
    return set;
}

class QuitSignals {
public:
    QuitSignals() {
        const sigset_t set = quit_signal_set();
        ::pthread_sigmask(SIG_BLOCK, &set, &m_earlier_mask);
        m_fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    }
    ~QuitSignals() {
        if (m_fd >= 0) ::close(m_fd);
        ::pthread_sigmask(SIG_SETMASK, &m_earlier_mask, nullptr);
    }
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;
    int fd() const { return m_fd; }
    bool raised() {
        signalfd_siginfo info{};
        while (m_fd >= 0 && ::read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) m_raised = true;
        return m_raised;
    }

private:
    int m_fd = -1;
    bool m_raised = false;
    sigset_t m_earlier_mask{};
};

// The X connection closed under the program (the session ending, the
// server gone): no frame can be drawn again, but the way out still runs
// before the process ends, as it would for a closed window.
ShellApp* g_app_on_lost_display = nullptr;
Display* g_main_display = nullptr;
XIOErrorHandler g_earlier_io_error = nullptr;
// Xlib's own handler ends the process at once; for the window's
// connection this one returns, so that the exit handler below runs.
int on_io_error(Display* display) {
    if (display == g_main_display) {
        std::fprintf(stderr, "The connection to the display closed.\n");
        return 0;
    }
    return g_earlier_io_error ? g_earlier_io_error(display) : 0;
}
void on_main_display_lost(Display*, void*) {
    if (ShellApp* app = std::exchange(g_app_on_lost_display, nullptr)) app->on_exit();
    std::fflush(nullptr);
    ::_exit(0);
}

void mark_input() {
    if (g_loop) g_loop->input_seen = true;
}

void on_key(GLFWwindow*, int key, int scancode, int action, int mods) {
    if (!g_loop) return;
    g_loop->input_seen = true;
    g_loop->events.push_back(KeyEvent{key, scancode, action, mods});
    // Copy, cut and paste travel as their own events so screens need not
    // decode chords themselves.
    if (action == GLFW_PRESS && (mods & GLFW_MOD_CONTROL)) {
        if (key == GLFW_KEY_C) g_loop->events.push_back(CopyEvent{});
        if (key == GLFW_KEY_X) g_loop->events.push_back(CutEvent{});
        // A paste's text comes from the loop's `PasteHold` once it is read.
    }
}

void on_char(GLFWwindow*, unsigned int codepoint) {
    if (!g_loop) return;
    g_loop->input_seen = true;
    g_loop->events.push_back(TextEvent{static_cast<char32_t>(codepoint)});
}

void on_drop(GLFWwindow*, int count, const char** paths) {
    if (!g_loop) return;
    g_loop->input_seen = true;
    DropEvent drop;
    for (int i = 0; i < count; ++i) drop.paths.emplace_back(paths[i]);
    g_loop->events.push_back(std::move(drop));
    g_loop->files_hovered = false;
}

void on_close(GLFWwindow* window) {
    // The passes decide whether a close hides to the tray or ends the program.
    glfwSetWindowShouldClose(window, GLFW_FALSE);
    if (!g_loop) return;
    g_loop->close_requested = true;
    g_loop->input_seen = true;
}

void on_focus(GLFWwindow*, int focused) {
    if (!g_loop) return;
    g_loop->focused = focused != 0;
    g_loop->input_seen = true;
}

void on_cursor(GLFWwindow*, double x, double y) {
    if (!g_loop) return;
    g_loop->input_seen = true;
    g_loop->pointer = PointerMoveEvent{static_cast<float>(x), static_cast<float>(y)};
    g_loop->events.push_back(*g_loop->pointer);
}
void on_button(GLFWwindow* window, int button, int action, int mods) {
    if (!g_loop) return;
    g_loop->input_seen = true;
    if (!g_loop->pointer) {
        double x = 0, y = 0;
        glfwGetCursorPos(window, &x, &y);
        g_loop->pointer = PointerMoveEvent{static_cast<float>(x), static_cast<float>(y)};
    }
    g_loop->events.push_back(
        PointerButtonEvent{g_loop->pointer->x, g_loop->pointer->y, button, action == GLFW_PRESS, mods});
}
// GLFW 3.3 on X11 reports wheel steps only, in lines.
void on_scroll(GLFWwindow*, double dx, double dy) {
    if (!g_loop) return;
    g_loop->input_seen = true;
    g_loop->events.push_back(WheelEvent{WheelUnit::Line, static_cast<float>(dx), static_cast<float>(dy)});
}
void on_enter(GLFWwindow*, int) { mark_input(); }
void on_size(GLFWwindow*, int, int) { mark_input(); }
void on_refresh(GLFWwindow*) { mark_input(); }

void set_icon(GLFWwindow* window, const Picture& icon) {
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4)
        return;
    GLFWimage image{icon.width, icon.height, const_cast<unsigned char*>(icon.rgba.data())};
    glfwSetWindowIcon(window, 1, &image);
}

// Carries out what the passes asked of the window; answers whether the loop goes on.
bool apply_commands(GLFWwindow* window, GuiFrame& frame) {
    bool cancel_close = false;
    bool close = false;
    for (auto command : frame.commands) {
        switch (command) {
        case ViewportCommand::Show: glfwShowWindow(window); break;
        case ViewportCommand::Hide: glfwHideWindow(window); break;
        case ViewportCommand::Minimize: glfwIconifyWindow(window); break;
        case ViewportCommand::Restore: glfwRestoreWindow(window); break;
        case ViewportCommand::Focus: glfwFocusWindow(window); break;
        case ViewportCommand::CancelClose: cancel_close = true; break;
        case ViewportCommand::Close: close = true; break;
        }
    }
    if (frame.new_icon) set_icon(window, *frame.new_icon);
    if (frame.new_title) glfwSetWindowTitle(window, frame.new_title->c_str());
    if (close) return false;
    return !(frame.close_requested && !cancel_close);
}

// GLFW keeps the drag protocol to itself and consumes its messages, so the
// hover is read from the queue before GLFW takes them: an XdndPosition means
// files are over the window, an XdndLeave or XdndDrop that they are not.
struct DragAtoms {
    Atom position = None, leave = None, drop = None;
    Window window = 0;
    bool hovered = false;
    bool seen = false;
};

Bool note_drag_message(Display*, XEvent* event, XPointer arg) {
    auto* atoms = reinterpret_cast<DragAtoms*>(arg);
    if (event->type != ClientMessage || event->xclient.window != atoms->window) return False;
    const Atom type = event->xclient.message_type;
    if (type == atoms->position) atoms->hovered = true, atoms->seen = true;
    else if (type == atoms->leave || type == atoms->drop) atoms->hovered = false, atoms->seen = true;
    return False;  // never taken out of the queue
}

void peek_drag_hover(Display* display, DragAtoms& atoms, LoopState& loop) {
    atoms.seen = false;
    // Whatever has arrived goes into the queue first, so that GLFW's poll
    // right after finds little it could take unseen.
    XEventsQueued(display, QueuedAfterReading);
    XEvent unused;
    XCheckIfEvent(display, &unused, note_drag_message, reinterpret_cast<XPointer>(&atoms));
    if (!atoms.seen || atoms.hovered == loop.files_hovered) return;
    loop.files_hovered = atoms.hovered;
    loop.input_seen = true;
}

// The loop's own wake-up: other threads count on it, the loop sleeps on it
// beside the X connection. An event that reached the X connection can sit
// in the client library's buffers where poll() does not see it, so a
// repaint asked for from another thread is not left to that path alone.
// Shared with the repaint closure, which may outlive the loop.
class WakeCounter {
public:
    WakeCounter() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~WakeCounter() {
        if (m_fd >= 0) ::close(m_fd);
    }
    WakeCounter(const WakeCounter&) = delete;
    WakeCounter& operator=(const WakeCounter&) = delete;
    int fd() const { return m_fd; }
    void wake() const {
        const std::uint64_t one = 1;
        if (m_fd >= 0) (void)!::write(m_fd, &one, sizeof one);
    }
    void drain() const {
        std::uint64_t count = 0;
        if (m_fd >= 0) (void)!::read(m_fd, &count, sizeof count);
    }

private:
    int m_fd = -1;
};

// Sleeps on the X connection and the wake counter until something arrives
// or the deadline passes. The counter is drained before the deadline is
// read, so a request made after that read still ends the sleep.
void wait_for_x_events(Display* display, const WakeCounter& wake, int quit_fd, const GuiContext& context,
                       bool observed) {
    wake.drain();
    const std::optional<GuiContext::Clock::time_point> deadline = context.next_deadline();
    if (XEventsQueued(display, QueuedAfterFlush) > 0) return;
    int timeout = -1;
    if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - GuiContext::Clock::now());
        timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
    }
    if (observed) {
        const int check = static_cast<int>(OBSERVER_IDLE_CHECK.count());
        timeout = timeout < 0 ? check : std::min(timeout, check);
    }
    pollfd fds[3] = {{ConnectionNumber(display), POLLIN, 0}, {wake.fd(), POLLIN, 0}, {quit_fd, POLLIN, 0}};
    ::poll(fds, 3, timeout);
}

}  // namespace

std::uint64_t frames_drawn() { return g_frames_drawn.load(); }

void count_frames_of(ImGuiContext& context) {
    static const ImGuiID owner = ImHashStr("cuenta-cuadros");
    for (const ImGuiContextHook& hook : context.Hooks)
        if (hook.Owner == owner) return;
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_RenderPost;
    hook.Owner = owner;
    hook.Callback = [](ImGuiContext*, ImGuiContextHook*) { g_frames_drawn.fetch_add(1); };
    ImGui::AddContextHook(&context, &hook);
}

void block_quit_signals() {
    const sigset_t set = quit_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void CharacterCarry::before_frame() {
    ImVector<ImWchar>& queue = ImGui::GetIO().InputQueueCharacters;
    if (!m_carried.empty()) {
        const std::vector<std::uint32_t> arrived(queue.begin(), queue.end());
        queue.resize(0);
        for (const std::uint32_t c : m_carried) queue.push_back(static_cast<ImWchar>(c));
        for (const std::uint32_t c : arrived) queue.push_back(static_cast<ImWchar>(c));
        m_carried.clear();
    }
    m_frame.assign(queue.begin(), queue.end());
}

bool CharacterCarry::after_frame() {
    if (m_frame.empty() || !field_took_keyboard_this_frame()) return false;
    m_carried = std::move(m_frame);
    m_frame.clear();
    return true;
}

Picture read_back_buffer(GLFWwindow* window) {
    Picture picture;
    glfwGetFramebufferSize(window, &picture.width, &picture.height);
    if (picture.width <= 0 || picture.height <= 0) return picture;
    const size_t row = static_cast<size_t>(picture.width) * 4;
    std::vector<std::uint8_t> raw(row * picture.height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, picture.width, picture.height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    picture.rgba.resize(raw.size());
    // OpenGL's rows run bottom to top.
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(picture.rgba.data() + y * row, raw.data() + (picture.height - 1 - y) * row, row);
    return picture;
}

Result<void> run_gui_shell(const WindowOptions& options, const CreateApp& create_app,
                           ShellObserver* observer) {
    glfwSetErrorCallback(on_glfw_error);
    if (!glfwInit()) return fail(Error{"the window system could not be started: " + g_last_glfw_error});

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, options.visible ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());
    int width = options.width, height = options.height;
    if (GLFWmonitor* monitor = options.fit_to_screen ? glfwGetPrimaryMonitor() : nullptr) {
        int x = 0, y = 0, area_width = 0, area_height = 0;
        glfwGetMonitorWorkarea(monitor, &x, &y, &area_width, &area_height);
        if (area_width > 0) width = std::max(std::min(width, area_width), options.min_width);
        if (area_height > 0) height = std::max(std::min(height, area_height), options.min_height);
    }
    GLFWwindow* window = glfwCreateWindow(width, height, options.title.c_str(), nullptr, nullptr);
    if (!window) {
        std::string why = g_last_glfw_error;
        glfwTerminate();
        return fail(Error{"the window could not be opened: " + why});
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    glfwSetWindowSizeLimits(window, options.min_width, options.min_height, GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
    if (options.icon) set_icon(window, *options.icon);
    if (options.visible && options.minimized) glfwIconifyWindow(window);

    resolve_back_key();
    LoopState loop;
    g_loop = &loop;
    // Ours first: the ImGui backend chains to callbacks installed before it.
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_char);
    if (options.drag_and_drop) glfwSetDropCallback(window, on_drop);
    glfwSetWindowCloseCallback(window, on_close);
    glfwSetWindowFocusCallback(window, on_focus);
    glfwSetCursorPosCallback(window, on_cursor);
    glfwSetMouseButtonCallback(window, on_button);
    glfwSetScrollCallback(window, on_scroll);
    glfwSetCursorEnterCallback(window, on_enter);
    glfwSetFramebufferSizeCallback(window, on_size);
    glfwSetWindowRefreshCallback(window, on_refresh);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    count_frames_of(*ImGui::GetCurrentContext());
    ImGuiIO& io = ImGui::GetIO();
    // Nothing of the toolkit's own memory is written to the working folder.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330 core");

    auto wake = std::make_shared<const WakeCounter>();
    auto context = std::make_shared<GuiContext>([wake] {
        wake->wake();
        glfwPostEmptyEvent();
    });
    std::unique_ptr<ShellApp> app = create_app(CreationContext{context, window});
    set_font_build_repaint(context);
    // The toolkit's own paste takes the text the hold read; asking the
    // clipboard here would wait on its owner.
    PasteHold paste([context] {
        return std::make_unique<ClipboardTextRead>([context] { context->request_repaint_after(std::chrono::nanoseconds(0)); });
    });
    g_paste = &paste;
    io.GetClipboardTextFn = [](void*) -> const char* { return g_paste ? g_paste->text().c_str() : ""; };

    QuitSignals quit_signals;
    Display* display = glfwGetX11Display();
    if (display && app) {
        g_app_on_lost_display = app.get();
        g_main_display = display;
        static std::once_flag handler_set;
        std::call_once(handler_set, [] { g_earlier_io_error = XSetIOErrorHandler(on_io_error); });
        XSetIOErrorExitHandler(display, on_main_display_lost, nullptr);
    }

    int frames_pending = 2;  // the toolkit settles its layout over two frames
    bool running = app != nullptr;
    std::uint64_t frame_number = 0;
    const auto started = GuiContext::Clock::now();
    PointerReplay pointer;
    KeyTaps taps;
    LineCut lines;
    CharacterCarry characters;
    DragAtoms drag;
    if (display) {
        drag.position = XInternAtom(display, "XdndPosition", False);
        drag.leave = XInternAtom(display, "XdndLeave", False);
        drag.drop = XInternAtom(display, "XdndDrop", False);
        drag.window = glfwGetX11Window(window);
    }
    while (running) {
        if (frames_pending == 0 && display) {
            wait_for_x_events(display, *wake, quit_signals.fd(), *context, observer != nullptr);
        } else if (frames_pending == 0 && observer) {
            glfwWaitEventsTimeout(std::chrono::duration<double>(OBSERVER_IDLE_CHECK).count());
        } else if (frames_pending == 0) {
            glfwWaitEvents();
        }
        if (quit_signals.raised()) break;
        if (frames_pending == 0 && observer && observer->wants_a_frame()) frames_pending = 1;
        if (display && options.drag_and_drop) peek_drag_hover(display, drag, loop);
        glfwPollEvents();
        const auto now = GuiContext::Clock::now();
        if (loop.input_seen) {
            frames_pending = std::max(frames_pending, 2);
            loop.input_seen = false;
        }
        const bool due = context->take_due(now);
        if (!due && frames_pending == 0) continue;
        if (frames_pending > 0) --frames_pending;

        std::vector<InputEvent> events = lines.take(paste.take(std::exchange(loop.events, {})));
        if (lines.pending()) frames_pending = std::max(frames_pending, 1);
        // Input, or a share of it held back from an earlier frame, is followed
        // by the two frames the toolkit takes to settle what it changed: a
        // popup a click opens is laid out unseen first, and shows after.
        const bool replayed = pointer.pending();
        if (!events.empty() || replayed) frames_pending = std::max(frames_pending, 2);
        // Between frames: an atlas built with the characters text lacked.
        if (built_fonts_ready()) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            swap_in_built_fonts(io);
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        pointer.add(events);
        if (pointer.advance()) {
            // Outside the window the toolkit has no pointer; that stands.
            if (io.MousePos.x != -FLT_MAX) io.MousePos = ImVec2(pointer.x(), pointer.y());
            for (std::size_t i = 0; i < PointerReplay::BUTTONS; ++i) io.MouseDown[i] = pointer.down(i);
            if (pointer.pending()) frames_pending = std::max(frames_pending, 1);
        }
        if (lines.reshaped() || paste.reshaped()) {
            // The toolkit's callbacks took in every event; it gets this frame's share.
            lines.settle_keys(events, std::span<bool>(io.KeysDown), paste.held());
            io.InputQueueCharacters.resize(0);
            for (const InputEvent& event : events)
                if (const auto* text = std::get_if<TextEvent>(&event)) io.AddInputCharacter(text->codepoint);
        }
        characters.before_frame();
        if (taps.apply(events, std::span<bool>(io.KeysDown))) frames_pending = std::max(frames_pending, 1);
        {
            // From the key states as they now stand: a chord tapped within
            // one frame (Ctrl+A) has its modifier held for that frame too.
            io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
            io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
            io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
            io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
        }
        ImGui::NewFrame();
        GuiFrame frame{*context, window, loop.close_requested, loop.focused,
                       std::chrono::duration<double>(now - started).count(), events, {}, {}, {}, loop.files_hovered};
        loop.close_requested = false;
        app->frame_logic(frame);
        app->frame_ui(frame);
        ImGui::Render();
        if (characters.after_frame()) frames_pending = std::max(frames_pending, 1);

        int width = 0, height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(options.clear_color[0], options.clear_color[1], options.clear_color[2],
                     options.clear_color[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        ++frame_number;
        if (observer && !observer->after_frame(frame_number, window)) running = false;
        glfwSwapBuffers(window);
        // A blinking text cursor needs frames while a text field is active.
        if (io.WantTextInput) context->request_repaint_after(std::chrono::milliseconds(500));
        start_font_build_if_wanted();
        if (observer && observer->waits_for_font_builds() && font_build_in_flight())
            (void)wait_for_built_fonts(std::chrono::minutes(2));
        if (!apply_commands(window, frame)) running = false;
    }

    set_font_build_repaint(nullptr);
    g_paste = nullptr;
    g_app_on_lost_display = nullptr;
    g_main_display = nullptr;
    if (app) app->on_exit();
    app.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    g_loop = nullptr;
    glfwDestroyWindow(window);
    glfwTerminate();
    return {};
}

}  // namespace tolvenar::gui
