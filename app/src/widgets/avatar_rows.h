// Rows built from an avatar and a column of text, laid out at the cursor of
// the current window: the call panel's row, a voice channel's member line
// and a community message.
#pragma once

#include "gui/texture.h"
#include "widgets/interaction.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::widgets {

enum class CallDirection : std::uint8_t { Incoming, Outgoing };

struct CallRow {
    std::uint64_t id = 0;  // the call's, for the avatar's id
    const gui::Texture* picture = nullptr;
    std::string name;
    std::string status;  // already translated
    CallDirection direction = CallDirection::Incoming;
};
// A 48 avatar whose ring blinks every π/2 s, the name and a status line.
void call_row(const CallRow& row);

// A 20 avatar 30 in from the left and the name in 12.5 text-2.
void member_line(std::string_view id, const gui::Texture* picture, std::string_view name);

// A 36 avatar beside the header (drawn by `header`) and the text, wrapped,
// its links clickable. Answers the browser URL of a link clicked this frame.
std::optional<std::string> message_row(std::string_view id, const gui::Texture* picture, std::string_view author,
                                       const std::function<void()>& header, std::string_view text);

}  // namespace tolvenar::widgets
