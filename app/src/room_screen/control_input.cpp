/*
 * Translates one frame of local input into remote input and thins it to a rate the host accepts.
 * control_frame_inputs walks the events in order, tracking focus as clicks change it, and puts
 * modifier changes in front. Its result goes through pace_control_inputs, which may hold back
 * pointer moves but nothing else, and then to send_control_inputs. The last pointer, the sent
 * modifiers and the pacer belong to the caller and must be kept from frame to frame, since each
 * step sends only what differs from them.
 */
#include "room_screen/control_input.h"

#include "gui/input_events.h"
#include "room_screen/shared_operations.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::room_screen {

namespace {

constexpr std::uint16_t VK_SHIFT = 16;
constexpr std::uint16_t VK_CONTROL = 17;
constexpr std::uint16_t VK_MENU = 18;
constexpr std::uint16_t VK_C = 67;
constexpr std::uint16_t VK_X = 88;
constexpr int WHEEL_STEP = 120;
constexpr int WHEEL_LIMIT = 3600;

struct KeyRow {
    int glfw_key;
    std::uint16_t vk;
};

// Sent whenever the surface has focus.
constexpr KeyRow ALWAYS[] = {
    {GLFW_KEY_DOWN, 40},      {GLFW_KEY_LEFT, 37},     {GLFW_KEY_RIGHT, 39},     {GLFW_KEY_UP, 38},
    {GLFW_KEY_ESCAPE, 27},    {GLFW_KEY_TAB, 9},       {GLFW_KEY_BACKSPACE, 8},  {GLFW_KEY_ENTER, 13},
    {GLFW_KEY_KP_ENTER, 13},  {GLFW_KEY_INSERT, 45},   {GLFW_KEY_DELETE, 46},    {GLFW_KEY_HOME, 36},
    {GLFW_KEY_END, 35},       {GLFW_KEY_PAGE_UP, 33},  {GLFW_KEY_PAGE_DOWN, 34},
};
// Sent only with Ctrl, Alt or Super held: alone they type text.
constexpr KeyRow WITH_MODIFIER[] = {
    {GLFW_KEY_SPACE, 32},         {GLFW_KEY_COMMA, 188},       {GLFW_KEY_BACKSLASH, 220},
    {GLFW_KEY_SLASH, 191},        {GLFW_KEY_LEFT_BRACKET, 219}, {GLFW_KEY_RIGHT_BRACKET, 221},
    {GLFW_KEY_GRAVE_ACCENT, 192}, {GLFW_KEY_MINUS, 189},       {GLFW_KEY_KP_SUBTRACT, 189},
    {GLFW_KEY_PERIOD, 190},       {GLFW_KEY_KP_ADD, 187},      {GLFW_KEY_EQUAL, 187},
    {GLFW_KEY_SEMICOLON, 186},    {GLFW_KEY_APOSTROPHE, 222},
};

// UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character.
bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Encodes one code point in one to four bytes: U+00E9 becomes C3 A9. From 0x110000 up the result
// is empty, which the caller takes as nothing to send.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// The chords the shell also reports as copy, cut and paste.
bool clipboard_chord(int glfw_key, int mods) {
    // Such key events are dropped because the matching copy, cut or paste event already produces
    // the input; sending both would do it twice.
    return (mods & GLFW_MOD_CONTROL) && (glfw_key == GLFW_KEY_C || glfw_key == GLFW_KEY_X || glfw_key == GLFW_KEY_V);
}

std::optional<wire::MouseButton> remote_button(int glfw_button) {
    switch (glfw_button) {
    case GLFW_MOUSE_BUTTON_LEFT: return wire::MouseButton::Left;
    case GLFW_MOUSE_BUTTON_RIGHT: return wire::MouseButton::Right;
    case GLFW_MOUSE_BUTTON_MIDDLE: return wire::MouseButton::Middle;
    default: return std::nullopt;
    }
}

wire::remote::Move move_to(const PictureRect& picture, float x, float y) {
    return {picture_fraction(x, picture.left, picture.width), picture_fraction(y, picture.top, picture.height)};
}

}  // namespace

std::uint16_t picture_fraction(float position, float start, float size) {
    // Written as a negation so that a NaN size is caught along with zero and negative ones.
    if (!(size > 0)) return 0;
    float f = std::clamp((position - start) / size, 0.0f, 1.0f);
    // clamp lets NaN through, as its comparisons are all false, and converting NaN to an integer
    // is undefined.
    if (std::isnan(f)) f = 0;
    // The fraction is cut off, not rounded: the middle, 0.5, gives 32767.
    return static_cast<std::uint16_t>(std::clamp(f * 65535.0f, 0.0f, 65535.0f));
}

