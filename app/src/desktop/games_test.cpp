// Game detection over a made-up /proc and windows on a private X server.
#include "desktop/games.h"

#include "audio/sound_programs.h"
#include "netlab/x_server.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

// Last: its macros would change the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tolvenar::desktop {
namespace {

namespace fs = std::filesystem;

// Checks the path rule alone, with no X server or /proc. The rows cover both kinds of slash, the
// letter case of the result, and the cases that must give no name.
TEST(GameNames, TheFolderUnderALibraryNamesTheGame) {
    struct Row {
        const char* name;
        const char* path;
        std::optional<std::string> game;
    };
    for (const Row& row : {
             Row{"steam", "/home/ana/.local/share/Steam/steamapps/common/Some Game/bin/game", "Some Game"},
             Row{"back slashes", "D:\\SteamLibrary\\steamapps\\common\\Some Game\\bin", "Some Game"},
             Row{"letter case kept", "/mnt/Games/Epic Games/Fortaleza/run", "Fortaleza"},
             Row{"excluded folder", "/x/steamapps/common/Steamworks Shared/redist", std::nullopt},
             Row{"directly in the library", "/x/steamapps/common/game.sh", std::nullopt},
             Row{"no library", "/usr/bin/firefox", std::nullopt},
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(library_game_name(row.path), row.game);
    }
    EXPECT_TRUE(never_a_game("Firefox"));
    EXPECT_FALSE(never_a_game("supertuxkart"));
}

// The stream is a temporary, so the file is written out and closed when the statement ends, before
// the test reads it.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The entries cover four cases: a command behind env and a variable, a second entry for the same
// program in a later directory, a program named only by a quoted TryExec, and a file without a
// Desktop Entry group.
TEST(GameNames, TheProductNameIsTheDesktopEntryThatStartsTheProgram) {
    tolvenar::testing::TempDir dir;
    const fs::path first = dir.path() / "a", second = dir.path() / "b";
    write(first / "uno.desktop", "[Desktop Entry]\nName=Carreras\nExec=env SDL=1 /opt/carreras/run --full\n");
    write(second / "dos.desktop", "[Desktop Entry]\nName=Otras carreras\nExec=/opt/carreras/run\n");
    write(second / "tres.desktop", "[Desktop Entry]\nName=Solo prueba\nExec=lanzador %U\nTryExec=\"/opt/prueba/bin\"\n");
    write(second / "cuatro.desktop", "[Desktop Action x]\nName=Nada\nExec=/opt/nada/bin\n");
    const std::vector<fs::path> dirs{first, second};
    // Both uno and dos start this program; the name expected is the one from the first directory
    // in the list.
    EXPECT_EQ(audio::exe_product_name("/opt/carreras/run", dirs), "Carreras");
    EXPECT_EQ(audio::exe_product_name("/opt/prueba/bin", dirs), "Solo prueba");
    EXPECT_EQ(audio::exe_product_name("/opt/nada/bin", dirs), std::nullopt);
    EXPECT_EQ(audio::exe_product_name("/usr/bin/otro", dirs), std::nullopt);
}

// A fake /proc and an active window of a given process.
class GamesOnX : public ::testing::Test {
protected:
    void SetUp() override {
        // The screen size must match the full-screen size in show_window, or no window there would
        // cover the monitor.
        auto started = netlab::XServer::start({"-screen", "0", "1920x1080x24"});
        ASSERT_TRUE(started) << started.error().text;
        server.emplace(started.release_value());
        display = XOpenDisplay(server->display().c_str());
        ASSERT_NE(display, nullptr);
        probe.proc_root = proc.path();
        probe.application_dirs = {apps.path()};
        probe.display = server->display();
        // Any number that the tests do not give to a window will do, since detect_game passes over
        // windows of its own process.
        probe.own_pid = 1;
    }
    void TearDown() override {
        // TearDown also runs when an assertion in SetUp failed, so display may still be null. It
        // is closed here, while the server member still exists.
        if (display) XCloseDisplay(display);
    }
    void run_process(std::uint32_t pid, const std::string& exe) {
        const fs::path dir = proc.path() / std::to_string(pid);
        fs::create_directories(dir);
        // process_alive reads the state letter after the closing parenthesis; S is a sleeping
        // process, which counts as alive.
        write(dir / "stat", std::to_string(pid) + " (game) S 1 1");
        // create_symlink fails on an existing name, so an old link goes first. The target need not
        // exist, because only the link's text is read.
        fs::remove(dir / "exe");
        fs::create_symlink(exe, dir / "exe");
    }
    void end_process(std::uint32_t pid) { fs::remove_all(proc.path() / std::to_string(pid)); }
    // A window of `pid`, made the active one; full screen or small.
    Window show_window(std::uint32_t pid, bool full_screen, const char* title = "Ventana") {
        const Window root = DefaultRootWindow(display);
        const Window window = XCreateSimpleWindow(display, root, 0, 0, full_screen ? 1920 : 400, full_screen ? 1080 : 300,
                                                  0, 0, 0);
        // Xlib takes format-32 property data as an array of longs, so the 32-bit pid is widened
        // before its address is passed.
        const unsigned long pid_value = pid;
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid_value), 1);
        // Sets WM_NAME and not _NET_WM_NAME, so the title is read through the fallback in
        // window_text.
        XStoreName(display, window, title);
        XMapWindow(display, window);
        const unsigned long active = window;
        XChangeProperty(display, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&active), 1);
        // Detection reads over a connection of its own, so the server must have handled these
        // requests before this returns.
        XSync(display, False);
        return window;
    }
    void desktop_active() {
        // Zero in _NET_ACTIVE_WINDOW stands for no active window, and foreground_window then
        // reports neither pid nor title.
        const unsigned long none = 0;
        XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False),
                        XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&none), 1);
        XSync(display, False);
    }

    std::optional<netlab::XServer> server;
    Display* display = nullptr;
    tolvenar::testing::TempDir proc, apps;
    GameProbe probe;
};

