// The embedded form of the settings screen through the App: always the
// narrow layout, whatever the window's width, and no page for the window's
// own shortcuts and place, so a screen open on it falls back to Profile.
#include "shell/headless_test_support.h"

#include "settings_screen/settings_parts.h"

#include <gtest/gtest.h>

namespace tolvenar::shell {
namespace {

using settings_screen::drawn_control;
using settings_screen::SettingsSection;

class AppSettingsEmbedded : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        settings_screen::keep_drawn_controls(true);
        app->settings().name = "Ana";
        frame();
    }
    void TearDown() override {
        settings_screen::keep_drawn_controls(false);
        Headless::TearDown();
    }
};

TEST_F(AppSettingsEmbedded, ItIsNarrowAndHasNoShortcutsPage) {
    struct Row {
        const char* name;
        bool embedded;
        SettingsSection opened_on, shown;
    };
    const Row rows[] = {
        {"in the window", false, SettingsSection::ShortcutsAndWindow, SettingsSection::ShortcutsAndWindow},
        {"embedded on shortcuts", true, SettingsSection::ShortcutsAndWindow, SettingsSection::Profile},
        {"embedded on notifications", true, SettingsSection::Notifications, SettingsSection::Notifications},
    };
    ImGui::GetIO().DisplaySize = ImVec2(650, 760);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        settings_screen::forget_drawn_controls();
        app->open_settings(row.opened_on);
        app->settings_state_for_testing()->embedded = row.embedded;
        app->settings_state_for_testing()->section_open = true;
        frame();
        frame();
        ASSERT_TRUE(app->settings_state());
        EXPECT_EQ(app->settings_state()->current, row.shown);
        EXPECT_EQ(drawn_control("atajo-0").has_value(), row.shown == SettingsSection::ShortcutsAndWindow);
    }

    // A wide window stays narrow while embedded: the home list, no sidebar.
    ImGui::GetIO().DisplaySize = ImVec2(1180, 760);
    settings_screen::forget_drawn_controls();
    app->open_settings(SettingsSection::Notifications);
    app->settings_state_for_testing()->embedded = true;
    frame();
    frame();
    EXPECT_TRUE(drawn_control("inicio-voz-y-audio"));
    EXPECT_FALSE(drawn_control("seccion-voz-y-audio"));
}

}  // namespace
}  // namespace tolvenar::shell
