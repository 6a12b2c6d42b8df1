// Textures from RGBA pixels, owned and released with their handle. Each
// carries the name it was made under ("propio", "hablando-3", …).
#pragma once

#include "gui/gui_shell.h"

#include <cstdint>
#include <string>

namespace tolvenar::gui {

enum class TextureWrap : std::uint8_t { Clamp, Repeat };
// Nearest keeps every source pixel a sharp square, as a QR code's modules must be.
enum class TextureSampling : std::uint8_t { Linear, Nearest };

class Texture {
public:
    Texture() = default;
    // Straight-alpha RGBA pixels, uploaded unchanged; linear filtering, no
    // mipmaps. Without a current drawing context (tests, benchmarks) the
    // texture keeps its name and size but holds no picture on the GPU.
    static Texture from_picture(const Picture& picture, TextureWrap wrap = TextureWrap::Clamp, std::string name = {},
                                TextureSampling sampling = TextureSampling::Linear);
    static Texture named(std::string name, const Picture& picture) {
        return from_picture(picture, TextureWrap::Clamp, std::move(name));
    }
    ~Texture();
    Texture(Texture&& other) noexcept;
    Texture& operator=(Texture&& other) noexcept;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // True when made from a picture, whether or not it lives on the GPU.
    explicit operator bool() const { return m_width > 0; }
    void* id() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(m_id)); }
    int width() const { return m_width; }
    int height() const { return m_height; }
    const std::string& name() const { return m_name; }
    TextureSampling sampling() const { return m_sampling; }

    // Replaces the pixels in place, keeping the name, the handle and the
    // options; a new size re-specifies the same handle. A picture whose
    // pixels do not match its size changes nothing and answers false.
    bool update(const Picture& picture);

private:
    unsigned m_id = 0;
    int m_width = 0;
    int m_height = 0;
    std::string m_name;
    TextureSampling m_sampling = TextureSampling::Linear;
};

}  // namespace tolvenar::gui
