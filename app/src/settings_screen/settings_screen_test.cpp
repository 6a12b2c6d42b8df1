// The settings screen in a headless toolkit: its search, layouts and bar,
// and what its controls write into the settings and the action slot.
#include "settings_screen/settings_screen.h"

#include "i18n/i18n.h"
#include "settings_screen/settings_parts.h"
#include "settings_screen/settings_rows.h"
#include "settings_screen/settings_search.h"
#include "util/page_links.h"
#include "widgets/headless_gui.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvenar::settings_screen {
namespace {

using S = SettingsSection;

// Each row sets a language, runs one query against the full section list and compares both halves
// of the result. With S::Phone open, "audio" matches VoiceAndAudio alone, so the section moves
// there; "phone" matches VoiceAndAudio and Phone, so Phone stays although it is not the first
// match. "zzz" matches nothing and leaves the section as it was.
TEST(SettingsSearch, FiltersTheOfferedListAndMovesTheCurrentSectionOnlyWhenItIsLeftOut) {
    // `matches` is compared element by element, so a row fixes the order of the results as well as
    // their membership. `shown` is the section expected to be current after the search.
    struct Row {
        const char* name;
        const char* query;
        Language language;
        S current;
        std::vector<S> matches;
        S shown;
    };
    // Copied into a vector so that the blank row can be compared directly with
    // SearchResult::matches.
    const std::vector<S> all(ALL_SECTIONS.begin(), ALL_SECTIONS.end());
    // The blank and padded queries mix ASCII white space with U+3000, U+00A0 and U+2003, so
    // trimming has to recognise Unicode spaces as well.
    const std::vector<Row> rows = {
        {"blank keeps everything and the section", "  \t\u3000", Language::En, S::Notifications, all, S::Notifications},
        {"a term that is never translated", "ip", Language::En, S::Profile, {S::Connection}, S::Connection},
        {"upper case", "IP", Language::En, S::Profile, {S::Connection}, S::Connection},
        {"a translated term", "hide", Language::En, S::Phone, {S::Connection}, S::Connection},
        {"an untranslated term in Spanish", "css", Language::Es, S::Profile, {S::Appearance}, S::Appearance},
        {"nothing matches", "zzz", Language::En, S::Phone, {}, S::Phone},
        {"the open section gives way", "audio", Language::En, S::Phone, {S::VoiceAndAudio}, S::VoiceAndAudio},
        {"the open section among the matches stays", "phone", Language::En, S::Phone, {S::VoiceAndAudio, S::Phone},
         S::Phone},
        {"surrounding white space", "\u00a0 volume \u2003", Language::En, S::Profile, {S::VoiceAndAudio},
         S::VoiceAndAudio},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The language is process-wide and decides which titles and terms are searched, so it has
        // to be set before the call.
        i18n::set_current_language(row.language);
        const SearchResult result = search_sections(row.query, ALL_SECTIONS, row.current);
        EXPECT_EQ(result.matches, row.matches);
        EXPECT_EQ(result.current, row.shown);
    }
    // Later tests compare English text such as "System default", so the language must not stay on
    // the last row's.
    i18n::set_current_language(Language::En);
}

TEST(SettingsSearch, SpanishTitlesAreSearchedTranslatedAndWithoutAccentFolding) {
    i18n::set_current_language(Language::Es);
    // "Voz y audio" in Spanish; "Teléfono"-like accents are not folded.
    EXPECT_EQ(search_sections("voz", ALL_SECTIONS, S::Profile).matches, std::vector<S>{S::VoiceAndAudio});
    // Under Spanish the English title finds nothing: there is no fallback to the untranslated
    // wording.
    EXPECT_EQ(search_sections("voice", ALL_SECTIONS, S::Profile).matches.size(), 0u);
    // "xp" and "qr" are found while Spanish is set, as "css" is in the table above.
    EXPECT_TRUE(section_matches(S::Levels, "xp"));
    EXPECT_TRUE(section_matches(S::Phone, "qr"));
    i18n::set_current_language(Language::En);
}

TEST(SettingsLayout, WidthsDecideTheLayoutAndTheRow) {
    // The limits are exclusive: 699 is narrow and 700 is not, and likewise 519 and 520 for a row.
    // Embedded wins over the width, so even 1400 is narrow.
    EXPECT_TRUE(narrow_layout(699, false));
    EXPECT_FALSE(narrow_layout(700, false));
    EXPECT_TRUE(narrow_layout(1400, true));
    EXPECT_TRUE(narrow_row(519));
    EXPECT_FALSE(narrow_row(520));
    // 600 less 16 gives 584, and 700 less 32 gives 668.
    const Area narrow = screen_area(ImVec2(0, 0), ImVec2(600, 700), true, false);
    EXPECT_EQ(narrow.max.x - narrow.min.x, 584);
    EXPECT_EQ(narrow.max.y - narrow.min.y, 668);
    // The same subtraction would give 84 by 68 here, so the minimum of 240 by 320 takes over and
    // the area is larger than its panel.
    const Area tiny = screen_area(ImVec2(0, 0), ImVec2(100, 100), true, false);
    EXPECT_EQ(tiny.max.x - tiny.min.x, 240);
    EXPECT_EQ(tiny.max.y - tiny.min.y, 320);
    // Embedded skips both the margins and the minimum, so the panel's own corners come back.
    const Area embedded = screen_area(ImVec2(5, 5), ImVec2(400, 300), true, true);
    EXPECT_EQ(embedded.min.x, 5);
    EXPECT_EQ(embedded.max.y, 300);
}

TEST(SettingsLayout, TheSavedBarLastsThreeSeconds) {
    SettingsScreenState state;
    // One time point serves the whole test, which makes the remaining time below exact instead of
    // dependent on how fast the test runs.
    const auto now = std::chrono::steady_clock::now();
    EXPECT_FALSE(bar_shown(state, now).shown);
    state.unsaved = true;
    EXPECT_TRUE(bar_shown(state, now).shown);
    state.unsaved = false;
    // 3000 ms less the 2900 already gone leaves 100 ms.
    state.saved_at = now - std::chrono::milliseconds(2900);
    ASSERT_TRUE(bar_shown(state, now).saved_left);
    EXPECT_EQ(*bar_shown(state, now).saved_left, std::chrono::milliseconds(100));
    // At exactly three seconds nothing is left, and the bar is hidden instead of shown with a zero
    // remainder.
    state.saved_at = now - std::chrono::seconds(3);
    EXPECT_FALSE(bar_shown(state, now).shown);
}

TEST(SettingsRows, ValuesAsTheRowsShowThem) {
    EXPECT_EQ(percent_text(0.85f), "85 %");
    EXPECT_EQ(percent_text(0.125f), "12 %");  // halves go to the even neighbour
    EXPECT_EQ(percent_text(0.375f), "38 %");
    EXPECT_EQ(percent_text(0.285f), "28 %");  // the single-precision product, 28.499998
    EXPECT_EQ(percent_text(1.5f), "150 %");
    EXPECT_EQ(percent_text(std::nanf("")), "0 %");
    // The slider's scale runs from -80 to -20 dB, a span of 60. Halfway is -80 + 0.5 × 60 = -50.
    // Input beyond either end is held there in both directions: -200 dB gives 0, and a fraction of
    // 2 gives -20 dB.
    EXPECT_EQ(gate_fraction(-80), 0);
    EXPECT_EQ(gate_fraction(-20), 1);
    EXPECT_EQ(gate_fraction(-200), 0);
    EXPECT_EQ(gate_db_at(0.5f), -50);
    EXPECT_EQ(gate_db_at(2), -20);
    // Both devices carry the same name, so a selection can be told apart by its id alone. An id
    // that is not in the list reads the same as no selection.
    const std::vector<DeviceEntry> devices{{"pulse:a", "Mic"}, {"pulse:b", "Mic"}};
    EXPECT_EQ(device_selection_text(devices, std::nullopt), "System default");
    EXPECT_EQ(device_selection_text(devices, std::string("pulse:b")), "Mic");
    EXPECT_EQ(device_selection_text(devices, std::string("pulse:unplugged")), "System default");
    EXPECT_EQ(mic_test_status_text(3), "Nothing went past the dot: speak louder or move it to the left.");
    EXPECT_EQ(mic_test_status_text(0), "5 seconds, then you hear yourself as the others will.");
}

TEST(SettingsAction, ALaterWriteReplacesAnEarlierOneAndAnUnknownCodeCloses) {
    SettingsAction a;
    // Writes a text first so that the next write has something to clear: a link left beside
    // PLAY_CUE would otherwise survive in the slot.
    a.write_text(action::OPEN_LINK, "https://example.org");
    a.write(action::PLAY_CUE, 10);
    EXPECT_EQ(a.code, action::PLAY_CUE);
    EXPECT_EQ(a.byte, 10);
    EXPECT_TRUE(a.text.empty());
    EXPECT_EQ(effective_code(27), action::CLOSE);
    EXPECT_EQ(effective_code(255), action::CLOSE);
    EXPECT_EQ(effective_code(action::DISCARD), action::DISCARD);
}

// The screen drawn in a window tall enough for the longest page, so that
// every row is in view.
class SettingsPages : public widgets::testing::HeadlessGui {
protected:
    // Recording is switched on after the base has set up and off before it tears down. The tests
    // find controls through drawn_control(), which depends on that recording.
    void SetUp() override {
        HeadlessGui::SetUp();
        keep_drawn_controls(true);
    }
    void TearDown() override {
        keep_drawn_controls(false);
        HeadlessGui::TearDown();
    }
    static constexpr float HEIGHT = 3200;
    // Runs one whole frame. The state and settings live in the fixture and carry over from frame
    // to frame, while the action starts empty each time, so an entry in `actions` belongs to a
    // single frame.
    void draw() {
        // NewFrame reads the display size, so it has to be set first.
        ImGui::GetIO().DisplaySize = ImVec2(width, HEIGHT);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width, HEIGHT));
        ImGui::Begin("##prueba", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        action = SettingsAction{};
        // The state, settings and action are passed by reference, so what the screen writes is
        // still in the fixture once `inputs` is gone.
        SettingsScreenInputs inputs{state, settings, ALL_SECTIONS, ImVec2(0, 0), ImVec2(width, HEIGHT),
                                    narrow, std::chrono::steady_clock::now(), std::nullopt, false, nullptr, action};
        settings_screen(inputs);
        ImGui::End();
        ImGui::Render();
        // Frames without an action are recorded too; codes() drops them.
        actions.push_back(action);
    }
    // A missing control fails the test without stopping it, because gtest's ASSERT macros cannot
    // be used in a function that returns a value. The point returned then lies outside the window.
    ImVec2 centre_of(std::string_view name) {
        const std::optional<DrawnControl> drawn = drawn_control(name);
        EXPECT_TRUE(drawn) << name;
        if (!drawn) return ImVec2(-1, -1);
        return ImVec2((drawn->min.x + drawn->max.x) / 2, (drawn->min.y + drawn->max.y) / 2);
    }
    // A click on the named control; the actions of its frames.
    std::vector<SettingsAction> press(std::string_view name) {
        // Draws first so that the position matches the present state, then drops that frame's
        // action so the result covers the click and what follows it.
        draw();
        const ImVec2 at = centre_of(name);
        actions.clear();
        click(at, [&] { draw(); });
        pointer(ImVec2(-50, -50), false);
        // The frame after the click shows what it changed.
        draw();
        // Hands the list over and leaves the fixture's own one empty for the next press.
        return std::exchange(actions, {});
    }
    // Without a match this gives a default SettingsAction, whose byte could pass for a real value;
    // check the code as well where that matters.
    static SettingsAction first_with(const std::vector<SettingsAction>& list, std::uint8_t code) {
        for (const SettingsAction& a : list)
            if (a.code == code) return a;
        return {};
    }
    // Keeps frame order and repeats, so comparing with a one-element vector also proves that the
    // action was written in just one frame.
    static std::vector<std::uint8_t> codes(const std::vector<SettingsAction>& list) {
        std::vector<std::uint8_t> out;
        for (const SettingsAction& a : list)
            if (a.code != action::NONE) out.push_back(a.code);
        return out;
    }

