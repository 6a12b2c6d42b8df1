// The call's audio engine ("audio") behind the room's audio handle.
#pragma once

#include "audio/engine.h"
#include "gui/gui_context.h"
#include "room_screen/screen_state.h"

#include <memory>

namespace tolvenar::room_screen {

// Dropping it stops the engine and waits for its thread.
class EngineAudio final : public RoomAudio {
public:
    explicit EngineAudio(audio::AudioEngine engine) : m_engine(std::move(engine)) {}
    void command(audio::AudioCommand command) override;
    audio::AudioEngine& engine() { return m_engine; }

private:
    audio::AudioEngine m_engine;
};

}  // namespace tolvenar::room_screen
