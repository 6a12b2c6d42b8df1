// The language of the program on this device: a drop-down of the six
// languages, each under its own name. The App makes the chosen one current
// right after the screen has drawn, so the next frame speaks it.
#pragma once

#include "i18n/i18n.h"

#include <array>
#include <string_view>

namespace tolvenar::settings_screen {

// In the order of the languages; never translated.
inline constexpr std::array<std::string_view, i18n::LANGUAGE_COUNT> LANGUAGE_NATIVE_NAMES{
    "English", "Español", "Français", "Deutsch", "Português", "Italiano"};

std::string_view language_native_name(i18n::Language language);

// The row "Language" with its drop-down "idioma"; a choice writes `language`.
void language_row(i18n::Language& language);

}  // namespace tolvenar::settings_screen
