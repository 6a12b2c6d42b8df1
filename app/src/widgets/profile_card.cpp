#include "widgets/profile_card.h"

#include "gui/cover.h"
#include "i18n/i18n.h"
#include "widgets/avatars.h"
#include "widgets/buttons.h"
#include "widgets/labels.h"
#include "widgets/menu_item_row.h"

#include <imgui_internal.h>

#include <algorithm>
#include <chrono>

namespace tolvenar::widgets {

namespace {

using theme::theme_color;

constexpr float PADDING = 16;
constexpr float AVATAR = 80;
constexpr float CHIP_HEIGHT = 22;

// Lays chips out left to right, wrapping at the right edge.
class ChipFlow {
public:
    ChipFlow(float left, float top, float width) : m_left(left), m_right(left + width), m_x(left), m_y(top) {}

    void add(const char* glyph, std::string_view text, theme::Rgba color) {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const gui::FontId icon = font_for(gui::Family::Iconos, 12);
        const gui::FontId font = font_for(gui::Family::Medio, 12);
        const ImVec2 glyph_size = text_size(icon, glyph);
        const ImVec2 label_size = text_size(font, text);
        const float width = 8 + glyph_size.x + 5 + label_size.x + 9;
        if (m_x > m_left && m_x + width > m_right) {
            m_x = m_left;
            m_y += CHIP_HEIGHT + 6;
        }
        const ImVec2 a(m_x, m_y), b(m_x + width, m_y + CHIP_HEIGHT);
        draw->AddRectFilled(a, b, draw_color(theme::scaled(color, 0.14f)), CHIP_HEIGHT / 2);
        const float middle = m_y + CHIP_HEIGHT / 2;
        draw_text(draw, icon, ImVec2(m_x + 8, middle - glyph_size.y / 2), color, glyph);
        draw_text(draw, font, ImVec2(m_x + 8 + glyph_size.x + 5, middle - label_size.y / 2), color, text);
        m_x += width + 6;
        m_used = true;
    }
    // The y under the last row (the top when empty).
    float bottom() const { return m_used ? m_y + CHIP_HEIGHT : m_y - 10; }

private:
    float m_left, m_right, m_x, m_y;
    bool m_used = false;
};

void paint_banner(ImDrawList* draw, const ProfileCardView& view, ImVec2 a, ImVec2 b) {
    if (view.banner_picture && *view.banner_picture) {
        const gui::Texture& texture = *view.banner_picture;
        const gui::UvWindow uv = gui::cover_uv(static_cast<float>(texture.width()), static_cast<float>(texture.height()),
                                               b.x - a.x, b.y - a.y);
        draw->AddImageRounded(texture.id(), a, b, ImVec2(uv.u0, uv.v0), ImVec2(uv.u1, uv.v1), IM_COL32_WHITE, 18,
                              ImDrawFlags_RoundCornersTop);
        return;
    }
    draw->AddRectFilled(a, b, draw_color(view.card_color_pair.first), 18, ImDrawFlags_RoundCornersTop);
    // The second colour deepens the lower half.
    const ImVec2 mid(a.x, (a.y + b.y) / 2);
    const ImU32 clear = draw_color(theme::scaled(view.card_color_pair.second, 0));
    const ImU32 deep = draw_color(view.card_color_pair.second);
    draw->AddRectFilledMultiColor(mid, b, clear, clear, deep, deep);
}

}  // namespace

float profile_card_width(float available_width) { return std::max(std::min(available_width - 2, 340.f), 280.f); }

bool decor_animates(const wire::Decor& decor) {
    if (decor.frame != 0 || decor.effect != 0 || decor.plate != 0) return true;
    switch (decor.name_style) {
    case 3: case 4: case 5: case 8: case 9: case 11: case 12: case 13: case 14: case 200: case 201: return true;
    default: return false;
    }
}

CardOutcome show_profile_card(const ProfileCardView& view, CardViewerInputs viewer, bool floating) {
    CardOutcome outcome;
    const float w = profile_card_width(ImGui::GetContentRegionAvail().x);
    const float h = w * 2 / 5;
    if (decor_animates(view.decor)) request_repaint_after(std::chrono::milliseconds(33));

    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImGui::PushID("tarjeta");

    paint_banner(draw, view, at, ImVec2(at.x + w, at.y + h));
    const ImVec2 avatar_centre(at.x + PADDING + AVATAR / 2, at.y + h);
    draw->AddCircleFilled(avatar_centre, AVATAR / 2 + 4, draw_color(theme_color(theme::Surface)), 48);
    paint_avatar(draw, ImVec2(avatar_centre.x - AVATAR / 2, avatar_centre.y - AVATAR / 2),
                 ImVec2(avatar_centre.x + AVATAR / 2, avatar_centre.y + AVATAR / 2), view.picture, view.display_name);

    const float left = at.x + PADDING, inner = w - 2 * PADDING;
    float y = at.y + h + AVATAR / 2 + 10;
    const gui::FontId name_font = font_for(gui::Family::Seminegrita, 18);
    const float level_room = view.level_shown ? 48 : 0;
    const std::string name = elide_to_width(name_font, view.display_name, inner - level_room);
    const ImVec2 name_size = text_size(name_font, name);
    draw_text(draw, name_font, ImVec2(left, y), theme_color(theme::Text), name);
    if (view.level_shown) level_badge_ui(ImGui::GetID("nivel"), left + name_size.x, y + name_size.y / 2, view.level_number);
    y += name_size.y + 10;

    ChipFlow chips(left, y, inner);
    for (const CardTag& tag : view.tags) {
        if (const auto* chip = std::get_if<CardChip>(&tag)) chips.add(chip->glyph, chip->text, chip->color);
        else if (const auto* badge = std::get_if<CardBadge>(&tag)) chips.add(badge->glyph, badge->name, badge->tint);
    }
    for (const CardChip& chip : view.state_chips) chips.add(chip.glyph, chip.text, chip.color);
    y = chips.bottom() + 12;

    auto paragraph = [&](std::string_view text, gui::Family family, float size, theme::Slot color) {
        const gui::FontId font = font_for(family, size);
        draw_text(draw, font, ImVec2(left, y), theme_color(color), text, inner);
        y += text_size(font, text, inner).y + 10;
    };
    if (!view.bio.empty()) paragraph(view.bio, gui::Family::Proportional, 13, theme::Text2);
    else if (!view.empty_bio_text.empty()) paragraph(view.empty_bio_text, gui::Family::Proportional, 13, theme::Text3);
    if (!view.friend_note.empty()) paragraph(view.friend_note, gui::Family::Proportional, 12, theme::Text3);
    if (!view.hint.empty()) paragraph(view.hint, gui::Family::Proportional, 12, theme::Text3);

    if (viewer.volume) {
        ImGui::SetCursorScreenPos(ImVec2(left, y));
        outcome.volume_changed = volume_slider_row("volumen", tr("Volume"), *viewer.volume, inner);
        y = ImGui::GetCursorScreenPos().y + 8;
    }
    for (std::size_t i = 0; i < view.actions.size(); ++i) {
        const CardAction& action = view.actions[i];
        TextButton button;
        button.text = action.label;
        button.icon = std::string(action.glyph);
        button.kind = action.primary ? 0 : 1;
        button.enabled = action.enabled;
        button.min_width = inner;
        ImGui::SetCursorScreenPos(ImVec2(left, y));
        ImGui::PushID(static_cast<int>(i));
        if (text_button(button).clicked && action.enabled) outcome.clicked_action = i;
        ImGui::PopID();
        y = ImGui::GetItemRectMax().y + 8;
    }
    const float bottom = y - 8 + PADDING;
    ImGui::PopID();

    draw->ChannelsSetCurrent(0);
    const ImVec2 end(at.x + w, bottom);
    if (floating) {
        // The toolkit has no blur: rings of fading black stand in for one.
        for (int ring = 6; ring >= 1; --ring) {
            const float grow = static_cast<float>(ring) * 6;
            const auto alpha = static_cast<int>(110.f / 6.f / static_cast<float>(ring) * 1.6f);
            draw->AddRectFilled(ImVec2(at.x - grow / 2, at.y + 12 - grow / 2), ImVec2(end.x + grow / 2, end.y + 12 + grow / 2),
                                IM_COL32(0, 0, 0, alpha), 18 + grow / 2);
        }
    }
    draw->AddRectFilled(at, end, draw_color(theme_color(theme::Surface)), 18);
    draw->ChannelsSetCurrent(1);
    draw->AddRect(at, end, draw_color(theme_color(theme::Line)), 18, 0, 1);
    draw->ChannelsMerge();

    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(w, bottom - at.y));
    outcome.min = at;
    outcome.max = end;
    return outcome;
}

}  // namespace tolvenar::widgets
