/*
 * Asks the clipboard's owner which targets it offers, then requests the picture as PNG or else as
 * a bitmap, and returns the bytes with their format.
 */
#include "platform/picture_clipboard.h"

#include "gui/x_selection.h"

namespace tolvenar::platform {

std::optional<ClipboardPictureBytes> read_clipboard_picture(const ClipboardRead& read) {
    auto selection = gui::ClipboardSelection::open(gui::SelectionLimits{read.wait, read.max_bytes, read.display});
    // Each failure on the way, here and below, gives the same empty result, so the caller cannot
    // tell which step ended the read.
    if (!selection) return std::nullopt;
    auto targets = selection->convert("TARGETS");
    if (!targets) return std::nullopt;
    // PNG wins; when its read fails the bitmap is not tried.
    if (selection->offers(*targets, "image/png")) {
        auto answer = selection->convert("image/png");
        if (!answer) return std::nullopt;
        return ClipboardPictureBytes{ClipboardPictureFormat::Png, std::move(answer->bytes)};
    }
    if (selection->offers(*targets, "image/bmp")) {
        auto answer = selection->convert("image/bmp");
        if (!answer) return std::nullopt;
        return ClipboardPictureBytes{ClipboardPictureFormat::Bitmap, std::move(answer->bytes)};
    }
    return std::nullopt;
}

}  // namespace tolvenar::platform
