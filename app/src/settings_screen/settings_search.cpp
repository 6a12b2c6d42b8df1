/*
 * Maps each settings section to its texts and glyph, and filters the sections by what the user
 * types. search_sections prepares the query once, then asks section_matches about each offered
 * section, which tries the lower-cased title first and the search terms after it. The lookups are
 * plain switches with no shared state, and a value outside the enum gets a fallback instead of an
 * error.
 */
#include "settings_screen/settings_search.h"

#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "text/text_rules.h"

#include <algorithm>

namespace tolvenar::settings_screen {

// The marks do not go through tr, so they stay the same whatever language the interface shows.
std::string_view section_mark(SettingsSection section) {
    switch (section) {
    case SettingsSection::Profile: return "perfil";
    case SettingsSection::Levels: return "niveles";
    case SettingsSection::Appearance: return "apariencia";
    case SettingsSection::VoiceAndAudio: return "voz-y-audio";
    case SettingsSection::Notifications: return "notificaciones";
    case SettingsSection::ShortcutsAndWindow: return "atajos-y-ventana";
    case SettingsSection::Connection: return "conexion";
    case SettingsSection::Phone: return "movil";
    case SettingsSection::FriendsAndPrivacy: return "amigos-y-privacidad";
    }
    // Reached only by a value that names no enumerator, such as 9 cast to the enum. With no
    // default case, a compiler can warn when a new section is left out.
    return "perfil";
}

std::string_view section_title(SettingsSection section) {
    switch (section) {
    case SettingsSection::Profile: return tr("Profile");
    case SettingsSection::Levels: return tr("Levels");
    case SettingsSection::Appearance: return tr("Appearance");
    case SettingsSection::VoiceAndAudio: return tr("Voice and audio");
    case SettingsSection::Notifications: return tr("Notifications");
    case SettingsSection::ShortcutsAndWindow: return tr("Shortcuts and window");
    case SettingsSection::Connection: return tr("Connection (advanced)");
    case SettingsSection::Phone: return tr("Phone");
    case SettingsSection::FriendsAndPrivacy: return tr("Friends and privacy");
    }
    return tr("Profile");
}

// Literals without tr match in any language: "qr" finds Phone whatever the translations are.
// Titles need no entry here, since section_matches checks them separately.
std::vector<std::string_view> section_search_terms(SettingsSection section) {
    switch (section) {
    case SettingsSection::Profile: return {tr("Name"), tr("Change picture"), tr("Badges"), "@"};
    case SettingsSection::Levels: return {"XP", tr("Challenges"), tr("Level badges")};
    case SettingsSection::Appearance:
        return {tr("Accent color"), tr("Background picture"), "CSS", "Diamond", tr("Hours")};
    case SettingsSection::VoiceAndAudio:
        return {tr("Microphone"),      tr("Sound"),       tr("Volume"),
                tr("Noise reduction"), tr("Room sounds"), tr("High usage")};
    case SettingsSection::Notifications: return {tr("Calls"), tr("Friend requests"), tr("Invitations")};
    case SettingsSection::ShortcutsAndWindow: return {tr("Shortcuts"), tr("Compact mode"), tr("Low usage")};
    case SettingsSection::Connection: return {tr("Hide my IP"), tr("Your own relay"), "IP"};
    case SettingsSection::Phone: return {"QR", tr("Phone")};
    case SettingsSection::FriendsAndPrivacy:
        return {tr("Language"), tr("Optional data"), tr("Delete my data"), tr("Terms of use")};
    }
    return {};
}

const char* section_glyph(SettingsSection section) {
    switch (section) {
    case SettingsSection::Profile: return icons::USER_CIRCLE;
    case SettingsSection::Levels: return icons::TROPHY;
    case SettingsSection::Appearance: return icons::PALETTE;
    case SettingsSection::VoiceAndAudio: return icons::MICROPHONE;
    case SettingsSection::Notifications: return icons::BELL;
    case SettingsSection::ShortcutsAndWindow: return icons::KEYBOARD;
    case SettingsSection::Connection: return icons::GLOBE_SIMPLE;
    case SettingsSection::Phone: return icons::DEVICE_MOBILE;
    case SettingsSection::FriendsAndPrivacy: return icons::SHIELD_CHECK;
    }
    return "";
}

// Trimming turns a query of spaces alone into an empty one, which section_matches takes as no
// filter.
std::string prepare_query(std::string_view typed) { return i18n::lower_case(text::trim_white_space(typed)); }

// Expects text from prepare_query: a capital left in it would not be found in the lower-cased
// titles and terms. Any substring counts, so "pho" finds "Phone".
bool section_matches(SettingsSection section, std::string_view prepared) {
    if (prepared.empty()) return true;
    if (i18n::lower_case(section_title(section)).find(prepared) != std::string::npos) return true;
    for (std::string_view term : section_search_terms(section))
        if (i18n::lower_case(term).find(prepared) != std::string::npos) return true;
    return false;
}

SearchResult search_sections(std::string_view typed, std::span<const SettingsSection> offered,
                             SettingsSection current) {
    const std::string prepared = prepare_query(typed);
    SearchResult result;
    result.current = current;
    for (SettingsSection section : offered)
        if (section_matches(section, prepared)) result.matches.push_back(section);
    // With current at Profile and " QR " typed in English, only Phone matches, so Phone is shown.
    // When nothing matches, current stays, and front() is not called on an empty vector.
    if (!prepared.empty() && !result.matches.empty() &&
        std::ranges::find(result.matches, current) == result.matches.end())
        result.current = result.matches.front();
    return result;
}

}  // namespace tolvenar::settings_screen
