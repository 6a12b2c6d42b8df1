/*
 * Injects another member's mouse and keyboard messages into the local desktop, and tracks who may
 * send them. Control opens when the host names a controller whom the user has already accepted:
 * on_controller then stores that member and copies the share target into remote_input.
 * on_control_input acts only while sender, acceptance and target agree, and records what it
 * presses, so that end_injected_input can let it go. Taking the screen back clears all three from
 * this side.
 */
#include "room_screen/remote_control.h"

#include "i18n/i18n.h"
#include "room_screen/injected_input.h"
#include "room_screen/shared_operations.h"
#include "room_screen/watched_screens.h"
#include "text/text_rules.h"

#include <algorithm>

namespace tolvenar::room_screen {

namespace {

constexpr std::uint16_t VK_BACK = 0x08;
constexpr std::uint16_t VK_CONTROL = 0x11;
constexpr std::uint16_t VK_MENU = 0x12;
constexpr std::uint16_t VK_ESCAPE = 0x1B;
constexpr std::uint16_t VK_LWIN = 0x5B;
constexpr std::uint16_t VK_RWIN = 0x5C;
constexpr std::uint16_t VK_F1 = 0x70;
constexpr std::uint16_t VK_F12 = 0x7B;
constexpr std::uint16_t VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3, VK_LMENU = 0xA4, VK_RMENU = 0xA5;
// Counts characters, not UTF-16 units: 64 characters outside the basic plane give 128 units.
constexpr std::size_t MAX_TYPED = 64;

// A key counts whether the controller holds it through injection or the injector reports it down,
// so a chord split between the two is still recognised. Sided and plain modifier codes are
// different numbers, which is why callers list all three forms.
bool held_or_down(RoomScreenState& state, std::initializer_list<std::uint16_t> keys) {
    for (std::uint16_t key : keys) {
        if (state.remote_input.held_keys.contains(key)) return true;
        if (state.injector && state.injector->key_down(key)) return true;
    }
    return false;
}

// The X server acts on Ctrl+Alt with Backspace or a function key itself
// (ending the session, switching terminals): such a press never goes in.
bool server_chord(RoomScreenState& state, std::uint16_t key) {
    if (key != VK_BACK && (key < VK_F1 || key > VK_F12)) return false;
    return held_or_down(state, {VK_CONTROL, VK_LCONTROL, VK_RCONTROL}) &&
           held_or_down(state, {VK_MENU, VK_LMENU, VK_RMENU});
}

// A window share hands over that window only: keys and text go in while
// it is the active window, and never the system keys.
bool keyboard_allowed(RoomScreenState& state) {
    // Dereferences target, so callers must have checked that it is set, as on_control_input does.
    const auto* window = std::get_if<WindowTarget>(&*state.remote_input.target);
    if (!window) return true;
    // Without an injector, or with no active window, a window share refuses the keyboard.
    const auto active = state.injector ? state.injector->active_window() : std::nullopt;
    return active && *active == window->window;
}

void inject(RoomScreenState& state, const platform::InputRecord& record) {
    if (state.injector) state.injector->send(record);
}

// Scales twice: from 0..65535 across the shared target to a pixel inside it, then from that
// desktop pixel to 0..65535 across all monitors. With a target from -1280 to 0 on a desktop
// starting at -1280 and 3200 wide, x 65535 becomes pixel 1279, then 1279 * 65535 / 3199 = 26201.
void inject_move(RoomScreenState& state, const wire::remote::Move& move) {
    if (!state.share_services.target_rect || !state.injector) return;
    RemoteInputState& remote = state.remote_input;
    const auto now = std::chrono::steady_clock::now();
    // A default rect_at means the target was not asked for yet. An empty answer is kept as long as
    // a real one, so a vanished target is not queried again on each move.
    if (remote.rect_at == std::chrono::steady_clock::time_point{} || now - remote.rect_at >= TARGET_RECT_FRESH) {
        remote.rect = state.share_services.target_rect(*remote.target);
        remote.rect_at = now;
    }
    const std::optional<TargetRect>& rect = remote.rect;
    // Right and bottom lie one past the last pixel, hence the w - 1 and h - 1 below; an empty
    // rectangle would make those negative.
    if (!rect || rect->right <= rect->left || rect->bottom <= rect->top) return;
    const std::int64_t w = rect->right - rect->left;
    const std::int64_t h = rect->bottom - rect->top;
    const std::int64_t px = move.x * (w - 1) / 65535;
    const std::int64_t py = move.y * (h - 1) / 65535;
    const platform::VirtualDesktop desk = state.injector->virtual_desktop();
    // Not looked at yet: the next move lands.
    if (desk.width <= 0 || desk.height <= 0) return;
    // The floor of 2 keeps the divisor vw - 1 at 1 or more on a desktop one pixel wide.
    const std::int64_t vw = desk.width < 3 ? 2 : desk.width;
    const std::int64_t vh = desk.height < 3 ? 2 : desk.height;
    const std::int64_t x = (rect->left + px - desk.left) * 65535 / (vw - 1);
    const std::int64_t y = (rect->top + py - desk.top) * 65535 / (vh - 1);
    inject(state, platform::MouseRecord{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 0,
                                        platform::MOUSE_MOVE | platform::MOUSE_ABSOLUTE | platform::MOUSE_VIRTUAL_DESK});
}

}  // namespace

std::u16string typed_units(std::string_view text) {
    std::u16string units;
    std::size_t kept = 0;
    for (char32_t c : text::decode_chars(text)) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
        // Counted after the control characters are skipped, so these use up none of the allowance.
        if (kept++ == MAX_TYPED) break;
        if (c >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D give
            // 0xD83D and lower ten bits 0x200 give 0xDE00.
            const char32_t v = c - 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
    }
    return units;
}

// With the target cleared, on_control_input drops everything until on_controller sets a new one.
void end_injected_input(RoomScreenState& state) {
    release_injected_input(state.remote_input, state.injector.get());
    state.remote_input.target.reset();
}

// Ignored while nothing is shared. A member already in the queue adds no second notice or cue,
// however often they ask.
void on_control_requested(RoomScreenState& state, std::uint16_t from) {
    if (!state.screen_share_stop || from == own_slot(state)) return;
    if (std::find(state.control_requests.begin(), state.control_requests.end(), from) != state.control_requests.end())
        return;
    state.control_requests.push_back(from);
    state.control_notices.push_back(
        tr_format("{name} asks to control your screen", {{"name", member_display_name(state.members, from)}}));
    play_room_cue_throttled(state, RoomCue::Attention);
}

// Handles two cases: another member's screen, where this user may gain or lose control, and the
// own screen, where the host's choice must match accepted_controller. An empty viewer means nobody
// controls.
void on_controller(RoomScreenState& state, std::uint16_t sharer, std::optional<std::uint16_t> viewer) {
    const std::uint16_t own = own_slot(state);
    if (sharer != own) {
        if (viewer == own) {
            // The remembered pointer belongs to the previous screen; a repeated message for the
            // same sharer keeps it.
            if (state.controlling != sharer) state.last_pointer.reset();
            state.controlling = sharer;
            state.control_asked.reset();
            if (std::find(state.watched_screens.begin(), state.watched_screens.end(), sharer) ==
                state.watched_screens.end())
                watch_screen(state, sharer);
            push_room_toast(state, widgets::ToastKind::Short,
                            tr_format("You can control {name}'s screen: click on it",
                                      {{"name", member_display_name(state.members, sharer)}}));
        } else if (state.controlling == sharer) {
            state.controlling.reset();
            state.sent_modifiers = SentModifiers{};
            state.last_pointer.reset();
            push_room_toast(state, widgets::ToastKind::Notice,
                            tr_format("You no longer control {name}'s screen",
                                      {{"name", member_display_name(state.members, sharer)}}));
        } else if (state.control_asked == sharer && viewer) {
            // Someone else was chosen, so the pending request is over. An empty viewer leaves it
            // waiting.
            state.control_asked.reset();
        }
        return;
    }
    if (viewer && viewer != state.accepted_controller) {
        // A controller the user never allowed is refused.
        end_injected_input(state);
        state.controlled_by.reset();
        // Sent only when nobody is accepted; if a different member is, that acceptance stays and
        // the host gets no message.
        if (!state.accepted_controller) send_to_host(state, wire::guest::GrantControl{std::nullopt});
        return;
    }
    bool was_free = viewer ? !state.controlled_by : true;
    // Acceptance is dropped only when control really ends. A "nobody" that arrives after the user
    // accepted, but before the host names the controller, leaves the acceptance in place and shows
    // no toast.
    if (!viewer && state.controlled_by) {
        state.accepted_controller.reset();
        was_free = false;
    }
    state.controlled_by = viewer;
    // Must run before remote_input is replaced below, or the list of held keys and buttons would
    // be lost and they would stay down.
    end_injected_input(state);
    if (viewer && state.share_target) {
        state.remote_input = RemoteInputState{};
        state.remote_input.target = state.share_target;
        // Read ahead, so that the first moves find the rectangle.
        if (state.share_services.target_rect) (void)state.share_services.target_rect(*state.share_target);
        std::string text = tr_format("{name} is controlling your screen. Ctrl+Alt+Esc takes it back.",
                                     {{"name", member_display_name(state.members, *viewer)}});
        state.control_notices.push_back(text);
        push_room_toast(state, widgets::ToastKind::Warning, std::move(text));
    } else if (!was_free) {
        push_room_toast(state, widgets::ToastKind::Notice, std::string(tr("Nobody controls your screen now")));
    }
}

// The host's choice and the user's acceptance must both name the sender, so either side can cut
// the input off.
void on_control_input(RoomScreenState& state, std::uint16_t from, const wire::RemoteInput& input) {
    if (state.controlled_by != from || state.accepted_controller != from || !state.screen_share_stop ||
        !state.remote_input.target)
        return;
    RemoteInputState& held = state.remote_input;
    std::visit(
        [&](const auto& in) {
            using T = std::decay_t<decltype(in)>;
            if constexpr (std::is_same_v<T, wire::remote::Move>) {
                inject_move(state, in);
            } else if constexpr (std::is_same_v<T, wire::remote::Button>) {
                const auto button = static_cast<std::uint8_t>(in.button);
                // A repeated press is injected again but held once, so one release clears it.
                if (in.down) held.held_buttons.insert(button);
                else held.held_buttons.erase(button);
                inject(state, platform::MouseRecord{0, 0, 0, button_flag(button, in.down)});
            } else if constexpr (std::is_same_v<T, wire::remote::Wheel>) {
                inject(state, platform::MouseRecord{0, 0, in.delta, platform::MOUSE_WHEEL});
            } else if constexpr (std::is_same_v<T, wire::remote::Key>) {
                if (in.down) {
                    if (in.key == VK_LWIN || in.key == VK_RWIN) {
                        if (std::holds_alternative<WindowTarget>(*held.target)) return;
                    }
                    if (!keyboard_allowed(state) || server_chord(state, in.key)) return;
                    // Recorded only after the checks, so a refused press is never listed as held.
                    held.held_keys.insert(in.key);
                } else {
                    // A release always goes in, so that nothing stays held.
                    const bool was_held = held.held_keys.erase(in.key) > 0;
                    if (!was_held && !keyboard_allowed(state)) return;
                }
                inject(state, key_record(in.key, in.down));
            } else {
                if (!keyboard_allowed(state)) return;
                // Each unit goes down and up at once, so text never enters held_keys. A surrogate
                // pair takes four records, high half first.
                for (char16_t unit : typed_units(in.text)) {
                    inject(state, platform::KeyRecord{0, unit, platform::KEY_UNICODE});
                    inject(state, platform::KeyRecord{0, unit, platform::KEY_UNICODE | platform::KEY_UP});
                }
            }
        },
        input);
}

void take_back_screen(RoomScreenState& state) {
    end_injected_input(state);
    // Cleared even if nobody is in control yet, so a controller named by the host later is refused
    // until the user accepts again.
    state.accepted_controller.reset();
    if (!state.controlled_by) return;
    state.controlled_by.reset();
    send_to_host(state, wire::guest::GrantControl{std::nullopt});
    push_room_toast(state, widgets::ToastKind::Short, std::string(tr("Your screen is yours again")));
}

// Without an injector the keys can't be read and the chord never fires.
bool take_back_chord_down(RoomScreenState& state) {
    if (!state.injector) return false;
    return state.injector->key_down(VK_CONTROL) && state.injector->key_down(VK_MENU) &&
           state.injector->key_down(VK_ESCAPE);
}

}  // namespace tolvenar::room_screen
