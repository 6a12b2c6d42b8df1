// Textures on a real drawing context of a private X server: an update keeps
// the handle and replaces the pixels, also across a change of size.
#include "gui/texture.h"

#include "netlab/x_server.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <dlfcn.h>

#include <cstdlib>

namespace tolvenar::gui {
namespace {

Picture filled(int width, int height, std::uint8_t red) {
    Picture p{width, height, {}};
    for (int i = 0; i < width * height; ++i) p.rgba.insert(p.rgba.end(), {red, 20, 30, 255});
    return p;
}

// The texture's pixels as the driver holds them.
std::vector<std::uint8_t> read_back(const Texture& texture) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(texture.width()) * texture.height() * 4);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture.id())));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

class GlContext : public ::testing::Test {
protected:
    void SetUp() override {
        auto server = netlab::XServer::start();
        if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
        ASSERT_TRUE(server.has_value()) << server.error().text;
        m_server.emplace(server.release_value());
        ::setenv("DISPLAY", m_server->display().c_str(), 1);
        ASSERT_TRUE(glfwInit());
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        m_window = glfwCreateWindow(64, 64, "textura", nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        glfwMakeContextCurrent(m_window);
        // Keep the driver loaded after the window goes, so leak reports name it.
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    void TearDown() override {
        if (m_window) glfwDestroyWindow(m_window);
        if (m_server) glfwTerminate();
    }

private:
    std::optional<netlab::XServer> m_server;
    GLFWwindow* m_window = nullptr;
};

TEST_F(GlContext, UpdateReplacesThePixelsUnderTheSameHandle) {
    Texture texture = Texture::named("camara-4", filled(4, 2, 10));
    ASSERT_NE(texture.id(), nullptr);
    void* const handle = texture.id();
    EXPECT_EQ(read_back(texture)[0], 10);

    struct Case {
        int width, height;
        std::uint8_t red;
    };
    // The same size (a sub-image), a new size (the same handle re-specified), and back.
    for (const Case c : {Case{4, 2, 200}, Case{3, 5, 90}, Case{4, 2, 7}}) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        ASSERT_TRUE(texture.update(filled(c.width, c.height, c.red)));
        EXPECT_EQ(texture.id(), handle);
        EXPECT_EQ(texture.name(), "camara-4");
        EXPECT_EQ(texture.width(), c.width);
        EXPECT_EQ(texture.height(), c.height);
        EXPECT_EQ(read_back(texture), filled(c.width, c.height, c.red).rgba);
    }

    // Pixels that do not match their size leave the texture as it was.
    Picture short_one = filled(4, 2, 99);
    short_one.rgba.pop_back();
    EXPECT_FALSE(texture.update(short_one));
    EXPECT_EQ(read_back(texture), filled(4, 2, 7).rgba);
}

}  // namespace
}  // namespace tolvenar::gui