std::int16_t control_wheel_delta(gui::WheelUnit unit, float dy) {
    const double value = std::round(static_cast<double>(gui::wheel_lines(unit, dy)) * WHEEL_STEP);
    if (std::isnan(value)) return 0;
    // Clamped while still a double, so the value is certain to fit in 16 bits. Ten pages of 360
    // each end exactly at 3600.
    return static_cast<std::int16_t>(std::clamp(value, double(-WHEEL_LIMIT), double(WHEEL_LIMIT)));
}

std::optional<std::uint16_t> control_virtual_key(int glfw_key, int mods) {
    for (const KeyRow& row : ALWAYS)
        if (row.glfw_key == glfw_key) return row.vk;
    // GLFW numbers F1 to F12 consecutively, as Windows does from 112, so F12 gives 112 + 11 = 123.
    if (glfw_key >= GLFW_KEY_F1 && glfw_key <= GLFW_KEY_F12)
        return static_cast<std::uint16_t>(112 + (glfw_key - GLFW_KEY_F1));
    // Shift is left out on purpose of the test: Shift with a letter still types text, and sending
    // the key as well would enter it twice.
    if (!(mods & (GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER))) return std::nullopt;
    for (const KeyRow& row : WITH_MODIFIER)
        if (row.glfw_key == glfw_key) return row.vk;
    // For digits and capital letters the GLFW code, the ASCII code and the Windows virtual key are
    // the same number: 7 is 55, A is 65.
    if (glfw_key >= GLFW_KEY_0 && glfw_key <= GLFW_KEY_9) return static_cast<std::uint16_t>(glfw_key);
    if (glfw_key >= GLFW_KEY_KP_0 && glfw_key <= GLFW_KEY_KP_9)
        return static_cast<std::uint16_t>('0' + (glfw_key - GLFW_KEY_KP_0));
    if (glfw_key >= GLFW_KEY_A && glfw_key <= GLFW_KEY_Z) return static_cast<std::uint16_t>(glfw_key);
    return std::nullopt;
}

// Walks the bytes but counts only those that start a character, and cuts just before the character
// that would be one too many. 150 letters give pieces of 64, 64 and 22; empty text gives none.
std::vector<std::string> paste_pieces(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0, chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (continuation_byte(text[i])) continue;
        // Tested only at the first byte of a character, so a cut never lands inside one.
        if (chars == PASTE_PIECE_CHARS) {
            pieces.emplace_back(text.substr(start, i - start));
            start = i;
            chars = 0;
        }
        ++chars;
    }
    if (start < text.size()) pieces.emplace_back(text.substr(start));
    return pieces;
}

