// The native window, its event loop and the OpenGL painter around Dear ImGui.
// The shell owns the application object and calls its two passes each frame;
// it draws a frame only when input arrived or a repaint was asked for.
#pragma once

#include "gui/gui_context.h"
#include "result/result.h"

#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

struct GLFWwindow;

namespace tolvenar::gui {

// A picture of 8-bit RGBA pixels, row by row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// One input event of the frame, in arrival order.
struct KeyEvent {
    int key = 0;
    int scancode = 0;
    int action = 0;
    int mods = 0;
};
struct TextEvent {
    char32_t codepoint = 0;
};
struct CopyEvent {};
struct CutEvent {};
struct PasteEvent {
    std::string text;
};
struct DropEvent {
    std::vector<std::string> paths;
};
// Pointer positions are in window points (the shell applies no scale).
struct PointerMoveEvent {
    float x = 0, y = 0;
};
// `button` is the window system's number (0 primary, 1 secondary, 2 middle,
// 3 back); the position is where the pointer was when it changed.
struct PointerButtonEvent {
    float x = 0, y = 0;
    int button = 0;
    bool pressed = false;
    int mods = 0;
};
enum class WheelUnit : std::uint8_t { Point, Line, Page };
// Positive dy turns the wheel away from the user.
struct WheelEvent {
    WheelUnit unit = WheelUnit::Line;
    float dx = 0, dy = 0;
};
using InputEvent = std::variant<KeyEvent, TextEvent, CopyEvent, CutEvent, PasteEvent, DropEvent, PointerMoveEvent,
                                PointerButtonEvent, WheelEvent>;

// Commands the passes send to the main window; carried out after the frame.
enum class ViewportCommand : std::uint8_t { Show, Hide, Minimize, Restore, Focus, CancelClose, Close };

// What a pass sees of the current frame.
class GuiFrame {
public:
    GuiContext& context;
    GLFWwindow* window = nullptr;
    bool close_requested = false;  // the user asked to close the window in this frame
    bool focused = false;
    double time = 0;  // seconds since the shell started
    const std::vector<InputEvent>& events;

    void send(ViewportCommand command) { commands.push_back(command); }
    void set_icon(Picture icon) { new_icon = std::move(icon); }
    void set_title(std::string title) { new_title = std::move(title); }

    std::vector<ViewportCommand> commands;
    std::optional<Picture> new_icon;
    std::optional<std::string> new_title;
    // Files are dragged over the window; cleared by their drop.
    bool files_hovered = false;
};

// The application object as the shell sees it.
class ShellApp {
public:
    virtual ~ShellApp() = default;
    virtual void frame_logic(GuiFrame& frame) = 0;
    virtual void frame_ui(GuiFrame& frame) = 0;
    virtual void on_exit() = 0;
};

// What the creation closure gets: the repaint handle and the native window.
struct CreationContext {
    std::shared_ptr<GuiContext> context;
    GLFWwindow* window = nullptr;
};

struct WindowOptions {
    std::string title = "Tolvenar";
    std::string app_id = "Tolvenar";
    int width = 1180;
    int height = 760;
    int min_width = 860;
    int min_height = 580;
    bool visible = true;
    bool minimized = false;  // shown, but as an icon of the task bar
    bool drag_and_drop = true;
    // Opened no larger than the main screen's work area, down to the
    // minimum size: on a small screen no part of it starts out of reach.
    bool fit_to_screen = false;
    float clear_color[4] = {8 / 255.f, 8 / 255.f, 8 / 255.f, 180 / 255.f};
    std::optional<Picture> icon;
};

// Watches the loop from outside: tests take screenshots and stop the loop.
class ShellObserver {
public:
    virtual ~ShellObserver() = default;
    // Called after each drawn frame, before the buffers swap; false stops the loop.
    virtual bool after_frame(std::uint64_t frame_number, GLFWwindow* window) = 0;
    // Asked at least every OBSERVER_IDLE_CHECK while the loop has nothing to
    // draw: true draws a frame anyway, so that an observer waiting on
    // something that never comes reaches its own frame guard.
    virtual bool wants_a_frame() { return false; }
    // True waits out a font build a frame started before the next frame, so
    // that what a later frame shows does not hang on the build's speed.
    // The program itself never waits; an observer that times frames or
    // stands for the program says false.
    virtual bool waits_for_font_builds() const { return true; }
};
inline constexpr std::chrono::milliseconds OBSERVER_IDLE_CHECK{250};

using CreateApp = std::function<std::unique_ptr<ShellApp>(const CreationContext&)>;

// Opens the window, runs the loop until the window really closes, calls the
// exit hook and releases the application. Errors: the window or its drawing
// context could not be made.
// Blocks the quit signals (SIGTERM, SIGHUP, SIGINT) on the calling thread
// and so on every thread it starts after; run_gui_shell takes them and
// leaves its loop as for a closed window. Called first thing in main.
void block_quit_signals();

Result<void> run_gui_shell(const WindowOptions& options, const CreateApp& create_app,
                           ShellObserver* observer = nullptr);

// Reads the current back buffer as RGBA rows, top row first.
Picture read_back_buffer(GLFWwindow* window);

// A text field takes no characters in the frame it gets the keyboard, so
// what is typed into that frame (the first keys on a screen that puts the
// keyboard in its field, or those after Tab) would be lost. This hands
// that frame's characters on to the next one. The window's loop uses it
// around each frame, and so does a test that runs frames itself.
class CharacterCarry {
public:
    // Before the toolkit's frame: last frame's carried characters go ahead
    // of this frame's.
    void before_frame();
    // After the frame is drawn; true when characters wait for the next one.
    bool after_frame();

private:
    std::vector<std::uint32_t> m_carried, m_frame;
};

// Number of frames drawn since the process started (for idle measurements).
std::uint64_t frames_drawn();

}  // namespace tolvenar::gui
