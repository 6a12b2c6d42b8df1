/*
 * Keeps a watched screen playing in a small X window: frames come in, and pointer gestures go back
 * out as events. publish_screen_frame limits the rate, shrinks the picture and stores it in the
 * shared ScreenOverlayState, and the waker then makes the overlay thread repaint from that state.
 * That thread alone owns the window and a local Painter, which holds what a drag or wheel turn has
 * done ahead of the stored settings. State fields are copied or swapped under the mutex, while
 * scaling and drawing run outside it. Events wait in the state until take_screen_overlay_events
 * collects them.
 */
#include "desktop/screen_overlay.h"

#include "gui/gui_context.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::desktop {

using Clock = std::chrono::steady_clock;

ScreenOverlayState& screen_overlay_state() {
    // Built on the first call; threads that race for it wait, so neither side has to set it up
    // beforehand.
    static ScreenOverlayState state;
    return state;
}

void push_screen_overlay_event(ScreenOverlayEvent event) {
    ScreenOverlayState& state = screen_overlay_state();
    {
        std::lock_guard lock(state.mutex);
        // A newer event replaces a waiting one of its kind, so two moves before the next take
        // leave just the last position.
        std::erase_if(state.events, [&](const ScreenOverlayEvent& e) { return e.kind == event.kind; });
        state.events.push_back(event);
    }
    gui::request_repaint();
}

std::vector<ScreenOverlayEvent> take_screen_overlay_events() {
    ScreenOverlayState& state = screen_overlay_state();
    std::vector<ScreenOverlayEvent> events;
    std::lock_guard lock(state.mutex);
    // The swap empties the shared list in one step: an event is handed out once, and one pushed
    // later waits for the next call.
    events.swap(state.events);
    return events;
}

void screen_overlay_request_repaint() {
    ScreenOverlayState& state = screen_overlay_state();
    // The copy keeps the waker alive through wake(), which runs outside the mutex. Before the
    // thread has stored its waker there is nothing to wake, and its first paint reads the state as
    // it is by then.
    std::shared_ptr<OverlayWaker> window;
    {
        std::lock_guard lock(state.mutex);
        window = state.window;
    }
    if (window) window->wake();
}

// std::clamp lets NaN through because its comparisons are false, so finiteness is tested first.
float clamp_screen_width(float width) { return std::isfinite(width) ? std::clamp(width, 220.0f, 1280.0f) : 420.0f; }
float clamp_screen_scale(float scale) { return std::isfinite(scale) ? std::clamp(scale, 0.5f, 4.0f) : 1.0f; }

ScreenTargetBox screen_target_box(float stored_width, float scale, float work_area_height_points) {
    const float s = clamp_screen_scale(scale);
    return {static_cast<int>(std::lround(clamp_screen_width(stored_width) * s)),
            // Nine tenths without 0.9's binary error: 1.5 × 1040 gives 1404.
            static_cast<int>(9.0 * s * work_area_height_points / 10)};
}

std::optional<ScreenOverlayFrame> reduce_screen_frame(const std::uint8_t* rgba, std::size_t bytes, int sw, int sh,
                                                      ScreenTargetBox box) {
    // A frame with no rows or columns is no frame.
    if (sw < 1 || sh < 1 || !rgba) return std::nullopt;
    // Widened before multiplying, so large dimensions do not overflow int.
    if (bytes < static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh) * 4) return std::nullopt;
    // The width that fits the height limit, then cut to the source and box widths. A 1920 × 1080
    // frame in a 630 × 1404 box: 1404 × 1920 / 1080 = 2496, cut to 630, and the height becomes
    // 354.
    long long ow = static_cast<long long>(std::max(box.max_height, 1)) * sw / sh;
    ow = std::min<long long>({ow, sw, std::max(box.max_width, 0)});
    const int out_w = static_cast<int>(std::clamp<long long>(ow, 16, 4096));
    const int out_h = static_cast<int>(std::clamp<long long>(std::llround(static_cast<double>(sh) * out_w / sw), 9, 4096));
    ScreenOverlayFrame frame;
    frame.width = out_w, frame.height = out_h;
    frame.pixels.resize(static_cast<std::size_t>(out_w) * out_h);
    std::vector<int> c0(out_w), c1(out_w);
    for (int x = 0; x < out_w; ++x) {
        // Each output pixel averages four source pixels, taken a quarter and three quarters of the
        // way across its area. From 1920 to 630 columns, output column 0 reads source columns 0
        // and 2. The columns are the same for every row, so they are worked out once.
        c0[x] = std::min(sw - 1, static_cast<int>((x + 0.25) * sw / out_w));
        c1[x] = std::min(sw - 1, static_cast<int>((x + 0.75) * sw / out_w));
    }
    for (int y = 0; y < out_h; ++y) {
        const int r0 = std::min(sh - 1, static_cast<int>((y + 0.25) * sh / out_h));
        const int r1 = std::min(sh - 1, static_cast<int>((y + 0.75) * sh / out_h));
        const std::uint8_t* row0 = rgba + static_cast<std::size_t>(r0) * sw * 4;
        const std::uint8_t* row1 = rgba + static_cast<std::size_t>(r1) * sw * 4;
        for (int x = 0; x < out_w; ++x) {
            const std::uint8_t* p[4] = {row0 + c0[x] * 4, row0 + c1[x] * 4, row1 + c0[x] * 4, row1 + c1[x] * 4};
            std::uint32_t out = 0xFF000000u;
            for (int ch = 0; ch < 3; ++ch) {
                const unsigned sum = p[0][ch] + p[1][ch] + p[2][ch] + p[3][ch];
                // Bytes 0, 1 and 2 (red, green, blue) land at bits 16, 8 and 0. The source alpha
                // is dropped, since the output starts opaque.
                out |= (sum / 4) << (16 - 8 * ch);
            }
            frame.pixels[static_cast<std::size_t>(y) * out_w + x] = out;
        }
    }
    return frame;
}

