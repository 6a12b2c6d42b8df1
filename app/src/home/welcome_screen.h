// The first-run welcome screen: a card that asks for a display name, an "@"
// and a picture, links the terms of use and the privacy policy, and
// continues to the main screens once a name is given. The typed texts live
// in its host between frames; what the user did comes back as an outcome
// that the host carries out once the screen has drawn.
#pragma once

#include "directory/handle_directory.h"
#include "gui/texture.h"
#include "home/drawn.h"

#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::home {

inline constexpr std::size_t WELCOME_NAME_LIMIT = 32;    // characters
inline constexpr std::size_t WELCOME_HANDLE_LIMIT = 25;  // characters

struct WelcomeInputs {
    std::string& name;    // the name field's text, edited in place
    std::string& handle;  // the "@" field's text, edited in place
    bool& focus_name;     // a one-shot request for the name field's focus, cleared when used
    const directory::HandleAvailability& availability;
    const gui::Texture* picture = nullptr;  // the own picture; none draws the placeholder
    std::optional<std::string> terms_link, privacy_link;
    const std::optional<std::string>& error_line;
};

struct WelcomeOutcome {
    bool handle_edited = false;   // the "@" field's text changed
    bool choose_picture = false;  // the picture or its button was clicked
    bool continue_asked = false;  // Continue clicked, or Enter in the name field, while enabled
    std::optional<std::string> open_link;  // a legal link was clicked
};

// Draws the screen in the current window, which it fills.
WelcomeOutcome welcome_screen_ui(const WelcomeInputs& inputs);

// Continue needs a name with something besides white space, and an "@"
// that is empty, free, or whose check failed (the directory cannot be
// asked: the name is chosen later).
bool welcome_continue_enabled(std::string_view name, const directory::HandleAvailability& availability);

// The card's place in an area of that size: the space above it and the
// width of its contents.
float welcome_top_space(float area_height);
float welcome_content_width(float area_width);

// For tests: what the last welcome screen drawn on this thread showed.
struct DrawnWelcome {
    int frame = -1;  // the toolkit's frame count when it was drawn
    DrawnRect card;
    float content_width = 0;
    DrawnRect name_field, handle_field, picture;
    bool name_focused = false;
    std::string availability_line;
    DrawnButton change_picture, continue_button;
    std::optional<DrawnRect> terms, privacy;
    std::optional<std::string> error_line;
};
const DrawnWelcome& last_drawn_welcome();

}  // namespace tolvenar::home
