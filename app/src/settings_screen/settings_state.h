// What the settings screen keeps while it is open, the sections it offers
// and the one request a frame of it hands to the App. The screen never acts
// on the rest of the program: it edits the settings record in place and
// names at most one thing to do, which the App carries out after drawing.
#pragma once

#include "updates/update_row.h"
#include "settings_screen/theme_report.h"
#include "settings_screen/profile_state.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::gui {
class Texture;
}

namespace tolvenar::settings_screen {

enum class SettingsSection : std::uint8_t {
    Profile = 0,
    Levels = 1,
    Appearance = 2,
    VoiceAndAudio = 3,
    Notifications = 4,
    ShortcutsAndWindow = 5,
    Connection = 6,
    Phone = 7,
    FriendsAndPrivacy = 8,
};
inline constexpr std::size_t SECTION_COUNT = 9;

// The order the App offers them in.
inline constexpr std::array<SettingsSection, SECTION_COUNT> ALL_SECTIONS{
    SettingsSection::Profile,           SettingsSection::Levels,        SettingsSection::Appearance,
    SettingsSection::VoiceAndAudio,     SettingsSection::Notifications, SettingsSection::ShortcutsAndWindow,
    SettingsSection::FriendsAndPrivacy, SettingsSection::Phone,         SettingsSection::Connection,
};
// Embedded in another view there is no page for the window's own shortcuts
// and place.
inline constexpr std::array<SettingsSection, SECTION_COUNT - 1> EMBEDDED_SECTIONS{
    SettingsSection::Profile,       SettingsSection::Levels,            SettingsSection::Appearance,
    SettingsSection::VoiceAndAudio, SettingsSection::Notifications,     SettingsSection::FriendsAndPrivacy,
    SettingsSection::Phone,         SettingsSection::Connection,
};

// Codes of the request, see the App's handler for what each does.
namespace action {
inline constexpr std::uint8_t NONE = 0;
inline constexpr std::uint8_t CLOSE = 1;
inline constexpr std::uint8_t OPEN_THEME_FILE = 2;
inline constexpr std::uint8_t OPEN_THEME_FOLDER = 3;
inline constexpr std::uint8_t DELETE_DATA = 6;
inline constexpr std::uint8_t SHOW_PHONE_CODE = 7;
inline constexpr std::uint8_t STOP_PHONE_CODE = 8;
inline constexpr std::uint8_t UNLINK_PHONE = 9;
inline constexpr std::uint8_t PLAY_CUE = 10;
inline constexpr std::uint8_t OPEN_LINK = 11;
inline constexpr std::uint8_t SEE_MY_DATA = 12;
inline constexpr std::uint8_t PLACE_COMPACT = 13;
inline constexpr std::uint8_t MIC_TAKE = 14;
inline constexpr std::uint8_t CHECK_UPDATES = 17;
inline constexpr std::uint8_t HANDLE_VISIBLE = 23;
inline constexpr std::uint8_t SAVE = 24;
inline constexpr std::uint8_t DISCARD = 25;
inline constexpr std::uint8_t LAST = 26;
}  // namespace action

// One code a frame with its payload; a later write replaces an earlier one.
struct SettingsAction {
    std::uint8_t code = action::NONE;
    std::uint8_t byte = 0;              // the cue of 10, the visibility of 23
    std::array<std::uint8_t, 32> id{};  // the phone of 9
    std::string text;                   // the link of 11, the @ of 20 and 21

    void write(std::uint8_t new_code, std::uint8_t new_byte = 0) {
        *this = SettingsAction{};
        code = new_code;
        byte = new_byte;
    }
    void write_text(std::uint8_t new_code, std::string new_text) {
        write(new_code);
        text = std::move(new_text);
    }
    void write_id(std::uint8_t new_code, const std::array<std::uint8_t, 32>& new_id) {
        write(new_code);
        id = new_id;
    }
};

// An unknown code is a close.
inline std::uint8_t effective_code(std::uint8_t code) { return code > action::LAST ? action::CLOSE : code; }

// A device as the pickers list it: `name` is what the settings store.
struct DeviceEntry {
    std::string name;
    std::string text;
};

struct MicTestView {
    std::uint8_t state = 0;  // 0 idle, 1 recording, 2 playing back, 3 nothing went past the gate
    float progress = 0;
};

// The phone-link code as the link layer reports it, and what goes with it.
struct PhonePageView {
    enum class Code : std::uint8_t { None, Preparing, Ready, Failed };
    Code code = Code::None;
    std::string code_text;               // the code while ready
    const gui::Texture* qr = nullptr;    // made for the code shown, or none
    std::optional<std::string> error;    // already translated
    bool busy = false;                   // the link service is still starting
};

struct SettingsScreenState {
    std::string search_text;
    std::optional<std::string> call_card;  // the call's name while in a call
    std::optional<std::chrono::steady_clock::time_point> saved_at;
    bool section_open = false;
    bool embedded = false;
    bool delete_confirmation_open = false;
    bool unsaved = false;
    std::uint8_t capturing_row = 255;
    // The Esc that cancels a recording reaches the window too, and must not
    // close the screen as well: the window swallows its press until it sees
    // its release, unless that release came while the recording ran.
    bool escape_released_while_capturing = false;
    bool swallow_escape = false;
    SettingsSection current = SettingsSection::Profile;
    bool find_me_busy = false;

    std::vector<DeviceEntry> input_devices;
    std::vector<DeviceEntry> output_devices;
    std::optional<std::string> mic_error;
    std::optional<MicTestView> mic_test;
    bool installed_copy = false;
    bool packaged_copy = false;  // run from a desktop package, whose start-up the desktop keeps
    std::optional<updates::UpdateRowInputs> update_row;  // none: no row
    PhonePageView phone;
    // A phone-link code from a link opened on this PC, shown in the Phone
    // page's code box: it is typed in the app on the phone.
    std::optional<std::string> handed_phone_code;

    // The Appearance page's locks and theme file, refreshed every frame.
    std::optional<std::uint64_t> hours_in_calls;  // none: the hours are not counted
    bool accent_unlocked = false;
    bool css_unlocked = false;
    ThemeReport theme_report;
    bool accent_picker_open = false;  // the free colour picker under the swatches
    ProfileState profile;
};

}  // namespace tolvenar::settings_screen
