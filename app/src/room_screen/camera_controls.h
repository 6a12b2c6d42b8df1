// The call's camera and screen-share buttons: the own camera on and off,
// its capture start and frames, stopping the own share and opening the
// share dialog. The capture, the encoder and the screen capture are the
// video layer's (ShareServices, CameraServices).
#pragma once

#include "room_screen/screen_state.h"

#include <span>

namespace tolvenar::room_screen {

// Off when the camera captures, else on (only with a call).
void toggle_camera(RoomScreenState& state);
// Starts the capture for the existing encoder, waiting at most the start
// limit (10 s) for the camera to open.
void start_camera_capture(RoomScreenState& state);
// Stops the capture on "apagar-camara", which waits for its thread; the
// encoder stays.
void stop_camera_capture(RoomScreenState& state);
// Stops the capture and drops the encoder, both on "apagar-camara": nothing
// of it waits on the calling thread. A later start waits for it.
void stop_camera_threads(RoomScreenState& state);
// Stops the own share, if any, on its own thread; control ends with it.
void stop_screen_share(RoomScreenState& state);
// Asks for the capture sources; the dialog opens with them, a screen
// chosen, once they are read (share_dialog_step).
void open_share_dialog(RoomScreenState& state);
void show_share_dialog(RoomScreenState& state, std::vector<CaptureSource> sources);
// The frame's part: opens the dialog asked for once its sources are read.
void share_dialog_step(RoomScreenState& state);

// The own preview: a half-size RGBA picture of a 4:2:0 frame; one black
// pixel for a frame too small or too short.
gui::Picture camera_preview_picture(const CameraFrame& frame);

}  // namespace tolvenar::room_screen
