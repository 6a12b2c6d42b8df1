// The phone-link code as a QR code: level M in the smallest version that
// holds the text, one pixel per module, a quiet zone of two modules, black
// on white, shown through a texture with nearest sampling.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gui/gui_shell.h"
#include "gui/texture.h"

namespace tolvenar::links {

inline constexpr int QR_QUIET_MODULES = 2;
inline constexpr const char* QR_TEXTURE_NAME = "qr-vincular";

// The web link a phone opens for the code.
std::string phone_link_text(std::string_view code);

// (modules + 4)² pixels of opaque black and white; none when no version of
// the QR code holds the text.
std::optional<gui::Picture> qr_picture(std::string_view text);

// The texture of the code's QR picture, or none when the text does not fit.
std::optional<gui::Texture> qr_texture(std::string_view code);

}  // namespace tolvenar::links
