// The call's media threads as the room screen holds them: the audio engine
// ("audio") behind the room's audio handle, and the sink through which the
// received-video thread ("decodificador") leaves its pictures.
#pragma once

#include "audio/engine.h"
#include "gui/gui_context.h"
#include "room/screen_state.h"
#include "video/receiver.h"

#include <memory>

namespace tolvenar::room {

// Dropping it stops the engine and waits for its thread.
class EngineAudio final : public RoomAudio {
public:
    explicit EngineAudio(audio::AudioEngine engine) : m_engine(std::move(engine)) {}
    void command(audio::AudioCommand command) override;
    audio::AudioEngine& engine() { return m_engine; }

private:
    audio::AudioEngine m_engine;
};

// Keeps the newest picture of each stream and asks for a frame. Runs on
// "decodificador".
class VideoFramesSink final : public video::VideoFrameSink {
public:
    VideoFramesSink(std::shared_ptr<VideoFrames> frames, std::shared_ptr<gui::RepaintSink> repaint)
        : m_frames(std::move(frames)), m_repaint(std::move(repaint)) {}
    void deliver(video::StreamKey key, video::VideoFrame frame) override;

private:
    std::shared_ptr<VideoFrames> m_frames;
    std::shared_ptr<gui::RepaintSink> m_repaint;
};

}  // namespace tolvenar::room
