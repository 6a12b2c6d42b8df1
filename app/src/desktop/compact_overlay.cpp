/*
 * Draws a small always-on-top list of the people now speaking and runs the thread that owns its
 * window. Other code leaves the content in the shared CompactOverlayState; the thread copies it
 * under the mutex, and paint_compact turns the copy into a canvas, a screen position and one click
 * zone per person. The zones of the last picture then serve to read pointer input, for hovering
 * and for the close cross. A click on the cross only sets a flag in the shared state.
 */
#include "desktop/compact_overlay.h"

#include "gui/gui_context.h"
#include "i18n/i18n.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tolvenar::desktop {

namespace {

// Unscaled size of the box that holds the rows. Seven rows of 38 plus 6 above and below make 278;
// the widest pill, 222 of text plus 66, with 6 on each side makes 300. paint_compact repeats 300
// and 278 as plain numbers, so change them together.
constexpr float BOX_W = 300, BOX_H = 278, MARGIN = 16;

struct LetterPair {
    std::uint32_t circle, letter;
};
// Circle and letter colours for people without a picture. The count of six is also the divisor in
// name_colour_index.
constexpr LetterPair LETTER_PAIRS[6] = {
    {rgb(0x26, 0x2C, 0x42), rgb(0xA6, 0xB6, 0xF0)}, {rgb(0x3A, 0x2A, 0x22), rgb(0xE8, 0xB2, 0x8C)},
    {rgb(0x34, 0x26, 0x3E), rgb(0xD0, 0xAA, 0xE8)}, {rgb(0x1E, 0x34, 0x32), rgb(0x92, 0xD6, 0xCC)},
    {rgb(0x3C, 0x24, 0x2E), rgb(0xEC, 0xA8, 0xBE)}, {rgb(0x20, 0x30, 0x3E), rgb(0x96, 0xC6, 0xE8)},
};

// Takes the first whole UTF-8 character, not the first byte: the bytes that continue a character
// have 10 as their top bits, so "é" gives two bytes. A plain a to z is raised here by subtracting
// 32, and anything else goes to i18n. An empty name gives an empty string.
std::string first_letter(const std::string& name) {
    if (name.empty()) return {};
    std::size_t end = 1;
    while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) ++end;
    const std::string first = name.substr(0, end);
    if (end == 1 && first[0] >= 'a' && first[0] <= 'z') return std::string(1, static_cast<char>(first[0] - 32));
    return i18n::capitalize_first(first);
}

// The round picture: each pixel the alpha-weighted mean of the picture
// pixels under its footprint, its coverage the edge times their mean alpha.
void draw_picture_circle(OverlayCanvas& canvas, float cx, float cy, float r, const std::vector<std::uint8_t>& rgba) {
    const int x0 = static_cast<int>(std::floor(cx - r)), x1 = static_cast<int>(std::ceil(cx + r));
    const int y0 = static_cast<int>(std::floor(cy - r)), y1 = static_cast<int>(std::ceil(cy + r));
    // Picture pixels per canvas pixel: the source is 96 by 96, so a radius of 9 gives about 5.3.
    // The buffer must hold 96 * 96 * 4 bytes; the caller checks its size.
    const float step = 96.0f / (2 * r);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const float ex = x + 0.5f - cx, ey = y + 0.5f - cy;
            // Coverage falls from 1 to 0 over one pixel around the rim. With a radius of 9, a
            // pixel centre 9 away gets 0.5 and one 9.5 away gets none.
            const float edge = std::clamp(r + 0.5f - std::sqrt(ex * ex + ey * ey), 0.0f, 1.0f);
            if (edge <= 0) continue;
            const float u = (x - (cx - r)) * step, v = (y - (cy - r)) * step;
            const int sx0 = std::clamp(static_cast<int>(std::floor(u)), 0, 95);
            const int sy0 = std::clamp(static_cast<int>(std::floor(v)), 0, 95);
            // At least one source pixel is always taken, even when the picture is enlarged, so n
            // below cannot be 0. The upper bound is exclusive, hence 96 and not 95.
            const int sx1 = std::clamp(std::max(sx0 + 1, static_cast<int>(std::ceil(u + step))), 1, 96);
            const int sy1 = std::clamp(std::max(sy0 + 1, static_cast<int>(std::ceil(v + step))), 1, 96);
            // Whole numbers: a footprint's sums stay far below 2^32.
            std::uint32_t sr = 0, sg = 0, sb = 0, sa = 0;
            for (int sy = sy0; sy < sy1; ++sy) {
                const std::uint8_t* p = &rgba[(static_cast<std::size_t>(sy) * 96 + sx0) * 4];
                for (int sx = sx0; sx < sx1; ++sx, p += 4)
                    sr += p[0] * p[3], sg += p[1] * p[3], sb += p[2] * p[3], sa += p[3];
            }
            // A fully transparent footprint adds nothing, and its alpha sum of 0 would be a
            // divisor in channel.
            if (sa == 0) continue;
            const int n = (sy1 - sy0) * (sx1 - sx0);
            // Rounded to nearest, halves up.
            const auto channel = [&](std::uint32_t sum) { return static_cast<std::uint8_t>((2 * sum + sa) / (2 * sa)); };
            blend_pixel(canvas, x, y, rgb(channel(sr), channel(sg), channel(sb)),
                        edge * static_cast<float>(static_cast<double>(sa) / n / 255.0));
        }
}

