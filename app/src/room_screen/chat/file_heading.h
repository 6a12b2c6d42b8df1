// The first row of a file card: the file glyph, the name shortened in the
// middle so that its end and extension stay readable, and the size in B, KB
// or MB.
#pragma once

#include "i18n/i18n.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tolvenar::room_screen {
struct ChatFile;
}

namespace tolvenar::room_screen::chat {

// The width of a text laid out on one line.
using MeasureText = std::function<float(std::string_view)>;

// The name as shown in `width`: unchanged when it fits, else the longest
// prefix (found by halving, counting Unicode scalar values) before "…" and
// the kept tail, without blanks before the "…". Written into `out`, whose
// buffer is reused from frame to frame.
void shorten_file_name(std::string_view name, float width, const MeasureText& measure, std::string& out);

// "999 B", "2 KB", "5.2 MB"; a decimal comma in every language but English.
std::string file_size_text(std::uint64_t size, Language language);

// The row, drawn into the card's content width.
void file_card_heading_ui(const ChatFile& file);

}  // namespace tolvenar::room_screen::chat
