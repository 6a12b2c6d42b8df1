/*
 * Keeps the watched list and what hangs on it (textures, zooms, the compact overlay, the focus) in
 * step. The forget and clear operations touch local state only; watching and stopping build on
 * them and then send the whole list once. Ending a control is separate and leaves the watched list
 * alone.
 */
#include "room_screen/watched_screens.h"

#include "room_screen/shared_operations.h"

#include <algorithm>

namespace tolvenar::room_screen {

bool is_watched(const RoomScreenState& state, std::uint16_t slot) {
    return std::find(state.watched_screens.begin(), state.watched_screens.end(), slot) != state.watched_screens.end();
}

namespace {

constexpr std::uint16_t VK_SHIFT = 16;
constexpr std::uint16_t VK_CONTROL = 17;
constexpr std::uint16_t VK_MENU = 18;

}  // namespace

void send_watching(RoomScreenState& state) { send_to_host(state, wire::guest::Watching{state.watched_screens}); }

void watch_screen(RoomScreenState& state, std::uint16_t slot) {
    if (slot == own_slot(state) || is_watched(state, slot)) return;
    auto member = state.members.find(slot);
    if (member == state.members.end() || !member->second.share) return;
    // Tested before the list may be cleared below, so replacing one screen by another does not
    // count as the first and leaves a closed chat closed.
    if (state.watched_screens.empty()) {
        state.chat_open = true;
        state.unread_chat = 0;
    }
    // Without the channel, or with a host that holds one screen per viewer,
    // the new screen replaces the others.
    const bool one_only =
        !state.call || (!hosting(state) && !(state.call->session && state.call->session->host_minor_ge_1()));
    // Clears locally without sending, so the host goes from the old screen straight to the new one
    // and hears no empty list in between.
    if (one_only) clear_watched_screens(state);
    state.watched_screens.push_back(slot);
    send_watching(state);
}

void stop_watching_screen(RoomScreenState& state, std::uint16_t slot) {
    forget_watched_screen(state, slot);
    send_watching(state);
}

void forget_watched_screen(RoomScreenState& state, std::uint16_t slot) {
    std::erase(state.watched_screens, slot);
    state.screen_textures.erase(slot);
    state.screen_zooms.erase(slot);
    if (state.compact_screen == slot) state.compact_screen.reset();
    // Compares kind and slot, so a focus on the same member's camera survives.
    if (state.stage_focus == StageFocus::screen(slot)) state.stage_focus = StageFocus::none();
}

void clear_watched_screens(RoomScreenState& state) {
    state.watched_screens.clear();
    state.screen_textures.clear();
    state.screen_zooms.clear();
    state.compact_screen.reset();
    if (state.stage_focus.kind == StageFocus::Kind::Screen) state.stage_focus = StageFocus::none();
}

void stop_watching_all_screens(RoomScreenState& state) {
    clear_watched_screens(state);
    send_watching(state);
}

void toggle_screen_focus(RoomScreenState& state, std::uint16_t slot) {
    state.stage_focus = state.stage_focus == StageFocus::screen(slot) ? StageFocus::none() : StageFocus::screen(slot);
    state.focus_activity_at.reset();
}

void stop_controlling_screen(RoomScreenState& state) {
    // Taken out of the state at once; a second call finds nothing and sends nothing.
    const auto controlled = std::exchange(state.controlling, std::nullopt);
    if (!controlled) return;
    const SentModifiers held = std::exchange(state.sent_modifiers, SentModifiers{});
    // The next control starts afresh: its first move goes out whatever it is.
    state.last_pointer.reset();
    auto release = [&](std::uint16_t key) {
        send_to_host(state, wire::guest::ControlInput{*controlled, wire::remote::Key{key, false}});
    };
    // Only these three modifiers are released by a key message; the others in SentModifiers are
    // just reset above.
    if (held.ctrl) release(VK_CONTROL);
    if (held.alt) release(VK_MENU);
    if (held.shift) release(VK_SHIFT);
    send_to_host(state, wire::guest::ReleaseControl{*controlled});
}

}  // namespace tolvenar::room_screen
