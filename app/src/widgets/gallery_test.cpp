// Every widget in its states on a private X server: a still picture compared
// with the reviewed reference, then the controls driven with real pointer
// input through xdotool.
#include "widgets/widget_gallery.h"

#include "gui/person_input.h"
#include "gui/x_input_driver.h"
#include "netlab/x_server.h"
#include "testing/reference_image.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>


namespace tolvenar::widgets::testing {
namespace {

using namespace tolvenar::testing;
namespace fs = std::filesystem;

// Lies in the source tree; a run with TOLVENAR_WRITE_GALLERY_REFERENCE set overwrites it in place.
const fs::path REFERENCE = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/widgets/gallery_reference.png";
// Differing pixels allowed beyond the 3 % colour fuzz: none expected from
// the same software renderer, a handful absorbs anti-aliasing noise.
constexpr long ALLOWED_PIXELS = 64;
// A step whose condition never comes true would otherwise keep the window open for good.
constexpr std::uint64_t FRAME_GUARD = 10'000;

// The pointer function is called when the step starts, so it aims at the rectangles the gallery
// recorded by then. The done function is asked in each later frame until it holds.
struct Step {
    std::string name;
    std::function<std::vector<std::string>(const GalleryValues&)> pointer;  // xdotool arguments
    std::function<bool(const GalleryValues&)> done;
};

// Rounds to the nearest whole pixel, as text for the xdotool command line: 99.6 becomes "100".
std::string at(float v) { return std::to_string(static_cast<int>(std::lround(v))); }
int px(float v) { return static_cast<int>(std::lround(v)); }

// A state machine advanced once per frame. It parks the pointer, takes the still picture, then
// runs the steps in order, with at most one xdotool process alive at a time. The server and the
// values are held by reference and must outlive it; the test reads the public fields once the
// shell has returned.
class Driver : public gui::ShellObserver {
public:
    Driver(const netlab::XServer& server, GalleryValues& values, std::vector<Step> steps)
        : m_server(server), m_values(values), m_steps(std::move(steps)) {}

    std::optional<gui::Picture> still;
    std::vector<std::string> failures;
    std::vector<std::string> finished;

