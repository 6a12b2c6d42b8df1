// The community dialogs' shared pieces: the confirmation for leaving and
// dissolving, and the button rows and warning line the other dialogs put
// in their windows. None keeps state: each reads and writes what its
// caller hands it, in the frame of the program's modal dialogs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::community_editor {

inline constexpr float CONFIRM_WIDTH_LIMIT = 440;
inline constexpr float JOIN_WIDTH_LIMIT = 460;
inline constexpr float ROW_HEIGHT = 40;
inline constexpr float ROW_TEXT = 14;
inline constexpr float WIDE_BUTTON_MIN = 110;  // "Continue" and "Copy"

// What a confirmation gives in one frame.
inline constexpr std::uint8_t CONFIRM_CANCELLED = 0;
inline constexpr std::uint8_t CONFIRM_CONFIRMED = 1;
inline constexpr std::uint8_t CONFIRM_OPEN = 2;

// A modal window without a title bar: the title, the body and Cancel and
// the confirm label (a danger button). Escape or a click outside cancels,
// unless a button was chosen in the same frame.
std::uint8_t confirm_dialog(std::string_view id, std::string_view title, std::string_view body,
                            std::string_view confirm_label);

// The confirmation's row, right to left: the confirm button, then Cancel;
// `result` is set only by a press.
void confirm_buttons(std::string_view confirm_label, std::uint8_t& result);
// "Show"/"Hide" flips `shown`; "Copy" clears `open` and gives true, for
// the caller to put the key text on the clipboard.
bool owner_key_buttons(bool& open, bool& shown);
void owner_key_warning();
// "Continue", enabled while the trimmed text is not empty, sets `submit`;
// "Cancel" clears `open`.
void continue_buttons(std::string_view pasted, bool& submit, bool& open);

// The buttons of a row laid from the right edge of the available width.
float right_aligned_start(float total_width);

// Where the community dialog drawn last sat, for tests that click around
// it; called inside the dialog's window.
struct DrawnDialogWindow {
    std::string name;
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};
void note_community_dialog_window(std::string_view name);
const std::optional<DrawnDialogWindow>& last_community_dialog_window();
void forget_community_dialog_window();

}  // namespace tolvenar::community_editor
