// Layout helpers of the chat list's drawing.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvenar::room_screen::chat {

// Decorations in the chat stand still after this long.
inline constexpr double DECOR_STILL_TIME = 2.6;

// Narrows the available width from the cursor for the scope, so that
// everything laid out inside (wrapped text, cut lines) takes exactly
// `width`; the window's own edges come back when it ends.
class ScopedContentWidth {
public:
    explicit ScopedContentWidth(float width) : m_window(ImGui::GetCurrentWindow()) {
        m_content = m_window->ContentRegionRect.Max.x;
        m_work = m_window->WorkRect.Max.x;
        const float right = m_window->DC.CursorPos.x + (width > 0 ? width : 0);
        m_window->ContentRegionRect.Max.x = right;
        m_window->WorkRect.Max.x = right;
    }
    ~ScopedContentWidth() {
        m_window->ContentRegionRect.Max.x = m_content;
        m_window->WorkRect.Max.x = m_work;
    }
    ScopedContentWidth(const ScopedContentWidth&) = delete;
    ScopedContentWidth& operator=(const ScopedContentWidth&) = delete;

private:
    ImGuiWindow* m_window;
    float m_content = 0, m_work = 0;
};

// A widget id from a number within the current id scope.
inline ImGuiID id_of(std::uint64_t n) { return ImGui::GetID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(n))); }

// Characters here are Unicode scalar values, counted by their lead bytes.
inline bool is_utf8_trail(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
inline std::size_t utf8_char_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += is_utf8_trail(c) ? 0 : 1;
    return count;
}
// The byte offset where the character numbered `index` starts; the size past the end.
inline std::size_t utf8_char_offset(std::string_view text, std::size_t index) {
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (is_utf8_trail(text[at])) continue;
        if (seen == index) return at;
        ++seen;
    }
    return text.size();
}

}  // namespace tolvenar::room_screen::chat