TEST_F(GamesOnX, AGameStaysWhileItsProcessLivesEvenBehindOtherWindows) {
    const auto t0 = std::chrono::steady_clock::now();
    ActivityState activity;
    run_process(400, "/games/steamapps/common/Some Game/bin/game");
    // The window is small, so the name can come only from the library folder in the path.
    show_window(400, false);
    detect_game(activity, probe, t0);
    EXPECT_EQ(activity.name, "Some Game");
    EXPECT_EQ(activity.pid, 400u);
    EXPECT_EQ(activity.since, t0);

    // Alt-tabbed to the desktop: still playing, since unchanged.
    desktop_active();
    detect_game(activity, probe, t0 + std::chrono::seconds(20));
    EXPECT_EQ(activity.name, "Some Game");
    EXPECT_EQ(activity.since, t0);

    // With the directory gone the stat file cannot be read, which process_alive takes as ended;
    // the name and the start time must go together.
    end_process(400);
    detect_game(activity, probe, t0 + std::chrono::seconds(40));
    EXPECT_FALSE(activity.name);
    EXPECT_FALSE(activity.since);
}

TEST_F(GamesOnX, AFullScreenProgramIsAGameUnlessItIsABrowser) {
    // The trademark sign and the double space are there to be cleaned: the row below expects
    // "Carreras 3".
    write(apps.path() / "x.desktop", "[Desktop Entry]\nName=Carreras™  3\nExec=/opt/carreras/run\n");
    struct Row {
        const char* name;
        const char* exe;
        bool full_screen;
        std::optional<std::string> game;
    };
    std::uint32_t pid = 500;
    for (const Row& row : {
             Row{"browser", "/usr/lib/firefox/firefox", true, std::nullopt},
             Row{"windowed", "/opt/carreras/run", false, std::nullopt},
             Row{"product name", "/opt/carreras/run", true, "Carreras 3"},
             Row{"base name", "/opt/otro/Juego.exe", true, "juego"},
         }) {
        SCOPED_TRACE(row.name);
        // Each row starts with an empty state and a new pid, 501 to 504, so a game found in one
        // row cannot be kept into the next.
        ActivityState activity;
        run_process(++pid, row.exe);
        show_window(pid, row.full_screen);
        detect_game(activity, probe, std::chrono::steady_clock::now());
        EXPECT_EQ(activity.name, row.game);
    }
    // No image path to read: the title names a full-screen program.
    ActivityState activity;
    // No process 999 was made under the fake /proc, so there is no executable link and the title
    // is used, without its outer spaces.
    show_window(999, true, "  Aventura  ");
    detect_game(activity, probe, std::chrono::steady_clock::now());
    EXPECT_EQ(activity.name, "Aventura");
}

}  // namespace
}  // namespace tolvenar::desktop