// Coverage depends on the distance from the middle of the line. With radius 11 and half width 1 it
// is full from 10.5 to 11.5 and gone at 9.5 and 12.5; the extra 1 in outer makes room for that
// soft edge.
void draw_ring(OverlayCanvas& canvas, float cx, float cy, float radius, float half_width, std::uint32_t color) {
    const float outer = radius + half_width + 1;
    for (int y = static_cast<int>(std::floor(cy - outer)); y < static_cast<int>(std::ceil(cy + outer)); ++y)
        for (int x = static_cast<int>(std::floor(cx - outer)); x < static_cast<int>(std::ceil(cx + outer)); ++x) {
            const float ex = x + 0.5f - cx, ey = y + 0.5f - cy;
            const float d = std::sqrt(ex * ex + ey * ey);
            blend_pixel(canvas, x, y, color, std::clamp(half_width + 0.5f - std::abs(d - radius), 0.0f, 1.0f));
        }
}

}  // namespace

CompactOverlayState& compact_overlay_state() {
    static CompactOverlayState state;
    return state;
}

// The finite test has to come first, because clamp would let a NaN through.
float compact_size_factor(float size) { return std::isfinite(size) ? std::clamp(size, 0.8f, 1.6f) : 1.0f; }

std::uint8_t overlay_alpha(float opacity) {
    const float o = std::isfinite(opacity) ? std::clamp(opacity, 0.3f, 1.0f) : 1.0f;
    return static_cast<std::uint8_t>(std::lround(o * 255));
}

// Works in unscaled units, and the size factor enlarges only the box, not the margin. In an area
// of 1920 by 1080 at size 1, anchor 7 gives 1920 - 300 - 16 = 1604 and 1080 - 278 - 16 = 786. A
// custom position counts only for anchor 8 and is returned as given.
std::pair<float, float> compact_box_origin(std::uint8_t anchor, std::optional<std::pair<float, float>> custom,
                                           float size, float l, float t, float r, float b) {
    const float k = compact_size_factor(size);
    const float w = BOX_W * k, h = BOX_H * k;
    const float centre_x = (l + r) / 2 - w / 2, middle_y = (t + b) / 2 - h / 2;
    const float right = r - w - MARGIN, bottom = b - h - MARGIN;
    switch (anchor) {
    case 1: return {centre_x, t + MARGIN};
    case 2: return {right, t + MARGIN};
    case 3: return {l + MARGIN, middle_y};
    case 4: return {right, middle_y};
    case 5: return {l + MARGIN, bottom};
    case 6: return {centre_x, bottom};
    case 7: return {right, bottom};
    case 8:
        if (custom) return *custom;
        return {l + MARGIN, t + MARGIN};
    default: return {l + MARGIN, t + MARGIN};
    }
}

