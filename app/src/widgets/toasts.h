// Short messages floating over the bottom centre of the window. The
// application has one queue and every room another; both hold at most three.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::widgets {

using ToastClock = std::chrono::steady_clock;

enum class ToastKind : std::uint32_t {
    Short = 0,    // a confirmation: 2.4 s
    Notice = 1,   // 7 s
    Warning = 2,  // 6 s
    Error = 3,    // 7 s
};

struct Toast {
    std::string text;
    ToastClock::time_point created;
    ToastKind kind = ToastKind::Notice;
};

struct Toasts {
    std::vector<Toast> items;  // oldest first
};

inline constexpr std::size_t MAX_TOASTS = 3;

std::chrono::duration<double> toast_life(ToastKind kind);

// Removes an equal text, appends the new toast and keeps the newest three.
void push_toast(Toasts& toasts, ToastKind kind, std::string text,
                ToastClock::time_point now = ToastClock::now());
void push_toast_str(Toasts& toasts, ToastKind kind, std::string_view text,
                    ToastClock::time_point now = ToastClock::now());

// Drops toasts whose age is not below their life; answers whether any remain.
bool expire_toasts(Toasts& toasts, ToastClock::time_point now);

// Fade in over the first 0.16 s and out over the last 0.16 s.
float toast_opacity(const Toast& toast, ToastClock::time_point now);

// clamp(available − 32, 160, 520), the available width on the 1/32 grid.
float toast_width(float available_width);

// Drops expired toasts and draws the rest as a stack bottom_offset above the
// window's bottom edge; asks for a repaint after 40 ms while any show.
void toasts_ui(Toasts& toasts, float bottom_offset, ToastClock::time_point now = ToastClock::now());

}  // namespace tolvenar::widgets
