#include "room_screen/chat/paste.h"

#include "room_screen/chat/clipboard_picture.h"
#include "text/text_rules.h"

#include <GLFW/glfw3.h>

#include <system_error>
#include <thread>

namespace tolvenar::room_screen::chat {

ClipboardPictureReader system_clipboard_pictures() {
    return [] { return platform::read_clipboard_picture(); };
}

void paste_clipboard_picture(RoomScreenState& state, const PasteInput& input, const ClipboardPictureReader& read) {
    if (!input.window_focused || (!input.composer_focused && input.other_widget_focused)) return;
    for (std::size_t i = 0; i < input.events.size(); ++i) {
        const auto* key = std::get_if<gui::KeyEvent>(&input.events[i]);
        if (!key || key->key != GLFW_KEY_V || key->action != GLFW_PRESS || !(key->mods & GLFW_MOD_CONTROL)) continue;
        // The shell puts the clipboard's text right after the press; text
        // that is not blank goes to the text field instead.
        if (i + 1 < input.events.size())
            if (const auto* text = std::get_if<gui::PasteEvent>(&input.events[i + 1]);
                text && !text::trim_white_space(text->text).empty())
                continue;
        try {
            std::thread([read, results = state.job_results_tx, repaint = state.repaint]() mutable {
                take_clipboard_picture(read, std::move(results), repaint);
            }).detach();
        } catch (const std::system_error&) {
            // No thread, no paste: it fails as silently as an unreadable clipboard.
        }
    }
}

void take_clipboard_picture(const ClipboardPictureReader& read, JobResultSender results,
                            const std::shared_ptr<gui::RepaintSink>& repaint) {
    ClipboardPictureTaken taken;
    // A broken or oversized picture is dropped without a word.
    if (auto held = read()) taken.picture = decode_clipboard_picture(*held);
    // A room left meanwhile has closed its channel: the picture goes.
    (void)results.try_send(std::move(taken));
    if (repaint) repaint->request_repaint_after(std::chrono::nanoseconds(0));
}

}  // namespace tolvenar::room_screen::chat