ControlFrame control_frame_inputs(std::span<const gui::InputEvent> events, const ControlSurface& surface,
                                  std::optional<std::pair<std::uint16_t, std::uint16_t>>& last_pointer,
                                  SentModifiers& sent) {
    ControlFrame out;
    // A working copy that a left press can change midway: events before the click are judged by
    // the old focus, those after it by the new one.
    bool focused = surface.focused;
    auto& inputs = out.inputs;
    auto key = [&](std::uint16_t vk, bool down) { inputs.push_back(wire::remote::Key{vk, down}); };
    const PictureRect& picture = surface.picture;
    for (const gui::InputEvent& event : events) {
        // A copy event has no release of its own, so the key goes down and up at once. Ctrl is not
        // added here; it comes from the modifier changes in front.
        if (std::holds_alternative<gui::CopyEvent>(event)) {
            if (focused) {
                key(VK_C, true);
                key(VK_C, false);
            }
        } else if (std::holds_alternative<gui::CutEvent>(event)) {
            if (focused) {
                key(VK_X, true);
                key(VK_X, false);
            }
        } else if (const auto* paste = std::get_if<gui::PasteEvent>(&event)) {
            if (focused)
                for (std::string& piece : paste_pieces(paste->text)) inputs.push_back(wire::remote::Text{std::move(piece)});
        } else if (const auto* text = std::get_if<gui::TextEvent>(&event)) {
            if (focused) {
                std::string typed = utf8(text->codepoint);
                if (!typed.empty()) inputs.push_back(wire::remote::Text{std::move(typed)});
            }
        } else if (const auto* k = std::get_if<gui::KeyEvent>(&event)) {
            if (!focused || clipboard_chord(k->key, k->mods)) continue;
            // A repeat counts as down, so holding a key sends further downs until its release.
            if (auto vk = control_virtual_key(k->key, k->mods)) key(*vk, k->action != GLFW_RELEASE);
        } else if (const auto* move = std::get_if<gui::PointerMoveEvent>(&event)) {
            if (!picture.contains(move->x, move->y)) continue;
            const wire::remote::Move at = move_to(picture, move->x, move->y);
            const std::pair position{at.x, at.y};
            // Compared after conversion to 16 bits, so a movement too small to change the position
            // sends nothing.
            if (last_pointer == position) continue;
            last_pointer = position;
            inputs.push_back(at);
        } else if (const auto* button = std::get_if<gui::PointerButtonEvent>(&event)) {
            // An empty takes_press counts as a miss; calling it would throw.
            const bool on_surface = surface.takes_press && surface.takes_press(button->x, button->y);
            // Only a left press moves focus; other buttons leave it as it was.
            if (button->pressed && button->button == GLFW_MOUSE_BUTTON_LEFT) focused = on_surface;
            const auto which = remote_button(button->button);
            if (!which) continue;
            if (button->pressed) {
                if (!picture.contains(button->x, button->y)) continue;
                // The position goes with the press, so that it acts on the right spot even if no
                // move led there.
                inputs.push_back(move_to(picture, button->x, button->y));
                inputs.push_back(wire::remote::Button{*which, true});
            } else {
                // Releases are sent from anywhere: after a drag that ends outside the picture, the
                // remote button would otherwise stay down.
                inputs.push_back(wire::remote::Button{*which, false});
            }
        } else if (const auto* wheel = std::get_if<gui::WheelEvent>(&event)) {
            if (!surface.hovered) continue;
            if (const std::int16_t delta = control_wheel_delta(wheel->unit, wheel->dy); delta != 0)
                inputs.push_back(wire::remote::Wheel{delta});
        }
    }
    // The modifiers that changed go first: Shift, Alt, Ctrl.
    const HeldModifiers now = focused ? surface.modifiers : HeldModifiers{};
    // Without focus all modifiers count as up, so losing it releases whatever was sent as down.
    std::vector<wire::RemoteInput> changed;
    if (now.shift != sent.shift) changed.push_back(wire::remote::Key{VK_SHIFT, now.shift});
    if (now.alt != sent.alt) changed.push_back(wire::remote::Key{VK_MENU, now.alt});
    if (now.ctrl != sent.ctrl) changed.push_back(wire::remote::Key{VK_CONTROL, now.ctrl});
    // In front of the frame's keys, so that Delete pressed together with Ctrl and Alt arrives when
    // both are already down.
    inputs.insert(inputs.begin(), changed.begin(), changed.end());
    sent = SentModifiers{now.alt, now.ctrl, now.shift, false, now.ctrl};
    out.focused = focused;
    return out;
}

// Keeps a local copy of the host's token bucket and lets moves give way when it runs low: the
// newest unsent move is held, older ones are dropped. Other inputs go out whatever the budget,
// each preceded by any held move. Call it on frames without input too, as a held move can then
// leave once tokens have come back.
std::vector<wire::RemoteInput> pace_control_inputs(MovePacer& pacer, std::uint16_t sharer,
                                                   std::vector<wire::RemoteInput> inputs, task::SteadyTime now) {
    // A held position refers to one sharer's picture and means nothing on another's. The budget is
    // kept across the change.
    if (pacer.held_for != sharer) pacer.held.reset();
    pacer.held_for = sharer;
    if (!pacer.budget) pacer.budget = room::full_bucket(room::Bucket::ControlInputs, now);
    room::TokenBucket& budget = *pacer.budget;
    room::token_bucket_refill(budget, now);
    std::vector<wire::RemoteInput> out;
    // Room for every input plus one move held from an earlier call.
    out.reserve(inputs.size() + 1);
    auto send = [&](wire::RemoteInput input) {
        out.push_back(std::move(input));
        // Stops at zero because clicks and keys are sent even when no token is left.
        budget.tokens = std::max(0.0f, budget.tokens - 1.0f);
    };
    for (wire::RemoteInput& input : inputs) {
        if (const auto* move = std::get_if<wire::remote::Move>(&input)) {
            // A move may go only if the reserve is still whole afterwards; the reserve is there
            // for clicks and keys.
            if (budget.tokens >= MOVE_RESERVE + 1.0f) {
                pacer.held.reset();
                send(*move);
            } else {
                pacer.held = *move;
            }
            continue;
        }
        // The pointer is where the user left it before anything else happens there.
        if (pacer.held) send(*std::exchange(pacer.held, std::nullopt));
        send(std::move(input));
    }
    // Tokens only fall during the loop, so a move held in it stays held. What leaves here is one
    // from an earlier call, in a frame that brought no input.
    if (pacer.held && budget.tokens >= MOVE_RESERVE + 1.0f) send(*std::exchange(pacer.held, std::nullopt));
    return out;
}

void send_control_inputs(RoomScreenState& state, std::uint16_t sharer, std::vector<wire::RemoteInput> inputs) {
    // One message for each input, in order, so a press still follows the move that places it.
    for (wire::RemoteInput& input : inputs) send_to_host(state, wire::guest::ControlInput{sharer, std::move(input)});
}

}  // namespace tolvenar::room_screen
