// The settings screen's Phone page, update row, language and focus
// following through the App: a phone links with the code the page shows
// (the real link listener on a local relay and directory, the phone a
// link_probe process), Cancel withdraws the code, Unlink removes every entry
// of the phone, the update row's button forgets the last check, choosing a
// language speaks it from the next frame, and a focused field that a
// shorter window would hide is scrolled back into view.
#include "shell/headless_test_support.h"

#include "desktop/tray.h"
#include "i18n/i18n.h"
#include "netlab/child.h"
#include "pairing/test_support.h"
#include "settings_screen/settings_parts.h"
#include "settings_screen/settings_search.h"
#include "theme/theme_colors.h"
#include "widgets/interaction.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tolvenar::shell {
namespace {

using namespace std::chrono_literals;
using settings_screen::drawn_control;
using settings_screen::SettingsSection;

constexpr auto GUARD = std::chrono::milliseconds(60000);

class SettingsLinks : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        settings_screen::keep_drawn_controls(true);
        app->settings().name = "Ana";
    }
    void TearDown() override {
        settings_screen::keep_drawn_controls(false);
        i18n::set_current_language(i18n::Language::En);
        Headless::TearDown();
    }
    void click_at(ImVec2 at, std::vector<gui::InputEvent> during_release = {}) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        events = std::move(during_release);
        frame();
        events.clear();
        io.MousePos = ImVec2(-100, -100);
    }
    void press(std::string_view name) {
        frame();
        const std::optional<settings_screen::DrawnControl> drawn = drawn_control(name);
        ASSERT_TRUE(drawn) << name;
        click_at(ImVec2((drawn->min.x + drawn->max.x) / 2, (drawn->min.y + drawn->max.y) / 2));
    }
    template <class Done>
    bool frames_until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + GUARD;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            frame();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    std::string control_state(std::string_view name) {
        const auto drawn = drawn_control(name);
        return drawn ? drawn->state : std::string("(none)");
    }
};

class SettingsPhone : public SettingsLinks {
protected:
    void SetUp() override {
        SettingsLinks::SetUp();
        servers.emplace();
        make_app({}, true);
        app->settings().name = "Ana";
        ASSERT_TRUE(frames_until([&] { return app->link().handle != nullptr; }))
            << app->link().link_error.value_or("");
    }
    void TearDown() override {
        app.reset();
        SettingsLinks::TearDown();
        servers.reset();
    }
    // Shows a code and waits for it on the page: "XXXX-XXXX".
    std::string shown_code() {
        press("mostrar-codigo-movil");
        std::string code;
        EXPECT_TRUE(frames_until([&] {
            code = control_state("codigo-movil");
            return code.find('-') != std::string::npos;
        })) << code;
        return code;
    }
    std::optional<pairing::testing::LinkServers> servers;
};

TEST_F(SettingsPhone, APhoneLinksWithTheShownCodeAndUnlinkRemovesEveryEntryOfIt) {
    app->open_settings(SettingsSection::Phone);
    frame();
    EXPECT_EQ(control_state("mostrar-codigo-movil"), "on");
    EXPECT_TRUE(drawn_control("sin-moviles"));

    // Cancel withdraws the code and drops its picture; the button is back.
    std::string code = shown_code();
    EXPECT_EQ(code.size(), 9u);
    EXPECT_EQ(code[4], '-');
    ASSERT_TRUE(frames_until([&] { return drawn_control("qr-movil").has_value(); }));
    EXPECT_EQ(control_state("qr-movil"), "qr-vincular");
    press("cancelar-codigo-movil");
    EXPECT_FALSE(app->link().phone_linking);
    EXPECT_FALSE(app->link().qr);
    frame();
    EXPECT_FALSE(drawn_control("qr-movil"));
    EXPECT_EQ(control_state("mostrar-codigo-movil"), "on");

    code = shown_code();
    auto phone = netlab::Child::spawn({LINK_PROBE_PATH, "phone", code, "--name", "Pixel", "--relay",
                                       servers->relay.url(), "--directory", servers->directory.base()});
    ASSERT_TRUE(phone);
    // The phone waits for its answer while the frames run the link layer.
    std::optional<std::string> answer;
    std::thread reader([&] { answer = phone->read_line(GUARD); });
    const bool listed = frames_until([&] { return app->settings().linked.size() == 1; });
    reader.join();
    EXPECT_EQ(phone->wait(GUARD), 0);
    ASSERT_TRUE(listed);
    EXPECT_EQ(answer.value_or(""), "paired Ana");
    EXPECT_EQ(app->settings().linked[0].name, "Pixel");
    frame();
    EXPECT_TRUE(drawn_control("desvincular-0"));
    EXPECT_FALSE(drawn_control("sin-moviles"));
    EXPECT_EQ(control_state("mostrar-codigo-movil"), "on") << "linking ends once a phone paired";

    // The same phone twice, beside another: one Unlink takes both of its entries.
    const settings_store::LinkedDevice pixel = app->settings().linked[0];
    settings_store::LinkedDevice other{{}, "Otro"};
    other.id.fill(7);
    app->settings().linked = {pixel, other, pixel};
    press("desvincular-2");
    EXPECT_EQ(app->settings().linked, std::vector<settings_store::LinkedDevice>{other});
    // A change like any other: pending until saved.
    EXPECT_TRUE(app->settings_state()->unsaved);
    EXPECT_EQ(app->saved_settings().linked.size(), 1u);
}

