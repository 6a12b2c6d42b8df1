/*
 * Tests the data folder functions against real files under a temporary home supplied by the
 * fixture. Several tests list the folder after a write, since a leftover temporary file would show
 * there and nowhere in the returned result. Tables of rows cover the environment lookup and the
 * read errors, with SCOPED_TRACE naming the row that failed.
 */
#include "platform/data_folder.h"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/temp_home_for_tests.h"

namespace tolvenar::platform {
namespace {

namespace fs = std::filesystem;
using DataFolder = testing::TempHome;

// A view, not a copy: the text must outlive the span, as the string literals passed here do.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST_F(DataFolder, FollowsTheEnvironmentOnEveryCall) {
    // A null xdg or home means the variable is unset for that row, not set to an empty string.
    struct Row {
        const char* name;
        const char* xdg;
        const char* home;
        std::optional<fs::path> expected;
    };
    const Row rows[] = {
        {"xdg wins", "/x/conf", "/h", fs::path("/x/conf/Tolvenar")},
        {"relative xdg does not count", "conf", "/h", fs::path("/h/.config/Tolvenar")},
        {"no xdg", nullptr, "/h2", fs::path("/h2/.config/Tolvenar")},
        {"neither", nullptr, nullptr, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.xdg) ::setenv("XDG_CONFIG_HOME", row.xdg, 1); else ::unsetenv("XDG_CONFIG_HOME");
        if (row.home) ::setenv("HOME", row.home, 1); else ::unsetenv("HOME");
        EXPECT_EQ(data_dir(), row.expected);
    }
}

// Covers a first write, a replacing write and a refused one on the same file, so each step depends
// on the content left by the one before.
TEST_F(DataFolder, MakesPrivateFoldersAndFiles) {
    fs::path folder = data_folder();
    ASSERT_TRUE(create_private_dir(folder).has_value());
    EXPECT_EQ(mode_of(folder), 0700u);
    // The parent is made by the same recursive call, so it must be private too.
    EXPECT_EQ(mode_of(folder.parent_path()), 0700u);
    ASSERT_TRUE(create_private_dir(folder).has_value());  // existing: no error

    fs::path file = folder / "f.txt";
    ASSERT_TRUE(write_file_atomic(file, bytes_of("first")).has_value());
    EXPECT_EQ(mode_of(file), 0600u);
    ASSERT_TRUE(write_file_atomic(file, bytes_of("second")).has_value());
    EXPECT_EQ(read_bytes(file), "second");
    // Exactly one name proves that the temporary files of both writes were renamed away.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"f.txt"});

    // The refusal comes at the rename, after the new bytes were already staged; the listing below
    // checks that the staged file was removed again.
    auto kept = write_file_atomic(file, bytes_of("third"), Replace::No);
    EXPECT_TRUE(kept.is_error());
    EXPECT_EQ(read_bytes(file), "second");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"f.txt"});
}

TEST_F(DataFolder, AWriteStoppedBeforeItsRenameLeavesTheOldFileWhole) {
    fs::path folder = data_folder();
    ASSERT_TRUE(create_private_dir(folder).has_value());
    fs::path file = folder / "ajustes.json";
    write_bytes(file, "old content");
    {
        // Never committed: the end of this inner scope runs the destructor, which stands in for a
        // write that stops before its rename and must remove the temporary file.
        auto staged = StagedFile::stage(file, bytes_of("new content that never lands"));
        ASSERT_TRUE(staged.has_value());
        EXPECT_TRUE(fs::exists(staged.value().temporary_path()));
        EXPECT_EQ(read_bytes(file), "old content");
        auto bytes = read_whole_file(file, 1024);
        ASSERT_TRUE(bytes.has_value());
        // 11 is the length of "old content", so a reader sees the whole old file while the new one
        // is staged.
        EXPECT_EQ(bytes.value().size(), 11u);
    }
    EXPECT_EQ(read_bytes(file), "old content");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"ajustes.json"});
}

TEST_F(DataFolder, ReadsWholeFilesWithinTheirLimit) {
    fs::path folder = data_folder();
    write_bytes(folder / "a", "12345");
    fs::create_directories(folder / "dir");
    // Opening a pipe for reading would wait for a writer: the read must not.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    struct Row {
        const char* name;
        fs::path path;
        std::size_t limit;
        // 0 means the read must succeed; otherwise it is the errno value expected in the
        // ReadError.
        int error_number;
    };
    // Limits 5 and 4 on the same 5-byte file pin the boundary: a file of exactly max_bytes is
    // accepted. The status file reports size 0, so its buffer has 1 byte; the first read fills it,
    // and as 1 is below the limit the result is EAGAIN, not EFBIG.
    const Row rows[] = {
        {"fits", folder / "a", 5, 0},
        {"too large", folder / "a", 4, EFBIG},
        {"missing", folder / "none", 5, ENOENT},
        {"a folder", folder / "dir", 5, EISDIR},
        {"a named pipe", folder / "pipe", 5, EINVAL},
        {"a device", "/dev/zero", 5, EINVAL},
        // Its size says 0, yet it holds more: a file that grew under the reader.
        {"grows while read", "/proc/self/status", 1 << 20, EAGAIN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto read = read_whole_file(row.path, row.limit);
        if (row.error_number == 0) {
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(read.value().size(), 5u);
        } else {
            ASSERT_TRUE(read.is_error());
            EXPECT_EQ(read.error().error_number, row.error_number);
        }
    }
}

TEST_F(DataFolder, RefusesASecretOwnedByAnotherUser) {
    // Only root may normally give a file away, so an ordinary run skips this test instead of
    // failing it.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    fs::path file = data_folder() / "secret";
    write_bytes(file, "0123456789abcdef0123456789abcdef");
    // Any owner other than root would do. Root can still open the file, so the EPERM below comes
    // from the owner check and not from the open.
    ASSERT_EQ(::chown(file.c_str(), 4242, 4242), 0);
    auto read = read_secret_file(file, 64);
    ASSERT_TRUE(read.is_error());
    EXPECT_EQ(read.error().error_number, EPERM);
    EXPECT_TRUE(read_whole_file(file, 64).has_value());  // only secrets are refused
}

// The first candidate name is already taken, so the rename fails with EEXIST and the second
// attempt adds "-2".
TEST_F(DataFolder, SetsAsideUnderAFreeName) {
    fs::path folder = data_folder();
    write_bytes(folder / "ajustes.json", "one");
    write_bytes(folder / "ajustes.rechazado.json", "earlier");
    auto kept = set_aside(folder / "ajustes.json", "rechazado");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept.value(), folder / "ajustes.rechazado-2.json");
    EXPECT_EQ(read_bytes(kept.value()), "one");
    // The earlier file must keep its content: a plain rename would have replaced it without an
    // error.
    EXPECT_EQ(read_bytes(folder / "ajustes.rechazado.json"), "earlier");
    EXPECT_FALSE(fs::exists(folder / "ajustes.json"));
}

}  // namespace
}  // namespace tolvenar::platform
