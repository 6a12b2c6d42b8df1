/*
 * Shows a popup with one row per availability, hung from a control the caller has already drawn,
 * and answers the row clicked this frame. status_menu runs every frame: it lets the opener toggle
 * the popup, works out size and place, then has status_row lay out, paint and test each option.
 * The popup's id is derived from the opener's id, so status_menu_open and status_menu agree on it
 * without shared state, and each opener has a menu of its own. The colour and name lookups serve
 * the rows here and callers outside.
 */
#include "widgets/status_menu.h"

#include "i18n/i18n.h"
#include "widgets/icons.h"
#include "widgets/popup_opener.h"
#include "widgets/test_marks.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>

namespace tolvenar::widgets {

namespace {

constexpr float MENU_GAP = 4;
constexpr float MENU_PADDING = 6;
constexpr float ROW_HEIGHT = 46;
constexpr float ROW_GAP = 2;
// Rows from top to bottom, whatever the enum's numeric values are. The row count is also written
// as 3 in status_menu's height and in the size of MARKS, so a new option has to change those too.
constexpr std::array<Availability, 3> MENU_ORDER{Availability::Available, Availability::Away,
                                                 Availability::DoNotDisturb};

// Seeded with the opener's id and not with the window's id stack, so the result is the same from
// whichever window it is asked.
ImGuiID status_popup_id(const Response& opener) { return ImHashStr("menu-estado", 0, opener.id); }

std::string_view availability_description(Availability availability) {
    // With no default label a compiler can warn when an enumerator is added; a value outside the
    // three falls through to the Available text.
    switch (availability) {
    case Availability::Away: return tr("Back in a while");
    case Availability::DoNotDisturb: return tr("Calls and invites stay silent");
    case Availability::Available: break;
    }
    return tr("Your friends see you online");
}

// One option: true on a primary click.
bool status_row(Availability option, bool current, float width) {
    // Hashing the option's bytes onto the window's id gives each row its own id, tied to the
    // option and not to its position.
    const ImGuiID id = ImHashData(&option, sizeof option, ImGui::GetID("fila-estado"));
    const Response r = allocate(id, ImVec2(width, ROW_HEIGHT), Sense::Click);
    if (!r.visible) return false;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (r.hovered) draw->AddRectFilled(r.min, r.max, draw_color(theme::Surface3), 6);
    else if (current) draw->AddRectFilled(r.min, r.max, draw_color(theme::Selected), 6);
    draw->AddCircleFilled(ImVec2(r.min.x + 16, r.centre().y), 5, draw_color(availability_color(option)), 20);
    // Text starts 32 in, past the dot, and stops 30 short of the right edge when the check mark is
    // drawn, else 10 short. A row 248 wide leaves 186 or 206; the floor of 1 keeps the width
    // positive in a very narrow menu.
    const float text_width = std::max(width - 32 - (current ? 30.f : 10.f), 1.f);
    const gui::FontId name_font = font_for(gui::Family::Semibold, 13);
    const gui::FontId description_font = font_for(gui::Family::Proportional, 11.5f);
    draw_text(draw, name_font, ImVec2(r.min.x + 32, r.min.y + 6), theme::theme_color(theme::Text),
              elide_to_width(name_font, availability_name(option), text_width));
    draw_text(draw, description_font, ImVec2(r.min.x + 32, r.min.y + 25), theme::theme_color(theme::Text3),
              elide_to_width(description_font, availability_description(option), text_width));
    if (current)
        draw_text_centred(draw, font_for(gui::Family::Icons, 14), ImVec2(r.max.x - 15, r.centre().y),
                          theme::theme_color(theme::Accent), ICON_CHECK);
    pointing_hand(r);
    constexpr std::array<const char*, 3> MARKS{"estado-disponible", "estado-ausente", "estado-no-molestar"};
    // Indexed by the enum's numeric value, not by MENU_ORDER; the modulo keeps the index inside
    // the array.
    mark_item(MARKS[static_cast<std::size_t>(option) % MARKS.size()], current ? "on" : "off");
    return r.clicked;
}

}  // namespace

theme::Slot availability_color(Availability availability) {
    switch (availability) {
    case Availability::Away: return theme::Warning;
    case Availability::DoNotDisturb: return theme::Danger;
    case Availability::Available: break;
    }
    return theme::Online;
}

std::string_view availability_name(Availability availability) {
    switch (availability) {
    case Availability::Away: return tr("Away");
    case Availability::DoNotDisturb: return tr("Do not disturb");
    case Availability::Available: break;
    }
    return tr("Available");
}

bool status_menu_open(const Response& opener) {
    // Without further flags the toolkit looks only at the current popup level, so ask from the
    // same level at which status_menu is called.
    return ImGui::IsPopupOpen(status_popup_id(opener), ImGuiPopupFlags_None);
}

std::optional<Availability> status_menu(const Response& opener, Availability current, float width) {
    const ImGuiID popup_id = status_popup_id(opener);
    toggle_popup(opener, popup_id);

    // An opener 180 wide with a `width` of 400 gives 260; an opener 320 wide with a `width` of 300
    // gives 300.
    const float menu_width = std::min(width, std::max(opener.width(), 260.f));
    // 2 * 6 + 3 * 46 + 2 * 2 = 154. The height has to be known before the popup begins, to choose
    // the side it opens on.
    const float menu_height = 2 * MENU_PADDING + 3 * ROW_HEIGHT + 2 * ROW_GAP;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float screen_bottom = viewport->WorkPos.y + viewport->WorkSize.y;
    float top = opener.max.y + MENU_GAP;
    // For an opener from y 600 to 640 and a work area ending at 720, 644 + 154 passes the bottom,
    // so the menu starts at 600 - 4 - 154 = 442.
    if (top + menu_height > screen_bottom) top = opener.min.y - MENU_GAP - menu_height;
    ImGui::SetNextWindowPos(ImVec2(opener.max.x - menu_width, top));
    ImGui::SetNextWindowSize(ImVec2(menu_width, menu_height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(MENU_PADDING, MENU_PADDING));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, ROW_GAP));
    const bool shown = ImGui::BeginPopupEx(popup_id, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings |
                                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                                         ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleVar(2);
    std::optional<Availability> chosen;
    if (shown) {
        const float row_width = menu_width - 2 * MENU_PADDING;
        for (Availability option : MENU_ORDER)
            if (status_row(option, option == current, row_width)) chosen = option;
        // Any click inside closes it as well, once its row has taken it.
        const bool clicked_inside = ImGui::IsWindowHovered() &&
                                    (ImGui::IsMouseReleased(ImGuiMouseButton_Left) ||
                                     ImGui::IsMouseClicked(ImGuiMouseButton_Right) ||
                                     ImGui::IsMouseClicked(ImGuiMouseButton_Middle));
        // Has to come before EndPopup, while this popup is still the current one. Choosing the row
        // that is already current closes the menu too and is answered like any other choice.
        if (chosen || clicked_inside) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    remember_popup(popup_id);
    return chosen;
}

}  // namespace tolvenar::widgets
