// What the Profile page reads of the App and keeps between its frames. The
// App refreshes the read part before each frame; the page owns the rest.
#pragma once

#include "documents/badges.h"
#include "gui/texture.h"
#include "theme/theme_colors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvenar::settings_screen {

// The Profile page's requests, see the App's handler for what each does.
namespace action {
inline constexpr std::uint8_t CHOOSE_PICTURE = 4;
inline constexpr std::uint8_t REMOVE_PICTURE = 5;
inline constexpr std::uint8_t CHOOSE_BANNER = 15;
inline constexpr std::uint8_t REMOVE_BANNER = 16;
inline constexpr std::uint8_t CHOOSE_TALKING_PICTURE = 18;
inline constexpr std::uint8_t REMOVE_TALKING_PICTURE = 19;
inline constexpr std::uint8_t CHECK_HANDLE = 20;
inline constexpr std::uint8_t TAKE_HANDLE = 21;
inline constexpr std::uint8_t RELEASE_HANDLE = 22;
inline constexpr std::uint8_t CHOOSE_CALL_BACKGROUND = 26;
}  // namespace action

struct ProfileState {
    // Refreshed by the App every frame.
    std::optional<std::pair<std::string, theme::Slot>> handle_status;
    std::string handle_checked;  // the handle form the status is about
    bool handle_may_take = false;  // the check found `handle_checked` free
    bool handle_pending = false;   // a reservation or release is under way
    std::pair<theme::Rgba, theme::Rgba> auto_card_colors{theme::Rgba{0x58, 0x65, 0x8C, 255},
                                                         theme::Rgba{0x26, 0x2C, 0x42, 255}};
    std::vector<documents::Badge> own_badges;
    std::vector<documents::Badge> badge_catalog;
    bool restricted = false;
    std::optional<std::uint64_t> usage_seconds;
    bool has_call_background = false;
    const gui::Texture* banner_texture = nullptr;
    const gui::Texture* backdrop_texture = nullptr;  // what the call preview shows behind the picture
    const gui::Texture* talking_texture = nullptr;   // its frame of now
    bool has_talking_picture = false;
    std::string own_id;    // the 52-character text
    std::string short_id;

    // The page's own.
    std::optional<std::string> handle_input;
    std::optional<std::string> selected_badge;
    bool badges_open = false;
    std::uint8_t decor_tab = 0;
    bool id_copied = false;
};

}  // namespace tolvenar::settings_screen
