// The video layer behind the room's share and camera services: the sources
// and captures of a capture backend, the share pipeline on the call's
// outlets, and the camera pipeline with its capture over a camera backend.
#pragma once

#include "gui/gui_context.h"
#include "room_screen/room_services.h"
#include "video/camera.h"
#include "video/share.h"

#include <memory>

namespace tolvenar::room_screen {

// The video layer's running share behind the room's handle.
class VideoShare final : public ScreenShare {
public:
    explicit VideoShare(std::unique_ptr<video::ScreenShare> share) : m_share(std::move(share)) {}
    wire::ShareInfo info() const override { return m_share->share_info(); }
    void set_watched(bool watched) override { m_share->set_watched(watched ? 1 : 0); }
    void request_keyframe() override { m_share->request_keyframe(); }
    bool capture_ended() const override { return m_share->capture_ended(); }
    // What it captured, encoded and sent so far.
    video::VideoStatsSnapshot stats() const { return m_share->stats(); }

private:
    std::unique_ptr<video::ScreenShare> m_share;
};

// The screens and windows of `media.capture`, where they lie, and shares of
// them sent on `outlets`, with the request's sound, encoder and quality.
// `repaint` is asked for once capture sources are read.
ShareServices video_share_services(video::ShareServices media, video::MediaOutlets outlets,
                                   std::shared_ptr<gui::RepaintSink> repaint = {});

// The camera pipeline on the call's video channel, fitted to the path's
// quality, and the capture of the first camera `devices` opens; its texts
// are in the user's language.
CameraServices video_camera_services(std::shared_ptr<video::CameraBackend> devices,
                                     std::shared_ptr<net::LinkQuality> path_quality);

}  // namespace tolvenar::room_screen
