// Placing the compact window by hand through the App, without a second
// native window (the sample is an inner window then): "Place it by hand"
// brings up the sample where the compact window stands, the grip changes
// the size as the drag says, dragging a pill moves the sample, and "Done"
// stores the place under anchor 8 and saves at once.
#include "shell/headless_test_support.h"

#include "settings_screen/placement_view.h"
#include "settings_screen/settings_parts.h"
#include "settings_store/settings_codec.h"
#include "settings_store/settings_file.h"
#include "shell/app_compact.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tolvenar::shell {
namespace {

using settings_screen::drawn_control;
using settings_screen::SettingsSection;
using settings_store::CompactAnchor;

using settings_screen::drawn_placement_row;
using settings_screen::PlacementRow;

ImVec2 centre_of(const PlacementRow& drawn) {
    return ImVec2((drawn.min.x + drawn.max.x) / 2, (drawn.min.y + drawn.max.y) / 2);
}

// A row of the sample, or a control of the settings screen.
std::optional<PlacementRow> control(std::string_view name) {
    if (auto row = drawn_placement_row(name)) return row;
    if (auto drawn = drawn_control(name)) return PlacementRow{drawn->min, drawn->max};
    return std::nullopt;
}

class AppPlacement : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        // Tall enough that "Place it by hand" shows without scrolling.
        ImGui::GetIO().DisplaySize = ImVec2(1180, 1600);
        settings_screen::keep_drawn_controls(true);
        settings_screen::forget_placement_rows();
        app->settings().name = "Ana";
        app->settings().compact = true;
        frame();
    }
    void TearDown() override {
        settings_screen::keep_drawn_controls(false);
        Headless::TearDown();
    }
    std::string settings_file() const {
        std::ifstream in(data_folder() / settings_store::SETTINGS_FILE);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Presses the named control, moves the pointer by (dx, dy) in one
    // frame and lets go, a frame each.
    void drag(std::string_view name, float dx, float dy) {
        frame();
        const std::optional<PlacementRow> drawn = control(name);
        ASSERT_TRUE(drawn) << name;
        ImGuiIO& io = ImGui::GetIO();
        const ImVec2 at = centre_of(*drawn);
        io.MousePos = at;
        frame();
        io.MouseDown[0] = true;
        frame();
        if (dx != 0 || dy != 0) {
            io.MousePos = ImVec2(at.x + dx, at.y + dy);
            frame();
        }
        io.MouseDown[0] = false;
        frame();
        io.MousePos = ImVec2(-100, -100);
        frame();
    }
    void open_sample() {
        app->open_settings(SettingsSection::ShortcutsAndWindow);
        drag("colocar-a-mano", 0, 0);
        ASSERT_TRUE(app->placing_compact_window());
    }
};

