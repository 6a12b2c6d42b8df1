/*
 * Answers questions about one frame's input events, and spreads events over several frames where a
 * toolkit that reads its state once a frame would lose or misorder them. The press tests keep no
 * state except the back key's scancode, which must be stored before is_back_key_press can match.
 * LineCut, KeyTaps and PointerReplay carry leftovers from one call to the next, so one object of
 * each has to see the frames in order. LineCut chooses a frame's events and can set the toolkit's
 * key table to fit them, KeyTaps stretches taps in that table, and PointerReplay steps through the
 * pointer's changes. pending() and the result of KeyTaps::apply say that another frame is needed
 * even if no new input comes.
 */
#include "gui/input_events.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/XF86keysym.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <optional>
#include <utility>

namespace tolvenar::gui {

namespace {

// 0 stands for "no back key"; X keycodes start at 8, so it cannot clash with a real one.
std::atomic<int> g_back_scancode{0};

// The lock bits are left out, so Caps Lock or Num Lock being on does not spoil a back press.
constexpr int HELD_MODIFIERS = GLFW_MOD_SHIFT | GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER;

}  // namespace

// Without an X display the stored scancode stays as it was. XKeysymToKeycode gives 0 for a keysym
// that no key carries, which switches the back key off.
void resolve_back_key() {
    Display* display = glfwGetX11Display();
    if (!display) return;
    g_back_scancode = XKeysymToKeycode(display, XF86XK_Back);
}

void set_back_key_scancode(int scancode) { g_back_scancode = scancode; }
int back_key_scancode() { return g_back_scancode; }

// The scancode is read once, so both comparisons see the same value. The test against 0 keeps an
// unknown key that reports scancode 0 from passing as the back key while none is set.
bool is_back_key_press(const InputEvent& event) {
    const auto* key = std::get_if<KeyEvent>(&event);
    const int scancode = g_back_scancode;
    return key && scancode != 0 && key->key == GLFW_KEY_UNKNOWN && key->scancode == scancode &&
           key->action == GLFW_PRESS && (key->mods & HELD_MODIFIERS) == 0;
}

bool is_back_button_press(const InputEvent& event) {
    const auto* button = std::get_if<PointerButtonEvent>(&event);
    return button && button->button == GLFW_MOUSE_BUTTON_4 && button->pressed &&
           (button->mods & HELD_MODIFIERS) == 0;
}

bool back_key_pressed(std::span<const InputEvent> events) {
    return std::any_of(events.begin(), events.end(), [](const InputEvent& e) { return is_back_key_press(e); });
}

bool back_button_pressed(std::span<const InputEvent> events) {
    return std::any_of(events.begin(), events.end(), [](const InputEvent& e) { return is_back_button_press(e); });
}

// Repeats count, so a held arrow keeps acting; command_letter_pressed takes the first press only.
bool key_pressed(std::span<const InputEvent> events, Key key) {
    return std::any_of(events.begin(), events.end(), [key](const InputEvent& e) {
        const auto* k = std::get_if<KeyEvent>(&e);
        if (!k || (k->action != GLFW_PRESS && k->action != GLFW_REPEAT)) return false;
        switch (key) {
        case Key::ArrowUp: return k->key == GLFW_KEY_UP;
        case Key::ArrowDown: return k->key == GLFW_KEY_DOWN;
        case Key::Enter: return k->key == GLFW_KEY_ENTER || k->key == GLFW_KEY_KP_ENTER;
        case Key::Escape: return k->key == GLFW_KEY_ESCAPE;
        }
        return false;
    });
}

// GLFW numbers its letter keys in alphabetical order, so 'k' becomes GLFW_KEY_A + 10, which is
// GLFW_KEY_K. Anything but a lowercase letter is refused, as the sum would name some other key.
// Shift may be held as well.
bool command_letter_pressed(std::span<const InputEvent> events, char letter) {
    if (letter < 'a' || letter > 'z') return false;
    const int wanted = GLFW_KEY_A + (letter - 'a');
    return std::any_of(events.begin(), events.end(), [wanted](const InputEvent& e) {
        const auto* k = std::get_if<KeyEvent>(&e);
        return k && k->key == wanted && k->action == GLFW_PRESS && (k->mods & GLFW_MOD_CONTROL) &&
               (k->mods & (GLFW_MOD_ALT | GLFW_MOD_SUPER)) == 0;
    });
}

// The sign is kept, so the direction survives: 100 points give 2.5 lines, and -2 lines stay -2.
float wheel_lines(WheelUnit unit, float delta) {
    switch (unit) {
    case WheelUnit::Line: return delta;
    case WheelUnit::Page: return delta * 3;
    case WheelUnit::Point: return delta / 40;
    }
    return 0;
}

void PointerReplay::add(std::span<const InputEvent> events) {
    for (const InputEvent& event : events)
        if (std::holds_alternative<PointerMoveEvent>(event) || std::holds_alternative<PointerButtonEvent>(event))
            m_queue.push_back(event);
}

// Moves before a button change collapse into the change's own position. For a move to (10,10), a
// press and a release at (50,60) and a move to (4,5), three calls give down at (50,60), up at
// (50,60), then (4,5) with nothing left. Trailing moves alone still return true, since the
// position is new.
bool PointerReplay::advance() {
    if (m_queue.empty()) return false;
    while (!m_queue.empty()) {
        // A copy, because pop_front destroys the queued event while move and button still point
        // into this one.
        const InputEvent event = m_queue.front();
        m_queue.pop_front();
        if (const auto* move = std::get_if<PointerMoveEvent>(&event)) {
            m_x = move->x, m_y = move->y;
            continue;
        }
        const auto& button = std::get<PointerButtonEvent>(event);
        m_x = button.x, m_y = button.y;
        // A button outside m_down has no state to show, so it only moves the pointer and does not
        // use up the frame.
        if (button.button < 0 || static_cast<std::size_t>(button.button) >= BUTTONS) continue;
        m_down[static_cast<std::size_t>(button.button)] = button.pressed;
        break;
    }
    return true;
}

namespace {

// The lock keys belong here too: pressing one neither starts a chord in KeyTaps nor counts as a
// command key in LineCut.
bool is_modifier(int key) {
    switch (key) {
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT:
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL:
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT:
    case GLFW_KEY_LEFT_SUPER:
    case GLFW_KEY_RIGHT_SUPER:
    case GLFW_KEY_CAPS_LOCK:
    case GLFW_KEY_NUM_LOCK: return true;
    default: return false;
    }
}

// The key's state after the frame's events: pressed, released, or untouched.
std::optional<bool> last_state(std::span<const InputEvent> events, int key) {
    std::optional<bool> state;
    // The last event of the key wins, and a repeat counts as pressed.
    for (const InputEvent& event : events)
        if (const auto* k = std::get_if<KeyEvent>(&event); k && k->key == key) state = k->action != GLFW_RELEASE;
    return state;
}

}  // namespace

// Expects `down` to hold the frame's events already: a key that is pressed and stays pressed is
// not set here, only taps and chord modifiers are.
bool KeyTaps::apply(std::span<const InputEvent> events, std::span<bool> down) {
    const auto in_range = [&](int key) { return key >= 0 && static_cast<std::size_t>(key) < down.size(); };
    const auto listed = [](const std::vector<int>& keys, int key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    // Last frame's taps go up, unless the key is held again now.
    std::vector<int> went_up;
    // Emptying m_held first lets press() below fill it with this frame's holds alone.
    for (int key : std::exchange(m_held, {}))
        if (in_range(key) && last_state(events, key) != std::optional(true)) {
            down[static_cast<std::size_t>(key)] = false;
            went_up.push_back(key);
        }
    // A tap whose key goes up in this frame waits for the next one, so that
    // two taps in a row stay two presses.
    const auto press = [&](int key) {
        // A key held for an earlier tap of this same frame is refused too, so press, release,
        // press, release in one frame shows as down, up, down, up over four frames.
        if (listed(went_up, key) || listed(m_held, key)) return false;
        down[static_cast<std::size_t>(key)] = true;
        m_held.push_back(key);
        return true;
    };
    std::vector<int> waiting;
    // Taps left over from earlier frames go before this frame's, and a key refused again keeps its
    // place in the wait.
    for (int key : std::exchange(m_waiting, {}))
        if (!press(key)) waiting.push_back(key);
    for (const InputEvent& event : events) {
        const auto* k = std::get_if<KeyEvent>(&event);
        if (!k || k->action != GLFW_PRESS || !in_range(k->key)) continue;
        // Only a key that ends the frame released is a tap; one still down is already right in the
        // table. A key waits at most once.
        if (last_state(events, k->key) != std::optional(false) || listed(waiting, k->key)) continue;
        if (!press(k->key)) waiting.push_back(k->key);
    }
    // A modifier pressed in an earlier frame and let go in this one after
    // a key's press (Ctrl went down, then "a" and Ctrl's release came
    // together) stays down for this frame, or the chord reads as a bare "a".
    bool key_pressed_before = false;
    for (const InputEvent& event : events) {
        const auto* k = std::get_if<KeyEvent>(&event);
        if (!k || !in_range(k->key)) continue;
        if (k->action == GLFW_PRESS && !is_modifier(k->key)) key_pressed_before = true;
        // A modifier tapped within this frame is already in m_held and needs no second hold. A
        // refusal by press() is dropped here, not queued as a tap would be.
        if (k->action == GLFW_RELEASE && is_modifier(k->key) && key_pressed_before &&
            last_state(events, k->key) == std::optional(false) && !listed(m_held, k->key))
            (void)press(k->key);
    }
    m_waiting = std::move(waiting);
    // Also true when only a waiting tap remains, because that one still has to go down and then
    // up.
    return !m_held.empty() || !m_waiting.empty();
}

namespace {

bool is_enter(int key) { return key == GLFW_KEY_ENTER || key == GLFW_KEY_KP_ENTER; }

using Events = std::vector<InputEvent>;

// Just past the first key before `limit` tapped as a command, one that
// typed nothing (an arrow, Backspace, a chord's letter), and the modifiers
// let go right after it. A text field takes one such key a frame.
std::optional<Events::iterator> after_command_tap(Events& events, Events::iterator limit) {
    for (auto at = events.begin(); at != limit; ++at) {
        const auto* k = std::get_if<KeyEvent>(&*at);
        if (!k || k->action != GLFW_PRESS || is_modifier(k->key)) continue;
        for (auto next = std::next(at); next != events.end(); ++next) {
            // Text before the release means the key typed a character, so it is no command; the
            // outer loop goes on to the next press.
            if (std::holds_alternative<TextEvent>(*next)) break;
            const auto* up = std::get_if<KeyEvent>(&*next);
            if (!up || up->key != k->key || up->action != GLFW_RELEASE) continue;
            auto end = std::next(next);
            while (end != events.end()) {
                const auto* m = std::get_if<KeyEvent>(&*end);
                if (!m || !is_modifier(m->key) || m->action != GLFW_RELEASE) break;
                ++end;
            }
            // A tap whose release lies beyond the limit would carry the click or Enter along, so
            // there is no cut here and the caller's later rules decide.
            if (end > limit) return std::nullopt;
            return end;
        }
    }
    return std::nullopt;
}

}  // namespace

// Kept events go ahead of the new ones, so arrival order holds. Cuts are tried from the earliest
// point on: a command tap before the first click or Enter, then a click before Enter, then Enter
// itself. Ctrl+A, Backspace and a typed x, seven events with the releases, leave as shares of 4, 2
// and 1.
std::vector<InputEvent> LineCut::take(std::vector<InputEvent> arrived) {
    m_reshaped = !m_kept.empty();
    std::vector<InputEvent> events = std::exchange(m_kept, {});
    events.insert(events.end(), std::make_move_iterator(arrived.begin()), std::make_move_iterator(arrived.end()));
    const auto key_of = [](const InputEvent& e) { return std::get_if<KeyEvent>(&e); };
    const auto is_keyboard = [](const InputEvent& e) {
        return !std::holds_alternative<PointerMoveEvent>(e) && !std::holds_alternative<PointerButtonEvent>(e) &&
               !std::holds_alternative<WheelEvent>(e) && !std::holds_alternative<DropEvent>(e);
    };
    const auto enter = std::find_if(events.begin(), events.end(), [&](const InputEvent& e) {
        const auto* k = key_of(e);
        return k && is_enter(k->key) && k->action == GLFW_PRESS;
    });
    // The search stops at Enter, so `button == enter` means that no button change comes before it,
    // also when both are the end.
    const auto button = std::find_if(events.begin(), enter, [](const InputEvent& e) {
        return std::holds_alternative<PointerButtonEvent>(e);
    });
    if (const auto command = after_command_tap(events, button)) {
        const bool more = std::any_of(*command, events.end(), [](const InputEvent& e) {
            return !std::holds_alternative<PointerMoveEvent>(e);
        });
        if (more) {
            // The tail is moved out before the erase, which would destroy it and invalidate the
            // iterators.
            m_kept.assign(std::make_move_iterator(*command), std::make_move_iterator(events.end()));
            events.erase(*command, events.end());
            m_reshaped = true;
            return events;
        }
    }
    if (button != enter && std::any_of(std::next(button), events.end(), is_keyboard)) {
        m_kept.assign(std::make_move_iterator(std::next(button)), std::make_move_iterator(events.end()));
        events.erase(std::next(button), events.end());
        m_reshaped = true;
        return events;
    }
    if (enter == events.end()) return events;
    auto end = std::next(enter);
    // Its release goes with it when no typing comes between them.
    for (auto at = end; at != events.end(); ++at) {
        // Only the first key event after Enter is looked at; pointer events in between are passed
        // over and go along with the release.
        if (std::holds_alternative<TextEvent>(*at)) break;
        const auto* k = key_of(*at);
        if (!k) continue;
        if (k->key == key_of(*enter)->key && k->action == GLFW_RELEASE) end = std::next(at);
        break;
    }
    // Only typing after the line needs a frame of its own.
    const bool typing_after = std::any_of(end, events.end(), [&](const InputEvent& e) {
        return key_of(e) || std::holds_alternative<TextEvent>(e);
    });
    if (!typing_after) return events;
    m_kept.assign(std::make_move_iterator(end), std::make_move_iterator(events.end()));
    events.erase(end, events.end());
    m_reshaped = true;
    return events;
}

void LineCut::settle_keys(std::span<const InputEvent> share, std::span<bool> down,
                          std::span<const InputEvent> later) const {
    const auto in_range = [&](int key) { return key >= 0 && static_cast<std::size_t>(key) < down.size(); };
    std::vector<int> settled;
    for (const InputEvent& event : share)
        if (const auto* k = std::get_if<KeyEvent>(&event); k && in_range(k->key)) {
            // Later events overwrite earlier ones, so the key ends as the share leaves it.
            down[static_cast<std::size_t>(k->key)] = k->action != GLFW_RELEASE;
            settled.push_back(k->key);
        }
    // A key only the kept events touch is as it was before its first one.
    for (const std::span<const InputEvent> kept : {std::span<const InputEvent>(m_kept), later})
        for (const InputEvent& event : kept)
            if (const auto* k = std::get_if<KeyEvent>(&event); k && in_range(k->key)) {
                // Only the first event of a key outside the share tells its earlier state, so
                // m_kept is walked before `later`, in order of arrival.
                if (std::find(settled.begin(), settled.end(), k->key) != settled.end()) continue;
                // Works backwards: a key about to be pressed was up, and one about to be released
                // or repeated was down. If the callbacks left A down but its press is still kept,
                // A reads as up until the share that holds the press.
                down[static_cast<std::size_t>(k->key)] = k->action != GLFW_PRESS;
                settled.push_back(k->key);
            }
}

}  // namespace tolvenar::gui
