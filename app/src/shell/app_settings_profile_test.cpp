// The Profile page through the App: the "@" and its checked name, About me's
// limit, the card colours, the decoration chooser's locks, the call
// background's picture request, the picture buttons and the own ID.
#include "shell/headless_test_support.h"

#include "decor/unlocks.h"
#include "identity/id_text.h"
#include "pictures/jpeg.h"
#include "settings_screen/profile_page.h"
#include "settings_screen/settings_parts.h"
#include "testing/fake_programs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tolvenar::shell {
namespace {

using settings_screen::drawn_control;
using settings_screen::SettingsSection;
using Kind = directory::HandleAvailability::Kind;

class AppProfilePage : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        // Tall enough that the whole page is in view.
        ImGui::GetIO().DisplaySize = ImVec2(1180, 6000);
        settings_screen::keep_drawn_controls(true);
        fakes.emplace(root());
        fakes->add("zenity");
        // A reservation that starts fails at once against a closed port.
        app->settings().links_page = "http://127.0.0.1:9/";
        app->apply_page_address();
        app->settings().name = "Ana";
        app->open_settings(SettingsSection::Profile);
        frame();
        frame();
    }
    void TearDown() override {
        ::unsetenv("TOLVENAR_FAKE_ANSWER");
        settings_screen::keep_drawn_controls(false);
        settings_screen::forget_drawn_controls();
        Headless::TearDown();
    }
    std::string state_of(std::string_view name) {
        const auto drawn = drawn_control(name);
        return drawn ? drawn->state : "<not drawn>";
    }
    void point_at(std::string_view name) {
        const auto drawn = drawn_control(name);
        ASSERT_TRUE(drawn) << name;
        ImGui::GetIO().MousePos = ImVec2((drawn->min.x + drawn->max.x) / 2, (drawn->min.y + drawn->max.y) / 2);
    }
    void press(std::string_view name) {
        frame();
        point_at(name);
        ImGuiIO& io = ImGui::GetIO();
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        io.MousePos = ImVec2(-100, -100);
        frame();
    }
    // Frames until the condition holds; the bound only keeps a broken test
    // from hanging.
    template <class Pred>
    bool frames_until(Pred pred) {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < guard) {
            frame();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return pred();
    }
    void type(const char* text) {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frame();
    }
    std::filesystem::path picture_file() {
        gui::Picture p{200, 200, std::vector<std::uint8_t>(200 * 200 * 4, 150)};
        const auto jpeg = pictures::encode_jpeg(p, 90).value();
        const std::filesystem::path path = root() / "picked.jpg";
        write_bytes(path, std::string(jpeg.begin(), jpeg.end()));
        return path;
    }
    // Presses the button that opens the file dialog, which answers with the
    // path (none: cancelled), and takes the answer.
    void choose_with(std::string_view button, const std::optional<std::filesystem::path>& path) {
        if (path) ::setenv("TOLVENAR_FAKE_ANSWER", path->c_str(), 1);
        else ::unsetenv("TOLVENAR_FAKE_ANSWER");
        press(button);
        ASSERT_TRUE(app->picker());
        (void)fakes->arguments("zenity");
        app->picker()->wait();
        frame();
        EXPECT_FALSE(app->picker());
    }
    // The directory request, refused by the closed port, comes back.
    void wait_until_idle(const directory::HandleDirectoryState& own) {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             (own.busy || own.in_flight > 0) && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            frame();
        }
    }
    std::optional<tolvenar::testing::FakePrograms> fakes;
};