    SettingsScreenState state;
    settings_store::Stored settings;
    SettingsAction action;
    std::vector<SettingsAction> actions;
    // Handed to the screen as it is and not derived from `width`, so a test of the narrow layout
    // sets both.
    bool narrow = false;
    float width = 1000;
};

TEST_F(SettingsPages, DeleteMyDataNeedsTwoClicksAndLeavingTheSectionStartsOver) {
    state.current = S::FriendsAndPrivacy;
    // The first click arms the confirmation and writes no action.
    EXPECT_TRUE(codes(press("borrar-mis-datos")).empty());
    EXPECT_TRUE(state.delete_confirmation_open);
    // Another section disarms it.
    press("seccion-notificaciones");
    EXPECT_FALSE(state.delete_confirmation_open);
    // Coming back does not arm it again, so two more clicks are needed before DELETE_DATA is
    // written.
    press("seccion-amigos-y-privacidad");
    press("borrar-mis-datos");
    ASSERT_TRUE(state.delete_confirmation_open);
    EXPECT_EQ(codes(press("borrar-mis-datos")), std::vector<std::uint8_t>{action::DELETE_DATA});
    EXPECT_FALSE(state.delete_confirmation_open);
}

TEST_F(SettingsPages, TheFindMeSwitchOnlyAsksAndTheContactLinkIsMailto) {
    // legal_page_url() is dereferenced below, so a base has to be set before that; it is
    // process-wide and is reset at the end.
    util::set_page_base_url("https://tolvenar.example");
    state.current = S::FriendsAndPrivacy;
    settings.handle_visible = true;
    const std::vector<SettingsAction> flipped = press("ajuste-encontrarme");
    ASSERT_EQ(codes(flipped), std::vector<std::uint8_t>{action::HANDLE_VISIBLE});
    EXPECT_TRUE(settings.handle_visible);  // the App stores it
    // The byte carries the value asked for: the setting was on, so the click asks for 0.
    EXPECT_EQ(first_with(flipped, action::HANDLE_VISIBLE).byte, 0);
    // While a directory request runs the switch is off.
    state.find_me_busy = true;
    EXPECT_TRUE(codes(press("ajuste-encontrarme")).empty());
    state.find_me_busy = false;

    const std::vector<SettingsAction> contact = press("contacto");
    ASSERT_EQ(codes(contact), std::vector<std::uint8_t>{action::OPEN_LINK});
    const std::string mail = first_with(contact, action::OPEN_LINK).text;
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // prefix test.
    EXPECT_EQ(mail.rfind("mailto:", 0), 0u) << mail;
    EXPECT_EQ(first_with(press("terminos"), action::OPEN_LINK).text, *util::legal_page_url("terminos", 0));
    util::set_page_base_url("");
}

