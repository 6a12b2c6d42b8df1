// The settings screen of the real program on its own X server, in a room it
// hosts: the call bar's Settings opens it, a flipped switch waits behind the
// bar until Ctrl + S writes "ajustes.json", the saved form of the bar goes
// on its own, and Escape closes the screen with the change saved; a
// recorded shortcut is stored and named by the call bar.
#include <gtest/gtest.h>

#include "shell/two_copies_support.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

namespace tolvenar::shell {
namespace {

using namespace two_copies;

bool settings_shown(const std::vector<Mark>& marks) {
    return find_mark(marks, "item", "ajustes-ancho") || find_mark(marks, "item", "ajustes-tarjeta-estrecha");
}

TEST(SettingsWindow, TheCallBarOpensItAndChangesWaitForSaveOrClose) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp setup;
    ASSERT_TRUE(setup.prepare(TOLVENAR_PATH, SERVIDOR_PATH));
    Copy& ana = *setup.a;
    auto process = ana.start({"--crear"});
    ASSERT_TRUE(process);
    ASSERT_TRUE(ana.wait_for([](const std::vector<Mark>& marks) { return shows(marks, "button", "copiar-enlace", "on"); },
                             "the room"));
    const auto before = ana.saved_settings();
    ASSERT_TRUE(before);

    ASSERT_TRUE(ana.click("ajustes-llamada"));
    ASSERT_TRUE(ana.wait_for(settings_shown, "the settings screen"));
    ASSERT_TRUE(ana.wait_for([](const std::vector<Mark>& marks) { return find_mark(marks, "item", "volver-a-la-llamada"); },
                             "the card of the call"));
    ASSERT_TRUE(ana.click_item("seccion-voz-y-audio"));
    const std::string flipped = before->echo_cancellation ? "off" : "on";
    const std::string kept = before->echo_cancellation ? "on" : "off";
    ASSERT_TRUE(ana.wait_for([&](const std::vector<Mark>& marks) { return shows(marks, "item", "ajuste-cancelacion-eco", kept); },
                             "the echo cancellation switch"));
    ASSERT_TRUE(ana.click_item("ajuste-cancelacion-eco"));
    ASSERT_TRUE(ana.wait_for(
        [&](const std::vector<Mark>& marks) {
            return shows(marks, "item", "ajuste-cancelacion-eco", flipped) &&
                   shows(marks, "item", "barra-ajustes", "pendiente");
        },
        "the unsaved change"));
    auto pending = ana.saved_settings();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->echo_cancellation, before->echo_cancellation);

    ASSERT_TRUE(ana.tap("ctrl+s"));
    ASSERT_TRUE(until([&] {
        auto saved = ana.saved_settings();
        return saved && saved->echo_cancellation != before->echo_cancellation;
    }));
    // "Changes saved", then nothing, with no input in between.
    ASSERT_TRUE(ana.wait_for([](const std::vector<Mark>& marks) { return !find_mark(marks, "item", "barra-ajustes"); },
                             "the bar gone after its saved form"));

    ASSERT_TRUE(ana.click_item("ajuste-cancelacion-eco"));
    ASSERT_TRUE(ana.wait_for([&](const std::vector<Mark>& marks) { return shows(marks, "item", "barra-ajustes", "pendiente"); },
                             "the second change"));
    ASSERT_TRUE(ana.tap("Escape"));
    ASSERT_TRUE(ana.wait_for([](const std::vector<Mark>& marks) { return !settings_shown(marks); }, "the screen closed"));
    ASSERT_TRUE(until([&] {
        auto saved = ana.saved_settings();
        return saved && saved->echo_cancellation == before->echo_cancellation;
    }));
}