TEST_F(AppProfilePage, TheHandleIsTakenOnlyUnderTheNameThatWasChecked) {
    EXPECT_EQ(state_of("perfil-tomar-usuario"), "off");
    EXPECT_EQ(state_of("perfil-soltar-usuario"), "<not drawn>");  // no name held
    press("campo-usuario-ajustes");
    type("@@Bo_9 ");
    directory::HandleDirectoryState& own = app->handle_directory_for_testing();
    // The page asked for a check of what was typed, in its handle form.
    EXPECT_EQ(own.typed, "bo_9");
    EXPECT_EQ(own.availability.kind, Kind::Checking);
    EXPECT_EQ(state_of("perfil-tomar-usuario"), "off");

    // The check's answer: free. The test gives it in the check's place, so
    // the real check (against no directory) must not come after.
    own.pending.reset();
    own.availability = {Kind::Free, {}};
    frame();
    EXPECT_EQ(state_of("estado-usuario-ajustes"), "It's free");
    EXPECT_EQ(state_of("perfil-tomar-usuario"), "on");

    // "Take it" reserves the checked name.
    ASSERT_FALSE(own.busy);
    press("perfil-tomar-usuario");
    EXPECT_TRUE(own.busy || own.result_at.has_value());
    // The refused reservation comes back.
    wait_until_idle(own);
    ASSERT_FALSE(own.busy);
    EXPECT_EQ(app->settings().handle, "");

    // An edit: in its very frame the button no longer offers the old check.
    own.pending.reset();
    own.availability = {Kind::Free, {}};
    frame();
    EXPECT_EQ(state_of("perfil-tomar-usuario"), "on");
    press("campo-usuario-ajustes");
    EXPECT_EQ(state_of("perfil-tomar-usuario"), "on");
    type("x");
    EXPECT_EQ(state_of("perfil-tomar-usuario"), "off");
    EXPECT_NE(own.typed, "bo_9");
    EXPECT_FALSE(own.busy);
}

TEST_F(AppProfilePage, AHeldNameOffersChangeAndRelease) {
    app->settings().handle = "ana";
    app->settings_state_for_testing()->profile.handle_input.reset();
    frame();
    EXPECT_EQ(state_of("campo-usuario-ajustes"), "ana");
    // "It's yours" never enables the button for the name already held.
    EXPECT_EQ(state_of("perfil-tomar-usuario"), "off");
    ASSERT_EQ(state_of("perfil-soltar-usuario"), "on");
    directory::HandleDirectoryState& own = app->handle_directory_for_testing();
    press("perfil-soltar-usuario");
    EXPECT_TRUE(own.busy || own.result_at.has_value());
    wait_until_idle(own);
    // While a request runs, "Release" is hidden.
    own.busy = true;
    settings_screen::forget_drawn_controls();
    frame();
    EXPECT_EQ(state_of("perfil-soltar-usuario"), "<not drawn>");
    EXPECT_EQ(state_of("perfil-tomar-usuario"), "off");
    own.busy = false;
}

TEST_F(AppProfilePage, AboutMeCountsCharactersAndRefusesThe191st) {
    EXPECT_EQ(state_of("contador-sobre-mi"), "0/190");
    app->settings().bio = "\xc3\xa9";
    frame();
    EXPECT_EQ(state_of("contador-sobre-mi"), "1/190");

    app->settings().bio = std::string(188, 'a');
    frame();
    press("campo-sobre-mi");
    type("\xc3\xa9");
    type("b");
    type("c");
    EXPECT_EQ(settings_screen::scalar_count(app->settings().bio), 190u);
    EXPECT_NE(app->settings().bio.find("\xc3\xa9"), std::string::npos);
    EXPECT_EQ(app->settings().bio.find('c'), std::string::npos);
    EXPECT_EQ(state_of("contador-sobre-mi"), "190/190");
}

TEST_F(AppProfilePage, CardColourSwatchesAndThePreview) {
    press("perfil-color-tarjeta-3");
    EXPECT_EQ(app->settings().card_theme, 3);
    EXPECT_EQ(state_of("perfil-color-tarjeta-3"), "elegido");
    EXPECT_EQ(state_of("tarjeta-perfil-ajustes"), "Ana|#F97316#9D174D");

    // A stored value above 8 takes the last pair and rings no swatch.
    app->settings().card_theme = 9;
    frame();
    EXPECT_EQ(state_of("tarjeta-perfil-ajustes"), "Ana|#64748B#1E293B");
    for (int i = 0; i <= 8; ++i) EXPECT_EQ(state_of("perfil-color-tarjeta-" + std::to_string(i)), "") << i;

    // A name of spaces shows "Your name"; own colours win over the preset.
    app->settings().name = "   ";
    app->settings().card_theme = 3;
    frame();
    press("ajuste-colores-propios");
    ASSERT_TRUE(app->settings().decor.colors);
    EXPECT_EQ(*app->settings().decor.colors, (wire::Array<6>{0xF9, 0x73, 0x16, 0x9D, 0x17, 0x4D}));
    EXPECT_EQ(state_of("color-propio-principal"), "#F97316");
    app->settings().decor.colors = wire::Array<6>{1, 2, 3, 4, 5, 6};
    frame();
    EXPECT_EQ(state_of("tarjeta-perfil-ajustes"), "Your name|#010203#040506");
}