TEST_F(SettingsPages, VoiceAndAudioSoundRowsWriteTheirCuesAndHideTogether) {
    state.current = S::VoiceAndAudio;
    settings.sounds = true;
    settings.message_sound = false;
    const std::vector<SettingsAction> on = press("ajuste-sonido-mensaje");
    ASSERT_EQ(codes(on), std::vector<std::uint8_t>{action::PLAY_CUE});
    EXPECT_EQ(first_with(on, action::PLAY_CUE).byte, 10);
    EXPECT_TRUE(settings.message_sound);

    // Turning the room sounds off hides both rows in the frame of the click.
    draw();
    // The pointer is driven by hand because press() draws one more frame after the click. Here the
    // last draw is the frame of the release, and the rows must already be gone in it.
    const ImVec2 at = centre_of("ajuste-sonidos-sala");
    pointer(at, false);
    draw();
    pointer(at, true);
    draw();
    pointer(at, false);
    draw();
    EXPECT_FALSE(settings.sounds);
    EXPECT_FALSE(drawn_control("ajuste-sonido-mensaje"));
    EXPECT_FALSE(drawn_control("probar-sonido"));
    // On again writes the room cue.
    const std::vector<SettingsAction> back = press("ajuste-sonidos-sala");
    ASSERT_EQ(codes(back), std::vector<std::uint8_t>{action::PLAY_CUE});
    // The code is checked besides the byte, since the expected cue is 0.
    EXPECT_EQ(first_with(back, action::PLAY_CUE).code, action::PLAY_CUE);
    EXPECT_EQ(first_with(back, action::PLAY_CUE).byte, 0);
}

