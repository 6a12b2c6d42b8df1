/*
 * Puts RGBA pixels into OpenGL textures and replaces them later under the same handle. Creation
 * and update both check the pixel count first, then record the size, and touch OpenGL only if a
 * context is current. A zero `m_id` means that nothing is held on the GPU; moves and the
 * destructor rely on it so that each handle is deleted once.
 */
#include "gui/texture.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <utility>

#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace tolvenar::gui {

Texture Texture::from_picture(const Picture& picture, TextureWrap wrap, std::string name, TextureSampling sampling) {
    Texture texture;
    // OpenGL reads as many bytes as the size implies, so 4 by 2 pixels need exactly 32. A mismatch
    // yields an empty texture, without even its name.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgba.size() != static_cast<size_t>(picture.width) * picture.height * 4)
        return texture;
    texture.m_width = picture.width;
    texture.m_height = picture.height;
    texture.m_name = std::move(name);
    texture.m_sampling = sampling;
    if (!glfwGetCurrentContext()) return texture;
    // The caller's binding is remembered and put back, so making a texture does not disturb
    // drawing under way.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glGenTextures(1, &texture.m_id);
    glBindTexture(GL_TEXTURE_2D, texture.m_id);
    const GLint filter = sampling == TextureSampling::Nearest ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    const GLint mode = wrap == TextureWrap::Repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, mode);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, mode);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture.width, picture.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, picture.rgba.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return texture;
}

bool Texture::update(const Picture& picture) {
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgba.size() != static_cast<size_t>(picture.width) * picture.height * 4)
        return false;
    // Must be worked out before the new size overwrites the old one.
    const bool same_size = picture.width == m_width && picture.height == m_height;
    m_width = picture.width;
    m_height = picture.height;
    // A texture without a GPU copy still takes the new size and counts as updated.
    if (!m_id || !glfwGetCurrentContext()) return true;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, m_id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // A sub-image can only fill storage that already has this size; otherwise the storage is
    // specified anew.
    if (same_size)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, picture.width, picture.height, GL_RGBA, GL_UNSIGNED_BYTE,
                        picture.rgba.data());
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture.width, picture.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     picture.rgba.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return true;
}

Texture::~Texture() {
    if (m_id) glDeleteTextures(1, &m_id);
}

// The source is left with no handle and no width, so it deletes nothing and tests false.
Texture::Texture(Texture&& other) noexcept
    : m_id(std::exchange(other.m_id, 0)),
      m_width(std::exchange(other.m_width, 0)),
      m_height(std::exchange(other.m_height, 0)),
      m_name(std::move(other.m_name)),
      m_sampling(other.m_sampling) {}

Texture& Texture::operator=(Texture&& other) noexcept {
    if (this != &other) {
        // The old handle is released before it is overwritten; the self-assignment check keeps a
        // texture from deleting its own.
        if (m_id) glDeleteTextures(1, &m_id);
        m_id = std::exchange(other.m_id, 0);
        m_width = std::exchange(other.m_width, 0);
        m_height = std::exchange(other.m_height, 0);
        m_name = std::move(other.m_name);
        m_sampling = other.m_sampling;
    }
    return *this;
}

}  // namespace tolvenar::gui
