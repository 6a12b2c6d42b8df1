// The real window on the test X server: an own name in scripts the atlas
// lacks draws with fallback glyphs while the glyphs are built, the build's
// repaint wakes the idle loop, and the frame after draws the name from the
// new atlas's texture without disturbing the rest of the window.
#include "shell/app.h"
#include "shell/update_test_support.h"

#include "gui/fonts.h"
#include "gui/gui_shell.h"
#include "links/test_support.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <imgui.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <dlfcn.h>

#include <cstdlib>
#include <optional>

namespace tolvenar::shell {
namespace {

// "Щука 森林 🦒", characters no other test of the program draws.
constexpr const char* NAME = "\xD0\xA9\xD1\x83\xD0\xBA\xD0\xB0 \xE6\xA3\xAE\xE6\x9E\x97 \xF0\x9F\xA6\x92";
constexpr char32_t CHARS[] = {0x0429, 0x0443, 0x68EE, 0x6797, 0x1F992};

bool glyphs_found() {
    for (gui::Family family : {gui::Family::Proportional, gui::Family::Semibold, gui::Family::Name1})
        for (char32_t c : CHARS)
            if (!gui::font_id(family, 14).font->FindGlyphNoFallback(static_cast<ImWchar>(c))) return false;
    return true;
}

class Watch : public gui::ShellObserver {
public:
    bool waits_for_font_builds() const override { return false; }
    App* app = nullptr;
    int frames = 0;
    int idle_checks = 0;
    bool build_seen = false;
    std::optional<gui::Picture> during, after;
    bool texture_valid = false;

    bool after_frame(std::uint64_t, GLFWwindow* window) override {
        ++frames;
        if (frames == 1) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOLOAD | RTLD_NOW | RTLD_NODELETE);
        if (!std::holds_alternative<RoomSlotNone>(app->room())) return frames < 2000;
        if (!glyphs_found()) {
            // The home screen drew the name: the build is under way, the
            // picture shows the fallback glyphs.
            if (gui::font_build_in_flight()) {
                build_seen = true;
                during = gui::read_back_buffer(window);
            }
            return frames < 2000;
        }
        after = gui::read_back_buffer(window);
        const auto id = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(ImGui::GetIO().Fonts->TexID));
        texture_valid = id != 0 && glIsTexture(id);
        return false;
    }
    // Nothing but the build's own repaint wakes the loop once home settles;
    // this only keeps a missing repaint from hanging the test (2 minutes).
    bool wants_a_frame() override { return ++idle_checks > 480; }
};

TEST(AppFontsWindow, AnOwnNameInNewScriptsIsRedrawnFromTheRebuiltAtlas) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (scripts/test.sh starts one)";
    tolvenar::testing::TempDir dir;
    Watch watch;
    auto result = gui::run_gui_shell(
        gui::WindowOptions{},
        [&](const gui::CreationContext& context) {
            AppOptions options;
            options.data_dir = dir.path();
            options.link_listener_start = links::testing::held_back_listener();
            options.start_update = testing::answer_nothing;
            auto app = std::make_unique<App>(context, std::move(options));
            app->settings().name = NAME;
            watch.app = app.get();
            return app;
        },
        &watch);
    ASSERT_FALSE(result.is_error()) << result.error().text;
    ASSERT_TRUE(watch.build_seen);
    ASSERT_TRUE(watch.during && watch.after);
    EXPECT_LE(watch.idle_checks, 480) << "the finished build asked for no frame";
    EXPECT_TRUE(watch.texture_valid);
    // Only the name's glyphs changed: a texture upload gone wrong would
    // change every letter of the window.
    ASSERT_EQ(watch.during->rgba.size(), watch.after->rgba.size());
    long differing = 0;
    for (std::size_t i = 0; i < watch.during->rgba.size(); i += 4)
        differing += watch.during->rgba[i] != watch.after->rgba[i] ||
                     watch.during->rgba[i + 1] != watch.after->rgba[i + 1] ||
                     watch.during->rgba[i + 2] != watch.after->rgba[i + 2];
    const long all = static_cast<long>(watch.during->rgba.size() / 4);
    EXPECT_GT(differing, 20);
    EXPECT_LT(differing, all / 100) << differing << " of " << all;
}

}  // namespace
}  // namespace tolvenar::shell
