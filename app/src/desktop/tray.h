// The notification-area icon with its menu and balloons, on a thread of its
// own, "bandeja", that speaks StatusNotifierItem and DBusMenu on the session
// bus. The thread never touches the App: clicks wait in the tray inbox for
// the logic pass, which publishes what the menu shows in `TrayMenuState`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::desktop {

struct TrayAction {
    // Menu ids 1 to 5 are the kinds 0 to 4.
    enum class Kind : std::uint8_t { Open = 0, MuteMe = 1, DeafenMe = 2, LeaveRoom = 3, Quit = 4, Args = 5 };
    Kind kind = Kind::Open;
    std::vector<std::string> args;  // Args: a second copy's command line
    bool operator==(const TrayAction&) const = default;
};

// Appends to the inbox and asks the GUI for a frame.
void push_tray_action(TrayAction action);
// The whole inbox, in arrival order, leaving it empty.
std::vector<TrayAction> take_tray_actions();

struct TrayMenuState {
    bool close_to_tray = false;  // the icon is shown
    bool in_room = false;
    bool muted = false;
    bool deafened = false;
    bool operator==(const TrayMenuState&) const = default;
};

// Stores the state when it differs and wakes the tray thread; true when it
// differed.
bool publish_tray_menu_state(const TrayMenuState& state);
TrayMenuState tray_menu_state();

struct TrayMenuItem {
    int id = 0;  // 0 for a separator
    std::string label;
    bool checkable = false;
    bool checked = false;
    bool is_default = false;
};
std::vector<TrayMenuItem> tray_menu_items(const TrayMenuState& state);
std::string tray_tip(const TrayMenuState& state);

// The text cut to fit a field of `units` UTF-16 units with its terminating
// zero, at the last whole character.
std::string fit_wide_field(std::string_view text, std::size_t units);
inline constexpr std::size_t TIP_UNITS = 128, BALLOON_TITLE_UNITS = 64, BALLOON_TEXT_UNITS = 256;

// Starts "bandeja"; false when it could not start.
bool start_tray_thread();
// A notification host is on the bus: hiding the window leaves a way back.
bool tray_host_present();
// Waits until the thread has looked for a host (at most `bound`); the answer.
bool wait_for_tray_host(std::chrono::milliseconds bound);
// Shows the text as a balloon of the icon; nothing while there is no icon.
void show_tray_balloon(std::string_view text);
// Removes the icon before the process ends, waiting a short while at most.
void remove_tray_icon();

}  // namespace tolvenar::desktop
