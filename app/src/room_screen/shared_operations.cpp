/*
 * Carries out the small actions and lookups that the room screen's parts share, all on one
 * RoomScreenState. Changes go outwards from that state: a voice change is written to the shared
 * records and then sent to the host, and a cue passes its switches and throttle before it becomes
 * an audio command. The name lookups only read the member map, and have an answer for a slot
 * without a member.
 */
#include "room_screen/shared_operations.h"

#include "i18n/i18n.h"

#include <algorithm>

namespace tolvenar::room_screen {

namespace {

constexpr auto ATTENTION_SPACING = std::chrono::seconds(2);
constexpr auto CUE_SPACING = std::chrono::milliseconds(250);

}  // namespace

std::uint16_t own_slot(const RoomScreenState& state) { return own_slot(state.call); }

bool hosting(const RoomScreenState& state) { return hosting(state.call); }

bool hosting_alone(const RoomScreenState& state) {
    const std::uint16_t own = own_slot(state);
    // An empty member map also counts as alone, since all_of is true for no entries.
    return hosting(state) && std::all_of(state.members.begin(), state.members.end(),
                                         [own](const auto& entry) { return entry.first == own; });
}

void send_to_host(RoomScreenState& state, wire::GuestMessage message) { send_command(state.call, std::move(message)); }

void audio_command(RoomScreenState& state, audio::AudioCommand command) {
    if (state.audio) state.audio->command(std::move(command));
}

void push_room_toast(RoomScreenState& state, widgets::ToastKind kind, std::string text) {
    widgets::push_toast(state.toasts, kind, std::move(text), state.now());
}

void set_own_voice_state(RoomScreenState& state, bool muted, bool deafened) {
    state.muted = muted;
    state.deafened = deafened;
    {
        // The voice record's two flags change under one lock, so a reader that takes the lock sees
        // them as a pair. The engine's flags are separate atomics and are stored one after the
        // other.
        std::lock_guard lock(state.voice_shared->mutex);
        state.voice_shared->muted = muted;
        state.voice_shared->deafened = deafened;
    }
    if (state.audio_shared) {
        state.audio_shared->muted.store(muted);
        state.audio_shared->deafened.store(deafened);
    }
    send_to_host(state, wire::guest::Voice{wire::VoiceState{muted, deafened}});
}

void play_room_cue_throttled(RoomScreenState& state, RoomCue cue) {
    // Silenced cues return before the time is recorded, so a cue can play at once when its switch
    // is turned back on.
    if (!state.cue_settings.sounds_on) return;
    if (cue == RoomCue::Attention && !state.cue_settings.message_sound_on) return;
    const auto number = static_cast<std::uint8_t>(cue);
    const SteadyTime now = state.now();
    if (auto last = state.cue_played_at.find(number); last != state.cue_played_at.end()) {
        // A last play in the future counts as just now.
        const auto since = last->second > now ? std::chrono::nanoseconds(0) : now - last->second;
        const std::chrono::nanoseconds spacing = cue == RoomCue::Attention ? std::chrono::nanoseconds(ATTENTION_SPACING)
                                                                           : std::chrono::nanoseconds(CUE_SPACING);
        // A gap equal to the spacing passes: an ordinary cue is refused at 249 ms and plays at 250
        // ms.
        if (since < spacing) return;
    }
    // Only a cue that gets this far renews its time. If refused tries did too, a steady stream of
    // them would keep the cue silent.
    state.cue_played_at[number] = now;
    audio_command(state, audio::PlayCue{number, state.cue_settings.volume});
}

std::string member_display_name(const MemberMap& members, std::uint16_t slot) {
    auto found = members.find(slot);
    if (found == members.end()) return std::string(tr("Someone"));
    return found->second.name();
}

std::string room_title(const RoomScreenState& state) {
    if (hosting(state)) return std::string(tr("Your room"));
    return tr_format("{name}'s room", {{"name", member_display_name(state.members, state.host_slot)}});
}

std::vector<TalkingName> member_names_with_you(const RoomScreenState& state, std::span<const std::uint16_t> slots) {
    std::vector<TalkingName> names;
    const std::uint16_t own = own_slot(state);
    for (std::uint16_t slot : slots) {
        auto found = state.members.find(slot);
        // A slot whose member is not in the map is left out, so the result can be shorter than the
        // slots given.
        if (found == state.members.end()) continue;
        const RoomMemberView& member = found->second;
        TalkingName entry;
        entry.name = slot == own ? std::string(tr("You")) : member.name();
        entry.slot = slot;
        entry.picture = member.talking_picture_shared ? member.talking_picture_shared : member.avatar_shared();
        names.push_back(std::move(entry));
    }
    return names;
}

}  // namespace tolvenar::room_screen
