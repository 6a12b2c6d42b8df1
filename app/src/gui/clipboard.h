// The system clipboard's text as this program sees it: who owns the
// clipboard now, and the text while a given owner still holds it. Asking
// another owner for its text could wait on that program, so the text is
// only read back from an owner this program made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::gui {

// Puts the text on the clipboard through the toolkit.
void set_clipboard_text(std::string_view text);
// The clipboard's owner now; none without a window or while nobody owns it.
std::optional<std::uint64_t> clipboard_owner();
// The text while `owner` still owns the clipboard; none otherwise.
std::optional<std::string> clipboard_text_of(std::uint64_t owner);

}  // namespace tolvenar::gui
