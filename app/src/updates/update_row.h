// The update row: the program's name and version, the "Beta" badge, the
// check button and the coloured line that says where the updates stand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "theme/theme_colors.h"
#include "util/formats.h"
#include "widgets/interaction.h"

namespace tolvenar::updates {

struct UpdateRowInputs {
    std::uint8_t code = 0;                 // 0 packaged .. 5 out on the page
    std::optional<util::Version> version;  // the one codes 2 and 5 name
    std::optional<util::Version> ready;    // a downloaded version waiting for the restart
    std::string_view running;              // "x.y.z"
};

struct StatusLine {
    std::string text;  // empty: no line
    theme::Slot color = theme::Text3;
};
// The ready version wins over every code.
StatusLine update_status_line_text(const UpdateRowInputs& inputs);

// The small "Beta" pill with its hover text, at the cursor, and its size.
void beta_notice();
ImVec2 beta_notice_size();

// The row and its line; true when "Check for updates now" was clicked.
// `button`, when given, receives where the button was drawn (none: no button).
bool update_status_text(const UpdateRowInputs& inputs, float width,
                        std::optional<widgets::Response>* button = nullptr);

}  // namespace tolvenar::updates
