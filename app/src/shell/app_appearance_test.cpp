// The Levels and Appearance pages through the App: the level header and
// tiers, the locks by hours in calls or by the badge that gives them, the
// accent swatches, what the page says of tema.css, and the programs the
// Edit and Open folder buttons start.
#include "shell/headless_test_support.h"

#include "levels/level_progress.h"
#include "settings_screen/appearance_page.h"
#include "settings_screen/levels_page.h"
#include "settings_screen/settings_parts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tolvenar::shell {
namespace {

using settings_screen::drawn_control;
using settings_screen::SettingsSection;

documents::Progress progress_at(std::uint32_t level) {
    documents::Progress progress;
    progress.level = level;
    progress.xp = level > 1 ? levels::xp_for_level(level - 1) : 0;
    return progress;
}

class LevelsAndAppearance : public testing::Headless {
protected:
    void SetUp() override {
        // The editor test changes these while the App's threads read the
        // environment: they exist before any App, so that only their values
        // change (see ScopedVariable).
        for (const char* name : {"VISUAL", "EDITOR"})
            if (!std::getenv(name)) ::setenv(name, "", 1);
        Headless::SetUp();
        settings_screen::keep_drawn_controls(true);
    }
    void TearDown() override {
        settings_screen::keep_drawn_controls(false);
        Headless::TearDown();
    }
    // The text or state the named control showed in the last frame; none
    // when it was not drawn.
    std::optional<std::string> shown(std::string_view name) {
        const auto drawn = drawn_control(name);
        if (!drawn) return std::nullopt;
        return drawn->state;
    }
    void show(SettingsSection section) {
        app->open_settings(section);
        frame();
        settings_screen::forget_drawn_controls();
        frame();
    }
    // One frame with the drawn controls of that frame only.
    void fresh_frame() {
        settings_screen::forget_drawn_controls();
        frame();
    }
    void hover(std::string_view name) {
        const auto drawn = drawn_control(name);
        ASSERT_TRUE(drawn) << name;
        ImGui::GetIO().MousePos = ImVec2((drawn->min.x + drawn->max.x) / 2, (drawn->min.y + drawn->max.y) / 2);
        fresh_frame();
    }
    void press(std::string_view name) {
        fresh_frame();
        hover(name);
        ImGuiIO& io = ImGui::GetIO();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        io.MousePos = ImVec2(-100, -100);
        fresh_frame();
    }
};

TEST_F(LevelsAndAppearance, TheLevelsPageShowsTheHeaderAndTheTiersOfTheProgress) {
    struct Row {
        const char* name;
        std::optional<documents::Progress> progress;
        bool levels_off;
        const char* header;
        bool bar;
        std::optional<std::string> next_badge;
        std::vector<std::pair<std::size_t, std::string>> tiers;  // tier, its mark
    };
    const std::vector<Row> rows = {
        {"no progress yet", std::nullopt, false, "Counting your XP…", false, "Next badge at level 100",
         {{0, "0\u201399 otra 1"}, {1, "100\u2013199 otra 100"}, {10, "1000+ otra 1000"}}},
        {"levels off", progress_at(300), true, "Levels are off", false, "Next badge at level 100",
         {{3, "300\u2013399 otra 300"}}},
        {"level 100", progress_at(100), false, "Level 100", true, "Next badge at level 200",
         {{0, "0\u201399 alcanzada 1"},
          {1, "100\u2013199 actual 100"},
          {2, "200\u2013299 siguiente 200"},
          {3, "300\u2013399 otra 300"}}},
        {"level 999", progress_at(999), false, "Level 999", true, "Next badge at level 1000",
         {{9, "900\u2013999 actual 999"}, {10, "1000+ siguiente 1000"}}},
        {"level 1,250", progress_at(1250), false, "Level 1250", true, std::nullopt,
         {{0, "0\u201399 alcanzada 1"}, {10, "1000+ actual 1250"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        app->settings().levels = row.progress;
        app->settings().levels_off = row.levels_off;
        show(SettingsSection::Levels);
        // Without progress the header also tells whether the service has
        // answered (here nothing listens on the page's address).
        const bool unanswered = !row.progress && !row.levels_off && app->level_state().retry_soon;
        EXPECT_EQ(shown("nivel-cabecera"), unanswered ? std::string("Tolvenar's page isn't answering") : std::string(row.header));
        EXPECT_EQ(shown("barra-nivel").has_value(), row.bar);
        EXPECT_EQ(shown("siguiente-insignia"), row.next_badge);
        for (const auto& [tier, mark] : row.tiers)
            EXPECT_EQ(shown("franja-nivel-" + std::to_string(tier)), mark) << tier;
        // With levels off or no record nothing is done; the total is the catalogue's.
        if (!row.progress || row.levels_off) {
            EXPECT_EQ(shown("retos-hechos"), "0 of 30");
            EXPECT_FALSE(shown("hasta-ahora"));
        }
    }
}

TEST_F(LevelsAndAppearance, TheLevelsPageListsDoneChallengesLastAndTiersNameTheirFirstLevel) {
    documents::Progress progress = progress_at(2);
    progress.done = {"nombre", "horas-1"};
    progress.days_open = 4;
    app->settings().levels = progress;
    show(SettingsSection::Levels);
    EXPECT_EQ(shown("retos-hechos"), "2 of 30");
    EXPECT_EQ(shown("reto-nombre"), "Choose your name · +50 XP · hecho");
    EXPECT_EQ(shown("reto-horas-1"), "1 h in calls · +50 XP · hecho");
    EXPECT_EQ(shown("reto-horas-1000"), "1000 h in calls · +2500 XP");
    EXPECT_EQ(shown("reto-dias-365"), "365 days with Tolvenar · +1000 XP");
    EXPECT_GT(drawn_control("reto-nombre")->min.y, drawn_control("reto-dias-365")->min.y);
    // Hours are not counted without usage time.
    EXPECT_TRUE(shown("aviso-horas-uso"));
    EXPECT_EQ(shown("hasta-ahora"),
              "So far: 4 days with Tolvenar open, 0 days writing in communities and 0 h in calls.");

    for (const auto& [tier, text] : std::vector<std::pair<int, std::string>>{{0, "From level 1"},
                                                                              {3, "From level 300"}}) {
        hover("franja-nivel-" + std::to_string(tier));
        EXPECT_EQ(shown("ayuda-franja-nivel"), text);
    }

    // The eleven tiers fit one row of a wide page and wrap on a narrower one.
    EXPECT_EQ(drawn_control("franja-nivel-10")->min.y, drawn_control("franja-nivel-0")->min.y);
    EXPECT_EQ(settings_screen::badge_columns(250), 4u);
    EXPECT_EQ(settings_screen::badge_columns(0), 1u);
    ImGui::GetIO().DisplaySize = ImVec2(760, 900);
    fresh_frame();
    fresh_frame();
    const float first_row = drawn_control("franja-nivel-0")->min.y;
    std::size_t per_row = 0;
    while (per_row < settings_screen::LEVEL_TIERS &&
           drawn_control("franja-nivel-" + std::to_string(per_row))->min.y == first_row)
        ++per_row;
    const float width = drawn_control("franja-nivel-" + std::to_string(per_row - 1))->max.x -
                        drawn_control("franja-nivel-0")->min.x;
    EXPECT_GT(per_row, 1u);
    EXPECT_LT(per_row, settings_screen::LEVEL_TIERS);
    EXPECT_EQ(per_row * 64 - 6, static_cast<std::size_t>(width));
}

TEST_F(LevelsAndAppearance, TheAppearanceLocksFollowTheHoursOrTheBadgeAndLockedSectionsAreInert) {
    struct Row {
        const char* name;
        std::optional<std::uint64_t> hours;
        bool badge;
        std::optional<std::string> accent_footnote, css_footnote;  // none: unlocked
        bool accent_changes;
    };
    const std::string uncounted = "Your hours are counted with levels or by sharing usage time, in Privacy.";
    const std::vector<Row> rows = {
        {"hours not counted", std::nullopt, false, uncounted, uncounted, false},
        {"30 hours", 30, false, "30 of 48 hours", "30 of 100 hours", false},
        {"48 hours", 48, false, std::nullopt, "48 of 100 hours", true},
        {"100 hours", 100, false, std::nullopt, std::nullopt, true},
        {"the badge with no hours", std::nullopt, true, std::nullopt, std::nullopt, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        make_app();
        // What an earlier row saved does not carry over.
        app->settings().appearance = {};
        if (row.hours) app->set_hours_in_calls_for_testing(*row.hours);
        if (row.badge) {
            documents::Badge badge;
            badge.name = "Creadora";
            badge.label = "Creadora";
            badge.rewards = {"app:tema"};
            app->signed_lists_for_testing().own_status = documents::StatusDocument{
                app->identity().user_id(), 0, 0, std::nullopt, std::nullopt, {badge}, std::nullopt};
        }
        show(SettingsSection::Appearance);
        EXPECT_EQ(shown("aviso-bloqueo-color").has_value(), row.accent_footnote.has_value());
        EXPECT_EQ(shown("aviso-bloqueo-css").has_value(), row.css_footnote.has_value());
        if (row.accent_footnote) {
            EXPECT_EQ(shown("aviso-bloqueo-color"), "Accent color: unlocked after 48 hours in calls.");
            EXPECT_EQ(shown("horas-bloqueo-color"), row.accent_footnote);
            EXPECT_EQ(shown("barra-bloqueo-color").has_value(), row.hours.has_value());
        }
        if (row.css_footnote) {
            EXPECT_EQ(shown("aviso-bloqueo-css"), ".css theme: unlocked after 100 hours in calls.");
            EXPECT_EQ(shown("horas-bloqueo-css"), row.css_footnote);
        }
        press("color-acento-3");
        EXPECT_EQ(app->settings().appearance.accent.has_value(), row.accent_changes);
        // A locked theme file does not switch on.
        press("ajuste-tema-css");
        EXPECT_EQ(app->settings().appearance.css, !row.css_footnote.has_value());
    }
}

TEST_F(LevelsAndAppearance, AccentSwatchesStorePresetsAndTellAnOwnColour) {
    app->set_hours_in_calls_for_testing(48);
    show(SettingsSection::Appearance);
    EXPECT_EQ(shown("color-acento-0"), "on");
    press("color-acento-3");
    ASSERT_TRUE(app->settings().appearance.accent);
    EXPECT_EQ(*app->settings().appearance.accent, (settings_screen::AccentColor{92, 145, 255}));
    EXPECT_EQ(shown("color-acento-3"), "on");
    EXPECT_EQ(shown("color-acento-0"), "off");
    EXPECT_EQ(shown("color-propio"), "cerrado");
    // The first preset is the default and stores no colour.
    press("color-acento-0");
    EXPECT_FALSE(app->settings().appearance.accent);

    // Opening the picker moves the ring to the own swatch.
    press("color-propio");
    EXPECT_EQ(shown("color-propio"), "abierto");
    EXPECT_EQ(shown("color-acento-0"), "off");
    press("color-acento-1");
    EXPECT_EQ(shown("color-propio"), "cerrado");

    // One step off a preset is the user's own colour.
    app->settings().appearance.accent = settings_screen::AccentColor{0x3D, 0xD6, 0x8D};
    fresh_frame();
    EXPECT_EQ(shown("color-propio"), "cerrado propio");
    for (std::size_t i = 0; i < settings_screen::ACCENT_PRESET_COUNT; ++i)
        EXPECT_EQ(shown("color-acento-" + std::to_string(i)), "off") << i;

    EXPECT_EQ(settings_screen::own_swatch_glyph_color({255, 255, 255}), (settings_screen::AccentColor{20, 20, 20}));
    EXPECT_EQ(settings_screen::own_swatch_glyph_color({0x20, 0x20, 0x20}),
              (settings_screen::AccentColor{255, 255, 255}));
}

TEST_F(LevelsAndAppearance, TheThemeFileStatusCountsColoursPicturesAndProblems) {
    std::string eight_problems = ":root {\n";
    for (int i = 0; i < 8; ++i) eight_problems += "  --nada-" + std::to_string(i) + ": #ffffff;\n";
    eight_problems += "}\n";
    struct Row {
        const char* name;
        std::optional<std::string> file;
        std::string status;
        std::vector<std::string> lines;
        std::optional<std::string> more;
        bool own_accent;
    };
    const std::vector<Row> rows = {
        {"no file", std::nullopt, "There's no tema.css yet: press Edit to create one with every color, explained.",
         {}, std::nullopt, false},
        {"one colour", ":root { --text: #ffffff; }\n", "tema.css applied: 1 color and 0 pictures.", {},
         std::nullopt, false},
        {"its own accent", ":root { --accent: #ff0000; --text: #eeeeee; }\n",
         "tema.css applied: 2 colors and 0 pictures.", {}, std::nullopt, true},
        {"eight problems", eight_problems, "tema.css applied: 0 colors and 0 pictures.",
         {"Line 2: --nada-0 isn't a Tolvenar color", "Line 3: --nada-1 isn't a Tolvenar color",
          "Line 4: --nada-2 isn't a Tolvenar color", "Line 5: --nada-3 isn't a Tolvenar color",
          "Line 6: --nada-4 isn't a Tolvenar color", "Line 7: --nada-5 isn't a Tolvenar color"},
         "And 2 more.", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(data_folder() / "tema");
        if (row.file) write_bytes(data_folder() / "tema" / "tema.css", *row.file);
        make_app();
        app->set_hours_in_calls_for_testing(100);
        app->settings().appearance.css = true;
        show(SettingsSection::Appearance);
        EXPECT_EQ(shown("estado-tema"), row.status);
        for (std::size_t i = 0; i < 7; ++i)
            EXPECT_EQ(shown("aviso-tema-" + std::to_string(i)),
                      i < row.lines.size() ? std::optional(row.lines[i]) : std::nullopt)
                << i;
        EXPECT_EQ(shown("aviso-tema-mas"), row.more);
        EXPECT_EQ(shown("tema-acento-propio").has_value(), row.own_accent);
    }
}

// A program that writes its arguments, one a line, to a log beside it.
class FakeOpener {
public:
    FakeOpener(const std::filesystem::path& folder, const std::string& name) : m_log(folder / (name + ".log")) {
        std::filesystem::create_directories(folder);
        m_path = folder / name;
        std::ofstream out(m_path);
        out << "#!/bin/sh\n{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \""
            << m_log.string() << ".tmp\" && /bin/mv \"" << m_log.string() << ".tmp\" \"" << m_log.string() << "\"\n";
        out.close();
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all);
    }
    const std::filesystem::path& path() const { return m_path; }
    // The argument lines of its one run; empty when it did not run within a minute.
    std::vector<std::string> wait_for_run() const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(m_log) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<std::string> lines;
        std::ifstream in(m_log);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::filesystem::remove(m_log);
        return lines;
    }

private:
    std::filesystem::path m_path, m_log;
};

// Sets a variable for the test and puts back what was there, empty when
// nothing was. The App's threads read the environment (the font builder
// through FreeType) while the test changes it, and the C library moves the
// environment only when a name comes or goes: a name that exists is only
// given other values, an empty one for "unset".
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() { ::setenv(m_name, m_old.c_str(), 1); }

private:
    const char* m_name;
    std::string m_old;
};

// The desktop's opener comes first. The user's editor is the fallback only
// with a terminal to run in: started from the desktop's menu, a terminal
// editor would show nothing.
TEST_F(LevelsAndAppearance, EditAndOpenFolderStartTheEditorOrTheDesktopsOpener) {
    const std::filesystem::path bin = root() / "bin", bare = root() / "bin-without-opener";
    const FakeOpener visual(bin, "visual-editor"), editor(bin, "plain-editor"), desktop(bin, "xdg-open");
    std::filesystem::create_directories(bare);
    // No file manager answers on the bus: the folder goes to the opener.
    const ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root() / "no-bus").string());
    const std::filesystem::path css = data_folder() / "tema" / "tema.css";
    bool terminal = false;
    adjust_options = [&terminal](AppOptions& options) { options.has_terminal = [&terminal] { return terminal; }; };
    make_app();

    app->set_hours_in_calls_for_testing(100);
    app->settings().appearance.css = true;
    show(SettingsSection::Appearance);
    struct Row {
        const char* name;
        bool desktop_opener, terminal;
        std::string visual_value, editor_value;  // empty: not set
        const FakeOpener* opener;  // none: nothing can be started
        std::vector<std::string> argv;
    };
    const std::vector<Row> rows = {
        {"the desktop's first, even with editors and a terminal", true, true,
         visual.path().string() + " --espera", editor.path().string(), &desktop,
         {desktop.path().string(), css.string()}},
        {"no terminal: never the editors", false, false, visual.path().string(), editor.path().string(), nullptr,
         {}},
        {"a terminal: VISUAL", false, true, visual.path().string() + " --espera", editor.path().string(), &visual,
         {visual.path().string(), "--espera", css.string()}},
        {"a terminal: then EDITOR", false, true, "", editor.path().string(), &editor,
         {editor.path().string(), css.string()}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScopedVariable path("PATH", (row.desktop_opener ? bin : bare).string());
        const ScopedVariable v("VISUAL", row.visual_value), e("EDITOR", row.editor_value);
        terminal = row.terminal;
        if (!row.opener) {
            ASSERT_FALSE(app->error_line()) << *app->error_line();
        }
        press("editar-tema-css");
        if (row.opener) {
            EXPECT_EQ(row.opener->wait_for_run(), row.argv);
        } else {
            // Nothing started, and the user is told.
            EXPECT_EQ(app->error_line(), std::optional<std::string>("No such file or directory"));
        }
        // The file is there, with the template, before anything opens it.
        EXPECT_NE(read_bytes(css).find("--accent"), std::string::npos);
    }

    const ScopedVariable path("PATH", bin.string());
    const ScopedVariable v("VISUAL", ""), e("EDITOR", "");
    press("abrir-carpeta-tema");
    EXPECT_EQ(desktop.wait_for_run(), (std::vector<std::string>{desktop.path().string(), css.parent_path().string()}));
}

TEST_F(LevelsAndAppearance, TheReviewRowOpensTheReviewPageAndClaimsTheChallenge) {
    const std::filesystem::path bin = root() / "bin";
    const FakeOpener desktop(bin, "xdg-open");
    const ScopedVariable path("PATH", bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
    // Tall enough for the whole list to be on screen.
    ImGui::GetIO().DisplaySize = ImVec2(1180, 2600);
    app->settings().levels = progress_at(3);
    show(SettingsSection::Levels);
    press("reto-resena");
    EXPECT_EQ(desktop.wait_for_run(),
              (std::vector<std::string>{desktop.path().string(), std::string(settings_screen::REVIEW_LINK)}));
    const auto& claims = app->settings().level_claims;
    EXPECT_NE(std::find(claims.begin(), claims.end(), "resena"), claims.end());
}

}  // namespace
}  // namespace tolvenar::shell