// A chosen badge's card says what it is and where the user stands with it:
// worn, or how much of its time goal is done.
TEST_F(AppProfilePage, AChosenBadgeShowsItsCard) {
    documents::Badge pioneer;
    pioneer.name = "pionero";
    pioneer.label = "Pioneer";
    documents::Badge regular;
    regular.name = "habitual";
    regular.label = "Regular";
    regular.goal = 36'000;
    app->signed_lists_for_testing().badges = {pioneer, regular};
    app->signed_lists_for_testing().own_status =
        documents::StatusDocument{app->identity().user_id(), 0, 0, std::nullopt, std::nullopt, {pioneer}, std::nullopt};
    frame();
    press("insignias-cabecera");
    press("insignia-pionero");
    EXPECT_EQ(app->settings().badge_worn, std::optional<std::string>("pionero"));
    EXPECT_EQ(state_of("insignia-tarjeta"), "Pioneer|You're wearing it|");
    press("insignia-habitual");
    EXPECT_EQ(state_of("insignia-tarjeta").substr(0, 8), "Regular|");
    EXPECT_NE(state_of("insignia-tarjeta").find("Spend 10 h in rooms, in total."), std::string::npos);
    EXPECT_EQ(app->settings().badge_worn, std::optional<std::string>("pionero"));  // not earned, not worn
}

TEST_F(AppProfilePage, TheChooserLocksItemsAndSaysWhy) {
    documents::Progress progress;
    progress.level = 9;
    app->settings().levels = progress;
    frame();
    // Frame 13 comes at level 12; frame 9 at level 8.
    EXPECT_EQ(state_of("decoracion-0-13"), "bloqueado:Unlocked at level 12");
    EXPECT_EQ(state_of("decoracion-0-9"), "libre");
    EXPECT_EQ(state_of("decoracion-0-0"), "puesto");
    EXPECT_EQ(state_of("decoracion-0-200"), "bloqueado:Earned with a badge");

    documents::Badge pioneer;
    pioneer.name = "pionero";
    pioneer.label = "Pioneer";
    pioneer.rewards = {"marco:pionero"};
    app->signed_lists_for_testing().badges = {pioneer};
    app->settings().levels_off = true;
    frame();
    EXPECT_EQ(state_of("decoracion-0-200"), "bloqueado:Earned with the Pioneer badge");
    EXPECT_EQ(state_of("decoracion-0-13"), "bloqueado:Unlocked at level 12. Turn on levels to earn it.");
    // Off, even the lower level is locked.
    EXPECT_EQ(state_of("decoracion-0-9"), "bloqueado:Unlocked at level 8. Turn on levels to earn it.");

    // A locked cell changes nothing; a free one is worn.
    press("decoracion-0-13");
    EXPECT_EQ(app->settings().decor.frame, 0);
    app->settings().levels_off = false;
    press("decoracion-0-9");
    EXPECT_EQ(app->settings().decor.frame, 9);
    EXPECT_EQ(state_of("decoracion-0-9"), "puesto");

    // Another tab, another category.
    app->settings_state_for_testing()->profile.decor_tab = 2;
    frame();
    EXPECT_TRUE(drawn_control("decoracion-2-0"));
}

TEST_F(AppProfilePage, ImageWithoutAPictureAsksForOneFirst) {
    using settings_store::BackdropKind;
    EXPECT_EQ(state_of("fondo-llamada-2"), "<not drawn>");  // no banner
    choose_with("fondo-llamada-3", std::nullopt);  // cancelled
    EXPECT_EQ(app->settings().backdrop.kind, BackdropKind::None);

    choose_with("fondo-llamada-3", picture_file());
    EXPECT_TRUE(app->own_pictures().call_background_jpeg);
    EXPECT_EQ(app->settings().backdrop.kind, BackdropKind::Image);
    frame();
    EXPECT_TRUE(drawn_control("fondo-cambiar-imagen"));
    press("fondo-llamada-1");
    EXPECT_EQ(app->settings().backdrop.kind, BackdropKind::Card);
}

