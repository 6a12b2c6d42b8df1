// The per-user install through the real program: the installer script, the
// first start's registration, the swap of an update, and the uninstall.
#include "shell/two_copies_support.h"

#include "update/release_signing.h"
#include "updates/install_update.h"
#include "updates/link_handler.h"
#include "updates/registry_store.h"

#include <csignal>
#include <fstream>
#include <iterator>

namespace tolvenar::shell::two_copies {
namespace {

// Runs the real installer script and the real program in a temporary home and checks what they
// leave on disk and in the desktop's link handling. The fixture points this process and its
// children to that home, and both tests build on its paths and on Copy, which starts the program
// on a display. The first test goes through install, first start and uninstall, then repeats it
// with a second copy that takes over the handler. The second lets install_update replace the
// installed file and starts the result. The order matters throughout: the handler is registered by
// the first start, not by the installer.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void put_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is closed at the end of this statement and the bytes are
    // written out before the next line reads or changes the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Holds the temporary home and the environment that leads to it. The old values are recorded on
// the way in and put back on the way out, so later tests in the same process see what they had.
class InstallWindow : public ::testing::Test {
protected:
    // This process's own environment names the temporary home too: the
    // children inherit it, and the update thread run here reads it.
    void SetUp() override {
        // With an empty path, home() would become the relative folder "ana" and the test would
        // write into the working directory.
        ASSERT_FALSE(temp.path().empty());
        for (const std::string& variable : environment()) {
            // The split is at the first equals sign: "HOME=/x/ana" gives the name "HOME" and the
            // value from position 5 on, and a value may hold further equals signs.
            const auto eq = variable.find('=');
            const std::string name = variable.substr(0, eq);
            const char* old = std::getenv(name.c_str());
            // The old value is copied before setenv, which may invalidate the pointer getenv gave.
            // A variable that was not set is kept as nullopt, apart from one set to an empty text.
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name.c_str(), variable.substr(eq + 1).c_str(), 1);
        }
    }
    // GoogleTest calls this even after a failed SetUp; the list then holds just the variables
    // recorded so far, and only those are put back.
    void TearDown() override {
        for (const auto& [name, value] : m_saved) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

    fs::path home() const { return temp.path() / "ana"; }
    fs::path data_home() const { return home() / "data"; }
    fs::path installed() const { return data_home() / "Tolvenar" / "tolvenar"; }
    // One list serves both this process and the spawned commands, so they agree on where data and
    // settings live.
    std::vector<std::string> environment() const {
        return {"HOME=" + home().string(), "XDG_DATA_HOME=" + data_home().string(),
                "XDG_CONFIG_HOME=" + (home() / "config").string()};
    }
    // A failed command is recorded as a test failure and answers an empty text. A caller that
    // expects "" would accept that answer, but the test still fails through the check here.
    std::string run(const std::vector<std::string>& argv) const {
        auto out = netlab::run_command(argv, netlab::SpawnOptions{.environment = environment()});
        EXPECT_TRUE(out) << (out ? "" : out.error().text);
        return out ? out.release_value() : std::string();
    }
    std::string scheme_handler() const { return run({"xdg-mime", "query", "default", "x-scheme-handler/tolvenar"}); }
    std::optional<std::string> stored_command() const {
        // The store is opened anew on each call, because another process writes it while
        // start_once waits for the change.
        return updates::RegistryStore(home() / "config" / "Tolvenar")
            .read_string(updates::LINK_COMMAND_KEY, std::nullopt);
    }
    // Starts `copy` until its home screen shows and the first start's
    // registration is done, then stops it.
    void start_once(Copy& copy, const fs::path& program) {
        auto running = copy.start({});
        ASSERT_TRUE(running);
        ASSERT_TRUE(copy.wait_for(home_screen, "the home screen"));
        // Waiting for the exact command of `program` matters when another copy registered before:
        // the portable copy's start must not be taken as done while the installed copy's command
        // is still there.
        ASSERT_TRUE(until([&] { return stored_command() == updates::link_command_text(program); }));
        // The program is told to stop and waited for, so that the caller's next step, such as an
        // uninstall, does not run beside it.
        running->send_signal(SIGTERM);
        (void)running->wait(GUARD);
    }

    testing::TempDir temp;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(InstallWindow, InstallRegisterAndUninstallKeepingAnotherCopysHandler) {
    // A build path with a space in it.
    const fs::path built = temp.path() / "mi compilación" / "tolvenar";
    fs::create_directories(built.parent_path());
    fs::copy_file(TOLVENAR_PATH, built);
    const std::string installer = std::string(TOLVENAR_SOURCE_DIR) + "/scripts/install-user.sh";
    // The installer's entry is expected on the Desktop below, so the folder is there before the
    // script runs.
    fs::create_directories(home() / "Desktop");

    // Another program's association, which the uninstall keeps.
    const fs::path mimeapps = home() / "config" / "mimeapps.list";
    fs::create_directories(mimeapps.parent_path());
    // Written before the install, so the file can be compared with this exact text once the
    // program has added and removed its own lines.
    std::ofstream(mimeapps) << "[Added Associations]\ntext/plain=editor.desktop;\n";

    run({"bash", installer, built.string()});
    ASSERT_TRUE(fs::exists(installed()));
    EXPECT_EQ(fs::status(installed()).permissions() & fs::perms::all, fs::perms(0755));
    const fs::path entry = data_home() / "applications" / "tolvenar.desktop";
    for (const fs::path& written : {entry, home() / "Desktop" / "tolvenar.desktop"}) {
        SCOPED_TRACE(written.string());
        auto valid = netlab::run_command({"desktop-file-validate", written.string()});
        ASSERT_TRUE(valid) << valid.error().text;
        // The output must be empty as well as the exit successful, since the validator can print a
        // hint or warning about a file it accepts.
        EXPECT_EQ(valid.value(), "");
        std::ifstream in(written);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The line breaks on both sides make this match the whole line; "Icon=tolvenar-otro" would
        // not pass.
        EXPECT_NE(text.find("\nIcon=tolvenar\n"), std::string::npos) << text;
    }
    // The icon the entries name is in the theme, scalable and as pictures.
    const fs::path icons = data_home() / "icons" / "hicolor";
    EXPECT_TRUE(fs::is_regular_file(icons / "scalable" / "apps" / "tolvenar.svg"));
    for (const char* size : {"22x22", "32x32", "48x48", "256x256"}) {
        SCOPED_TRACE(size);
        const fs::path picture = icons / size / "apps" / "tolvenar.png";
        ASSERT_TRUE(fs::is_regular_file(picture));
        auto measured = netlab::run_command({"identify", "-format", "%wx%h", picture.string()});
        ASSERT_TRUE(measured) << measured.error().text;
        // identify prints width and height as "48x48", the same text as the folder's name, so one
        // string is both the path and the expected size.
        EXPECT_EQ(measured.value(), size);
    }
    EXPECT_EQ(scheme_handler(), "") << "the installer registers nothing";

    // The name "ana" has to agree with home(), because the checks look for this copy's settings
    // and registration under that folder.
    Copy copy(temp.path(), "ana", installed().string());
    ASSERT_TRUE(copy.prepare(""));
    start_once(copy, installed());
    // The line break belongs to what xdg-mime prints. The handler has its own desktop entry, apart
    // from the tolvenar.desktop the installer wrote.
    EXPECT_EQ(scheme_handler(), "tolvenar-enlace.desktop\n");
    auto valid = netlab::run_command(
        {"desktop-file-validate", (data_home() / "applications" / "tolvenar-enlace.desktop").string()});
    ASSERT_TRUE(valid) << valid.error().text;
    EXPECT_EQ(valid.value(), "");
    const fs::path store = home() / "config" / "Tolvenar" / "registro.json";
    // This text must follow the version of the program under test.
    EXPECT_EQ(updates::RegistryStore(store.parent_path()).read_string(updates::UNINSTALL_KEY, "DisplayVersion"),
              "0.6.8");

    run({installed().string(), "--desinstalar", "--silencioso"});
    EXPECT_EQ(scheme_handler(), "");
    // The registration file goes while the settings file in the same folder stays, so the
    // uninstall has to remove files by name here and not the folder.
    EXPECT_FALSE(fs::exists(store));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(home() / "Desktop" / "tolvenar.desktop"));
    EXPECT_FALSE(fs::exists(data_home() / "applications" / "tolvenar-enlace.desktop"));
    EXPECT_FALSE(fs::exists(data_home() / "Tolvenar"));
    EXPECT_FALSE(fs::exists(icons / "scalable" / "apps" / "tolvenar.svg"));
    EXPECT_FALSE(fs::exists(icons / "48x48" / "apps" / "tolvenar.png"));
    EXPECT_TRUE(fs::exists(home() / "config" / "Tolvenar" / "ajustes.json")) << "the settings stay";
    // Nothing left behind empty: the handler's section, the entries' and
    // the icons' folders.
    {
        std::ifstream in(mimeapps);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The whole file is compared, so even an empty section left by the handler would be seen.
        EXPECT_EQ(text, "[Added Associations]\ntext/plain=editor.desktop;\n");
    }
    for (const fs::path& folder : {data_home() / "applications", data_home() / "icons"}) {
        EXPECT_FALSE(fs::exists(folder)) << folder;
    }

    // Installed again, then a portable copy takes the handler: uninstalling
    // the installed copy leaves the other copy's handler alone.
    run({"bash", installer, built.string()});
    start_once(copy, installed());
    // This copy shares the home and thus the registration with the installed one but runs from the
    // build path, so starting it last makes it the owner of the handler.
    Copy portable(temp.path(), "ana", built.string());
    ASSERT_TRUE(portable.prepare(""));
    start_once(portable, built);
    run({installed().string(), "--desinstalar", "--silencioso"});
    EXPECT_EQ(scheme_handler(), "tolvenar-enlace.desktop\n");
    // The stored command shows whose handler remains: the entry's name is the same for both
    // copies, so the check above cannot tell them apart.
    EXPECT_EQ(stored_command(), updates::link_command_text(built));
    EXPECT_FALSE(fs::exists(data_home() / "Tolvenar"));
}

// The update thread swaps in a release made from the real program; the
// installed file starts and opens its window.
TEST_F(InstallWindow, TheSwappedInReleaseStartsAndOpensItsWindow) {
    // The pair is made for this test: it signs both releases, and its public key is handed to the
    // update and to the final check.
    const auto signer = crypto::Ed25519KeyPair::generate();
    // The test build carries its debugging sections past the release bound;
    // a release is built from the program without them.
    const fs::path stripped = temp.path() / "tolvenar-sin-depuracion";
    ASSERT_TRUE(netlab::run_command({"strip", "--strip-debug", "-o", stripped.string(), TOLVENAR_PATH}));
    const std::vector<std::uint8_t> program = file_bytes(stripped);
    // A sanitized build stays far above what a release may hold.
    if (program.size() > update::RELEASE_MAX_CONTENT)
        GTEST_SKIP() << "this build of the program (" << program.size() << " bytes) is larger than a release may be";
    // Both releases hold the same program bytes and differ in the signed version, so 0.6.9 at the
    // installed path can come only from the swap.
    put_file(installed(), update::make_release_bytes(program, {0, 6, 8}, signer));
    // A file written through a stream is not executable, and the installed program has to be
    // startable.
    fs::permissions(installed(), fs::perms(0755));
    // The newer release lies ready as a downloaded file. Its path is not passed below, so the
    // folder and the name are what install_update has to find it by.
    put_file(data_home() / "Tolvenar" / "actualizaciones" / "Tolvenar-0.6.9.exe",
             update::make_release_bytes(program, {0, 6, 9}, signer));

    auto channel = std::make_shared<update::UpdateOutcomeChannel>();
    // Called directly on the test's thread, so the outcome is in the channel when the call returns
    // and can be taken without waiting.
    updates::install_update({installed(), home() / "config" / "Tolvenar", signer.public_key(),
                             std::make_shared<updates::UpdateStatusText>(), std::make_shared<gui::GuiContext>([] {}),
                             {}},
                            update::OutcomeSender(channel));
    const auto outcome = update::try_take_outcome(*channel);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->kind, update::UpdateOutcome::Kind::Installed) << outcome->text;
    EXPECT_EQ(outcome->version, (util::Version{0, 6, 9}));
    // The file itself is verified too, so the test does not rest on the outcome's word that the
    // swap took place.
    const auto check = update::verify_release_file(installed(), signer.public_key());
    ASSERT_TRUE(std::holds_alternative<update::ReleaseValid>(check));
    EXPECT_EQ(std::get<update::ReleaseValid>(check).trailer.version, (util::Version{0, 6, 9}));

    Copy copy(temp.path(), "ana", installed().string());
    ASSERT_TRUE(copy.prepare(""));
    // Started by hand instead of through start_once, because the window has to be looked up while
    // the program is still running.
    auto running = copy.start({});
    ASSERT_TRUE(running);
    ASSERT_TRUE(copy.wait_for(home_screen, "the home screen"));
    const auto tree = copy.on_display({"xwininfo", "-root", "-tree"});
    ASSERT_TRUE(tree);
    EXPECT_NE(tree->find("Tolvenar"), std::string::npos) << *tree;
    running->send_signal(SIGTERM);
    (void)running->wait(GUARD);
}

}  // namespace
}  // namespace tolvenar::shell::two_copies
