// The newest decoded picture of each member's camera and screen: the
// received-video thread keeps them here and the interface pass takes the
// whole map under the lock once a frame.
#pragma once

#include "gui/gui_context.h"
#include "gui/gui_shell.h"
#include "video/receiver.h"

#include <map>
#include <memory>
#include <mutex>

namespace tolvenar::room_screen {

using video::StreamKey;

struct VideoFrames {
    std::mutex mutex;
    std::map<StreamKey, gui::Picture> frames;
};

// Everything that arrived since the last call; the record is left empty.
std::map<StreamKey, gui::Picture> take_video_frames(VideoFrames& frames);

// Where "decodificador" delivers: the newest picture of a stream replaces
// the one not yet taken, then a repaint is asked for.
class RoomVideoSink final : public video::VideoFrameSink {
public:
    RoomVideoSink(std::shared_ptr<VideoFrames> frames, std::shared_ptr<gui::RepaintSink> repaint)
        : m_frames(std::move(frames)), m_repaint(std::move(repaint)) {}
    void deliver(StreamKey key, video::VideoFrame frame) override;

private:
    std::shared_ptr<VideoFrames> m_frames;
    std::shared_ptr<gui::RepaintSink> m_repaint;
};

}  // namespace tolvenar::room_screen
