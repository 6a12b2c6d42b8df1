// For tests only: xdotool's arguments for input given the way a person
// gives it. A hand moves to the target, rests a moment, holds the button
// 60-150 ms and lets go, so the press and the release reach the program in
// different frames; it types a key every 40-150 ms and drags in steps. An
// instant click (press and release in one go, as a touchpad tap) is there
// for the tests that ask for it by name.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::gui::testing {

using XdoArgs = std::vector<std::string>;

// How long the next press is held: the holds a suite gives go round
// 60-150 ms, so that every length is tried somewhere without a test
// having to pick one.
inline int next_hold_ms() {
    static std::atomic<unsigned> turn{0};
    constexpr int HOLDS[] = {80, 140, 60, 110, 150, 95, 70, 125};
    return HOLDS[turn.fetch_add(1) % std::size(HOLDS)];
}

// Seconds as xdotool's `sleep` takes them.
inline std::string seconds(int ms) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%03d", ms / 1000, ms % 1000);
    return text;
}

inline void append(XdoArgs& to, const XdoArgs& more) { to.insert(to.end(), more.begin(), more.end()); }

// The rest before a press: the pointer has arrived and the hand settles.
inline constexpr int REST_MS = 150;

// Presses the button where the pointer is, holds it and lets go.
inline XdoArgs held_press(int button = 1, int hold_ms = 0) {
    const std::string b = std::to_string(button);
    return {"mousedown", b, "sleep", seconds(hold_ms > 0 ? hold_ms : next_hold_ms()), "mouseup", b};
}

// Moves to the point, rests, then a held press there.
inline XdoArgs held_click(int x, int y, int button = 1, int hold_ms = 0) {
    XdoArgs args{"mousemove", std::to_string(x), std::to_string(y), "sleep", seconds(REST_MS)};
    append(args, held_press(button, hold_ms));
    return args;
}

// Moves to the point, rests, then a press and its release at once.
inline XdoArgs instant_click(int x, int y, int button = 1) {
    return {"mousemove", std::to_string(x), std::to_string(y), "sleep", seconds(REST_MS), "click",
            std::to_string(button)};
}

// The same wheel step `count` times, a person's flick apart.
inline XdoArgs wheel(int button, int count = 1) {
    return {"click", "--repeat", std::to_string(count), "--delay", "60", std::to_string(button)};
}

// Typed text: a key every `delay_ms` (xdotool holds each for half of it),
// with shift where the character needs it. xdotool's `type` takes every
// argument after it: it ends a command.
inline XdoArgs typed(std::string_view text, int delay_ms = 90) {
    return {"type", "--delay", std::to_string(delay_ms), std::string(text)};
}

// The same for letters and digits only, key by key, so that more can follow
// in the same command.
inline XdoArgs typed_keys(std::string_view text, int delay_ms = 90) {
    XdoArgs args;
    for (const char c : text) {
        const std::string key(1, c);
        append(args, {"keydown", key, "sleep", seconds(delay_ms / 2), "keyup", key, "sleep", seconds(delay_ms / 2)});
    }
    return args;
}

// A key or chord ("Escape", "ctrl+s") held for a person's tap and let go.
inline XdoArgs key_tap(std::string_view keys, int hold_ms = 0) {
    return {"keydown", std::string(keys), "sleep", seconds(hold_ms > 0 ? hold_ms : next_hold_ms()), "keyup",
            std::string(keys)};
}

// A press at one point dragged to another in `steps` moves, 16 ms apart,
// then let go after a rest.
inline XdoArgs drag(int x0, int y0, int x1, int y1, int steps = 8, int button = 1) {
    const std::string b = std::to_string(button);
    XdoArgs args{"mousemove", std::to_string(x0), std::to_string(y0), "sleep", seconds(REST_MS), "mousedown", b,
                 "sleep", seconds(80)};
    for (int i = 1; i <= steps; ++i) {
        const int x = x0 + (x1 - x0) * i / steps, y = y0 + (y1 - y0) * i / steps;
        append(args, {"mousemove", std::to_string(x), std::to_string(y), "sleep", seconds(16)});
    }
    append(args, {"sleep", seconds(REST_MS), "mouseup", b});
    return args;
}

// "xdotool" followed by the pieces.
inline XdoArgs xdotool(std::initializer_list<XdoArgs> pieces) {
    XdoArgs args{"xdotool"};
    for (const XdoArgs& piece : pieces) append(args, piece);
    return args;
}

}  // namespace tolvenar::gui::testing
