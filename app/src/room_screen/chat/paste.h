// Ctrl+V in the room chat: a picture on the clipboard becomes a pending
// picture of the composer, unless the clipboard also holds text, which is
// left to the text field's own paste. The picture is read and decoded on a
// short-lived worker: a photo's bytes take longer than a frame.
#pragma once

#include "gui/gui_shell.h"
#include "platform/picture_clipboard.h"
#include "room_screen/room_jobs.h"
#include "room_screen/screen_state.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolvenar::room_screen::chat {

using ClipboardPictureReader = std::function<std::optional<platform::ClipboardPictureBytes>()>;
// The X11 clipboard with its default bounds.
ClipboardPictureReader system_clipboard_pictures();

struct PasteInput {
    const std::vector<gui::InputEvent>& events;  // this frame's, in order
    bool window_focused = false;
    bool composer_focused = false;  // the composer's text field
    bool other_widget_focused = false;
};

// Once a frame. Only a press of V with Ctrl held pastes, never its key
// repeats: the events carry each press, even a press and release that came
// between two frames. Each paste reports on the room's job channel; the
// frame that takes the picture hands it to the composer.
void paste_clipboard_picture(RoomScreenState& state, const PasteInput& input, const ClipboardPictureReader& read);

// The worker's body: reads, decodes and reports exactly once.
void take_clipboard_picture(const ClipboardPictureReader& read, JobResultSender results,
                            const std::shared_ptr<gui::RepaintSink>& repaint);

}  // namespace tolvenar::room_screen::chat
