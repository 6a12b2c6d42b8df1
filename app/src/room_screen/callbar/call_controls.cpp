/*
 * Turns presses on the call controls into changes of the room state, with a cue or a message to
 * the host where one is due, and words the status line and the call time from that same state. The
 * click functions write flags in RoomScreenState that the later functions read, so a mute pressed
 * here is what call_status_line shows next. Leaving is only reported through RoomUiOutcome, and a
 * music scan is left in the state for later frames to read.
 */
#include "room_screen/callbar/call_controls.h"

#include "audio/devices.h"
#include "audio/sound_programs.h"
#include "i18n/i18n.h"
#include "room_screen/shared_operations.h"
#include "session/session.h"

#include <cstdio>

namespace tolvenar::room_screen {

void click_microphone(RoomScreenState& state) {
    // Both flags are read before set_own_voice_state overwrites them, since the cue depends on the
    // old state. Muted and deafened gives muted = !(true || true) = false and the Undeafened cue,
    // not Unmuted.
    const bool was_deafened = state.deafened, was_muted = state.muted;
    set_own_voice_state(state, !(was_muted || was_deafened), false);
    play_room_cue_throttled(state, was_deafened ? RoomCue::Undeafened : was_muted ? RoomCue::Unmuted : RoomCue::Muted);
}

void click_deafen(RoomScreenState& state) {
    if (state.deafened) {
        set_own_voice_state(state, state.muted_before_deafen, false);
        play_room_cue_throttled(state, RoomCue::Undeafened);
        return;
    }
    // Saved only on the way into deafening. A microphone click that ends it leaves an old value
    // here, which the next deafening overwrites before it is read.
    state.muted_before_deafen = state.muted;
    set_own_voice_state(state, true, true);
    play_room_cue_throttled(state, RoomCue::Deafened);
}

void click_leave(RoomScreenState& state, RoomUiOutcome& outcome) {
    // The member list counts the own entry, so a host alone has size 1 and leaves at once.
    const bool with_company = hosting(state) && state.members.size() > 1;
    if (with_company) state.leave_prompt = true;
    else outcome.leave_now = true;
}

void keep_leave_confirmed(const RoomScreenState& state, RoomUiOutcome& outcome) {
    if (state.leave_requested) outcome.leave_now = true;
}

void click_music(RoomScreenState& state) {
    if (state.music_share) {
        state.music_share.reset();
        send_to_host(state, wire::guest::Music{std::nullopt});
        // The own entry may be absent from the members, hence the lookup instead of at().
        if (auto own = state.members.find(own_slot(state)); own != state.members.end()) own->second.music.reset();
        return;
    }
    // Hosting counts as able; a guest needs a host that speaks music.
    const bool able = state.call && state.call->session && state.call->session->host_minor_ge_6();
    if (!able) {
        push_room_toast(state, widgets::ToastKind::Warning,
                        std::string(tr("The host's Tolvenar is older and can't share music yet.")));
        return;
    }
    start_music_scan(state);
}

void start_music_scan(RoomScreenState& state) {
    // The callback keeps its own share of the repaint sink, so it does not depend on the state
    // still existing when it is called.
    std::shared_ptr<gui::RepaintSink> repaint = state.repaint;
    auto programs = audio::start_sound_program_scan([repaint] {
        if (repaint) repaint->request_repaint_after({});
    });
    // A thread that could not start reads as a scan that found nothing.
    state.music_scan = MusicScan{
        programs ? programs.release_value() : task::OneShotReceiver<std::vector<audio::SoundProgram>>(), state.now()};
    // The reader gives up on the scan at its limit: a frame is due then.
    state.ask_repaint(audio::SOUND_PROGRAM_SCAN_LIMIT);
}

void refresh_input_devices(RoomScreenState& state) {
    state.input_devices.clear();
    for (audio::AudioDeviceEntry& device : audio::list_input_devices())
        state.input_devices.push_back({std::move(device.id), std::move(device.name)});
}

StatusLine call_status_line(const RoomScreenState& state) {
    if (state.screen_share_stop) {
        const std::uint16_t n = state.share_viewers;
        const std::string viewers = n == 0   ? std::string(tr("no viewers"))
                                    : n == 1 ? std::string(tr("1 viewer"))
                                             : tr_format("{count} viewers", {{"count", std::to_string(n)}});
        return {tr_format("Sharing · {viewers}", {{"viewers", viewers}}), theme::Accent};
    }
    if (state.music_share) return {tr_format("Sharing music · {app}", {{"app", state.music_share->app}}), theme::Accent};
    // Deafening also sets muted, so this test must come first or a deafened user would read as
    // Muted.
    if (state.deafened) return {std::string(tr("Deafened")), theme::DangerText};
    if (state.muted) return {std::string(tr("Muted")), theme::DangerText};
    return {std::string(tr("Microphone on")), theme::Text3};
}

std::string call_duration_text(std::chrono::seconds elapsed) {
    // 3723 s gives 3723 / 3600 = 1, (3723 / 60) % 60 = 2 and 3723 % 60 = 3, so "1:02:03"; a
    // negative time counts as 0.
    const long long t = std::max<long long>(elapsed.count(), 0);
    char text[32];
    if (t < 3600)
        std::snprintf(text, sizeof text, "%02lld:%02lld", t / 60, t % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", t / 3600, (t / 60) % 60, t % 60);
    return text;
}

std::chrono::seconds call_elapsed(const RoomScreenState& state) {
    const SteadyTime now = state.now();
    if (state.joined_at > now) return std::chrono::seconds(0);
    return std::chrono::duration_cast<std::chrono::seconds>(now - state.joined_at);
}

}  // namespace tolvenar::room_screen
