/*
 * Passes each audio command on to the engine by its type: a gain, a forgotten member or a cue, and
 * whatever remains must carry settings, which are moved out of the command.
 */
#include "room_screen/call_media.h"

#include <mutex>

namespace tolvenar::room_screen {

void EngineAudio::command(audio::AudioCommand command) {
    std::visit(
        [&](auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, audio::SetGain>) m_engine.set_member_gain(c.slot, c.kind, c.gain);
            else if constexpr (std::is_same_v<T, audio::ForgetMember>) m_engine.forget_member(c.slot);
            else if constexpr (std::is_same_v<T, audio::PlayCue>) m_engine.queue_cue(c.cue, c.volume);
            else m_engine.configure(std::move(c.settings));
        },
        command);
}

}  // namespace tolvenar::room_screen