bool publish_screen_frame(ScreenFeed& feed, Clock::time_point now, const gui::Picture* fresh) {
    const bool due = !feed.last_publication || now - *feed.last_publication >= std::chrono::nanoseconds(33'333'333);
    if (!due || !feed.box) {
        // Copied because the caller keeps its picture. It replaces any older waiting frame, so a
        // backlog never builds up.
        if (fresh) feed.waiting = std::make_shared<const gui::Picture>(*fresh);
        return false;
    }
    // Taken out even when `fresh` wins, so an older frame cannot be shown after a newer one. The
    // local pointer also keeps the picture alive while it is being reduced.
    std::shared_ptr<const gui::Picture> waiting = std::move(feed.waiting);
    const gui::Picture* picture = fresh ? fresh : waiting.get();
    if (!picture) return false;
    // Set before the reduction, so a frame that turns out unusable still spends its turn. A call
    // with no picture returns earlier and leaves the next one free to go at once.
    feed.last_publication = now;
    std::optional<ScreenOverlayFrame> frame =
        reduce_screen_frame(picture->rgba.data(), picture->rgba.size(), picture->width, picture->height, *feed.box);
    if (!frame) return false;
    ScreenOverlayState& state = screen_overlay_state();
    {
        std::lock_guard lock(state.mutex);
        // The screen may have been closed during the reduction, so this is checked under the same
        // lock that stores the frame.
        if (!state.shown) return false;
        state.frame = std::make_shared<const ScreenOverlayFrame>(std::move(*frame));
    }
    screen_overlay_request_repaint();
    return true;
}

std::pair<int, int> screen_window_size(int frame_width, int frame_height, int t, float f, int work_area_height) {
    int height = std::max(1, static_cast<int>(std::lround(static_cast<double>(frame_height) * t /
                                                          std::max(frame_width, 1))));
    const int cap = static_cast<int>(0.9 * work_area_height);
    (void)f;
    // Too tall a window is narrowed by the same ratio. A 1080 × 1920 frame at t = 600 wants height
    // 1067; with a work area of 1040 the cap is 936 and the width drops to 526. A work area
    // without height sets no cap.
    if (height > cap && cap > 0) {
        t = std::max(16, static_cast<int>(std::lround(static_cast<double>(t) * cap / height)));
        height = cap;
    }
    return {t, height};
}

