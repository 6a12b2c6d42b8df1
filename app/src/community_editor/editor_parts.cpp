/*
 * Paints frames behind content of unknown height and supplies spacing, fading and a round swatch.
 * A FramedBox works through its lifetime: the constructor sends drawing to the upper channel and
 * narrows the content, and the destructor measures the result, paints the frame below it and
 * merges the channels. It must end in the window where it began.
 */
#include "community_editor/editor_parts.h"

#include "widgets/interaction.h"

#include <algorithm>

namespace tolvenar::community_editor {

FramedBox::FramedBox(theme::Rgba fill, theme::Rgba outline, float radius, ImVec2 margin)
    : m_fill(fill), m_outline(outline), m_radius(radius), m_margin(margin), m_at(ImGui::GetCursorScreenPos()),
      m_width(ImGui::GetContentRegionAvail().x) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // ImGui does not support nested splits of one draw list, so a box cannot hold another in the
    // same window.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(m_at.x + margin.x, m_at.y + margin.y));
    ImGui::BeginGroup();
    m_inner.emplace(std::max(1.f, m_width - 2 * margin.x));
}

FramedBox::~FramedBox() {
    // Undone in reverse order: the width was set inside the group.
    m_inner.reset();
    ImGui::EndGroup();
    const float bottom = ImGui::GetItemRectMax().y + m_margin.y;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->ChannelsSetCurrent(0);
    const ImVec2 end(m_at.x + m_width, bottom);
    draw->AddRectFilled(m_at, end, widgets::draw_color(m_fill), m_radius);
    draw->AddRect(m_at, end, widgets::draw_color(m_outline), m_radius, 0, 1);
    draw->ChannelsMerge();
    // Going back to the top lets one Dummy cover the whole frame, bottom margin included, so what
    // follows starts below it.
    ImGui::SetCursorScreenPos(m_at);
    ImGui::Dummy(ImVec2(m_width, bottom - m_at.y));
}

theme::Rgba with_alpha(theme::Rgba colour, float opacity) {
    // Scales the alpha the colour already has: 255 at 0.22 gives 56.
    colour.a = static_cast<std::uint8_t>(std::clamp(colour.a * opacity, 0.f, 255.f));
    return colour;
}

void gap(float height) { ImGui::Dummy(ImVec2(0, height)); }

bool colour_swatch(std::string_view id, theme::Rgba colour, float side, float radius, bool current, float ring_radius,
                   float ring_width) {
    const widgets::Response r = widgets::allocate(ImGui::GetID(id.data(), id.data() + id.size()),
                                                  ImVec2(side, side), widgets::Sense::Click);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 centre = r.centre();
    draw->AddCircleFilled(centre, radius, widgets::draw_color(colour), 32);
    if (current)
        draw->AddCircle(centre, ring_radius, widgets::draw_color(theme::theme_color(theme::Text)), 32, ring_width);
    widgets::pointing_hand(r);
    return r.clicked;
}

}  // namespace tolvenar::community_editor