TEST(SettingsWindow, ARecordedShortcutIsStoredAndEscapeOnlyEndsTheRecording) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp setup;
    ASSERT_TRUE(setup.prepare(TOLVENAR_PATH, SERVIDOR_PATH));
    Copy& ana = *setup.a;
    auto process = ana.start({"--crear"});
    ASSERT_TRUE(process);
    ASSERT_TRUE(ana.wait_for([](const std::vector<Mark>& marks) { return shows(marks, "button", "copiar-enlace", "on"); },
                             "the room"));
    ASSERT_TRUE(ana.click("ajustes-llamada"));
    ASSERT_TRUE(ana.click_item("seccion-atajos-y-ventana"));
    ASSERT_TRUE(ana.click("atajo-1"));
    ASSERT_TRUE(ana.wait_for([](const std::vector<Mark>& marks) { return shows(marks, "item", "atajo-1-texto", "grabando"); },
                             "the deafen row recording"));
    // Held long enough for the shortcut thread's polls to see it.
    ASSERT_TRUE(ana.on_display({"xdotool", "keydown", "ctrl", "sleep", "0.2", "keydown", "F5", "sleep", "0.3",
                                "keyup", "F5", "keyup", "ctrl"}));
    ASSERT_TRUE(ana.wait_for([](const std::vector<Mark>& marks) { return shows(marks, "item", "atajo-1-texto", "Ctrl + F5"); },
                             "the recorded shortcut"));
    // Esc while recording keeps the old shortcut and the screen.
    ASSERT_TRUE(ana.click("atajo-0"));
    ASSERT_TRUE(ana.wait_for([](const std::vector<Mark>& marks) { return shows(marks, "item", "atajo-0-texto", "grabando"); },
                             "the mute row recording"));
    ASSERT_TRUE(ana.on_display({"xdotool", "keydown", "Escape", "sleep", "0.3", "keyup", "Escape"}));
    ASSERT_TRUE(ana.wait_for(
        [](const std::vector<Mark>& marks) {
            const Mark* mute = find_mark(marks, "item", "atajo-0-texto");
            return mute && mute->state != "grabando";
        },
        "the mute row done"));
    EXPECT_TRUE(settings_shown(ana.marks()));
    // Esc now closes, and closing saves.
    ASSERT_TRUE(ana.tap("Escape"));
    ASSERT_TRUE(ana.wait_for([](const std::vector<Mark>& marks) { return !settings_shown(marks); }, "the screen closed"));
    ASSERT_TRUE(until([&] {
        auto saved = ana.saved_settings();
        return saved && saved->hotkey_deafen == settings_store::Hotkey{0x74, true, false, false, false};
    }));
    EXPECT_EQ(ana.saved_settings()->hotkey_mute, settings_store::Stored{}.hotkey_mute);
    // The call bar names the new shortcut at once.
    ASSERT_TRUE(ana.wait_for(
        [](const std::vector<Mark>& marks) { return shows(marks, "item", "ensordecer", "Deafen me  \u00B7  Ctrl + F5"); },
        "the deafen tooltip with the new shortcut"));
}

// The start at login carries "--bandeja"; with "Keep in the notification
// area" off the window shows, and counts as shown: the microphone test of
// the Voice and audio page runs.
TEST(SettingsWindow, AStartForTheTrayWithTheSettingOffShowsTheWindowAndTestsTheMicrophone) {
    TOLVENAR_REQUIRE_PULSE();
    tolvenar::testing::TempDir root;
    Copy ana(root.path(), "Ana", TOLVENAR_PATH);
    ASSERT_TRUE(ana.prepare(""));
    std::optional<settings_store::Stored> settings = ana.saved_settings();
    ASSERT_TRUE(settings);
    settings->close_to_tray = false;
    auto text = settings_store::write_stored_text(*settings, ana.data_folder());
    ASSERT_TRUE(text) << text.error().text;
    std::ofstream(ana.data_folder() / "ajustes.json") << *text;

    auto process = ana.start({"--bandeja"});
    ASSERT_TRUE(process);
    ASSERT_TRUE(ana.wait_for(home_screen, "the home screen"));
    ASSERT_TRUE(ana.click_item("barra-perfil"));
    ASSERT_TRUE(ana.wait_for(settings_shown, "the settings screen"));
    ASSERT_TRUE(ana.click_item("seccion-voz-y-audio"));
    ASSERT_TRUE(ana.wait_for(
        [](const std::vector<Mark>& marks) { return find_mark(marks, "button", "grabar-y-escuchar") != nullptr; },
        "the microphone test"));
    process->send_signal(SIGTERM);
    EXPECT_TRUE(process->wait(GUARD));
}

}  // namespace
}  // namespace tolvenar::shell
