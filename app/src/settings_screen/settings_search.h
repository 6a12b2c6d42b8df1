// The sections' titles and search terms, and the search over them.
#pragma once

#include "settings_screen/settings_state.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::settings_screen {

std::string_view section_title(SettingsSection section);
// The section's name in the widget marks.
std::string_view section_mark(SettingsSection section);
// The extra terms, translated where they are words.
std::vector<std::string_view> section_search_terms(SettingsSection section);
// The glyph of the icon font.
const char* section_glyph(SettingsSection section);

// The query as matched: Unicode white space trimmed, fully lower-cased.
std::string prepare_query(std::string_view typed);
bool section_matches(SettingsSection section, std::string_view prepared);

// The matches of the offered list, in its order, and the section to show:
// the current one, unless a non-empty query left it out.
struct SearchResult {
    std::vector<SettingsSection> matches;
    SettingsSection current = SettingsSection::Profile;
};
SearchResult search_sections(std::string_view typed, std::span<const SettingsSection> offered,
                             SettingsSection current);

}  // namespace tolvenar::settings_screen
