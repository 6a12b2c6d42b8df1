// The Profile section of the settings: the live card and every editor that
// changes it (pictures, name, "@", about me, card colour, decorations, own
// colours, pronouns), then the call background, the badges, the status and
// the device's ID. It edits the settings in place and leaves the requests it
// cannot carry out itself in the action slot.
#pragma once

#include "decor/unlocks.h"
#include "settings_screen/settings_screen.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::settings_screen {

inline constexpr std::size_t BIO_LIMIT = 190;
inline constexpr std::size_t HANDLE_FIELD_LIMIT = 25;

// The decoration chooser's layout for the available width.
struct ChooserGrid {
    int columns = 3;
    float cell = 0;
};
ChooserGrid chooser_grid(float width);

// The name the card preview shows: the stored one without white space at
// its ends, or "Your name" when nothing is left.
std::string display_name(const settings_store::Stored& s);

// Characters as Unicode scalar values.
std::size_t scalar_count(std::string_view text);

// The two colours of a card colour choice 1..8; above 8 counts as 8.
std::pair<theme::Rgba, theme::Rgba> card_preset_colors(std::uint8_t card_theme);

// The reward ids the own badges grant, sorted, once each; none while restricted.
std::vector<std::string> page_owned_rewards(const ProfileState& state);

// Why an item of the chooser cannot be worn, as its hover text; none when it can.
std::optional<std::string> decor_lock_text(decor::DecorCategory category, std::uint8_t item,
                                           std::span<const std::string> owned_rewards,
                                           std::optional<std::uint32_t> level, bool levels_off,
                                           std::span<const documents::Badge> catalog);

// "Take it" / "Change it" may be pressed: the check that found the name
// free was about this very text, and it is not the name already held.
bool handle_take_enabled(const ProfileState& state, std::string_view typed, std::string_view held);

// The whole section, inside the page body's card.
void profile_section(SettingsScreenInputs& inputs);

}  // namespace tolvenar::settings_screen