// A name gets the same colour each time, since only its bytes count. "ab" gives 97 * 31 + 98 =
// 3105, which leaves 3 when divided by 6. Long names wrap the unsigned sum, which is well defined,
// and an empty name gives 0.
std::size_t name_colour_index(const std::string& name) {
    std::uint64_t h = 0;
    for (unsigned char byte : name) h = h * 31 + byte;
    return static_cast<std::size_t>(h % 6);
}

CompactPaint paint_compact(const CompactContent& content, const std::vector<CompactPerson>& people,
                           PixelRect work_area, TextMaskRenderer& renderer, std::optional<std::uint16_t> hovered) {
    // From here on u is the display scale and h the user's size factor. Drawing measures are
    // multiplied by both, while the work area is divided by the scale alone.
    const float u = std::isfinite(content.scale) && content.scale > 0 ? content.scale : 1.0f;
    const float s = std::max(u, 0.5f);
    const float h = compact_size_factor(content.size);
    const float L = work_area.x / s, T = work_area.y / s;
    const float R = (work_area.x + work_area.width) / s, B = (work_area.y + work_area.height) / s;
    const std::uint8_t anchor = content.anchor <= 8 ? content.anchor : 0;
    std::optional<std::pair<float, float>> custom = content.position;
    // Without a usable position, anchor 8 falls back to the top left corner in compact_box_origin.
    if (custom && !(std::isfinite(custom->first) && std::isfinite(custom->second))) custom.reset();
    const auto [box_left, box_top] = compact_box_origin(anchor, custom, h, L, T, R, B);
    enum class Align { Start, Centre, End };
    // The rows line up towards the side the box is anchored to. Anchors 0 and 8 keep Start in both
    // directions.
    Align horizontal = Align::Start, vertical = Align::Start;
    if (anchor == 1 || anchor == 6) horizontal = Align::Centre;
    if (anchor == 2 || anchor == 4 || anchor == 7) horizontal = Align::End;
    if (anchor == 3 || anchor == 4) vertical = Align::Centre;
    if (anchor >= 5 && anchor <= 7) vertical = Align::End;

    struct Row {
        const CompactPerson* person = nullptr;
        std::string text;
        const TextMask* mask = nullptr;
        float width = 0;
    };
    const int text_size = static_cast<int>(std::lround(13 * u * h));
    const auto max_text = static_cast<std::uint32_t>(222 * u * h);
    std::vector<Row> rows;
    // At most six people get a row, and one more row stands for the rest: nine people make seven
    // rows. The row keeps a pointer into people, which must stay unchanged during the call.
    for (std::size_t i = 0; i < people.size() && i < 6; ++i) rows.push_back({&people[i], people[i].name});
    if (people.size() > 6) rows.push_back({nullptr, content.more_text});
    float content_width = 0;
    for (Row& row : rows) {
        row.mask = renderer.render(row.text, text_size, max_text);
        // The 66 is 36 before the text for the ring and 30 after it for the close cross; the
        // closing row has 14 on each side. A missing mask counts as no text, so the pill is still
        // drawn.
        row.width = static_cast<float>(row.mask ? row.mask->width : 0) + (row.person ? 66 : 28) * u * h;
        content_width = std::max(content_width, row.width);
    }
    content_width = std::ceil(content_width);
    const float row_h = 38 * u * h, pill_h = 32 * u * h;
    CompactPaint paint;
    // Three spare pixels on each side keep the dark rim and the soft edges inside the canvas. The
    // same 3 is taken off again in paint.x and paint.y.
    paint.canvas = OverlayCanvas(static_cast<int>(content_width) + 6,
                                 static_cast<int>(std::ceil(rows.size() * row_h)) + 6);
    OverlayCanvas& canvas = paint.canvas;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const float top = i * row_h + 3 + (row_h - pill_h) / 2, bottom = top + pill_h, centre = (top + bottom) / 2;
        float left = 3;
        if (horizontal == Align::End) left += content_width - row.width;
        if (horizontal == Align::Centre) left += std::floor((content_width - row.width) / 2);
        const float right = left + row.width;
        // The rim reaches one real pixel beyond the pill at any scale, so its corner radius also
        // grows by 1.
        fill_rounded_rect_under(canvas, left - 1, top - 1, right + 1, bottom + 1, 16 * u * h + 1, rgb(0, 0, 0), 0.45f,
                                left, top, right, bottom, 16 * u * h);
        fill_rounded_rect(canvas, left, top, right, bottom, 16 * u * h, content.colors.pill, 1);
        if (row.person) {
            const float r = 9 * u * h, cx = left + 16 * u * h;
            const OverlayPicture& picture = row.person->picture;
            // draw_picture_circle indexes the buffer without a check, so a picture of any other
            // size falls back to the letter.
            if (picture && picture->size() == COMPACT_PICTURE_BYTES) {
                draw_picture_circle(canvas, cx, centre, r, *picture);
            } else {
                const LetterPair pair = LETTER_PAIRS[name_colour_index(row.person->name)];
                fill_rounded_rect(canvas, cx - r, centre - r, cx + r, centre + r, r, pair.circle, 1);
                if (const TextMask* letter = renderer.render(first_letter(row.person->name),
                                                             static_cast<int>(std::lround(0.9f * r)), 1u << 16))
                    blend_text_mask(canvas, static_cast<int>(std::lround(cx - letter->width / 2.0f)),
                                    static_cast<int>(std::lround(centre - letter->height / 2.0f)), *letter,
                                    pair.letter);
            }
            // Half a width of 1 around 11 leaves a gap of 1 unit to the picture, whose radius is
            // 9.
            draw_ring(canvas, cx, centre, 11 * u * h, u * h, content.colors.accent);
            // Zones are in canvas pixels, as compact_close_hit expects, and are rounded outwards
            // to cover partly filled edge pixels. The closing row gets none, so it can be neither
            // hovered nor closed.
            paint.zones.push_back({row.person->slot, static_cast<int>(std::floor(left)), static_cast<int>(std::floor(top)),
                                   static_cast<int>(std::ceil(right)), static_cast<int>(std::ceil(bottom))});
            if (hovered == row.person->slot)
                draw_close_cross(canvas, right - 14 * u * h, centre, 4 * u * h, content.colors.text2);
        }
        if (row.mask)
            blend_text_mask(canvas, static_cast<int>(std::lround(left + (row.person ? 36 : 14) * u * h)),
                            static_cast<int>(std::lround(centre - row.mask->height / 2.0f)), *row.mask,
                            row.person ? content.colors.text : content.colors.text2);
    }
    const float rows_h = rows.size() * row_h;
    // Places the rows inside the box. With both factors at 1 and a content width of 106, dx is 6
    // at the start, 97 centred and 188 at the end.
    float dx = 6 * u * h, dy = 6 * u * h;
    if (horizontal == Align::Centre) dx = (300 * u * h - content_width) / 2;
    if (horizontal == Align::End) dx = 300 * u * h - 6 * u * h - content_width;
    if (vertical == Align::Centre) dy = (278 * u * h - rows_h) / 2;
    if (vertical == Align::End) dy = 278 * u * h - 6 * u * h - rows_h;
    paint.x = static_cast<int>(std::lround(u * box_left + dx)) - 3;
    paint.y = static_cast<int>(std::lround(u * box_top + dy)) - 3;
    paint.alpha = overlay_alpha(content.opacity);
    return paint;
}

