/*
 * Hands decoded pictures from the receiving thread to the interface pass through one map under a
 * mutex, which is held only for a swap or a single insertion.
 */
#include "room_screen/video_frames.h"

namespace tolvenar::room_screen {

std::map<StreamKey, gui::Picture> take_video_frames(VideoFrames& frames) {
    std::map<StreamKey, gui::Picture> taken;
    std::lock_guard lock(frames.mutex);
    taken.swap(frames.frames);
    return taken;
}

void RoomVideoSink::deliver(StreamKey key, video::VideoFrame frame) {
    gui::Picture picture{static_cast<int>(frame.width), static_cast<int>(frame.height), std::move(frame.rgba)};
    {
        std::lock_guard lock(m_frames->mutex);
        m_frames->frames.insert_or_assign(key, std::move(picture));
    }
    // Asked for after the lock is released, so the pass it wakes does not wait on this call.
    if (m_repaint) m_repaint->request_repaint_after({});
}

}  // namespace tolvenar::room_screen