// An edited file's values out of range show (the volume at the nearest end,
// the compact size as stored) and stay as stored while the pages are only
// looked at; the threshold reads in dB.
TEST_F(SettingsPages, EditedValuesShowWithoutBeingRewritten) {
    state.current = S::VoiceAndAudio;
    settings.sounds = true;
    settings.gate_db = -45;
    // One value above the range, one below, and NaN. 1.5 shows as 100 %, the other two as 0 %; NaN
    // takes the second branch because NaN > 1 is false.
    for (const float stored : {1.5f, -2.f, std::nanf("")}) {
        SCOPED_TRACE(stored);
        settings.sounds_volume = stored;
        draw();
        // A second frame would reveal a value that the first one had written back.
        draw();
        ASSERT_TRUE(drawn_control("volumen-valor"));
        EXPECT_EQ(drawn_control("volumen-valor")->state, stored > 1 ? "100 %" : "0 %");
        // NaN is unequal to itself, so EXPECT_EQ could not confirm that it was kept.
        if (std::isnan(stored)) EXPECT_TRUE(std::isnan(settings.sounds_volume));
        else EXPECT_EQ(settings.sounds_volume, stored);
    }
    ASSERT_TRUE(drawn_control("umbral-valor"));
    EXPECT_EQ(drawn_control("umbral-valor")->state, "-45 dB");
    // The compact window's size, on its own page: shown as stored.
    state.current = S::ShortcutsAndWindow;
    settings.compact = true;
    for (const float stored : {2.5f, 0.5f}) {
        SCOPED_TRACE(stored);
        settings.compact_size = stored;
        draw();
        draw();
        ASSERT_TRUE(drawn_control("tamano-compacto"));
        // No clamping here, unlike the volume: 2.5 reads as 250 %.
        EXPECT_EQ(drawn_control("tamano-compacto")->state, percent_text(stored));
        EXPECT_EQ(settings.compact_size, stored);
    }
}