// A phone-link code opened on this PC is for the phone: the Phone page
// comes up with it in its box, also over settings already open elsewhere,
// and it goes when the settings close.
TEST_F(SettingsLinks, AHandedPhoneLinkShowsItsCodeInThePhonePagesBox) {
    desktop::take_tray_actions();
    app->open_settings(SettingsSection::Appearance);
    frame();
    EXPECT_FALSE(drawn_control("codigo-recibido"));
    desktop::push_tray_action({desktop::TrayAction::Kind::Args, {"tolvenar://vincular/abcd-efgh/"}});
    frame();
    frame();
    ASSERT_TRUE(app->settings_state());
    EXPECT_EQ(app->settings_state()->current, SettingsSection::Phone);
    EXPECT_EQ(control_state("codigo-recibido"), "ABCD-EFGH");
    EXPECT_TRUE(drawn_control("mostrar-codigo-movil")) << "the PC's own code is still offered";

    events = {gui::KeyEvent{GLFW_KEY_ESCAPE, 0, GLFW_PRESS, 0}};
    frame();
    events = {gui::KeyEvent{GLFW_KEY_ESCAPE, 0, GLFW_RELEASE, 0}};
    frame();
    events.clear();
    ASSERT_FALSE(app->settings_state());
    app->open_settings(SettingsSection::Phone);
    frame();
    EXPECT_TRUE(drawn_control("mostrar-codigo-movil"));
    EXPECT_FALSE(drawn_control("codigo-recibido"));
}

// Where in the window's draw list a colour is first painted; none when it is not.
std::optional<std::size_t> first_painted(const ImDrawList& list, ImU32 colour) {
    for (int i = 0; i < list.IdxBuffer.Size; ++i)
        if (list.VtxBuffer[list.IdxBuffer[i]].col == colour) return static_cast<std::size_t>(i);
    return std::nullopt;
}

// A link layer that cannot start shows its error in a box inside the first
// card: the card behind the box, the box behind its warning and its text.
TEST_F(SettingsLinks, ThePhoneLinkErrorShowsInItsBoxOverTheCard) {
    adjust_options = [](AppOptions& options) {
        options.link_listener_start = [](pairing::LinkListenerInputs, task::OneShotSender<pairing::LinkOutcome> outcome,
                                         std::function<void()>) {
            (void)outcome.send(fail(CoreError::detail("no relay answers")));
        };
    };
    make_app();
    app->settings().name = "Ana";
    ASSERT_TRUE(frames_until([&] { return app->link().link_error.has_value(); }));
    const std::string error = *app->link().link_error;
    app->open_settings(SettingsSection::Phone);
    frame();
    frame();
    EXPECT_EQ(control_state("error-movil"), error);
    EXPECT_EQ(control_state("mostrar-codigo-movil"), "on");

    theme::Rgba fill = theme::theme_color(theme::Danger);
    fill.a = static_cast<std::uint8_t>(std::lround(fill.a * 0.09f));
    const ImU32 card = widgets::draw_color(theme::Card), box = widgets::draw_color(fill),
                warning = widgets::draw_color(theme::Danger);
    const ImDrawList* page = nullptr;
    for (int i = 0; i < ImGui::GetDrawData()->CmdListsCount; ++i)
        if (first_painted(*ImGui::GetDrawData()->CmdLists[i], box)) page = ImGui::GetDrawData()->CmdLists[i];
    ASSERT_NE(page, nullptr) << "the box was not painted";
    const auto card_at = first_painted(*page, card), box_at = first_painted(*page, box),
               warning_at = first_painted(*page, warning);
    ASSERT_TRUE(card_at && box_at && warning_at);
    EXPECT_LT(*card_at, *box_at);
    EXPECT_LT(*box_at, *warning_at);
    // The card of the linked phones still follows.
    EXPECT_TRUE(drawn_control("sin-moviles"));
}

