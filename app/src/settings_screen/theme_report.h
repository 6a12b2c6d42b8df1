// What the Appearance page says about the theme file, as the App found it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvenar::settings_screen {

struct ThemeReport {
    enum class Kind : std::uint8_t {
        NotInUse,   // the theme file is off or locked: nothing to say
        Missing,    // there is no tema.css
        ReadError,  // `error` says why it could not be read
        Report,     // read: the rest of the fields
    };
    Kind kind = Kind::NotInUse;
    std::string error;
    std::vector<std::string> lines;  // the problems, already worded
    std::uint64_t colors = 0;
    std::uint64_t pictures = 0;  // loaded
    bool pictures_loading = false;
    bool sets_accent = false;
    bool operator==(const ThemeReport&) const = default;
};

}  // namespace tolvenar::settings_screen
