// The one-line text fields: the plain edit line on a string, without a
// frame of its own, and the framed field every form and card uses. Both
// keep at most a given number of characters, typed or pasted.
#pragma once

#include "gui/fonts.h"
#include "widgets/interaction.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvenar::widgets {

// What an edit did in this frame.
struct TextEditResponse {
    Response response;        // the edit's rectangle and hover
    bool changed = false;     // the text changed
    bool entered = false;     // Enter was pressed in it
    bool has_focus = false;   // it has the keyboard focus now
    bool gained_focus = false;
    bool lost_focus = false;
};

// Cuts a text to at most `limit` characters at a character boundary.
void cut_to_characters(std::string& text, std::size_t limit);

// What a field does with a longer text that it did not take in itself (one
// handed over, or read from a file): cut it when drawn, or keep it whole
// until the user edits it, so that a field only looked at writes nothing.
enum class LongText : std::uint8_t { Cut, Kept };

// A one-line edit `width` × `height` on the string, its hint drawn in the
// style's disabled text colour while the text is empty.
TextEditResponse line_edit(std::string_view id, std::string& text, std::string_view hint, float width, float height,
                           gui::FontId font, std::size_t max_characters, LongText long_text = LongText::Cut);

// The framed field across the available width: filled `field`, a 1-point
// border in `line` (`line-strong` while focused), corner radius 10, margins
// 12 left and right and 11 top and bottom, the hint in `text-3`. Its id is
// the salt's in the current id scope, so it keeps its cursor between frames.
TextEditResponse text_field(std::string_view id_salt, std::string& text, std::string_view hint,
                            std::size_t max_characters, LongText long_text = LongText::Cut);

// Once a frame, before any field is drawn: Escape leaves the field with the
// keyboard as the user made it. The toolkit would put back the text it had
// when it took the keyboard, which loses a draft typed since.
void keep_text_on_escape();

}  // namespace tolvenar::widgets