TEST_F(SettingsLinks, TheUpdateRowSitsInTheSettingsAndItsButtonForgetsTheLastCheck) {
    // A check that found this version the latest.
    const auto checked = [&] {
        update::UpdateState& state = *app->update_records().state;
        std::lock_guard lock(state.mutex);
        state.last_check = update::LastCheck{"", std::chrono::steady_clock::now(), true};
    };
    struct Row {
        const char* name;
        bool narrow;
    };
    for (const Row row : {Row{"the wide section list", false}, Row{"the narrow home page", true}}) {
        SCOPED_TRACE(row.name);
        ImGui::GetIO().DisplaySize = row.narrow ? ImVec2(600, 1400) : ImVec2(1180, 760);
        checked();
        app->open_settings(SettingsSection::Notifications);
        frame();
        EXPECT_EQ(control_state("buscar-actualizaciones"), "on");
        press("buscar-actualizaciones");
        // No check remembered: "Looking for updates…", and the button waits.
        EXPECT_EQ(update::update_status(*app->update_records().state, false).code, 1);
        frame();
        EXPECT_EQ(control_state("buscar-actualizaciones"), "off");
        app->settings_state_for_testing().reset();
        frame();
    }
}

TEST_F(SettingsLinks, ChoosingALanguageSpeaksItFromTheNextFrameAndWaitsToBeSaved) {
    app->open_settings(SettingsSection::Profile);
    frame();
    EXPECT_EQ(control_state("idioma"), "English");
    press("idioma");
    frame();
    EXPECT_EQ(control_state("idioma-opcion-3"), "Deutsch");
    EXPECT_EQ(control_state("idioma-opcion-1"), "Español");
    press("idioma-opcion-3");
    EXPECT_EQ(app->settings().language, i18n::Language::De);
    EXPECT_EQ(i18n::current_language(), i18n::Language::De);
    frame();
    EXPECT_EQ(control_state("idioma"), "Deutsch");
    EXPECT_NE(settings_screen::section_title(SettingsSection::Phone), "Phone");
    EXPECT_EQ(app->saved_settings().language, i18n::Language::En);
    EXPECT_EQ(control_state("barra-ajustes"), "pendiente");
    // Closing saves it.
    events = {gui::KeyEvent{GLFW_KEY_ESCAPE, 0, GLFW_PRESS, 0}};
    frame();
    events.clear();
    EXPECT_FALSE(app->settings_state());
    EXPECT_EQ(app->saved_settings().language, i18n::Language::De);
}

TEST_F(SettingsLinks, AFocusedFieldThatAShorterWindowWouldHideIsScrolledBackIntoView) {
    ImGui::GetIO().DisplaySize = ImVec2(1180, 900);
    app->open_settings(SettingsSection::Connection);
    frame();
    press("campo-relay");
    ASSERT_TRUE(drawn_control("campo-relay"));
    const float field_top = drawn_control("campo-relay")->min.y;
    // The field's top sits below the shorter window's bottom.
    const float shorter = field_top - 20;
    ImGui::GetIO().DisplaySize = ImVec2(1180, shorter);
    for (int i = 0; i < 4; ++i) frame();
    const auto field = drawn_control("campo-relay");
    ASSERT_TRUE(field);
    EXPECT_LT(field->max.y, shorter);
    EXPECT_GT(field->min.y, 0);

    // Once the moment has passed the page scrolls freely, field or not.
    for (int i = 0; i < 60; ++i) frame();
    ImGui::GetIO().MousePos = ImVec2(700, shorter / 2);
    ImGui::GetIO().MouseWheel = 20;
    frame();
    ImGui::GetIO().MouseWheel = 0;
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_GT(drawn_control("campo-relay")->min.y, field->min.y);
}

}  // namespace
}  // namespace tolvenar::shell
