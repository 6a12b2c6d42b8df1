// Web links in message text drawn clickable, for the room chat and the
// community channels; the finder itself is in link_finder.h.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "widgets/link_finder.h"

namespace tolvenar::widgets {

// The chat's text: 14 px with 20 px lines, wrapped at the available width,
// links underlined and clickable. Answers the browser URL of a link clicked
// this frame.
std::optional<std::string> text_with_links_ui(std::string_view text);
// The same with the text's spans as find_links gave them, for a list that
// keeps them from frame to frame.
std::optional<std::string> text_with_links_ui(std::string_view text, std::span<const LinkSpan> spans);

}  // namespace tolvenar::widgets