namespace {

enum class Drag : std::uint8_t { None, Moving, Resizing, ClosePressed };

// What the overlay thread remembers between paints, all in pixels. `pending_width` and `committed`
// hold a size and a place the user chose that the shared state does not show yet; without them the
// window would jump back until the settings caught up.
struct Painter {
    std::optional<std::pair<int, int>> position;
    int width = 0, height = 0;
    std::optional<int> pending_width;
    std::optional<std::pair<int, int>> committed;
    Drag drag = Drag::None;
    std::pair<int, int> press_window{0, 0};
    int press_width = 0;
    std::pair<int, int> press_cursor{0, 0};
    bool hover = false;
};

// A square inset from the top right corner. At w = 420 and f = 1 it covers x 386..413 and y 6..33.
// Its truncated sizes match those paint uses for the button, so change both together.
bool in_close_zone(int x, int y, int w, float f) {
    const int size = static_cast<int>(28 * f), gap = static_cast<int>(6 * f);
    return x >= w - (size + gap) && x < w - gap && y >= gap && y < gap + size;
}
bool in_corner_zone(int x, int y, int w, int h, float f) {
    const int grip = static_cast<int>(18 * f);
    return x >= w - grip && x < w && y >= h - grip && y < h;
}

// Rounded corners: the corner pixels fade out by their distance.
void round_corners(OverlayCanvas& canvas, float radius) {
    const int n = static_cast<int>(std::ceil(radius));
    for (int y = 0; y < n && y < canvas.height; ++y)
        for (int x = 0; x < n && x < canvas.width; ++x) {
            // Coverage falls from 1 to 0 over about one pixel around the arc. With radius 10,
            // pixel (0, 0) gets 0, (2, 3) about 0.57 and (3, 3) 1.
            const float c = std::clamp(radius - std::hypot(radius - (x + 0.5f), radius - (y + 0.5f)) + 0.5f, 0.0f, 1.0f);
            if (c >= 1) continue;
            for (auto [px, py] : {std::pair{x, y}, std::pair{canvas.width - 1 - x, y},
                                  std::pair{x, canvas.height - 1 - y},
                                  std::pair{canvas.width - 1 - x, canvas.height - 1 - y}}) {
                std::uint32_t& p = canvas.pixels[static_cast<std::size_t>(py) * canvas.width + px];
                std::uint32_t out = 0;
                // Alpha and colour shrink by the same factor, which leaves the faded pixels
                // premultiplied.
                for (int shift = 0; shift < 32; shift += 8)
                    out |= static_cast<std::uint32_t>(std::lround(((p >> shift) & 0xFF) * c)) << shift;
                p = out;
            }
        }
}

}  // namespace

