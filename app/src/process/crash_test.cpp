/*
 * Tests redaction and text layout directly, and the crash hook by really crashing forked children.
 * Each child installs the hook on a folder of its own and dies in the given way; the parent then
 * checks the exit signal and reads the files left behind. Forking also gives each case fresh hook
 * state, since the install and the written flag work once per process.
 */
#include "process/crash.h"

#include "result/result.h"
#include "process/version.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tolvenar::process {
namespace {

// Gives an empty string for a file that does not exist, so a check for non-empty content also
// proves that the file was written.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CrashRedaction, QuotedSpansAndUserFolders) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> folders;
        std::string expected;
    };
    // With an odd number of backticks, everything after the last one is blanked. The value "C:\"
    // has three bytes, under the minimum of four, so it is left in place. Á and á differ in their
    // UTF-8 bytes and only ASCII case is folded, so that folder does not match.
    const Case cases[] = {
        {"two quoted spans", "call `open` with `42` failed", {}, "call `…` with `…` failed"},
        {"odd backticks blank the rest", "a `b` c `d e", {}, "a `…` c `…"},
        {"home folder in other case", "/HOME/Ana/src/App.cpp:3", {"/home/ana"}, "~/src/App.cpp:3"},
        {"profile replaced before the folders inside it", "/home/ana/.config/x",
         {"/home/ana", "/home/ana/.config"}, "~/.config/x"},
        {"short value skipped", "C:\\x and C:\\y", {"C:\\"}, "C:\\x and C:\\y"},
        {"every occurrence", "/home/ana and /home/ana/b", {"/home/ana"}, "~ and ~/b"},
        {"non-ASCII compared exactly", "/home/ÁNA/x", {"/home/ána"}, "/home/ÁNA/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redact_user_folders(c.text, c.folders), c.expected);
    }
}

TEST(CrashFiles, MarkerIsFourLinesWithTheMessageOnOne) {
    // The message holds CR, LF and a quoted span, so two separators and one blanked quote are
    // expected. The place loses its folder as well.
    const auto marker = crash_marker_text(1700000000, "0.1.0", "/home/ana/a.cpp:7", "first\r\nsecond `x`", {"/home/ana"});
    EXPECT_EQ(marker, "1700000000\n0.1.0\n~/a.cpp:7\nfirst ·  · second `…`");
    EXPECT_EQ(crash_text("broken", "a.cpp:7"), "broken (a.cpp:7)");
}

