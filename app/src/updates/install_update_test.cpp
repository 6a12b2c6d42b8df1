/*
 * Runs install_update against real files in a temporary home, with releases signed by a key pair
 * made for each test. The fixture lays out an installed 0.6.8 and calls the body directly rather
 * than through start_install_update, so results can be checked as soon as it returns. One table
 * drives installs, failures and clean-up; two more tests cover registration, for an installed and
 * for a portable copy. The last two check the path and quoting helpers without the fixture.
 */
#include "updates/install_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "platform/spawn.h"
#include "platform/temp_home_for_tests.h"
#include "update/release_signing.h"
#include "updates/link_handler.h"
#include "updates/registry_store.h"
#include "updates/update_paths.h"

namespace tolvenar::updates {
namespace {

namespace fs = std::filesystem;
using update::UpdateOutcome;

// The tag makes each program distinguishable, and the padding makes it far longer than the few
// bytes the failing copy writes.
std::string content_of(const std::string& tag) { return "#!/bin/sh\n# program " + tag + "\n" + std::string(5000, 'x'); }

std::string release_text(const std::string& tag, util::Version version, const crypto::Ed25519KeyPair& signer) {
    const std::string content = content_of(tag);
    const auto bytes = update::make_release_bytes(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
        version, signer);
    return std::string(bytes.begin(), bytes.end());
}

// TempHome is set up first, and only then are the install and updates folders asked for. Signer,
// status and gui are fresh for each test.
class InstallUpdateTest : public tolvenar::testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        install = *install_dir();
        updates = *updates_dir();
        executable = install / "tolvenar";
        fs::create_directories(updates);
        write_bytes(executable, release_text("0.6.8", {0, 6, 8}, signer));
        fs::permissions(executable, fs::perms(0755));
    }

    // The values follow the field order of InstallInputs. The body runs on the test's own thread,
    // so the outcome is already in the channel when it is taken. Executable is read at each call,
    // so a test may point it elsewhere first.
    UpdateOutcome run(CopyBytes copy = {}) {
        auto channel = std::make_shared<update::UpdateOutcomeChannel>();
        InstallInputs inputs{executable, data_folder(), signer.public_key(), status, gui, std::move(copy)};
        install_update(std::move(inputs), update::OutcomeSender(channel));
        return *update::try_take_outcome(*channel);
    }

    std::string status_text() { return copy_update_status_text(*status); }

    crypto::Ed25519KeyPair signer = crypto::Ed25519KeyPair::generate();
    std::shared_ptr<UpdateStatusText> status = std::make_shared<UpdateStatusText>();
    std::shared_ptr<gui::GuiContext> gui = std::make_shared<gui::GuiContext>([] {});
    fs::path install, updates, executable;
};