// Runs the window until the server is lost: it waits for input or a wake, updates the Painter,
// then paints at most once per round. Without a window it returns before storing its waker.
void run_screen_overlay_thread(std::shared_ptr<OverlayWaker> waker) {
    // Linux takes thread names of at most 15 characters and refuses longer ones, hence the cut.
    pthread_setname_np(pthread_self(), "pantalla-compac");
    std::unique_ptr<OverlayWindow> window =
        OverlayWindow::open("TolvenarPantallaCompacta", "Tolvenar \u00B7 pantalla");
    if (!window) return;
    ScreenOverlayState& state = screen_overlay_state();
    {
        std::lock_guard lock(state.mutex);
        state.window = waker;
    }
    TextMaskRenderer renderer;
    Painter p;
    float f = 1;
    std::optional<Clock::time_point> keep_on_top, wheel_settle;

    // Draws the current state from scratch. It copies the settings and the frame pointer under the
    // lock; the frame itself is const, so its pixels can be read afterwards without it.
    const auto paint = [&] {
        std::optional<ScreenShown> shown;
        std::shared_ptr<const ScreenOverlayFrame> frame;
        {
            std::lock_guard lock(state.mutex);
            shown = state.shown;
            frame = state.frame;
        }
        if (!shown) {
            // Nothing is shown: the local drag and size state is dropped, so the next screen
            // starts from its own settings.
            f = 1;
            p.position.reset(), p.pending_width.reset(), p.committed.reset();
            p.drag = Drag::None;
            window->hide();
            keep_on_top.reset();
            return;
        }
        f = clamp_screen_scale(shown->scale);
        if (!frame) return;
        const int settled = static_cast<int>(std::lround(f * clamp_screen_width(shown->width)));
        int t = settled;
        // During a corner drag the pending width rules. Afterwards it stays until the stored width
        // comes within a pixel, which allows for rounding between logical units and pixels.
        if (p.drag == Drag::Resizing) {
            t = p.pending_width.value_or(settled);
        } else if (p.pending_width) {
            if (std::abs(*p.pending_width - settled) <= 1) p.pending_width.reset();
            else t = *p.pending_width;
        }
        const PixelRect area = window->work_area();
        const auto [w, h] = screen_window_size(frame->width, frame->height, t, f, area.height);
        const PixelRect root = window->root_size();
        int x = 0, y = 0;
        const auto& custom = shown->position;
        if (custom && std::isfinite(custom->first) && std::isfinite(custom->second)) {
            const int m = static_cast<int>(48 * f);
            x = static_cast<int>(std::lround(custom->first * f));
            // Keeps at least 48 logical units of the window on the root sideways, and its top edge
            // on screen. With f = 1, w = 420 and a 1920 wide root at 0, x stays within -372..1872.
            x = std::max(std::min(x, root.x + root.width - m), root.x + m - w);
            y = static_cast<int>(std::lround(custom->second * f));
            y = std::max(std::min(y, root.y + root.height - m), root.y);
        } else {
            x = area.x + area.width - w - static_cast<int>(16 * f);
            y = area.y + area.height - h - static_cast<int>(16 * f);
        }
        if (p.committed && std::abs(p.committed->first - x) <= 1 && std::abs(p.committed->second - y) <= 1)
            p.committed.reset();
        std::pair<int, int> at{x, y};
        // Frames keep arriving mid-drag, so the place under the pointer must win over the stored
        // one. A resize holds the top left corner too, as the default placement would otherwise
        // shift with the width.
        if ((p.drag == Drag::Moving || p.drag == Drag::Resizing) && p.position) at = *p.position;
        else if (p.committed) at = *p.committed;
        p.position = at;
        p.width = w, p.height = h;

        OverlayCanvas canvas(w, h);
        for (int oy = 0; oy < h; ++oy) {
            // Nearest source pixel to the centre of each window pixel; the clamp guards the last
            // row.
            const int sy = std::clamp(static_cast<int>((oy + 0.5) * frame->height / h), 0, frame->height - 1);
            for (int ox = 0; ox < w; ++ox) {
                const int sx = std::clamp(static_cast<int>((ox + 0.5) * frame->width / w), 0, frame->width - 1);
                canvas.pixels[static_cast<std::size_t>(oy) * w + ox] =
                    frame->pixels[static_cast<std::size_t>(sy) * frame->width + sx];
            }
        }
        round_corners(canvas, 10 * f);
        if (p.hover) {
            const auto max_text = static_cast<std::uint32_t>(std::max(40 * f, w - 60 * f));
            if (const TextMask* title = renderer.render(shown->title, static_cast<int>(std::lround(12 * f)), max_text)) {
                fill_rounded_rect(canvas, 6 * f, 6 * f, 22 * f + title->width, 16 * f + title->height, 8 * f,
                                  rgb(0, 0, 0), 0.7f);
                blend_text_mask(canvas, static_cast<int>(std::lround(14 * f)), static_cast<int>(std::lround(11 * f)),
                                *title, shown->colors.text);
            }
            const float size = static_cast<int>(28 * f), gap = static_cast<int>(6 * f);
            fill_rounded_rect(canvas, w - size - gap, gap, w - gap, gap + size, 8 * f, rgb(0, 0, 0), 0.7f);
            draw_close_cross(canvas, w - gap - size / 2, gap + size / 2, 5 * f, shown->colors.text);
            // Three diagonal strokes of 4, 8 and 12 logical units mark the resize corner, all
            // ending in the same column and inside the 18 unit grip zone.
            for (int stroke = 1; stroke <= 3; ++stroke) {
                const int length = static_cast<int>(4 * f * stroke);
                const int end_x = w - 1 - static_cast<int>(4 * f), start_y = h - 1 - static_cast<int>(4 * f);
                for (int i = 0; i < length; ++i) {
                    const int px = end_x - length + 1 + i, py = start_y - i;
                    if (px < 0 || py < 0 || px >= w || py >= h) continue;
                    std::uint32_t& c = canvas.pixels[static_cast<std::size_t>(py) * w + px];
                    std::uint32_t out = c & 0xFF000000u;
                    // A quarter of the old colour plus three quarters of white: 0 becomes 191 and
                    // 255 stays 255.
                    for (int shift = 0; shift < 24; shift += 8)
                        out |= static_cast<std::uint32_t>(std::lround(((c >> shift) & 0xFF) * 0.25 + 191.25)) << shift;
                    c = out;
                }
            }
        }
        // The timer starts with the first successful present and is left alone after that;
        // restarting it on every frame would keep pushing the next raise back.
        if (window->present(std::move(canvas), at.first, at.second, overlay_alpha(shown->opacity)) && !keep_on_top)
            keep_on_top = Clock::now() + std::chrono::milliseconds(700);
    };

    const auto end_drag = [&](Drag drag, int x, int y) {
        if (drag == Drag::ClosePressed) {
            // Close counts only if the button is released inside the zone, so sliding off it
            // cancels.
            if (in_close_zone(x, y, p.width, f)) push_screen_overlay_event({ScreenOverlayEvent::Kind::Close, 0, 0});
            return;
        }
        if (drag != Drag::Moving && drag != Drag::Resizing) return;
        // A resize also reports the position, because the corner held during the drag may differ
        // from the stored place. Dividing by f turns pixels back into logical units.
        p.committed = p.position;
        if (p.position)
            push_screen_overlay_event({ScreenOverlayEvent::Kind::Moved, p.position->first / f, p.position->second / f});
        if (drag == Drag::Resizing && p.pending_width)
            push_screen_overlay_event({ScreenOverlayEvent::Kind::Resized, *p.pending_width / f, 0});
    };

    paint();
    for (;;) {
        std::optional<Clock::time_point> deadline = keep_on_top;
        if (wheel_settle && (!deadline || *wheel_settle < *deadline)) deadline = wheel_settle;
        std::vector<OverlayInput> inputs = window->wait(*waker, deadline);
        if (window->lost()) return;
        // Taken before painting, so a wake that comes during the paint is still seen in the next
        // round.
        bool repaint = waker->take();
        const auto now = Clock::now();
        if (keep_on_top && now >= *keep_on_top) {
            window->raise();
            keep_on_top = window->visible() ? std::optional(now + std::chrono::milliseconds(700)) : std::nullopt;
        }
        if (wheel_settle && now >= *wheel_settle) {
            wheel_settle.reset();
            // Sent once the wheel has rested for 400 ms, so a quick spin stores one width and not
            // one per notch.
            if (p.pending_width) push_screen_overlay_event({ScreenOverlayEvent::Kind::Resized, *p.pending_width / f, 0});
        }
        for (const OverlayInput& input : inputs) {
            switch (input.kind) {
            case OverlayInput::Kind::Press:
                // Tested before the corner, so closing wins where the two zones meet on a very low
                // window.
                if (in_close_zone(input.x, input.y, p.width, f)) {
                    p.drag = Drag::ClosePressed;
                } else if (in_corner_zone(input.x, input.y, p.width, p.height, f)) {
                    p.drag = Drag::Resizing;
                    p.press_width = p.width;
                    p.press_cursor = {input.root_x, input.root_y};
                } else {
                    p.drag = Drag::Moving;
                    p.press_window = p.position.value_or(std::pair{0, 0});
                    p.press_cursor = {input.root_x, input.root_y};
                }
                break;
            case OverlayInput::Kind::Move:
                if (p.drag == Drag::Moving) {
                    // Root pixels are used because window pixels shift as the window itself moves.
                    p.position = std::pair{p.press_window.first + input.root_x - p.press_cursor.first,
                                           p.press_window.second + input.root_y - p.press_cursor.second};
                    window->move(p.position->first, p.position->second);
                } else if (p.drag == Drag::Resizing) {
                    // Only sideways travel counts, and the height follows from the frame's ratio.
                    // At f = 1.5 a 420 pixel window dragged 60 to the right gives 480 pixels, or
                    // 320 logical units.
                    const float logical =
                        std::clamp((p.press_width + input.root_x - p.press_cursor.first) / f, 220.0f, 1280.0f);
                    p.pending_width = static_cast<int>(std::lround(logical * f));
                    repaint = true;
                } else if (p.drag == Drag::None && !p.hover) {
                    p.hover = true;
                    repaint = true;
                }
                break;
            case OverlayInput::Kind::Release: {
                const Drag drag = p.drag;
                // Cleared before end_drag, so the next paint relies on `committed` and no longer
                // on the dragged position.
                p.drag = Drag::None;
                end_drag(drag, input.x, input.y);
                // Leave is ignored while a button is held, so hover is worked out anew from where
                // the pointer was let go.
                const bool inside = input.x >= 0 && input.y >= 0 && input.x < p.width && input.y < p.height;
                if (inside != p.hover) p.hover = inside, repaint = true;
                break;
            }
            case OverlayInput::Kind::Wheel: {
                // Notches build on the pending width, so turns made before the setting is stored
                // add up. Two forward notches take 420 to 508 at f = 1.
                const double factor = std::pow(1.1, input.wheel_notches);
                const float logical = std::clamp(
                    static_cast<float>(factor * p.pending_width.value_or(p.width) / f), 220.0f, 1280.0f);
                p.pending_width = static_cast<int>(std::lround(logical * f));
                wheel_settle = now + std::chrono::milliseconds(400);
                repaint = true;
                break;
            }
            case OverlayInput::Kind::Leave:
                if (p.drag == Drag::None && p.hover) p.hover = false, repaint = true;
                break;
            }
        }
        if (repaint) paint();
    }
}

}  // namespace tolvenar::desktop