// Only the right end of a pill counts: at scale 1.25 the strip is 35 pixels, so a zone from 3 to
// 120 answers from x 85 to 119. A point outside the zones is no hit.
bool compact_close_hit(const std::vector<CompactClickZone>& zones, int x, int y, float scale) {
    const int close = static_cast<int>(28 * (std::isfinite(scale) && scale > 0 ? scale : 1.0f));
    for (const CompactClickZone& zone : zones)
        if (x >= zone.left && x < zone.right && y >= zone.top && y < zone.bottom) return x >= zone.right - close;
    return false;
}

void run_compact_overlay_thread(std::shared_ptr<OverlayWaker> waker) {
    // Linux limits a thread name to 15 characters and refuses longer ones.
    pthread_setname_np(pthread_self(), "compacto");
    std::unique_ptr<OverlayWindow> window = OverlayWindow::open("TolvenarCompacto", "Tolvenar \u00B7 compacto");
    if (!window) return;
    CompactOverlayState& state = compact_overlay_state();
    {
        // The waker is published only once the window exists, so a failed open leaves the state
        // untouched.
        std::lock_guard lock(state.mutex);
        state.window = waker;
    }
    using Clock = std::chrono::steady_clock;
    TextMaskRenderer renderer;
    std::vector<CompactClickZone> zones;
    std::optional<std::uint16_t> hovered;
    std::optional<Clock::time_point> keep_on_top, hide_at;
    float scale = 1;

    const auto paint = [&] {
        CompactContent content;
        {
            // Only the copy is made under the lock; drawing then runs without holding up whoever
            // updates the content.
            std::lock_guard lock(state.mutex);
            content = state.content;
        }
        scale = content.scale;
        // No list at all means hide at once, unlike an empty list, which starts the delay below.
        if (!content.speakers) {
            zones.clear();
            hovered.reset();
            window->hide();
            keep_on_top.reset(), hide_at.reset();
            return;
        }
        if (content.speakers->empty()) {
            // Nobody talks: see-through now, hidden after 5 s unless
            // someone starts.
            if (window->visible()) {
                zones.clear();
                window->clear();
                // Set only when no delay is running, so repaints during the silence do not push
                // the hiding back.
                if (!hide_at) hide_at = Clock::now() + std::chrono::seconds(5);
                keep_on_top.reset();
            }
            return;
        }
        hide_at.reset();
        CompactPaint picture = paint_compact(content, *content.speakers, window->work_area(), renderer,
                                             hovered);
        zones = std::move(picture.zones);
        // Each successful present restarts the 700 ms until the next raise.
        if (window->present(std::move(picture.canvas), picture.x, picture.y, picture.alpha))
            keep_on_top = Clock::now() + std::chrono::milliseconds(700);
    };

    paint();
    for (;;) {
        // Sleeps until the earlier of the two deadlines. With neither set, only input or the waker
        // is left to end the wait.
        std::optional<Clock::time_point> deadline = keep_on_top;
        if (hide_at && (!deadline || *hide_at < *deadline)) deadline = hide_at;
        std::vector<OverlayInput> inputs = window->wait(*waker, deadline);
        if (window->lost()) return;
        bool repaint = waker->take();
        const auto now = Clock::now();
        // Runs before the inputs are read, so a click that arrives in the same round finds no
        // zones. If new content came as well, the paint at the end of the round can show the
        // window again.
        if (hide_at && now >= *hide_at) {
            hide_at.reset();
            zones.clear();
            hovered.reset();
            window->hide();
        }
        if (keep_on_top && now >= *keep_on_top) {
            window->raise();
            keep_on_top = now + std::chrono::milliseconds(700);
        }
        for (const OverlayInput& input : inputs) {
            if (input.kind == OverlayInput::Kind::Move) {
                std::optional<std::uint16_t> over;
                for (const CompactClickZone& zone : zones)
                    if (input.x >= zone.left && input.x < zone.right && input.y >= zone.top && input.y < zone.bottom)
                        over = zone.slot;
                // Repaints only when the pointer reaches another pill or leaves one, not for each
                // movement, because only the cross changes.
                if (over != hovered) hovered = over, repaint = true;
            } else if (input.kind == OverlayInput::Kind::Leave) {
                if (hovered) hovered.reset(), repaint = true;
            } else if (input.kind == OverlayInput::Kind::Release && compact_close_hit(zones, input.x, input.y, scale)) {
                {
                    std::lock_guard lock(state.mutex);
                    // The window is not hidden here; that waits until paint sees content without a
                    // speaker list or the silence delay runs out.
                    state.switched_off = true;
                }
                // Called after the lock is released, so the interface can take the mutex without
                // waiting for this thread.
                gui::request_repaint();
            }
        }
        if (repaint) paint();
    }
}

}  // namespace tolvenar::desktop