// The release files of the folder in the order the system lists them.
std::vector<std::string> listing_order(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

TEST_F(InstallUpdateTest, TheNewestSignedReleaseInstallsWholeAndTheRestIsSorted) {
    enum class Fault { None, DiskFull, OldInTheWay };
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // name, tag ("" unsigned, "text")
        Fault fault;
        UpdateOutcome::Kind kind;
        std::string text_start;
        std::vector<std::string> survivors;
    };
    // Cuts the tag at the dash, so "0.7.0-a" and "0.7.0-b" are different programs of the same
    // version 0.7.0. A tag without a dash is parsed whole.
    const auto v = [](const std::string& tag) {
        return *util::parse_version(tag.substr(0, tag.find('-')));
    };
    // One file for each fate: 0.6.9 loses to 0.7.0, one 0.7.0 is installed and the other dropped
    // as its equal, 0.6.8 is not newer, and sin-firma.exe has no signature. X.EXE is signed and
    // newest of all but stays, because its upper-case ending is not a release name; notes.txt is
    // not one either.
    const std::vector<std::pair<std::string, std::string>> mixed = {
        {"Tolvenar-0.6.9.exe", "0.6.9"},   {"Tolvenar-0.7.0.exe", "0.7.0-a"}, {"otra-0.7.0.exe", "0.7.0-b"},
        {"Tolvenar-0.6.8.exe", "0.6.8"},   {"sin-firma.exe", ""},             {"notes.txt", "text"},
        {"X.EXE", "0.9.0"},
    };
    // Both failure rows expect the release to survive for the next start, while the last row
    // expects a valid release that is not newer to be deleted.
    const Row rows[] = {
        {"a mixed folder", mixed, Fault::None, UpdateOutcome::Kind::Installed, "", {"X.EXE", "notes.txt"}},
        {"a full disk during the copy",
         {{"Tolvenar-0.6.9.exe", "0.6.9"}},
         Fault::DiskFull,
         UpdateOutcome::Kind::Failed,
         "the new version could not be copied: ",
         {"Tolvenar-0.6.9.exe"}},
        {"the old copy's place taken",
         {{"Tolvenar-0.6.9.exe", "0.6.9"}},
         Fault::OldInTheWay,
         UpdateOutcome::Kind::Failed,
         "the current version could not be moved aside: ",
         {"Tolvenar-0.6.9.exe"}},
        {"nothing newer", {{"Tolvenar-0.6.8.exe", "0.6.8"}}, Fault::None, UpdateOutcome::Kind::Nothing, "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(updates);
        fs::create_directories(updates);
        // remove_all, because the row with the place taken leaves a folder with a file in it.
        fs::remove_all(install / "tolvenar.exe.old");
        write_bytes(executable, release_text("0.6.8", {0, 6, 8}, signer));
        for (const auto& [name, tag] : row.files) {
            if (tag == "text") write_bytes(updates / name, "notes");
            else if (tag.empty()) write_bytes(updates / name, content_of("unsigned"));
            else write_bytes(updates / name, release_text(tag, v(tag), signer));
        }
        // The first of the two 0.7.0 files in listing order is the one kept.
        std::string expected_tag = "0.6.8";
        // The listing order is up to the filesystem, so it is read here, before the run deletes
        // the files, to learn which program should win.
        if (row.kind == UpdateOutcome::Kind::Installed) {
            for (const std::string& name : listing_order(updates))
                if (name.find("0.7.0") != std::string::npos) {
                    expected_tag = name.rfind("otra", 0) == 0 ? "0.7.0-b" : "0.7.0-a";
                    break;
                }
        }
        CopyBytes copy;
        // Writes 10 bytes and then reports a full disk, so a partial temporary file exists that
        // stage_release has to remove.
        if (row.fault == Fault::DiskFull)
            copy = [](int, int to) {
                (void)::write(to, "#!/bin/sh\n", 10);
                return std::make_error_code(std::errc::no_space_on_device);
            };
        // A file inside makes this a folder that is not empty: the quiet removal cannot clear it,
        // and the executable cannot be renamed onto it.
        if (row.fault == Fault::OldInTheWay) write_bytes(install / "tolvenar.exe.old" / "held", "x");

        const UpdateOutcome outcome = run(copy);
        EXPECT_EQ(outcome.kind, row.kind);
        EXPECT_EQ(outcome.text.substr(0, row.text_start.size()), row.text_start);
        EXPECT_EQ(names_in(updates), row.survivors);
        // The executable's name holds a whole, signed program in every case.
        const auto check = update::verify_release_file(executable, signer.public_key());
        ASSERT_TRUE(std::holds_alternative<update::ReleaseValid>(check));
        // Only the beginning is compared, since the signed file is longer than its content. After
        // a failure the tag is still 0.6.8, so the old program must be back or untouched.
        EXPECT_EQ(read_bytes(executable).substr(0, content_of(expected_tag).size()), content_of(expected_tag));
        EXPECT_EQ(mode_of(executable), 0755u);
        if (row.kind == UpdateOutcome::Kind::Installed) {
            EXPECT_EQ(outcome.version, (util::Version{0, 7, 0}));
            // The body sets no status after this one, so the last text shows how far the run came.
            EXPECT_EQ(status_text(), "Installing version 0.7.0…");
            EXPECT_EQ(read_bytes(install / "tolvenar.exe.old").substr(0, content_of("0.6.8").size()),
                      content_of("0.6.8"));
        } else if (row.kind == UpdateOutcome::Kind::Nothing) {
            EXPECT_EQ(status_text(), "Checking for updates…");
        }
        // No temporary copy is left beside the executable.
        for (const std::string& name : names_in(install))
            EXPECT_TRUE(name == "tolvenar" || name == "tolvenar.exe.old" || name == "actualizaciones") << name;
    }
}

TEST_F(InstallUpdateTest, TheFirstStartRegistersAndTheSecondWritesNothing) {
    write_bytes(updates / "descargando.tmp", "half");
    EXPECT_EQ(run().kind, UpdateOutcome::Kind::Nothing);
    EXPECT_FALSE(fs::exists(updates / "descargando.tmp"));
    const RegistryStore store(data_folder());
    EXPECT_EQ(store.read_string(UNINSTALL_KEY, "DisplayVersion"), "0.6.8");
    EXPECT_EQ(store.read_string(UNINSTALL_KEY, "UninstallString"), "\"" + executable.string() + "\" --desinstalar");
    EXPECT_EQ(store.read_string(UNINSTALL_KEY, "InstallLocation"), install.string());
    EXPECT_EQ(store.read_string(LINK_COMMAND_KEY, std::nullopt), "\"" + executable.string() + "\" \"%1\"");
    EXPECT_EQ(store.read_string(LINK_CLASS_KEY, std::nullopt), "URL:Invitación de Tolvenar");

    auto query = platform::run_program({"xdg-mime", "query", "default", "x-scheme-handler/tolvenar"});
    ASSERT_TRUE(query);
    EXPECT_EQ(query.value().output, "tolvenar-enlace.desktop\n");
    const fs::path entry = *xdg_data_home() / "applications" / "tolvenar-enlace.desktop";
    auto valid = platform::run_program({"desktop-file-validate", entry.string()});
    ASSERT_TRUE(valid);
    EXPECT_EQ(valid.value().exit_code, 0) << valid.value().output;

    // Equal bytes alone would not reveal a store rewritten with the same values. The inode is
    // compared too, as a file replaced by a new one would have another.
    const std::string before = read_bytes(store.file());
    struct stat first {};
    ::stat(store.file().c_str(), &first);
    EXPECT_EQ(run().kind, UpdateOutcome::Kind::Nothing);
    struct stat second {};
    ::stat(store.file().c_str(), &second);
    EXPECT_EQ(read_bytes(store.file()), before);
    EXPECT_EQ(first.st_ino, second.st_ino) << "the store was written again";
}

// The portable copy lies outside the install folder, so the newer signed release stays where it is
// and no uninstall entry is written. The link handler is registered all the same, with the
// portable path in its command.
TEST_F(InstallUpdateTest, APortableCopyScansNothingButTakesTheLinkHandler) {
    const fs::path portable = root() / "portable" / "tolvenar";
    write_bytes(portable, release_text("0.6.8", {0, 6, 8}, signer));
    write_bytes(updates / "Tolvenar-0.6.9.exe", release_text("0.6.9", {0, 6, 9}, signer));
    executable = portable;
    EXPECT_EQ(run().kind, UpdateOutcome::Kind::Nothing);
    EXPECT_TRUE(fs::exists(updates / "Tolvenar-0.6.9.exe"));
    const RegistryStore store(data_folder());
    EXPECT_FALSE(store.read_string(UNINSTALL_KEY, "DisplayVersion"));
    EXPECT_EQ(store.read_string(LINK_COMMAND_KEY, std::nullopt), link_command_text(portable));
}

TEST(DesktopExec, AnyPathReachesTheProgramWhole) {
    EXPECT_EQ(desktop_exec_argument("/home/a b/tolvenar"), "\"/home/a b/tolvenar\"");
    // Quote, dollar and backtick each get two backslashes in front, a backslash becomes four, and
    // the percent sign is doubled because a single one starts a field code in an Exec line. A
    // space, as in the case above, needs only the surrounding quotes.
    EXPECT_EQ(desktop_exec_argument("/a/\"$`\\%"), "\"/a/\\\\\"\\\\$\\\\`\\\\\\\\%%\"");
}

TEST(UpdatePaths, OldNamesAndReleaseNames) {
    // A name without .exe gains .exe.old and one that has it gains only .old, so both end alike.
    EXPECT_EQ(old_executable_path("/a/tolvenar"), "/a/tolvenar.exe.old");
    EXPECT_EQ(old_executable_path("/a/Tolvenar.exe"), "/a/Tolvenar.exe.old");
    for (const auto& [name, release] : std::vector<std::pair<const char*, bool>>{
             {"Tolvenar-0.6.9.exe", true}, {"X.EXE", false}, {".exe", false}, {"a.exe.old", false}, {"exe", false}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(is_release_file_name(name), release);
    }
    EXPECT_TRUE(installed_copy("/a/b/tolvenar", fs::path("/a/b")));
    EXPECT_FALSE(installed_copy("/a/B/tolvenar", fs::path("/a/b"))) << "paths are case-sensitive";
    // Only a file directly in the install folder counts as installed; one in a subfolder does not.
    EXPECT_FALSE(installed_copy("/a/b/c/tolvenar", fs::path("/a/b")));
}

}  // namespace
}  // namespace tolvenar::updates
