/*
 * Draws the room's dialogs as stacked layers and remembers where their buttons landed. A frame
 * first takes finished picture saves and sound program scans, then finds the highest open dialog,
 * which alone is drawn as topmost, and draws the open ones from lowest to highest before the
 * request prompts and the consent card. The dialog bodies share the small helpers here. Each
 * button drawn through dialog_button leaves its rectangle in one process-wide map, keyed by its
 * mark, and drawn_button reads it back.
 */
#include "room_screen/dialogs/room_dialogs.h"

#include "widgets/dialog_frame.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/dialogs/listen.h"
#include "room_screen/dialogs/picture_viewer.h"
#include "room_screen/dialogs/request_prompts.h"
#include "widgets/interaction.h"
#include "widgets/labels.h"
#include "widgets/test_marks.h"

#include <imgui.h>

#include <array>
#include <map>
#include <string>

namespace tolvenar::room_screen {

namespace dialogs {

namespace {

// Built on first use and kept for the life of the process. std::less<> lets find take a
// string_view without building a string.
std::map<std::string, DrawnButton, std::less<>>& drawn_buttons() {
    static std::map<std::string, DrawnButton, std::less<>> buttons;
    return buttons;
}

}  // namespace

// Returns a copy, so a later redraw can't change it under the caller. A button that is no longer
// drawn is still found until forget_drawn_buttons runs.
std::optional<DrawnButton> drawn_button(std::string_view mark) {
    const auto& buttons = drawn_buttons();
    if (auto found = buttons.find(mark); found != buttons.end()) return found->second;
    return std::nullopt;
}

void note_drawn_button(std::string_view mark, DrawnButton button) {
    drawn_buttons().insert_or_assign(std::string(mark), button);
}

void forget_drawn_buttons() { drawn_buttons().clear(); }

bool dialog_button(std::string_view mark, const widgets::TextButton& button) {
    // The mark's end is passed as well, since a string_view need not end in a null.
    ImGui::PushID(mark.data(), mark.data() + mark.size());
    const widgets::Response response = widgets::text_button(button);
    widgets::mark_button(mark, button, response);
    ImGui::PopID();
    drawn_buttons().insert_or_assign(std::string(mark), DrawnButton{response.min, response.max, button.enabled && !button.busy});
    return response.clicked && button.enabled && !button.busy;
}

void wrapped_text(std::string_view text, gui::Family family, float size, theme::Rgba color) {
    const float width = ImGui::GetContentRegionAvail().x;
    const widgets::WrappedText laid = widgets::layout_wrapped_text(std::string(text), widgets::font_for(family, size),
                                                                   color, width);
    // Painting to the draw list doesn't move the cursor, so the Dummy below reserves the text's
    // height.
    laid.paint(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos());
    ImGui::Dummy(ImVec2(width, laid.size.y));
}

void space(float height) { ImGui::Dummy(ImVec2(0, height)); }

}  // namespace dialogs

void room_dialogs_ui(RoomScreenState& state, gui::GuiContext& context) {
    using namespace dialogs;
    // The topmost layer is the last one open as the frame begins.
    take_picture_save(state);
    take_sound_program_scan(state);
    const std::array<bool, 7> open = {share_dialog_open(state),    listen_dialog_open(state),
                                      community_invite_open(state), room_invite_open(state),
                                      leave_dialog_open(state),     picture_viewer_open(state),
                                      report_dialog_open(state)};
    // With the leave dialog (4) and the report (6) open, top ends at 6. With none open it stays
    // -1, which matches no layer.
    int top = -1;
    for (int i = 0; i < static_cast<int>(open.size()); ++i)
        if (open[static_cast<std::size_t>(i)]) top = i;
    // A dialog that opens during the frame (the report from the viewer)
    // is drawn at once and is the top one from the next frame on.
    if (share_dialog_open(state)) share_dialog_ui(state, context, top == 0);
    if (listen_dialog_open(state)) listen_dialog_ui(state, context, top == 1);
    if (community_invite_open(state)) community_invite_dialog_ui(state, context, top == 2);
    if (room_invite_open(state)) room_invite_dialog_ui(state, context, top == 3);
    if (leave_dialog_open(state)) leave_dialog_ui(state, top == 4);
    if (picture_viewer_open(state)) picture_viewer_ui(state, context, top == 5);
    if (report_dialog_open(state)) report_dialog_step(state, context, top == 6);
    room_request_prompts(state, context);
    control_consent_ui(state);
}

void room_focused_layers_ui(RoomScreenState& state, gui::GuiContext& context) {
    take_picture_save(state);
    take_sound_program_scan(state);
    room_request_prompts(state, context);
}

}  // namespace tolvenar::room_screen
