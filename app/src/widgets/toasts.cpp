/*
 * Keeps a short queue of messages and draws it as a stack of boxes over the other windows. Pushing
 * replaces an equal text and drops the oldest entry when the queue is full; age alone, measured
 * from each toast's creation time, decides its opacity and its end. toasts_ui runs once a frame:
 * it drops what has expired, measures the rest, draws them oldest at the top and asks for another
 * frame. The caller can pass the time in, so tests can choose it.
 */
#include "widgets/toasts.h"

#include "gui/fonts.h"
#include "gui/gui_context.h"
#include "theme/theme_style.h"
#include "widgets/icons.h"
#include "widgets/interaction.h"
#include "widgets/test_marks.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::widgets {

std::chrono::duration<double> toast_life(ToastKind kind) {
    switch (kind) {
    case ToastKind::Short: return std::chrono::duration<double>(2.4);
    case ToastKind::Warning: return std::chrono::duration<double>(6.0);
    default: return std::chrono::duration<double>(7.0);
    }
}

void push_toast(Toasts& toasts, ToastKind kind, std::string text, ToastClock::time_point now) {
    auto& items = toasts.items;
    // Equal texts go before the queue is measured. Pushing B onto A, B, C leaves A, C, B;
    // measuring first would count three and lose A as well.
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const Toast& t) { return t.text == text; }),
                items.end());
    const bool full = items.size() >= MAX_TOASTS;
    items.push_back(Toast{std::move(text), now, kind});
    if (full) items.erase(items.begin());
}

void push_toast_str(Toasts& toasts, ToastKind kind, std::string_view text, ToastClock::time_point now) {
    // The text is copied before push_toast erases anything, so the view may point into a toast
    // that is already queued.
    push_toast(toasts, kind, std::string(text), now);
}

bool expire_toasts(Toasts& toasts, ToastClock::time_point now) {
    auto& items = toasts.items;
    // The lives differ by kind, so a Short toast can expire before an older Notice; the whole
    // queue is searched, not just its front.
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const Toast& t) { return now - t.created >= toast_life(t.kind); }),
                items.end());
    return !items.empty();
}

float toast_opacity(const Toast& toast, ToastClock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - toast.created).count();
    const double remaining = toast_life(toast.kind).count() - elapsed;
    // The nearer end of the life decides: 0.08 s from either one gives 0.5. The clamp also gives 0
    // for a time before the creation or after the end.
    return static_cast<float>(std::clamp(std::min(elapsed, remaining) / 0.16, 0.0, 1.0));
}

float toast_width(float available_width) {
    const float grid = std::round(available_width * 32.f) / 32.f;
    return std::clamp(grid - 32.f, 160.f, 520.f);
}

namespace {

const char* kind_glyph(ToastKind kind) {
    switch (kind) {
    case ToastKind::Short: return ICON_CHECK_CIRCLE;
    case ToastKind::Warning: return ICON_WARNING;
    case ToastKind::Error: return ICON_ERROR;
    default: return ICON_INFO_CIRCLE;
    }
}

theme::Slot kind_color(ToastKind kind) {
    switch (kind) {
    case ToastKind::Warning: return theme::Warning;
    case ToastKind::Error: return theme::Danger;
    default: return theme::Accent;
    }
}

}  // namespace

void toasts_ui(Toasts& toasts, float bottom_offset, ToastClock::time_point now) {
    // Past this line the queue is not empty, which the size() - 1 below needs, since it would wrap
    // around at zero.
    if (!expire_toasts(toasts, now)) return;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float width = toast_width(viewport->WorkSize.x);
    const float inner = width - 28.f;
    ImFont* font = gui::fonts().body ? gui::fonts().body : ImGui::GetFont();
    // The kind's icon comes from the icon font, not the body font.
    const gui::FontId icon = font_for(gui::Family::Icons, 18);
    ImDrawList* draw = ImGui::GetForegroundDrawList();

    // Heights first, so the stack can grow upwards from the bottom edge.
    std::vector<float> heights;
    float total = 0;
    for (const Toast& t : toasts.items) {
        // The text is measured with the font and wrap width it is drawn with below. Of the inner
        // width, 26 px go to the icon's column: a box 368 wide wraps its text at 314.
        const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, inner - 26.f, t.text.c_str());
        // The 18 px icon sets the least height, so a lower line of text still gets a box 38 high.
        const float h = std::max(size.y, 18.f) + 20.f;
        heights.push_back(h);
        total += h;
    }
    total += 8.f * static_cast<float>(toasts.items.size() - 1);
    float y = viewport->WorkPos.y + viewport->WorkSize.y - bottom_offset - total;
    const float x = viewport->WorkPos.x + (viewport->WorkSize.x - width) / 2.f;
    for (std::size_t i = 0; i < toasts.items.size(); ++i) {
        const Toast& t = toasts.items[i];
        const float opacity = toast_opacity(t, now);
        const ImVec2 a(x, y), b(x + width, y + heights[i]);
        draw->AddRectFilled(ImVec2(a.x, a.y + 12), ImVec2(b.x, b.y + 12),
                            ImGui::GetColorU32(ImVec4(0, 0, 0, 110 / 255.f * opacity * 0.5f)), 14);
        draw->AddRectFilled(a, b, theme::to_draw_color(theme::theme_color(theme::Surface3), opacity), 14);
        draw->AddRect(a, b, theme::to_draw_color(theme::theme_color(theme::LineStrong), opacity), 14, 0, 1);
        draw->AddText(icon.font, icon.size, ImVec2(a.x + 14, a.y + 10),
                      theme::to_draw_color(theme::theme_color(kind_color(t.kind)), opacity),
                      kind_glyph(t.kind));
        draw->AddText(font, font->FontSize, ImVec2(a.x + 14 + 26, a.y + 10 + 2),
                      theme::to_draw_color(theme::theme_color(theme::Text), opacity), t.text.c_str(),
                      nullptr, inner - 26.f);
        // The number is the place in the queue, so "aviso-0" is the oldest toast and passes to the
        // next one when that goes.
        mark_area("aviso-" + std::to_string(i), t.text, a, b);
        y += heights[i] + 8.f;
    }
    // Fading and expiry happen only when a frame is drawn, so without this request a toast could
    // stay on screen until something else caused a frame.
    gui::request_repaint_after(std::chrono::milliseconds(40));
}

}  // namespace tolvenar::widgets