// Runs body in a child with the hook installed on folder; answers the exit signal.
int crash_in_child(const std::filesystem::path& folder, bool sharing, void (*body)()) {
    // The handlers and the death by signal stay in the child, so the test process survives to look
    // at the result.
    const pid_t child = fork();
    if (child == 0) {
        install_crash_hook(folder);
        set_crash_sharing_on(sharing);
        body();
        // Reached only if body returns. _exit ends the child without running the exit handlers and
        // buffer flushes inherited from the test process.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // 0 means that the child was not killed by a signal, which no case here expects.
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(CrashFiles, BrokenInvariantWritesTheFiles) {
    tolvenar::testing::TempDir dir;
    setenv("HOME", dir.path().c_str(), 1);
    const auto folder = dir.path() / "data";
    EXPECT_EQ(crash_in_child(folder, true, [] { fatal("the `lock` is poisoned"); }), SIGABRT);
    const std::string crash = read_file(folder / CRASH_FILE_NAME);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The quoted word is still readable here, whereas the marker below must have it blanked.
    EXPECT_EQ(crash.rfind("the `lock` is poisoned (", 0), 0u) << crash;
    EXPECT_NE(crash.find("crash_test.cpp:"), std::string::npos);
    const std::string marker = read_file(folder / CRASH_MARKER_NAME);
    std::vector<std::string> lines;
    std::stringstream s(marker);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << marker;
    EXPECT_GT(std::stoull(lines[0]), 1600000000ull);
    EXPECT_EQ(lines[1], program_version());
    EXPECT_EQ(lines[3], "the `…` is poisoned");
    // The marker ends with its message and no newline.
    EXPECT_NE(marker.back(), '\n');
}

TEST(CrashFiles, WithoutSharingTheOldMarkerStays) {
    tolvenar::testing::TempDir dir;
    const auto folder = dir.path() / "data";
    std::filesystem::create_directories(folder);
    { std::ofstream(folder / CRASH_MARKER_NAME) << "old"; }
    // With sharing off, a crash must neither write nor clear the marker, while the crash text is
    // still replaced.
    crash_in_child(folder, false, [] { fatal("boom"); });
    EXPECT_EQ(read_file(folder / CRASH_MARKER_NAME), "old");
    EXPECT_EQ(read_file(folder / CRASH_FILE_NAME).rfind("boom (", 0), 0u);
}

TEST(CrashFiles, SignalsAndUncaughtExceptionsAreRecorded) {
    struct Case {
        const char* name;
        void (*body)();
        int signal;
        const char* starts;
    };
    // The exception is thrown on a separate thread, where nothing can catch it and the runtime
    // calls std::terminate; thrown in the test body, the test framework could catch it first. It
    // ends in SIGABRT because the terminate handler aborts after writing.
    const Case cases[] = {
        {"segmentation fault", [] { raise(SIGSEGV); }, SIGSEGV, "the program crashed with SIGSEGV ("},
        {"uncaught exception", [] { std::thread([] { throw std::runtime_error("lost"); }).join(); },
         SIGABRT, "lost ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tolvenar::testing::TempDir dir;
        EXPECT_EQ(crash_in_child(dir.path(), true, c.body), c.signal);
        EXPECT_EQ(read_file(dir.path() / CRASH_FILE_NAME).rfind(c.starts, 0), 0u)
            << read_file(dir.path() / CRASH_FILE_NAME);
        EXPECT_FALSE(read_file(dir.path() / CRASH_MARKER_NAME).empty());
    }
}

TEST(CrashFiles, TheFolderIsMadeWithItsParentsForOwnerOnly) {
    struct Case {
        const char* name;
        void (*body)();
        int signal;
    };
    // The two bodies reach different folder code: the signal goes through make_private_folders,
    // the broken invariant through create_private_dir. Both must give the same result.
    const Case cases[] = {
        {"segmentation fault", [] { raise(SIGSEGV); }, SIGSEGV},
        {"broken invariant", [] { fatal("boom"); }, SIGABRT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tolvenar::testing::TempDir dir;
        const auto folder = dir.path() / "config" / "Tolvenar";
        EXPECT_EQ(crash_in_child(folder, true, c.body), c.signal);
        EXPECT_FALSE(read_file(folder / CRASH_FILE_NAME).empty());
        EXPECT_FALSE(read_file(folder / CRASH_MARKER_NAME).empty());
        // The parent is checked too, because both levels are new here and each must have exactly
        // mode 0700.
        for (const auto& made : {dir.path() / "config", folder})
            EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_all)
                << made;
    }
}

TEST(CrashFiles, TextShownAtTheNextStartIsCutAndTheFileGoes) {
    tolvenar::testing::TempDir dir;
    const auto file = dir.path() / CRASH_FILE_NAME;
    { std::ofstream(file) << std::string(5000, 'x'); }
    const auto text = take_crash_text(file);
    ASSERT_TRUE(text);
    // The 5000 bytes are cut to 2000 and the ellipsis is added on top, so the result is slightly
    // longer than the limit.
    EXPECT_EQ(text->size(), CRASH_TEXT_SHOWN_MAX + std::string("…").size());
    EXPECT_FALSE(std::filesystem::exists(file));
    // A second call finds no file, so a crash is shown at one start only.
    EXPECT_FALSE(take_crash_text(file));
}

}  // namespace
}  // namespace tolvenar::process
