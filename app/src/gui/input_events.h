// Reading the frame's input events: the back navigation key and button, the
// few keys screens act on themselves, and the wheel counted in lines.
#pragma once

#include "gui/gui_shell.h"

#include <array>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <span>
#include <vector>

namespace tolvenar::gui {

// The keyboard's back key arrives as an unknown key; its scancode is the X
// keycode of XF86Back on the window's display, looked up once the window is
// open (0 when the display has none).
void resolve_back_key();
void set_back_key_scancode(int scancode);
int back_key_scancode();

// A press of the keyboard's back key, or of the pointer's back button,
// with no modifier held.
bool is_back_key_press(const InputEvent& event);
bool is_back_button_press(const InputEvent& event);
bool back_key_pressed(std::span<const InputEvent> events);
bool back_button_pressed(std::span<const InputEvent> events);

// The keys a screen reads from the frame's events rather than from the
// toolkit, which sees only the frame's last state of each key.
enum class Key : std::uint8_t { ArrowUp, ArrowDown, Enter, Escape };
// A press or a repeat of the key among the events, whatever is held with it.
bool key_pressed(std::span<const InputEvent> events, Key key);
// A press of the letter (a to z) with Ctrl held, and neither Alt nor Super.
bool command_letter_pressed(std::span<const InputEvent> events, char letter);

// A vertical wheel turn in lines: a page is three lines, forty points one.
float wheel_lines(WheelUnit unit, float delta);

// The toolkit reads the pointer once a frame, so a press, its release and a
// move away that reach one frame would click where the pointer ended up.
// This hands the toolkit the pointer one button change per frame, each at
// the place where it happened.
class PointerReplay {
public:
    static constexpr std::size_t BUTTONS = 5;  // the toolkit's own count

    // Queues the frame's pointer moves and button changes.
    void add(std::span<const InputEvent> events);
    // Takes moves up to and including the next button change. False when
    // nothing was queued: the toolkit's own reading stands.
    bool advance();
    // Whether more is queued for the frames after this one.
    bool pending() const { return !m_queue.empty(); }

    float x() const { return m_x; }
    float y() const { return m_y; }
    bool down(std::size_t button) const { return button < BUTTONS && m_down[button]; }

private:
    std::deque<InputEvent> m_queue;
    float m_x = 0, m_y = 0;
    std::array<bool, BUTTONS> m_down{};
};

// The toolkit reads each key's state once a frame, so a key pressed and let
// go within one frame's events (a quick tap, or a synthetic key) never looks
// pressed. This holds such a key down for its frame and lets it go in the
// next one, unless it was pressed again meanwhile; a tap that comes while
// its key is being let go waits a frame. A modifier let go in the frame of
// its chord's key is held with it the same way.
class KeyTaps {
public:
    // Updates `down` (the toolkit's key states, indexed by key code) for
    // this frame's events. True when a key is held for a tap: one more frame
    // is needed to let it go.
    bool apply(std::span<const InputEvent> events, std::span<bool> down);

private:
    std::vector<int> m_held;     // down for a tap, to go up next frame
    std::vector<int> m_waiting;  // tapped while going up: down next frame
};

// A text field takes all of a frame's characters before it looks at Enter,
// so two lines typed into one frame would go out as one; and the pointer
// reaches the toolkit one button change a frame, so keys that follow a click
// in one frame's events would come before the click gave a field the
// keyboard; and a field takes one key that types nothing (an arrow,
// Backspace, Ctrl+A) a frame. This ends a frame's events after a line's
// Enter (with its release when that comes next), after a pointer button
// change that keys or typing follow, or after such a key's tap that more
// input follows, and keeps the rest for the next frame.
class LineCut {
public:
    // This frame's share of what was kept and what `arrived`.
    std::vector<InputEvent> take(std::vector<InputEvent> arrived);
    // Whether events wait for the next frame.
    bool pending() const { return !m_kept.empty(); }
    // Whether this frame's share differs from what the toolkit's callbacks
    // took in: then its key states and characters must follow the share.
    bool reshaped() const { return m_reshaped; }
    // The toolkit's key states as they stand after `share` with the kept
    // events, and then `later`, still to come.
    void settle_keys(std::span<const InputEvent> share, std::span<bool> down,
                     std::span<const InputEvent> later = {}) const;

private:
    std::vector<InputEvent> m_kept;
    bool m_reshaped = false;
};

}  // namespace tolvenar::gui