TEST_F(SettingsPages, AnUnpluggedStoredDeviceShowsTheDefaultAndStaysStored) {
    state.current = S::VoiceAndAudio;
    state.input_devices = {{"pulse:seno", "Sine"}};
    settings.input_device = "pulse:gone";
    draw();
    ASSERT_TRUE(drawn_control("microfono"));
    EXPECT_EQ(drawn_control("microfono")->state, "System default");
    // The default is a matter of display; the stored id would match again once its device is back
    // in the list.
    EXPECT_EQ(settings.input_device, "pulse:gone");
}

TEST_F(SettingsPages, EightIsStoredAsEight) {
    state.current = S::Connection;
    // press() would hit the centre, the border between the two halves, so the position is worked
    // out from the drawn rectangle.
    draw();
    const std::optional<DrawnControl> selector = drawn_control("longitud-codigo");
    ASSERT_TRUE(selector);
    // The right half is "8".
    const ImVec2 at(selector->min.x + (selector->max.x - selector->min.x) * 0.75f,
                    (selector->min.y + selector->max.y) / 2);
    click(at, [&] { draw(); });
    EXPECT_EQ(settings.code_length, settings_store::CodeLength::Eight);
}

TEST_F(SettingsPages, TheBarSavesOrDiscardsAndTheSectionListFollowsTheSearch) {
    state.current = S::Notifications;
    state.unsaved = true;
    // The screen just writes the request and `unsaved` stays set, so the bar is still there for
    // the second press.
    EXPECT_EQ(codes(press("guardar-ajustes")), std::vector<std::uint8_t>{action::SAVE});
    EXPECT_EQ(codes(press("descartar-ajustes")), std::vector<std::uint8_t>{action::DISCARD});
    state.search_text = "zzz";
    draw();
    EXPECT_TRUE(drawn_control("sin-resultados"));
    EXPECT_FALSE(drawn_control("seccion-perfil"));
    EXPECT_EQ(state.current, S::Notifications);
}

TEST_F(SettingsPages, NarrowShowsTheHomeListUntilASectionOpensAndBackReturns) {
    narrow = true;
    width = 600;
    draw();
    EXPECT_TRUE(drawn_control("inicio-voz-y-audio"));
    press("inicio-voz-y-audio");
    EXPECT_TRUE(state.section_open);
    EXPECT_EQ(state.current, S::VoiceAndAudio);
    // press() ends with an extra frame, so the opened page is already drawn here.
    EXPECT_TRUE(drawn_control("ajuste-cancelacion-eco"));
    press("volver-ajustes");
    EXPECT_FALSE(state.section_open);
    // The own card with the @, and the status by the setting.
    settings.name = "Ana";
    settings.handle = "ana";
    settings.availability = settings_store::Availability::DoNotDisturb;
    draw();
    ASSERT_TRUE(drawn_control("inicio-propia"));
    // The handle is stored without the @, which is added for display.
    EXPECT_EQ(drawn_control("inicio-propia")->state, "@ana · Edit profile");
    EXPECT_EQ(drawn_control("inicio-estado")->state, "Do not disturb");
    // No row for the sections the home page leaves out.
    EXPECT_FALSE(drawn_control("inicio-atajos-y-ventana"));
    press("inicio-borrar");
    EXPECT_EQ(state.current, S::FriendsAndPrivacy);
    press("volver-ajustes");
    // Embedded is narrow too, and the pages open in it.
    state.embedded = true;
    // Starts from the home list again, since the back press above closed the section.
    press("inicio-conexion");
    EXPECT_TRUE(drawn_control("campo-relay"));
}

}  // namespace
}  // namespace tolvenar::settings_screen