// The preview behind the own card is the backdrop itself, small, built while
// the settings are open: it follows a held button, where the room's JPEG
// waits for the release. Both are made off the frame: the frame of a change
// still shows the last finished picture, and the new one follows.
TEST_F(AppProfilePage, TheCallBackgroundPreviewFollowsTheBackdropWhileTheSettingsAreOpen) {
    using settings_store::BackdropKind;
    EXPECT_EQ(state_of("fondo-vista-previa"), "");  // no background
    EXPECT_FALSE(app->own_backdrop_preview());

    press("fondo-llamada-1");
    ASSERT_EQ(app->settings().backdrop.kind, BackdropKind::Card);
    ASSERT_TRUE(frames_until([&] { return app->own_backdrop_preview() && app->own_backdrop_jpeg(); }));
    EXPECT_EQ(state_of("fondo-vista-previa"), "fondo-propio");
    EXPECT_EQ(app->own_backdrop_preview()->width(), 240);
    EXPECT_EQ(app->own_backdrop_preview()->height(), 150);
    const std::optional<avatar::Bytes> card_jpeg = app->own_backdrop_jpeg();

    // A banner backdrop without a banner has no picture.
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[0] = true;
    app->settings().backdrop.kind = BackdropKind::Banner;
    frame();
    EXPECT_TRUE(app->own_backdrop_preview()) << "the frame of the change built the picture itself";
    ASSERT_TRUE(frames_until([&] { return !app->own_backdrop_preview(); }));
    EXPECT_EQ(app->own_backdrop_jpeg(), card_jpeg);
    io.MouseDown[0] = false;
    frame();
    EXPECT_EQ(app->own_backdrop_jpeg(), card_jpeg) << "the frame of the release encoded the JPEG itself";
    ASSERT_TRUE(frames_until([&] { return !app->own_backdrop_jpeg(); }));
    EXPECT_EQ(state_of("fondo-vista-previa"), "");

    choose_with("fondo-llamada-3", picture_file());
    ASSERT_EQ(app->settings().backdrop.kind, BackdropKind::Image);
    ASSERT_TRUE(frames_until([&] { return app->own_backdrop_preview() && app->own_backdrop_jpeg(); }));
    EXPECT_EQ(state_of("fondo-vista-previa"), "fondo-propio");

    // Closed, the preview is let go; opened again, it is built again.
    app->settings_state_for_testing().reset();
    frame();
    EXPECT_FALSE(app->own_backdrop_preview());
    EXPECT_TRUE(app->own_backdrop_jpeg()) << "the room's picture stays";
    app->open_settings(SettingsSection::Profile);
    ASSERT_TRUE(frames_until([&] { return app->own_backdrop_preview().has_value(); }));
    frame();
    EXPECT_EQ(state_of("fondo-vista-previa"), "fondo-propio");
}

TEST_F(AppProfilePage, PictureButtonsChooseAndRemoveThePicture) {
    EXPECT_EQ(state_of("perfil-quitar-foto"), "<not drawn>");
    choose_with("perfil-cambiar-foto", picture_file());
    EXPECT_TRUE(app->own_pictures().avatar_texture);
    frame();
    EXPECT_EQ(state_of("perfil-quitar-foto"), "on");
    press("perfil-quitar-foto");
    EXPECT_FALSE(app->own_pictures().avatar_texture);
    // Gone from the saved settings too.
    make_app();
    EXPECT_FALSE(app->own_pictures().avatar_texture);
}

TEST_F(AppProfilePage, CopyPutsTheWholeIdOnTheClipboard) {
    EXPECT_EQ(state_of("copiar-id-texto"), "Copy");
    press("copiar-id");
    const char* copied = ImGui::GetClipboardText();
    ASSERT_TRUE(copied);
    EXPECT_EQ(std::string(copied), identity::id_text(app->identity().user_id()));
    EXPECT_EQ(std::string(copied).size(), 52u);
    EXPECT_EQ(state_of("copiar-id-texto"), "Copied");
}

}  // namespace
}  // namespace tolvenar::shell