TEST_F(AppPlacement, TheSampleIsPlacedResizedAndDoneStoresItsPlace) {
    app->settings().compact_size = 1.0f;
    app->settings().compact_opacity = 0.5f;
    app->apply_profile_change();
    ASSERT_NO_FATAL_FAILURE(open_sample());
    frame();

    // It starts where the compact window stands, its rows 38 apart.
    const auto [x, y] = compact_window_position(app->settings(), 1.0f);
    std::optional<PlacementRow> person = drawn_placement_row("colocar-persona");
    ASSERT_TRUE(person);
    EXPECT_FLOAT_EQ(person->min.x, x + 6);
    EXPECT_FLOAT_EQ(person->min.y, y + 9);
    EXPECT_FLOAT_EQ(person->max.y - person->min.y, 32);
    EXPECT_FLOAT_EQ(drawn_placement_row("colocar-texto")->min.y, y + 9 + 38);

    // The grip: 90 right and down grows the size by one, held at 1.6, and
    // the change waits for a save.
    const std::string before = settings_file();
    ASSERT_NO_FATAL_FAILURE(drag("colocar-tamano", 90, 90));
    EXPECT_FLOAT_EQ(app->settings().compact_size, 1.6f);
    EXPECT_FLOAT_EQ(app->saved_settings().compact_size, 1.0f);
    EXPECT_EQ(settings_file(), before);
    ASSERT_NO_FATAL_FAILURE(drag("colocar-tamano", -9, -9));
    EXPECT_NEAR(app->settings().compact_size, 1.5f, 1e-5);
    frame();
    EXPECT_NEAR(drawn_placement_row("colocar-persona")->max.y - drawn_placement_row("colocar-persona")->min.y, 32 * 1.5f, 1e-3);
    EXPECT_TRUE(app->placing_compact_window());

    // A pill dragged takes the sample with it.
    ASSERT_NO_FATAL_FAILURE(drag("colocar-persona", 200, 120));
    person = drawn_placement_row("colocar-persona");
    ASSERT_TRUE(person);
    EXPECT_FLOAT_EQ(person->min.x, x + 200 + 6 * 1.5f);
    EXPECT_FLOAT_EQ(person->min.y, y + 120 + 9 * 1.5f);

    ASSERT_NO_FATAL_FAILURE(drag("colocar-hecho", 0, 0));
    EXPECT_FALSE(app->placing_compact_window());
    EXPECT_FALSE(drawn_placement_row("colocar-hecho"));
    const Stored& saved = app->saved_settings();
    EXPECT_EQ(saved.compact_anchor, CompactAnchor::Custom);
    ASSERT_TRUE(saved.compact_position);
    EXPECT_FLOAT_EQ(saved.compact_position->x, x + 200);
    EXPECT_FLOAT_EQ(saved.compact_position->y, y + 120);
    EXPECT_NEAR(saved.compact_size, 1.5f, 1e-5);
    const settings_store::LoadedSettings loaded = settings_store::read_settings_file(data_folder());
    EXPECT_EQ(loaded.stored.compact_anchor, CompactAnchor::Custom);
    ASSERT_TRUE(loaded.stored.compact_position);
    EXPECT_FLOAT_EQ(loaded.stored.compact_position->x, x + 200);

    // The compact window now stands there, and placing again starts there.
    const auto [x2, y2] = compact_window_position(app->settings(), 1.0f);
    EXPECT_FLOAT_EQ(x2, x + 200);
    EXPECT_FLOAT_EQ(y2, y + 120);
    ASSERT_NO_FATAL_FAILURE(open_sample());
    frame();
    EXPECT_FLOAT_EQ(drawn_placement_row("colocar-persona")->min.x, x + 200 + 6 * 1.5f);
}

TEST_F(AppPlacement, ClosingTheSettingsLeavesTheSampleUpAndThePlaceAsItWas) {
    ASSERT_NO_FATAL_FAILURE(open_sample());
    ASSERT_NO_FATAL_FAILURE(drag("colocar-persona", 40, 30));
    events = {gui::KeyEvent{GLFW_KEY_ESCAPE, 0, GLFW_PRESS, 0}};
    frame();
    events.clear();
    EXPECT_FALSE(app->settings_state());
    EXPECT_TRUE(app->placing_compact_window());
    EXPECT_EQ(app->saved_settings().compact_anchor, CompactAnchor::TopLeft);
    EXPECT_FALSE(app->saved_settings().compact_position);
    frame();
    EXPECT_TRUE(drawn_placement_row("colocar-hecho"));
}

TEST(PlacementView, TheGripsDragGivesTheSizeWithinItsRange) {
    struct Case {
        const char* name;
        float size, dx, dy, expected;
    };
    const Case cases[] = {
        {"90 right and down", 1.0f, 90, 90, 1.6f},
        {"a little right", 1.0f, 18, 0, 1.1f},
        {"left and up", 1.2f, -90, -90, 0.8f},
        {"across cancels", 1.3f, 40, -40, 1.3f},
        {"not a number", NAN, 0, 0, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(settings_screen::resized_factor(c.size, c.dx, c.dy), c.expected, 1e-5);
    }
}

TEST(PlacementView, RowsAreThirtyTwoHighSixApartAndAtMost288Wide) {
    using Kind = settings_screen::PlacementItem::Kind;
    const auto first = settings_screen::placement_row(ImVec2(0, 0), 0, Kind::Person, 40, 1);
    const auto second = settings_screen::placement_row(ImVec2(0, 0), 1, Kind::Text, 40, 1);
    EXPECT_FLOAT_EQ(first.max.y - first.min.y, 32);
    EXPECT_FLOAT_EQ(second.min.y - first.max.y, 6);
    EXPECT_FLOAT_EQ(first.max.x - first.min.x, 66 + 40);
    EXPECT_FLOAT_EQ(settings_screen::placement_row(ImVec2(0, 0), 0, Kind::Person, 900, 1).max.x - 6, 288);
    const auto large = settings_screen::placement_row(ImVec2(10, 20), 3, Kind::DoneButton, 30, 1.6f);
    EXPECT_FLOAT_EQ(large.min.x, 10 + 6 * 1.6f);
    EXPECT_FLOAT_EQ(large.min.y, 20 + 9 * 1.6f + 38 * 1.6f * 3);
}

}  // namespace
}  // namespace tolvenar::shell
