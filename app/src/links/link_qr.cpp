/*
 * Turns a code into a phone link, the link into a picture with one pixel per module, and the
 * picture into a texture. Text too long for a symbol comes out of the picture step as an empty
 * optional, which the texture step passes on.
 */
#include "links/link_qr.h"

#include <qrcodegen.hpp>

#include <stdexcept>

#include "util/page_links.h"

namespace tolvenar::links {

std::string phone_link_text(std::string_view code) {
    return util::web_link_for_app_link("tolvenar://vincular/" + std::string(code));
}

std::optional<gui::Picture> qr_picture(std::string_view text) {
    // makeSegments reads up to a terminating NUL, which a string_view need not have.
    const std::string owned(text);
    std::optional<qrcodegen::QrCode> code;
    try {
        // encodeText would raise the level where it fits; the symbol's level stays M.
        code.emplace(qrcodegen::QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(owned.c_str()),
                                                       qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, -1, false));
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    const int modules = code->getSize();
    const int side = modules + 2 * QR_QUIET_MODULES;
    gui::Picture picture;
    picture.width = side;
    picture.height = side;
    // Filling with 0xFF makes the whole picture opaque white, quiet zone included, so the loop
    // only has to blacken dark modules.
    picture.rgba.assign(static_cast<std::size_t>(side) * side * 4, 0xFF);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            if (!code->getModule(x, y)) continue;
            // With 29 modules the side is 33, so module (0, 0) lands at byte (2 * 33 + 2) * 4 =
            // 272.
            const std::size_t at =
                (static_cast<std::size_t>(y + QR_QUIET_MODULES) * side + static_cast<std::size_t>(x + QR_QUIET_MODULES)) * 4;
            picture.rgba[at] = picture.rgba[at + 1] = picture.rgba[at + 2] = 0;
        }
    }
    return picture;
}

std::optional<gui::Texture> qr_texture(std::string_view code) {
    auto picture = qr_picture(phone_link_text(code));
    if (!picture) return std::nullopt;
    return gui::Texture::from_picture(*picture, gui::TextureWrap::Clamp, QR_TEXTURE_NAME, gui::TextureSampling::Nearest);
}

}  // namespace tolvenar::links
