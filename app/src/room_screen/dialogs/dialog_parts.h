// What the room dialogs share among themselves: each dialog's step, run by
// room_dialogs_ui in its order, and the small drawing helpers they use.
#pragma once

#include "room_screen/screen_state.h"
#include "widgets/buttons.h"

#include <imgui.h>

#include <optional>
#include <string_view>

namespace tolvenar::room_screen::dialogs {

// Each step draws its dialog while its field says it is open; `topmost`
// says whether it is the top modal layer this frame.
void share_dialog_ui(RoomScreenState& state, gui::GuiContext& context, bool topmost);
void listen_dialog_ui(RoomScreenState& state, gui::GuiContext& context, bool topmost);
void community_invite_dialog_ui(RoomScreenState& state, gui::GuiContext& context, bool topmost);
void room_invite_dialog_ui(RoomScreenState& state, gui::GuiContext& context, bool topmost);
void leave_dialog_ui(RoomScreenState& state, bool topmost);
void picture_viewer_ui(RoomScreenState& state, gui::GuiContext& context, bool topmost);
void report_dialog_step(RoomScreenState& state, gui::GuiContext& context, bool topmost);
// Not modal: the card in the corner while a member asks for control.
void control_consent_ui(RoomScreenState& state);

// Whether each dialog's field says it is open.
bool share_dialog_open(const RoomScreenState& state);
bool listen_dialog_open(const RoomScreenState& state);
bool community_invite_open(const RoomScreenState& state);
bool room_invite_open(const RoomScreenState& state);
bool leave_dialog_open(const RoomScreenState& state);
bool picture_viewer_open(const RoomScreenState& state);
bool report_dialog_open(const RoomScreenState& state);

// A text button under a test mark; true on a click while enabled.
bool dialog_button(std::string_view mark, const widgets::TextButton& button);
// Where the button of that mark was drawn last and whether it was enabled,
// for tests that press it; none when it never was.
struct DrawnButton {
    ImVec2 min, max;
    bool enabled = false;
    ImVec2 centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
};
std::optional<DrawnButton> drawn_button(std::string_view mark);
// Notes a button another module's row drew.
void note_drawn_button(std::string_view mark, DrawnButton button);
// Forgets every button drawn so far, so that a test sees what the next frames draw.
void forget_drawn_buttons();
// Wrapped text across the available width.
void wrapped_text(std::string_view text, gui::Family family, float size, theme::Rgba color);
void space(float height);

}  // namespace tolvenar::room_screen::dialogs
