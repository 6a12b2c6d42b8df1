// The first run through the application object: the welcome screen while
// the name is blank, its name field's focus, Continue's enabled states and
// what it stores, saves and reserves, the legal links by the page address,
// and the content area's settling as the window and the focus change.
#include "shell/headless_test_support.h"

#include "home/welcome_screen.h"
#include "settings_store/settings_codec.h"
#include "settings_store/settings_file.h"
#include "widgets/content_settling.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace tolvenar::shell {
namespace app_welcome_tests {

using Kind = directory::HandleAvailability::Kind;

constexpr int ENTER_KEY = 257;

class Welcome : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = ENTER_KEY;
        frame();  // past the start-up check
        ASSERT_TRUE(std::holds_alternative<RoomSlotNone>(app->room()));
    }
    const home::DrawnWelcome& drawn() { return home::last_drawn_welcome(); }
    bool welcome_shown() {
        frame();
        return drawn().frame == ImGui::GetFrameCount();
    }
    void press_and_release(const home::DrawnRect& r) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    }
    void click(const home::DrawnRect& r) { Headless::click(ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2)); }
    void enter() {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[ENTER_KEY] = true;
        frame();
        io.KeysDown[ENTER_KEY] = false;
        frame();
    }
    void type(const char* text) {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frame();
    }
    std::string name_on_disk() {
        std::ifstream in(data_folder() / settings_store::SETTINGS_FILE, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto parsed =
            settings_store::parse_json(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        if (!parsed) return "<unreadable>";
        auto stored = settings_store::read_stored_value(*parsed, data_folder());
        return stored ? stored->name : "<unreadable>";
    }
};

TEST_F(Welcome, TheNameFieldTakesTheKeysAndOnlyANameLeavesForTheMainScreens) {
    ASSERT_TRUE(welcome_shown());
    EXPECT_FALSE(app->welcome_focus_name());  // the request was used
    EXPECT_TRUE(drawn().name_focused);
    EXPECT_FALSE(drawn().continue_button.enabled);

    // White space alone is no name: Enter and the button do nothing.
    type("   ");
    EXPECT_EQ(app->welcome_name(), "   ");
    EXPECT_FALSE(drawn().continue_button.enabled);
    enter();
    click(drawn().continue_button.rect);
    EXPECT_EQ(app->settings().name, "");
    ASSERT_TRUE(welcome_shown());

    // Typing a name stays on the screen; the name goes in trimmed, saved.
    ImGui::ClearActiveID();
    click(drawn().name_field);
    type("Ana ");
    ASSERT_TRUE(welcome_shown());
    EXPECT_EQ(app->settings().name, "");
    EXPECT_TRUE(drawn().continue_button.enabled);
    EXPECT_EQ(drawn().availability_line,
              "Unique: your friends add you by typing it. You can also choose it later.");
    enter();
    EXPECT_EQ(app->settings().name, "Ana");
    EXPECT_EQ(app->saved_settings().name, "Ana");
    EXPECT_EQ(name_on_disk(), "Ana");
    EXPECT_FALSE(app->handle_directory().busy);  // no "@" was typed: none is asked for
    EXPECT_FALSE(welcome_shown());
    EXPECT_FALSE(app->last_layout().panels.empty());  // the rail and the home screens

    // A name cleared to blanks later brings the screen back.
    app->settings().name = " \t";
    EXPECT_TRUE(welcome_shown());
}

TEST_F(Welcome, ContinueFollowsTheNameAndTheStateOfTheHandle) {
    // A reservation that is started fails at once against a closed port.
    app->settings().links_page = "http://127.0.0.1:9/";
    app->apply_page_address();
    struct Row {
        const char* name;
        std::string typed_name;
        Kind kind;
        std::string typed_handle;  // the field's text; the last checked text is "ana_bo"
        bool enabled;
        bool reserves;
    };
    const std::vector<Row> rows{
        {"no name", "", Kind::Nothing, "", false, false},
        {"blanks", " \t ", Kind::Free, "ana_bo", false, false},
        {"a name, no @", "Ana", Kind::Nothing, "", true, false},
        {"still checking", "Ana", Kind::Checking, "ana_bo", false, false},
        {"free, as typed with @ and capitals", "  Ana  ", Kind::Free, "@Ana_Bo", true, true},
        {"free, but the field moved on", "Ana", Kind::Free, "ana_b", true, false},
        {"taken", "Ana", Kind::Taken, "ana_bo", false, false},
        {"the own @", "Ana", Kind::Yours, "ana_bo", false, false},
        {"not allowed", "Ana", Kind::NotAllowed, "ana_bo", false, false},
        {"the check failed", "Ana", Kind::Failed, "ana_bo", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        app->settings().name.clear();
        app->welcome_name() = row.typed_name;
        app->welcome_handle() = row.typed_handle;
        directory::HandleDirectoryState& own = app->handle_directory_for_testing();
        ASSERT_FALSE(own.busy);
        own.typed = "ana_bo";
        own.availability = {row.kind, row.kind == Kind::NotAllowed || row.kind == Kind::Failed ? "x" : ""};
        ASSERT_TRUE(welcome_shown());
        EXPECT_EQ(drawn().continue_button.enabled, row.enabled);
        click(drawn().continue_button.rect);
        EXPECT_EQ(app->settings().name, row.enabled ? "Ana" : "");
        EXPECT_EQ(own.busy, row.reserves);
        // The refused reservation comes back before the next row.
        while (own.busy) frame();
    }
}

TEST_F(Welcome, LegalLinksShowOnlyForAWebAddress) {
    struct Row {
        const char* name;
        const char* page;
        bool links;
    };
    const Row rows[] = {
        {"https", "https://pages.example/start.html", true},
        {"http", "http://pages.example/", true},
        {"another scheme", "ftp://pages.example/", false},
        {"no address", "pages", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        app->settings().links_page = row.page;
        app->apply_page_address();
        ASSERT_TRUE(welcome_shown());
        EXPECT_EQ(drawn().terms.has_value(), row.links);
        EXPECT_EQ(drawn().privacy.has_value(), row.links);
    }
}

TEST(WelcomeLayout, TheCardSitsByTheAreasSize) {
    EXPECT_EQ(home::welcome_top_space(300), 24);
    EXPECT_EQ(home::welcome_top_space(600), 24);
    EXPECT_EQ(home::welcome_top_space(800), 100);
    EXPECT_EQ(home::welcome_top_space(701.01f), 50.5f);
    EXPECT_EQ(home::welcome_content_width(300), 252);
    EXPECT_EQ(home::welcome_content_width(1000), 400);
}

// The welcome screen's name field is the focus that comes and goes here.
class Settling : public Welcome {
protected:
    void height(float h) {
        ImGui::GetIO().DisplaySize.y = h;
        frame();
    }
};

TEST_F(Settling, OnlyANewFocusOrAShrinkingWindowSettlesAndNothingChangedWritesNothing) {
    ASSERT_TRUE(welcome_shown());
    frame();  // the focus the field took shows at the start of the next frame
    widgets::ContentSettling now = widgets::content_settling();
    ASSERT_NE(now.focused, 0u);
    EXPECT_DOUBLE_EQ(now.settling_until, ImGui::GetTime() + widgets::SETTLING_SECONDS);
    const ImGuiID field = now.focused;

    // Each change ends with the frame that sees it.
    struct Row {
        const char* name;
        std::function<void()> change;
        float height;
        ImGuiID focused;
        bool written;  // the pair rewritten, the offset back to zero
        bool settles;  // settling_until moved to 0.8 s after that frame
    };
    const std::vector<Row> rows{
        {"nothing changed", [this] { frame(); }, 760, field, false, false},
        {"half a pixel lower", [this] { height(759.5f); }, 759.5f, field, true, false},
        {"one and a half lower", [this] { height(758); }, 758, field, true, true},
        {"taller", [this] { height(800); }, 800, field, true, false},
        {"the focus goes", [this] { ImGui::ClearActiveID(); frame(); }, 800, 0, true, false},
        {"still nothing focused", [this] { frame(); }, 800, 0, false, false},
        // A press and its release, so that the release's frame is the one that sees the focus.
        {"the field focused again", [this] { press_and_release(drawn().name_field); }, 800, field, true, true},
        {"and kept", [this] { frame(); }, 800, field, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const double before = widgets::content_settling().settling_until;
        widgets::set_content_offset(5);  // a write puts it back to zero
        row.change();
        now = widgets::content_settling();
        ASSERT_TRUE(now.height);
        EXPECT_EQ(*now.height, row.height);
        EXPECT_EQ(now.focused, row.focused);
        EXPECT_EQ(now.offset, row.written ? 0.f : 5.f);
        if (row.settles) EXPECT_DOUBLE_EQ(now.settling_until, ImGui::GetTime() + widgets::SETTLING_SECONDS);
        else EXPECT_EQ(now.settling_until, before);
    }
}

}  // namespace app_welcome_tests
}  // namespace tolvenar::shell
