#include "room_screen/chat/paste.h"

#include "room_screen/chat/clipboard_picture.h"
#include "room_screen/chat/sending.h"
#include "text/text_rules.h"

#include <GLFW/glfw3.h>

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
        auto held = read();
        if (!held) continue;
        auto picture = decode_clipboard_picture(*held);
        if (!picture) continue;  // a broken or oversized picture is dropped without a word
        send_images_to_room(state, std::move(*picture));
    }
}

}  // namespace tolvenar::room_screen::chat
