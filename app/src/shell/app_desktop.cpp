// The App's side of the desktop integration: what the shortcut and tray
// threads left since the last frame.
#include "desktop/hotkeys.h"
#include "audio/sound_programs.h"
#include "desktop/games.h"
#include "desktop/idle.h"
#include "desktop/tray.h"
#include "i18n/i18n.h"
#include "room_screen/shared_operations.h"
#include "links/own_link_profile.h"
#include "room_screen/callbar/call_controls.h"
#include "shell/app.h"

#include <GLFW/glfw3.h>
#include <unistd.h>

namespace tolvenar::shell {

using i18n::tr;

// Carries out queued tray actions and shortcut presses on the current room, and passes the room's
// state back out to the tray menu and the sleep keeper. The steps share m_room, m_activity and
// m_hidden_in_tray: close_to_tray sets the last when it hides the window, and keep_awake reads it.
// detect_activity fills m_activity, which own_availability then weighs together with the user's
// choice and the session's idle time. Several steps return at once while m_desktop_steps_off is
// set.
std::optional<std::string> talk_hotkey_text() {
    if (auto key = desktop::talk_hotkey()) return desktop::hotkey_display_text(*key);
    return std::nullopt;
}

std::optional<std::string> hotkey_text(const std::optional<settings_store::Hotkey>& hotkey) {
    if (hotkey) return desktop::hotkey_display_text(*hotkey);
    return std::nullopt;
}

void App::publish_tray_menu() {
    if (m_desktop_steps_off) return;
    desktop::TrayMenuState state;
    state.close_to_tray = m_store.current.close_to_tray;
    // Out of a room the three room fields keep their defaults, so the first publish after leaving
    // also clears the mute and deafen marks.
    if (auto* in_room = std::get_if<RoomSlotInRoom>(&m_room); in_room && in_room->state) {
        state.in_room = true;
        state.muted = in_room->state->muted;
        state.deafened = in_room->state->deafened;
    }
    desktop::publish_tray_menu_state(state);
}

void App::take_tray_inbox(gui::GuiFrame& frame) {
    for (desktop::TrayAction& action : desktop::take_tray_actions()) {
        // Looked up again for each action, because a LeaveRoom earlier in the same batch can empty
        // the slot and a pointer kept across the loop would dangle.
        auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
        RoomScreenState* room = in_room ? in_room->state.get() : nullptr;
        switch (action.kind) {
        case desktop::TrayAction::Kind::Open:
            show_window(frame);
            m_updates.forget_aged_check(m_runtime->clocks().steady->steady_now());
            break;
        case desktop::TrayAction::Kind::MuteMe:
            if (room) room_screen::click_microphone(*room);
            break;
        case desktop::TrayAction::Kind::DeafenMe:
            if (room) room_screen::click_deafen(*room);
            break;
        case desktop::TrayAction::Kind::LeaveRoom:
            if (!room) break;
            // A host with company is asked first, in the window.
            if (room_screen::hosting(*room) && room->members.size() > 1) {
                // Only raises the prompt; the room is kept for now. With a single member the other
                // branch leaves at once.
                room->leave_prompt = true;
                show_window(frame);
            } else {
                leave_room(frame.context, std::monostate{});
            }
            break;
        case desktop::TrayAction::Kind::Quit:
            // Must be set before the close request comes back, or close_to_tray would cancel it
            // and the program would stay running.
            m_quitting = true;
            frame.send(gui::ViewportCommand::Close);
            break;
        case desktop::TrayAction::Kind::Args:
            show_window(frame);
            m_updates.forget_aged_check(m_runtime->clocks().steady->steady_now());
            take_handed_links(frame, std::move(action.args));
            break;
        }
    }
}

void App::close_to_tray(gui::GuiFrame& frame) {
    if (!frame.close_requested || m_quitting || !m_store.current.close_to_tray) return;
    // Needed for minimising as well as hiding, since either way the window must survive the
    // request.
    frame.send(gui::ViewportCommand::CancelClose);
    // A hidden window with no tray host could only come back through a
    // second start: without one it is minimised instead.
    if (!desktop::tray_host_present()) {
        frame.send(gui::ViewportCommand::Minimize);
        return;
    }
    frame.send(gui::ViewportCommand::Hide);
    m_hidden_in_tray = true;
    if (m_store.current.tray_hint_shown) return;
    // Set before saving so that the hint stays shown across starts. If saving fails, the flag
    // still holds for this run and the error is displayed.
    m_store.current.tray_hint_shown = true;
    desktop::show_tray_balloon(tr("Tolvenar keeps running here. Right-click the icon to quit."));
    if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
}

void App::keep_awake(gui::GuiFrame& frame) {
    if (m_desktop_steps_off) return;
    if (!m_sleep_keeper) m_sleep_keeper = std::make_unique<desktop::SleepKeeper>(m_options.sysfs_root);
    // Passed on even when no room is open, with default values, so the keeper also learns that a
    // call has ended.
    desktop::SleepInputs inputs;
    if (auto* in_room = std::get_if<RoomSlotInRoom>(&m_room); in_room && in_room->state) {
        const RoomScreenState& room = *in_room->state;
        inputs.in_room = true;
        inputs.own_share = room.screen_share_stop != nullptr;
        // Without a window its minimised state is unknown: visible.
        const bool minimised = frame.window && glfwGetWindowAttrib(frame.window, GLFW_ICONIFIED);
        inputs.window_visible = !m_hidden_in_tray && !minimised;
        inputs.watched_or_cameras = !room.watched_screens.empty() || !room.camera_textures.empty();
    }
    m_sleep_keeper->want(inputs);
}

void App::detect_activity(gui::GuiFrame& frame) {
    if (m_desktop_steps_off) return;
    if (!m_store.current.share_activity) {
        // Clearing checked_at along with the name makes the next frame after sharing is turned on
        // again look at once.
        m_activity = {};
        return;
    }
    constexpr auto EVERY = std::chrono::seconds(20);
    const task::SteadyTime now = m_runtime->clocks().steady->steady_now();
    // Looks on the first pass, after 20 s, or if the clock reads earlier than the last look.
    // Checked at 100 s, it skips 119 s and looks at 120 s.
    if (!m_activity.checked_at || now - *m_activity.checked_at >= EVERY || now < *m_activity.checked_at) {
        m_activity.checked_at = now;
        desktop::GameProbe probe;
        probe.proc_root = m_options.proc_root;
        probe.application_dirs = audio::application_dirs();
        probe.own_pid = static_cast<std::uint32_t>(::getpid());
        desktop::detect_game(m_activity, probe, now);
    }
    // Asked for on every pass, so that a window with nothing else to draw still wakes for the next
    // look.
    frame.context.request_repaint_after(EVERY);
}

void App::take_hotkey_presses() {
    if (m_desktop_steps_off) return;
    // Taken before the room is checked, so presses made outside a room are not replayed in the
    // next one.
    const std::vector<desktop::HotkeyAction> presses = desktop::hotkeys().take_presses();
    for (desktop::HotkeyAction press : presses) {
        auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
        if (!in_room || !in_room->state) return;  // out of a room they are dropped
        // Any action other than ToggleMute counts as deafen, so a new HotkeyAction needs its own
        // branch here.
        if (press == desktop::HotkeyAction::ToggleMute)
            room_screen::click_microphone(*in_room->state);
        else
            room_screen::click_deafen(*in_room->state);
    }
}

wire::Availability App::own_availability(bool in_room) const {
    const auto chosen = static_cast<wire::Availability>(m_store.current.availability);
    const bool playing = m_activity.name.has_value();
    // A choice other than Available is announced unchanged, and being in a room or playing keeps
    // the user available however long the session is idle.
    if (chosen != wire::Availability::Available || in_room || playing) return chosen;
    // Input anywhere in the session counts; without the server's answer the
    // user stays available.
    const auto idle = m_idle_reader.idle_ms(SteadyClock::now());
    if (!idle) return chosen;
    return links::announced_availability(chosen, std::chrono::milliseconds(*idle), in_room, playing);
}

settings_store::Availability App::shown_availability() const {
    // Converts by number, as own_availability does in the other direction, so both enums must keep
    // matching values.
    return static_cast<settings_store::Availability>(own_availability(std::holds_alternative<RoomSlotInRoom>(m_room)));
}

}  // namespace tolvenar::shell
