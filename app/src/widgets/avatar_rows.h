// Rows built from an avatar and a column of text, laid out at the cursor of
// the current window: the direct-call window's row, a voice channel's member
// line and a community message.
#pragma once

#include "gui/texture.h"
#include "widgets/interaction.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvenar::widgets {

// The direct-call window's row: the other person's picture and name, and
// the call's status under it.
struct CallWindowRow {
    std::span<const std::uint8_t> person;  // the other person's id, for the avatar's id
    const gui::Texture* picture = nullptr;
    std::string_view name;
    std::string_view status;  // already translated
    bool offer = false;  // an incoming offer rather than the own call
};
// A 48 avatar whose ring blinks every π/2 s, 12 from the name in `text` and
// the status line in `accent` under it.
void call_window_row(const CallWindowRow& row);

// A 20 avatar 30 in from the left and the name in 12.5 text-2.
void member_line(std::string_view id, const gui::Texture* picture, std::string_view name);

// A 36 avatar beside the header (drawn by `header`) and the text, wrapped,
// its links clickable. Answers the browser URL of a link clicked this frame.
std::optional<std::string> message_row(std::string_view id, const gui::Texture* picture, std::string_view author,
                                       const std::function<void()>& header, std::string_view text);

}  // namespace tolvenar::widgets
