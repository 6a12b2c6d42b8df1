// Textures from RGBA pixels, owned and released with their handle.
#pragma once

#include "gui/gui_shell.h"

#include <cstdint>

namespace tolvenar::gui {

enum class TextureWrap : std::uint8_t { Clamp, Repeat };

class Texture {
public:
    Texture() = default;
    // Straight-alpha RGBA pixels; linear filtering, no mipmaps.
    static Texture from_picture(const Picture& picture, TextureWrap wrap = TextureWrap::Clamp);
    ~Texture();
    Texture(Texture&& other) noexcept;
    Texture& operator=(Texture&& other) noexcept;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    explicit operator bool() const { return m_id != 0; }
    void* id() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(m_id)); }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    unsigned m_id = 0;
    int m_width = 0;
    int m_height = 0;
};

}  // namespace tolvenar::gui
