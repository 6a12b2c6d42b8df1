// What the editor's section files share: a framed box around laid-out
// content, spacing, and the hand-drawn swatch.
#pragma once

#include <imgui.h>

#include <optional>
#include <string_view>

#include "room_screen/chat/chat_layout.h"
#include "theme/theme_colors.h"

namespace tolvenar::community_editor {

// A frame drawn under content whose height is known only once laid out:
// the content goes on the upper channel, the frame on the lower one.
class FramedBox {
public:
    FramedBox(theme::Rgba fill, theme::Rgba outline, float radius, ImVec2 margin);
    ~FramedBox();
    FramedBox(const FramedBox&) = delete;
    FramedBox& operator=(const FramedBox&) = delete;

private:
    theme::Rgba m_fill, m_outline;
    float m_radius;
    ImVec2 m_margin, m_at;
    float m_width;
    std::optional<room_screen::chat::ScopedContentWidth> m_inner;
};

theme::Rgba with_alpha(theme::Rgba colour, float opacity);
void gap(float height);
// A round swatch of `radius` centred in a side × side cell; a ring around
// the current one. True when pressed.
bool colour_swatch(std::string_view id, theme::Rgba colour, float side, float radius, bool current, float ring_radius,
                   float ring_width);

}  // namespace tolvenar::community_editor
