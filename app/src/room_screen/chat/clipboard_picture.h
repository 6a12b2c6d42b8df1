// Decoding what the clipboard holds as a picture: a PNG of any colour type
// and depth, or a device-independent bitmap (a BMP without its file
// header). Both within 16,384 px a side and 1 GiB of pixels; a bitmap's
// size, depth and stride are checked against the bytes held.
#pragma once

#include "gui/gui_shell.h"
#include "platform/picture_clipboard.h"

#include <optional>
#include <span>

namespace tolvenar::room_screen::chat {

std::optional<gui::Picture> decode_dib(std::span<const std::uint8_t> bytes);
std::optional<gui::Picture> decode_clipboard_picture(const platform::ClipboardPictureBytes& held);

}  // namespace tolvenar::room_screen::chat
