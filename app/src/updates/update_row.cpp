/*
 * Draws the settings row that shows the running version, a beta badge, a button to check for
 * updates and a status line beneath. A version that is ready takes precedence over the numeric
 * state code, both in the text and in hiding the button. The row starts no check itself: it
 * reports the click and leaves the rest to the caller. Positions are set by hand, so the cursor is
 * moved below the lowest part before the status line is laid out.
 */
#include "updates/update_row.h"

#include <imgui.h>

#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "widgets/buttons.h"
#include "widgets/interaction.h"
#include "widgets/test_marks.h"

namespace tolvenar::updates {

namespace {

// No version gives an empty text, so a message is still built when its version is absent.
std::string version_text(const std::optional<util::Version>& version) {
    std::string text;
    if (version) util::fmt_version(*version, text);
    return text;
}

}  // namespace

StatusLine update_status_line_text(const UpdateRowInputs& inputs) {
    // Tested before the code, so a version waiting to be installed is announced whatever state a
    // later check is in.
    if (inputs.ready)
        return {i18n::tr_format("Version {version} is ready: it installs when you restart.",
                                {{"version", version_text(inputs.ready)}}),
                theme::Accent};
    switch (inputs.code) {
    case 1: return {std::string(i18n::tr("Looking for updates…")), theme::Text3};
    case 2:
        return {i18n::tr_format("Downloading version {version}…", {{"version", version_text(inputs.version)}}),
                theme::Text2};
    case 3: return {std::string(i18n::tr("You have the latest version.")), theme::Text3};
    case 4: return {std::string(i18n::tr("Couldn't check for updates. Trying again soon.")), theme::Warning};
    case 5:
        return {i18n::tr_format("Version {version} is out: download it from the page.",
                                {{"version", version_text(inputs.version)}}),
                theme::Accent};
    // Code 0 and unknown codes give an empty text, which update_status_text takes as no line at
    // all.
    default: return {};
    }
}

// The padding is 6 on each side and 2 above and below; beta_notice draws in the same font, so the
// two must change together.
ImVec2 beta_notice_size() {
    const ImVec2 text = widgets::text_size(widgets::font_for(gui::Family::Proportional, 11), "Beta");
    return ImVec2(text.x + 12, text.y + 4);
}

void beta_notice() {
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 11);
    const ImVec2 size = beta_notice_size();
    const widgets::Response response = widgets::allocate(ImGui::GetID("##beta"), size, widgets::Sense::Hover);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(response.min, response.max, widgets::draw_color(theme::theme_color(theme::AccentSoft)), 6);
    widgets::draw_text_centred(draw, font, response.centre(), theme::theme_color(theme::Accent), "Beta");
    widgets::hover_text(response, i18n::tr("Tolvenar is still in beta: some things may fail or change."));
}

bool update_status_text(const UpdateRowInputs& inputs, float width, std::optional<widgets::Response>* button) {
    // Clears what an earlier frame left, so the caller sees none whenever the button is not drawn.
    if (button) button->reset();
    // Paired with the PopID at the end; a return added in between would leave the ID stack
    // unbalanced.
    ImGui::PushID("fila-actualizacion");
    ImGui::Dummy(ImVec2(0, 8));
    const float top = ImGui::GetCursorScreenPos().y;
    const float left = ImGui::GetCursorScreenPos().x;
    constexpr float height = 28;
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 12);
    const std::string name = "Tolvenar " + std::string(inputs.running);
    const ImVec2 name_size = widgets::text_size(font, name);
    widgets::draw_text(ImGui::GetWindowDrawList(), font, ImVec2(left, top + (height - name_size.y) / 2),
                       theme::theme_color(theme::Text2), name);
    ImGui::SetCursorScreenPos(ImVec2(left + name_size.x + 6, top + (height - 19) / 2));
    beta_notice();
    // Reads the rectangle of ImGui's last item, so no other item may be submitted between the
    // badge and this line.
    const float beta_right = ImGui::GetItemRectMax().x;
    float bottom = top + height;
    bool clicked = false;
    if (inputs.code != 0 && !inputs.ready) {
        widgets::TextButton check;
        check.text = std::string(i18n::tr("Check for updates now"));
        check.icon = icons::ARROWS_CLOCKWISE;
        check.height = height;
        check.font_size = 12;
        check.kind = 2;
        // Codes 1 and 2 are a check or a download under way, when a second check cannot be started
        // from here.
        check.enabled = inputs.code != 1 && inputs.code != 2;
        // Where it does not fit beside the name (the settings' section
        // list), it goes under it.
        ImVec2 at(left + width - widgets::text_button_width(check), top);
        // The button needs a gap of 8 after the badge. With width 300, a button 150 wide and the
        // badge ending at left + 145, it would start at left + 150, short of 153, so it moves to
        // top + 32 and bottom becomes top + 60.
        if (at.x < beta_right + 8) {
            at = ImVec2(left, top + height + 4);
            bottom = at.y + height;
        }
        ImGui::SetCursorScreenPos(at);
        const widgets::Response response = widgets::text_button(check);
        widgets::mark_button("buscar-actualizaciones", check, response);
        if (button) *button = response;
        // A press on the disabled button must not count as a request.
        clicked = response.clicked && check.enabled;
    }
    // Whichever is lower, the row or the button moved under it, sets where the status line starts.
    ImGui::SetCursorScreenPos(ImVec2(left, bottom));
    const StatusLine line = update_status_line_text(inputs);
    if (!line.text.empty()) {
        ImGui::Dummy(ImVec2(0, 8));
        const gui::FontId line_font = widgets::font_for(gui::Family::Proportional, 11.5f);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        widgets::draw_text(ImGui::GetWindowDrawList(), line_font, at, theme::theme_color(line.color), line.text,
                           width);
        // The text goes to the draw list only; this item reserves its wrapped height, so that what
        // follows does not overlap it.
        ImGui::Dummy(ImVec2(width, widgets::text_size(line_font, line.text, width).y));
        widgets::mark_item("estado-actualizacion", line.text);
    }
    ImGui::PopID();
    return clicked;
}

}  // namespace tolvenar::updates
