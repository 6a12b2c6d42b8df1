/*
 * Turns rectangles into hover and click results through the toolkit's internal item calls, and
 * keeps animated values in the current window's state storage. A widget calls allocate or interact
 * during the frame, paints from the Response it gets back, and may pass that Response on to
 * hover_text and pointing_hand. Animations read ui_time, so one pinned value freezes them
 * together, while hover texts follow the toolkit's own hover timer. Whatever must change later
 * without new input asks for its repaint, because an idle interface draws no frame by itself.
 */
#include "widgets/interaction.h"

#include "theme/theme_style.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace tolvenar::widgets {

namespace {

// While empty, ui_time follows the toolkit's clock; a value here replaces it for every caller
// until pin_ui_time receives an empty optional.
std::optional<double> g_pinned_time;

// Two more cells per animated value: its last update time and whether it
// was seen before.
ImGuiID cell(ImGuiID id, const char* what) { return ImHashStr(what, 0, id); }

}  // namespace

Response interact(ImGuiID id, ImVec2 min, ImVec2 max, Sense sense) {
    Response r;
    r.id = id;
    r.min = min;
    r.max = max;
    const ImRect bb(min, max);
    // The toolkit keeps an id alive only when it makes it itself; ours are
    // hashed by hand, so a button held down past its press frame would lose
    // the press and its release would click nothing.
    if (id != 0) ImGui::KeepAliveID(id);
    r.visible = ImGui::ItemAdd(bb, id, nullptr, sense == Sense::Hover ? ImGuiItemFlags_NoNav : 0);
    // A clipped rectangle leaves before the hover and click tests, so its flags stay false, but
    // id, min and max are already filled in for the caller.
    if (!r.visible) return r;
    if (sense == Sense::Hover) {
        // Stopping short of ButtonBehavior means a hover-only rectangle never becomes the active
        // item; held and clicked keep their false defaults.
        r.hovered = ImGui::ItemHoverable(bb, id);
        return r;
    }
    bool hovered = false, held = false;
    r.clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    r.hovered = hovered;
    r.held = held;
    return r;
}

Response allocate(ImGuiID id, ImVec2 size, Sense sense) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // ItemSize moves the layout cursor on, so the position has to be read first; otherwise the
    // rectangle would lie where the next item belongs.
    const ImVec2 at = window->DC.CursorPos;
    ImGui::ItemSize(size);
    return interact(id, at, ImVec2(at.x + size.x, at.y + size.y), sense);
}

float animate_bool(ImGuiID id, bool target, float seconds) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const float goal = target ? 1.f : 0.f;
    const float now = static_cast<float>(ui_time());
    const ImGuiID seen_id = cell(id, "visto"), time_id = cell(id, "hora");
    // The value itself is stored under the bare id, so a caller must not keep another float there
    // in the same window.
    if (!storage->GetBool(seen_id, false)) {
        storage->SetBool(seen_id, true);
        storage->SetFloat(id, goal);
        storage->SetFloat(time_id, now);
        return goal;
    }
    float value = storage->GetFloat(id, goal);
    const float last = storage->GetFloat(time_id, now);
    // Stored on every call, even at rest, so that after the target flips the first step covers
    // only the time since the previous call and not the whole rest.
    storage->SetFloat(time_id, now);
    if (value == goal) return value;
    // The speed is linear: with seconds = 0.2 and 0.05 s elapsed the step is 0.25. A clock that
    // went backwards, as after pinning, gives no step, and a duration of zero or less covers the
    // full range at once.
    const float step = seconds > 0 ? std::max(0.f, now - last) / seconds : 1.f;
    // Clamping lands exactly on the goal, which is what lets the plain float comparisons here
    // detect the end.
    value = goal > value ? std::min(goal, value + step) : std::max(goal, value - step);
    storage->SetFloat(id, value);
    if (value != goal) gui::request_repaint();
    return value;
}

void hover_text(const Response& response, std::string_view text) {
    if (!response.hovered || text.empty()) return;
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const float delay = theme::widget_style().tooltip_delay;
    const float rested = g.HoveredId == response.id ? g.HoveredIdTimer : 0.f;
    if (rested >= delay) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::EndTooltip();
        return;
    }
    // With a delay of 0.5 s and 0.2 s rested, this asks for a frame in 0.3 s; without it a still
    // pointer might never bring up the text.
    request_repaint_after(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<float>(delay - rested)));
}

void pointing_hand(const Response& response) {
    if (response.hovered && theme::widget_style().hand_cursor) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

double ui_time() { return g_pinned_time ? *g_pinned_time : ImGui::GetTime(); }
void pin_ui_time(std::optional<double> seconds) { g_pinned_time = seconds; }

void request_repaint_after(gui::RepaintSink& sink, std::chrono::nanoseconds delay) {
    // The step of one frame, not the time since the last one: after a long
    // idle spell that would push the repaint far past the moment it is for.
    constexpr auto FRAME_STEP = std::chrono::nanoseconds(16'666'667);
    // Without a toolkit context there is no frame time to read, and the delay passes unchanged.
    if (ImGui::GetCurrentContext()) {
        const auto last = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<float>(std::max(ImGui::GetIO().DeltaTime, 0.f)));
        delay += std::min(last, FRAME_STEP);
    }
    sink.request_repaint_after(delay);
}

void request_repaint_after(std::chrono::nanoseconds delay) {
    if (auto context = gui::gui_context()) request_repaint_after(*context, delay);
}

gui::FontId font_for(gui::Family family, float size) {
    gui::FontId id = gui::font_id(family, size);
    if (id.font) return id;
    ImFont* fallback = ImGui::GetFont();
    // Only the typeface falls back; the requested size is kept. text_size and draw_text
    // dereference the font pointer, so fonts should be obtained here.
    return {fallback, size};
}

ImVec2 text_size(gui::FontId font, std::string_view text, float wrap_width) {
    return font.font->CalcTextSizeA(font.size, FLT_MAX, wrap_width, text.data(), text.data() + text.size());
}

void draw_text(ImDrawList* draw, gui::FontId font, ImVec2 at, theme::Rgba color, std::string_view text,
               float wrap_width) {
    draw->AddText(font.font, font.size, at, draw_color(color), text.data(), text.data() + text.size(), wrap_width);
}

std::string elide_to_width(gui::FontId font, std::string_view text, float width) {
    if (text_size(font, text).x <= width) return std::string(text);
    std::string shown(text);
    // Each round drops one character and measures the rest with the ellipsis: "año" is tried as
    // "añ…", then "a…". If nothing fits, the text runs empty and the ellipsis alone is returned.
    while (!shown.empty()) {
        // Drop one whole character: its continuation bytes, then its lead byte.
        while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
        if (!shown.empty()) shown.pop_back();
        if (text_size(font, shown + "…").x <= width) break;
    }
    return shown + "…";
}

void draw_text_centred(ImDrawList* draw, gui::FontId font, ImVec2 centre, theme::Rgba color, std::string_view text) {
    const ImVec2 size = text_size(font, text);
    // The corner is rounded to whole pixels to keep glyphs sharp: a centre at 50.5 and a width of
    // 20 give 40.5, drawn at 41.
    draw_text(draw, font, ImVec2(std::round(centre.x - size.x / 2), std::round(centre.y - size.y / 2)), color, text);
}

ImU32 draw_color(theme::Rgba color) { return theme::to_draw_color(color); }

ImU32 draw_color(theme::Slot slot) { return draw_color(theme::theme_color(slot)); }

}  // namespace tolvenar::widgets