    // Returning false ends the run, either because the last step is done or because a failure was
    // recorded.
    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        // Keep the driver loaded after the window goes, so leak reports name it.
        if (frame == 1) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        if (frame >= FRAME_GUARD) {
            failures.push_back("ran out of frames at step " + std::to_string(m_step));
            return false;
        }
        // The picture comes before the first step, since the steps change the very values it
        // shows.
        if (!still) {
            // First the pointer leaves the window, so that nothing shows hovered.
            if (!m_pointer && !m_parked_at) {
                auto parked = netlab::Child::spawn({"xdotool", "mousemove", "1270", "710"},
                                                   netlab::SpawnOptions{.environment = {m_server.display_variable()}});
                if (!parked) {
                    failures.push_back(parked.error().text);
                    return false;
                }
                m_pointer.emplace(parked.release_value());
            }
            // A zero wait only polls, so the frame loop is not held up. The settling frames are
            // counted from the frame that saw the helper end: parked at frame 12, the picture is
            // taken at frame 17.
            if (m_pointer && m_pointer->wait(std::chrono::milliseconds(0))) {
                m_pointer.reset();
                m_parked_at = frame;
            }
            // The layout settles within two frames; the settings rows one more.
            if (m_parked_at && frame >= *m_parked_at + 5) still = gui::read_back_buffer(window);
            // No step can start before the frame after the picture.
            return true;
        }
        if (m_pointer) {
            // The helper's events reach the window before or after it ends;
            // the step is over when the scene's value changed.
            if (m_pointer->wait(std::chrono::milliseconds(0))) m_pointer.reset();
        }
        // Asked only of a started step; otherwise a condition that already held would count as
        // done without any pointer input.
        if (m_started && m_steps[m_step].done(m_values)) {
            finished.push_back(m_steps[m_step].name);
            m_started = false;
            ++m_step;
        }
        // Has to come before the next use of m_steps[m_step], which would run past the end after
        // the last step.
        if (m_step == m_steps.size()) return false;
        // Both conditions matter: a step may be done while its helper is still running, and a
        // second helper would mix its events with the first one's.
        if (!m_started && !m_pointer) {
            std::vector<std::string> argv = {"xdotool"};
            for (std::string& arg : m_steps[m_step].pointer(m_values)) argv.push_back(std::move(arg));
            auto started = gui::testing::start_in_window(window, m_server.display_variable(), std::move(argv));
            if (!started) {
                failures.push_back(started.error().text);
                return false;
            }
            m_pointer.emplace(started.release_value());
            m_started = true;
        }
        return true;
    }

private:
    const netlab::XServer& m_server;
    GalleryValues& m_values;
    std::vector<Step> m_steps;
    std::size_t m_step = 0;
    bool m_started = false;
    std::optional<netlab::Child> m_pointer;
    // Empty until the parking helper has ended; once set, it also keeps a second one from being
    // started.
    std::optional<std::uint64_t> m_parked_at;
};

TEST(Gallery, MatchesItsReferenceAndItsControlsFollowThePointer) {
    auto server = netlab::XServer::start();
    // A machine where the server cannot start skips the test, while any other error fails it.
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    ::setenv("DISPLAY", server->display().c_str(), 1);

    // The gallery writes these values and rectangles and the driver reads them, so they are
    // declared before both.
    GalleryValues values;
    // Keeps only the pointer to the name, which is fine for the string literals passed below. The
    // rectangle is looked up when the step starts, not here.
    auto centre = [](const char* name) {
        return [name](const GalleryValues& v) {
            const widgets::Response& r = v.rects.at(name);
            return gui::testing::held_click(px(r.centre().x), px(r.centre().y));
        };
    };
    std::vector<Step> steps = {
        {"a click flips the toggle", centre("toggle-off"), [](const GalleryValues& v) { return v.toggle_off; }},
        {"a click halfway along the slider sets the middle value",
         [](const GalleryValues& v) {
             const widgets::Response& r = v.rects.at("slider-low");
             // 57 from the left is 50 past the knob's inset of 7, which is halfway only on a
             // slider 114 wide. A change of that width has to be followed here.
             return gui::testing::held_click(px(r.min.x + 57), px(r.centre().y));
         },
         // The toolkit reads the buttons once per frame: the next step's press
         // must not come before it has seen this release, or it never sees one.
         [](const GalleryValues& v) { return v.slider_low == 1.0f && !v.rects.at("slider-low").held; }},
        // A drag is pressed, moved and let go in steps of their own: the
        // toolkit samples the pointer once per frame.
        {"pressing the knob holds the slider",
         [](const GalleryValues& v) {
             const widgets::Response& r = v.rects.at("slider-high");
             // 7 inside the right end is where the slider paints its knob at the maximum.
             return std::vector<std::string>{"mousemove", at(r.max.x - 7), at(r.centre().y), "mousedown", "1"};
         },
         [](const GalleryValues& v) { return v.rects.at("slider-high").held; }},
        {"dragging past the left end sets the minimum",
         [](const GalleryValues& v) {
             const widgets::Response& r = v.rects.at("slider-high");
             // 20 past the end and 30 below the centre is well outside the 20 high slider, so this
             // also checks that a held drag goes on beyond the control. The clamp makes the value
             // exactly the minimum, hence the == below.
             return std::vector<std::string>{"mousemove", at(r.min.x - 20), at(r.centre().y + 30)};
         },
         [](const GalleryValues& v) { return v.slider_high == 0.0f; }},
        {"letting go ends the drag", [](const GalleryValues&) { return std::vector<std::string>{"mouseup", "1"}; },
         [](const GalleryValues& v) { return !v.rects.at("slider-high").held; }},
        {"a click on a segment selects it", centre("segment-2"), [](const GalleryValues& v) { return v.segment == 2; }},
        {"the settings row's toggle flips its value",
         [](const GalleryValues& v) {
             const widgets::Response& r = v.rects.at("row-plain");
             // 18 from the right is the middle of the 36 wide toggle at the row's end.
             return gui::testing::held_click(px(r.max.x - 18), px(r.centre().y));
         },
         [](const GalleryValues& v) { return v.row_plain; }},
        {"the bell opens the notices and clears the dot", centre("bell"),
         [](const GalleryValues& v) { return v.notices_shown && v.notices.unread == 0; }},
    };
    // The driver gets its own copy of the steps; this one is still needed for the names reported
    // below.
    Driver driver(*server, values, steps);
    gui::WindowOptions window;
    window.width = 1000;
    window.height = 700;
    // The minimum equals the size, so the window is not laid out smaller than the reference
    // picture.
    window.min_width = 1000;
    window.min_height = 700;
    auto result = gui::run_gui_shell(
        window,
        [&](const gui::CreationContext& context) {
            return std::make_unique<WidgetGallery>(context, GalleryOptions{}, values);
        },
        &driver);
    ASSERT_FALSE(result.is_error()) << result.error().text;
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(driver.failures.empty()) << driver.failures.front();
    EXPECT_EQ(driver.finished.size(), steps.size());
    // Steps finish in order, so the count of finished ones is the index of the first that is not.
    // With 5 of the 8 done, the segment, settings row and bell steps are named.
    for (std::size_t i = driver.finished.size(); i < steps.size(); ++i) ADD_FAILURE() << "not done: " << steps[i].name;
    EXPECT_FLOAT_EQ(values.slider_mid, 1.0f);  // untouched

    ASSERT_TRUE(driver.still);
    TempDir dir;
    const fs::path shot = dir.path() / "gallery.png";
    const gui::Picture& p = *driver.still;
    // Four bytes per pixel and no padding between rows: a picture 1000 wide has a stride of 4000.
    ASSERT_TRUE(stbi_write_png(shot.c_str(), p.width, p.height, 4, p.rgba.data(), p.width * 4));
    // Reported as skipped and not as passed, because nothing was compared.
    if (std::getenv("TOLVENAR_WRITE_GALLERY_REFERENCE")) {
        fs::copy_file(shot, REFERENCE, fs::copy_options::overwrite_existing);
        GTEST_SKIP() << "wrote " << REFERENCE;
    }
    ASSERT_TRUE(fs::exists(REFERENCE)) << "no reference; run with TOLVENAR_WRITE_GALLERY_REFERENCE=1 and review it";
    std::string output;
    const long differing = differing_pixels(REFERENCE, shot, output);
    // A negative count means that no comparison was made; the output then says why.
    ASSERT_GE(differing, 0) << output;
    if (differing > ALLOWED_PIXELS) {
        // Kept under a fixed name outside the test's own temporary directory, so it can still be
        // looked at afterwards. The next failing run replaces it.
        const fs::path kept = fs::temp_directory_path() / "tolvenar-gallery-shot.png";
        fs::copy_file(shot, kept, fs::copy_options::overwrite_existing);
        ADD_FAILURE() << differing << " pixels differ from the reference; this run's picture: " << kept;
    }
}

}  // namespace
}  // namespace tolvenar::widgets::testing
